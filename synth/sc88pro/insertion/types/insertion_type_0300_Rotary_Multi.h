// Type 03 00 "Rotary Multi" (also the answer to 02 0C): the mono sum through
// an overdrive, a three-band equaliser and a rotary speaker whose treble
// horns and bass rotor glide between a slow and a fast speed.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_rotary_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0300_Rotary_Multi {

extern const InsertionType kType;

// The rotors' speeds and phases run on at rest; everything else is
// signal path. The crossover's words (its dc blocker, the high-pass and the
// low-pass) sit together.
struct ProgramWords {
  enum Word {
    integratorInput, shelfX1, shelfZ1, shelfW1, middleS1, middleS2, crossover,
    rotors = crossover + insertion::RotaryCrossover::kWords, highSpeed = rotors, highPhase, lowSpeed, lowPhase,
    pendingRight, heldLeft, kWordCount
  };
};

class Program final : public insertion::RotaryProgram<Program, ProgramWords> {
 public:
  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  static const insertion::RotaryEnds& ends();
};
static_assert(Program::kWordCount == 18);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0300_Rotary_Multi
