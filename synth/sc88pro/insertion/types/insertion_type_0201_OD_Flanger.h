// Type 02 01 "OD -> Flanger": the program of 02 00 "OD -> Chorus"
// sweeping both taps in phase with the squared triangle and feeding the
// first tap back, with its own defaults.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0201_OD_Flanger {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0201_OD_Flanger
