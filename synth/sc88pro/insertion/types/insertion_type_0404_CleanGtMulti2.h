// Type 04 04 "CleanGtMulti2": on the mono sum of the inputs an lfo-swept
// wah, a three-band equaliser, a chorus or flanger with two taps and a
// damped feedback delay.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0404_CleanGtMulti2 {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The wah's lfo phase, envelope and sweep and the modulation's lfo phase
  // move on at rest; everything else is signal path.
  enum Word {
    detectorInput,
    inputIntegrator,
    wahInput,
    wahPhase,
    detector1,
    detector2,
    envelope,
    sweep,
    wahS1,
    wahS2,
    shelfX1,
    shelfZ1,
    shelfW1,
    middleS1,
    middleS2,
    modulationIntegrator,
    phase,
    firstTapPrevious,
    delayIntegrator,
    delayRepeat,
    pendingRight,
    pendingLeft,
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
static_assert(Program::kWordCount == 22);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0404_CleanGtMulti2
