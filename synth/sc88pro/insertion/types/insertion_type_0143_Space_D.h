// Type 01 43 "Space D": a line per channel, one triangle lfo sweeping a tap
// on each (the right one half a cycle later and 16 frames further back);
// each output is the difference of the two taps, so the chorus has no
// centre, mixed with the dry signal and equalised.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0143_Space_D {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The phase runs on at rest; everything else is signal path.
  enum Word {
    integratorLeft, integratorRight, phase, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, heldLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 10);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0143_Space_D
