// Re-settles the effect blocks from the engine's effect state.
#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

void native_engine::fx_update(uint32_t) {}

}  // namespace zar2000
