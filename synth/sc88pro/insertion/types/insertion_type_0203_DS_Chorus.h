// Type 02 03 "DS -> Chorus": the program of 02 00 "OD -> Chorus"
// with the distortion's fixed pre-emphasis, chain and biquad cells and table
// 57 for the level compensation of the drive.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0203_DS_Chorus {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0203_DS_Chorus
