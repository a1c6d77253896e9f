// Type 02 0B "Cho-> Flanger": the mono sum through a two-tap chorus without
// feedback, whose two sides are summed into a two-tap flanger with feedback
// in the second area of the delay memory; each flanger tap goes to one side.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_020b_Cho_Flanger {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The two phases run on at rest; everything else is signal path.
  enum Word {
    integratorChorus, chorusPhase, integratorFlanger, flangerPhase, flangerTap, shelfX1, shelfZ1, shelfW1, shelfX2,
    shelfZ2, shelfW2, heldLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 12);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_020b_Cho_Flanger
