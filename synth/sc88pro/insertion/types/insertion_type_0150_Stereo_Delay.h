// Type 01 50 "Stereo Delay": two feedback lines in the two halves of the
// delay memory, each with a damped fixed tap fed back to its own line or
// across, mixed with the dry signal and equalised.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0150_Stereo_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    integratorLeft, integratorRight, filteredLeft, feedbackLeft, shelfX1, shelfZ1, shelfW1, filteredRight,
    feedbackRight, shelfX2, shelfZ2, shelfW2, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 13);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0150_Stereo_Delay
