// Re-settles the effect blocks from the engine's effect state.
#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

// Stand-ins until the effect blocks are configured from their requests:
// the update only notes the settling delay it was asked for.
void native_engine::fx_update(uint32_t delay_samples) {
  last_fx_update_delay = delay_samples;
  ++fx_updates_asked;
}

void native_engine::fx_mixer_refresh() {}

}  // namespace zar2000
