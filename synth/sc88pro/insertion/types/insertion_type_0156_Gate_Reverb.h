// Type 01 56 "Gate Reverb": the mono input pre-delayed and diffused, then
// one line read by twelve taps a side, each with its own weight from one
// of four patterns, so the sound stops after the last tap.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0156_Gate_Reverb {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    integrator, shelfX1, shelfX2, shelfZ1, shelfW1, shelfZ2, shelfW2, pendingRight, pendingLeft,
    kWordCount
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

}  // namespace gs88::insertion_types::type_0156_Gate_Reverb
