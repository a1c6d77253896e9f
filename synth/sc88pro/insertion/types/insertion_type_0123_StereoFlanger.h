// Types 01 23 "StereoFlanger" and 01 42 "Stereo Chorus", one program: per
// channel an input filter into a delay line read back through a tap that
// one lfo sweeps (the right tap a phase away), the wet signal fed back and
// mixed with the dry one, then a shelving pair. The flanger sweeps with the
// square of the triangle and feeds back; the chorus sweeps with the
// triangle and does not. 01 42's unit uses this program.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0123_StereoFlanger {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The phase runs on at rest; everything else is signal path.
  enum Word {
    filterInputLeft, integratorLeft, filterInputRight, integratorRight, filterOutputLeft, filterOutputRight, phase,
    wetLeft, shelfX1, shelfZ1, shelfW1, wetRight, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 16);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0123_StereoFlanger
