// Type 04 00 "GTR Multi 1": a guitar chain on the mono sum of the inputs:
// compressor, distortion, amplifier, chorus or flanger, delay.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0400_GTR_Multi_1 {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The compressor's gain, its smoothed form and the lfo phase move on at
  // rest; everything else is signal path.
  enum Word {
    inputIntegrator,
    compressor,
    drive = compressor + insertion::GuitarCompressor::kWords,
    shelfX1 = drive + insertion::DriveStage::kWords,
    shelfZ1,
    shelfW1,
    amplifier,
    modulationIntegrator = amplifier + insertion::Amplifier::kWords,
    phase,
    firstTapPrevious,
    delayIntegrator,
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
static_assert(Program::kWordCount == 60);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0400_GTR_Multi_1
