// Type 01 40 "Hexa Chorus": the mono sum into one delay line read by six
// interpolating taps at staggered base delays, swept by one triangle lfo a
// sixth of a cycle apart; each output is a weighted sum of the six taps
// (the weights pan them across the image), mixed with the dry signal and
// equalised.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0140_Hexa_Chorus {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The phase runs on at rest; everything else is signal path.
  enum Word { integrator, phase, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, heldLeft, kWordCount };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 9);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0140_Hexa_Chorus
