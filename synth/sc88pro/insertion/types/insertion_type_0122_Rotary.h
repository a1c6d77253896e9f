// Type 01 22 "Rotary": a speaker with a treble horn and a bass rotor. The
// mono sum is split into a treble and a bass delay line; two horns half a
// turn apart and one bass tap read them at the rotors' gliding speeds.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_rotary_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0122_Rotary {

extern const InsertionType kType;

// The rotors' speeds and phases run on at rest; the crossover, the pairs
// and the latches are signal path.
struct ProgramWords {
  enum Word {
    crossover, rotors = crossover + insertion::RotaryCrossover::kWords, trebleSpeed = rotors, treblePhase, bassSpeed,
    bassPhase, shelfX1, shelfZ1, shelfW1, shelfX2, shelfZ2, shelfW2, pendingRight, pendingLeft, kWordCount
  };
};

class Program final : public insertion::RotaryProgram<Program, ProgramWords> {
 public:
  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  static const insertion::RotaryEnds& ends();
};
static_assert(Program::kWordCount == 18);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0122_Rotary
