// Type 01 71 "3D Manual": the program and cells of 01 70 "3D Auto" with
// the position gliding to the azimuth parameter 1 sets, turning towards it
// and jumping to it when it lies too far.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0171_3D_Manual {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0171_3D_Manual
