// The front's entry points with the dump identity as a parameter. The public
// functions pass the v1.21 identity; tests pass the identity of their own
// synthetic dumps. Nothing else calls these.
#pragma once

#include "synth/sc55/rom_identity.h"
#include "synth/sc55/sc55.h"

namespace sc55 {
class NativeSynth;
}

namespace gs55::detail {

// 1.99526 x 2^-31: an int32 engine sample to float for the resampler, about
// +6 dB over an int32 full scale.
inline constexpr float kEngineGain = 9.2911534e-10f;

bool add_rom(Roms& roms, Bytes&& bytes, const sc55::rom::Identity& identity);

// The identity is kept for later `set_waves` builds.
bool create(Roms&& roms, const char*& error, const WaveSource* waves, const sc55::rom::Identity& identity);

// The engine, or null; for tests that look inside it.
sc55::NativeSynth* engine();

// Only while no other front call can run: forgets the engine, the imported
// sound data, the kept ROMs and the panel, as at process start.
void forget_everything();

}  // namespace gs55::detail
