// Type 11 04 "OD / Rotary": an overdrive with its speaker simulation on
// the left input and a rotary speaker on the right input, each placed into
// both outputs.
#pragma once

#include <array>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1104_OD_Rotary {

extern const InsertionType kType;

// The rotor speeds and phases move on at rest; everything else is signal
// path.
struct ProgramWords {
  static constexpr size_t kPathWords = insertion::DriveStage::kWords + insertion::Amplifier::kWords;
  enum Word {
    overdrive,
    crossover = overdrive + kPathWords,
    rotors = crossover + insertion::RotaryCrossover::kWords,
    trebleSpeed = rotors,
    treblePhase,
    bassSpeed,
    bassPhase,
    pendingRight,
    pendingLeft,
    kWordCount
  };
};

class Program final : public insertion::RotaryProgram<Program, ProgramWords> {
 public:
  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  static const insertion::RotaryEnds& ends();
};
static_assert(Program::kWordCount == 58);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1104_OD_Rotary
