// Type 01 26 "Auto Pan": the program, cells and procedures of 01 25
// "Tremolo" with the right copy of the wave inverted, so the level moves
// from one side to the other.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0126_Auto_Pan {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0126_Auto_Pan
