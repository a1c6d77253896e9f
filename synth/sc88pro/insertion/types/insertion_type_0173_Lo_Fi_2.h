// Type 01 73 "Lo-Fi 2": two channels through a polynomial waveshaper and a
// switchable first-order filter, modulated by a slow periodic modulation
// and an added oscillator signal, plus three generated signals (a filtered
// wrapping recursion scaled by a ramp, a filtered train of gated pulses
// and a filtered square), a balance against the direct signal and a
// shelving pair per channel. A mono mode pans the first channel to both
// outputs. The generators run on at rest, so its rest is not silent.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0173_Lo_Fi_2 {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  enum Word {
    squarePhase, squareValue, squareFiltered, rampPhase, seedInput1, seedInput2, noise1, noise2, noiseModulated,
    noiseFiltered, pulsePhase, pulsePhasePrevious, pulseSum, pulseFiltered, dcMemory1, gain3Output, filter1Output,
    dcMemory2, gain5Output, filter2Output, oscillatorA, oscillatorB, oscillatorSmoothed, modulationPhaseA,
    modulationPhaseB, leftMix, rightMix, leftShelf1, rightShelf1, leftShelf2, rightShelf2, pendingRight,
    previousLeftInput, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 33);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0173_Lo_Fi_2
