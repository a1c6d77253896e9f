// Type 04 06 "Rhodes Multi": an enhancer on each channel, a mono phaser
// mixed into both, a chorus/flanger on their sum and a tremolo or
// auto-pan.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_phaser_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0406_Rhodes_Multi {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The three lfo phases and the tremolo's smoothed wave move on at rest;
  // everything else is signal path.
  enum Word {
    leftDcOutput,
    rightDcOutput,
    leftIntegrator,
    rightIntegrator,
    leftHighPass,
    rightHighPass,
    leftChain,
    rightChain,
    leftHighPass2,
    rightHighPass2,
    phaserIntegrator,
    phaserPhase,
    sections,
    modulationInput = sections + insertion::PhaserChain::kWords,
    modulationIntegrator,
    modulationFiltered,
    modulationPhase,
    firstTapPrevious,
    leftTremoloIntegrator,
    rightTremoloIntegrator,
    tremoloPhase,
    tremoloWave,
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
static_assert(Program::kWordCount == 33);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0406_Rhodes_Multi
