// The sound modules the synth host offers, after OFF, in the order of its
// list: one object of each, the one the module's front functions drive.
#pragma once

#include "synth/sound_module.h"

namespace synth {

inline constexpr int kModules = 4;

// 0 SC-55, 1 SC-88Pro, 2 the CM-64 family, 3 MU2000.
SoundModule& module_at(int index);

}  // namespace synth
