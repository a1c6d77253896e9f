// The machine's MIDI out and the sound modules: the MIDI devices the machine
// offers, their labels, and the route of its MIDI to the device of the module
// the user selects.
#pragma once

#include <cstdint>

namespace mac {

// After x68k_init: offers one device per sound module, labels them, and
// hands the synth host the route its module selection takes.
void connect_midi();
// Once per frame with the number of frames run so far (emulator thread).
void refresh_midi_labels(uint32_t frames_run);

}  // namespace mac
