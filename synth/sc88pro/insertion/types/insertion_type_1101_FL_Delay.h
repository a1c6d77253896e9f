// Type 11 01 "FL / Delay": the program and cells of 11 00 "Cho / Delay"
// with a flanger on the left input (the square of the triangle, its first
// tap fed back) and its own feedback parameter.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_1101_FL_Delay {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_1101_FL_Delay
