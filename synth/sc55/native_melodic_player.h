// The MIDI player the engine runs: the service loop over the chip model and
// its reverb and chorus control.
#pragma once

#include "synth/sc55/effects_control.h"
#include "synth/sc55/melodic_player.h"
#include "synth/sc55/tone_generator.h"

namespace sc55 {

using NativeMelodicPlayer = BasicMelodicPlayer<ToneGenerator, EffectsControl>;

}  // namespace sc55
