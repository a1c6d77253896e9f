// Type 01 54 "Tm Ctrl Delay": one mono line read by an interpolated tap
// whose delay glides towards the set time through a one-pole smoother; the
// filtered tap is fed back and goes to both sides.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The smoother runs on at rest; everything else is signal path.
  enum Word { integrator, smoother, feedbackSource, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount };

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

}  // namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay
