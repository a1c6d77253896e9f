// Type 01 51 "Mod Delay": the two feedback lines of 01 50, each damped tap
// written again into a second line that a triangle LFO reads back through
// a modulated delay.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0151_Mod_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The phase runs on at rest; everything else is signal path.
  enum Word {
    integratorLeft, integratorRight, filteredLeft, feedbackLeft, filteredRight, feedbackRight, phase, shelfX1,
    shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 14);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0151_Mod_Delay
