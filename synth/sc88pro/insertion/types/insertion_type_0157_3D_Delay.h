// Type 01 57 "3D Delay": a centre tap fed back and sent to both sides, and a
// left and a right tap through a crossed network of recursive filters whose
// results pass a second recursive and FIR stage 18 frames later.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0157_3D_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The histories hold their recursive block's outputs, newest first.
  enum Word {
    integrator, filtered, feedbackSource,
    directLeftHistory, crossLeft = directLeftHistory + 27,
    directRightHistory, crossRight = directRightHistory + 27,
    secondLeftHistory, secondRightHistory = secondLeftHistory + 7,
    shelfX1 = secondRightHistory + 7, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 80);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0157_3D_Delay
