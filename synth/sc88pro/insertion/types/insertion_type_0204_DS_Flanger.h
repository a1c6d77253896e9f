// Type 02 04 "DS -> Flanger": the program of 02 00 "OD -> Chorus"
// with the distortion's fixed drive cells (table 57 for the level
// compensation) and the flanger's sweep and feedback.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0204_DS_Flanger {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0204_DS_Flanger
