// Type 01 42 "Stereo Chorus": the program of 01 23 "StereoFlanger" with the
// plain triangle as its sweep, no feedback and its own procedures.
#pragma once

#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_types::type_0142_Stereo_Chorus {

extern const InsertionType kType;

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0142_Stereo_Chorus
