// Type 05 00 "KeyboardMulti": a ring modulator and a three-band equaliser
// on each channel, a pitch shifter on their sum, a mono phaser mixed into
// both and a delay with feedback.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_phaser_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0500_KeyboardMulti {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The three oscillator phases move on at rest; everything else is
  // signal path.
  enum Word {
    ringPhase,
    leftShelfX1,
    leftShelfZ1,
    leftShelfW1,
    leftMiddleS1,
    leftMiddleS2,
    rightShelfX1,
    rightShelfZ1,
    rightShelfW1,
    rightMiddleS1,
    rightMiddleS2,
    pitchIntegrator,
    pitchPhase,
    phaserIntegrator,
    phaserPhase,
    sections,
    delayIntegrator = sections + insertion::PhaserChain::kWords,
    delayOutput,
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
static_assert(Program::kWordCount == 29);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0500_KeyboardMulti
