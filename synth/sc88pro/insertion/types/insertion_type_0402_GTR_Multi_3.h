// Type 04 02 "GTR Multi 3": on the mono sum of the inputs a pedal wah,
// distortion, a two-section equaliser, amplifier, chorus or flanger and a
// single repeat.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0402_GTR_Multi_3 {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The wah's control value and the lfo phase move on at rest; everything
  // else is signal path. The amplifier's first word, its previous input, is
  // also the equaliser's previous output.
  enum Word {
    pedal,
    wahInput,
    wahS1,
    wahS2,
    drive,
    shelfX1 = drive + insertion::DriveStage::kWords,
    shelfZ1,
    amplifier,
    modulationIntegrator = amplifier + insertion::Amplifier::kWords,
    phase,
    firstTapPrevious,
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
static_assert(Program::kWordCount == 57);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0402_GTR_Multi_3
