// Type 04 03 "CleanGtMulti1": on the mono sum of the inputs a look-ahead
// compressor, a three-band equaliser, a chorus or flanger with two taps and
// a damped feedback delay.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0403_CleanGtMulti1 {

extern const InsertionType kType;

// The compressor's gain, its smoothed form and the lfo phase move on at
// rest; everything else is signal path.
struct ProgramWords {
  enum Word {
    inputIntegrator,
    compressor,
    shelfX1 = compressor + insertion::GuitarCompressor::kWords,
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
};

class Program final : public insertion::GuitarMultiProgram<Program, ProgramWords> {
 public:
  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  static const insertion::GuitarMultiEnds& ends();
};
static_assert(Program::kWordCount == 16);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0403_CleanGtMulti1
