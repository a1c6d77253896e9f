// Type 02 07 "EH -> Flanger": 02 06's program set up as a flanger.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0207_EH_Flanger {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0207_EH_Flanger
