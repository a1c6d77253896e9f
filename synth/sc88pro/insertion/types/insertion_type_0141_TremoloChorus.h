// Type 01 41 "TremoloChorus": a chorus over three cascaded lines (the mono
// sum; the first chorus tap with the left input; the second tap with the
// right input), four taps a quarter cycle apart, and a second lfo that
// scales the two chorus outputs (the tremolo) with its own phase
// difference between the channels.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0141_TremoloChorus {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // Both phases run on at rest; everything else is signal path.
  enum Word {
    integrator, chorusPhase, tremoloPhase, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, heldLeft, kWordCount
  };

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

}  // namespace gs88::insertion_types::type_0141_TremoloChorus
