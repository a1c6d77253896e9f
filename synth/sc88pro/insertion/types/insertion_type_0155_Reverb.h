// Type 01 55 "Reverb": the mono input filtered, pre-delayed and diffused
// by four stages, then two feedback loops (allpass, delay, allpass, delay
// into a damping filter); four taps of the loops make each side. Parameter
// 1 picks one of six characters: the delay lengths, the input filter and
// the input gain.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0155_Reverb {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    integrator, inputFilter, damping1, damping2, shelfX1, shelfX2, shelfZ1, shelfW1, shelfZ2, shelfW2, pendingLeft,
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
static_assert(Program::kWordCount == 11);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0155_Reverb
