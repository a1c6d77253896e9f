// Type 01 52 "3 Tap Delay": one mono delay line fed by both channels and
// the low-passed centre tap, read by a centre tap to both sides and a left
// and a right tap.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0152_3_Tap_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    integrator, feedbackSource, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount
  };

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

}  // namespace gs88::insertion_types::type_0152_3_Tap_Delay
