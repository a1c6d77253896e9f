// Type 04 00 "GTR Multi 1": a guitar chain on the mono sum of the inputs:
// compressor, distortion, amplifier, chorus or flanger, delay.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0400_GTR_Multi_1 {

extern const InsertionType kType;

class Program final : public insertion::GuitarMultiProgram<Program> {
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
  static const insertion::GuitarMultiEnds& ends();

 private:
  friend insertion::GuitarMultiProgram<Program>;
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 60);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0400_GTR_Multi_1
