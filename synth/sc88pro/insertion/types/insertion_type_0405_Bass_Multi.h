// Type 04 05 "Bass Multi": a bass chain on the mono sum of the inputs:
// compressor, distortion with its speaker filter, three-band equaliser,
// chorus or flanger.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0405_Bass_Multi {

extern const InsertionType kType;

// The compressor's gain, its smoothed form and the lfo phase move on at
// rest; everything else is signal path.
struct ProgramWords {
  enum Word {
    inputIntegrator,
    compressor,
    drive = compressor + insertion::GuitarCompressor::kWords,
    speakerInput = drive + insertion::BassDriveStage::kWords,
    speakerFiltered,
    speakerLowPass,
    speakerBandPass,
    speakerLowPass2,
    speakerBandPass2,
    shelfX1,
    shelfZ1,
    shelfW1,
    middleS1,
    middleS2,
    modulationInput,
    modulationIntegrator,
    modulationFiltered,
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
static_assert(Program::kWordCount == 36);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0405_Bass_Multi
