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

// The compressor's gain, its smoothed form and the lfo phase move on at
// rest; everything else is signal path.
struct ProgramWords {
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
};

class Program final : public insertion::GuitarMultiProgram<Program, ProgramWords> {
 public:
  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  static const insertion::GuitarMultiEnds& ends();
};
static_assert(Program::kWordCount == 60);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0400_GTR_Multi_1
