// Type 04 01 "GTR Multi 2": a guitar chain on the mono sum of the inputs:
// compressor, distortion, amplifier, three-band equaliser, chorus or
// flanger.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0401_GTR_Multi_2 {

extern const InsertionType kType;

// The compressor's gain, its smoothed form and the lfo phase move on at
// rest; everything else is signal path.
struct ProgramWords {
  enum Word {
    inputIntegrator,
    compressor,
    drive = compressor + insertion::GuitarCompressor::kWords,
    amplifier = drive + insertion::DriveStage::kWords,
    shelfX1 = amplifier + insertion::Amplifier::kWords,
    shelfZ1,
    shelfW1,
    middleS1,
    middleS2,
    modulationIntegrator,
    phase,
    firstTapPrevious,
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

}  // namespace gs88::insertion_types::type_0401_GTR_Multi_2
