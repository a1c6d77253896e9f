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

class Program final : public insertion::GuitarMultiProgram<Program> {
 public:
  // The compressor's gain, its smoothed form and the lfo phase move on at
  // rest; everything else is signal path.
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

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  static const insertion::GuitarMultiEnds& ends();

 private:
  friend insertion::GuitarMultiProgram<Program>;
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 16);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0403_CleanGtMulti1
