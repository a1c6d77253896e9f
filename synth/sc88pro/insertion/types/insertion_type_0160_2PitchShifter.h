// Type 01 60 "2PitchShifter": two pitch voices read from one mono line,
// each with its own pitch, delay offset and pan, mixed with the dry signal.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0160_2PitchShifter {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word { integrator, phaseA, phaseB, shelfX1, shelfX2, shelfZ1, shelfW1, shelfZ2, shelfW2, pendingLeft, kWordCount };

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

}  // namespace gs88::insertion_types::type_0160_2PitchShifter
