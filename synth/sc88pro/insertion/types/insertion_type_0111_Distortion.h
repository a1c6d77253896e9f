// Type 01 11 "Distortion": the program of 01 10 "Overdrive" with harder
// fixed pre-emphasis and chain cells, its own defaults and table 57 for the
// output gain of the drive.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0111_Distortion {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0111_Distortion
