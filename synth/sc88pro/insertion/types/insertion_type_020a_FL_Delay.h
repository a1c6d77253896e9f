// Type 02 0A "FL -> Delay": 02 09's program set up as a flanger.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_020a_FL_Delay {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_020a_FL_Delay
