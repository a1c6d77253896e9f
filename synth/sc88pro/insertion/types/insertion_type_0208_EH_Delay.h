// Type 02 08 "EH -> Delay": both inputs excited by an enhancer each, summed
// into one feedback delay line with a damped tap; the echo returns to both
// sides.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0208_EH_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // Nothing runs freely: every word is signal path.
  enum Word {
    dcOutputLeft, integratorLeft, highPassLeft, chainLeft, highPass2Left, dcOutputRight, integratorRight,
    highPassRight, chainRight, highPass2Right, integratorLine, echo, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2,
    shelfW2, heldLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 19);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0208_EH_Delay
