/*
 * Maps a list index to one module object; indices 0 to 2 are fixed.
 */
#include "synth/sound_modules.h"

#include "synth/cm64/cm64_module.h"
#include "synth/mu2000/mu2000_module.h"
#include "synth/sc55/sc55_module.h"
#include "synth/sc88pro/sc88_module.h"

namespace synth {

SoundModule& module_at(int index) {
  switch (index) {
    case 0: return gs55::default_module();
    case 1: return sc88::default_module();
    case 2: return cm64::default_module();
    // Every other index, negatives included, gets the MU2000 module.
    default: return mu2000::default_module();
  }
}

}  // namespace synth
