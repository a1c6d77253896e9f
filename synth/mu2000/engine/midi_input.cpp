// MIDI bytes from the five input ports into the event queue.
#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

void native_engine::midi(uint8_t, int) {}

}  // namespace zar2000
