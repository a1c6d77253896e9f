// The engine's display snapshot. The part view, the voice levels and the
// display log come from the MIDI player and the tone generator; until an
// engine has them the snapshot carries only the engine's own state.
#include "synth/sc55/native_synth.h"

namespace sc55 {

DisplaySnapshot NativeSynth::state() const {
  DisplaySnapshot snapshot;
  snapshot.halted = m_halted ? 1 : 0;
  return snapshot;
}

}  // namespace sc55
