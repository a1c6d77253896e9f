// Type 02 05 "DS -> Delay": the program of 02 02 "OD -> Delay" with the
// distortion's fixed drive cells, table 57 for the level compensation of
// the drive and its own level default.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0205_DS_Delay {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0205_DS_Delay
