// Type 01 24 "Step Flanger": per channel a delay line read back through a
// tap whose delay moves in steps: a ramp clocks the steps, each step holds
// the lfo's phase, and the held phase, smoothed, squared and offset per
// channel, sets the delay. The wet signal is fed back and mixed with the
// dry one, then a shelving pair.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0124_Step_Flanger {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The control path (phase, ramp, held phase, both smoothers) runs on at
  // rest; the rest is signal path.
  enum Word {
    integratorLeft, integratorRight, phase, ramp, held, smoothLeft, wetLeft, shelfX1, shelfZ1, shelfW1, smoothRight,
    wetRight, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  // Steps 3 to 6 and 9 of the frame: the control path alone.
  struct Control {
    int32_t left, right;
  };
  Control runControl(const InsertionCoefficients& c);

  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 16);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0124_Step_Flanger
