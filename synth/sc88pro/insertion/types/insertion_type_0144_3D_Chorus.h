// Type 01 44 "3D Chorus": a two-tap chorus of the mono sum whose taps are
// placed in space by the crossed network of recursive filters (each tap's
// direct path, and its history 22 and 27 frames back crossed to the other
// side); the two side signals pass lines read back 18 frames later by a
// recursive cross-feed stage, and the output mode weighs the plain side
// signals against that stage's FIR outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0144_3D_Chorus {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The histories hold their recursive block's outputs, newest first; the
  // phase runs on at rest.
  enum Word {
    integrator, phase,
    directLeftHistory, crossLeft = directLeftHistory + 27,
    directRightHistory, crossRight = directRightHistory + 27,
    secondLeftHistory, secondRightHistory = secondLeftHistory + 7,
    shelfX1 = secondRightHistory + 7, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, heldLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 79);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0144_3D_Chorus
