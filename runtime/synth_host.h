// The synth host as the emulator sees it: where the machine's MIDI goes, the
// module names, and when a module was last heard.
#pragma once

#include <cstdint>

namespace mac {

void synth_set_dir(const char* path);
void synth_start();
void synth_stop();
// The machine's MIDI slot: one complete message per call, emulator thread.
void synth_midi(const uint8_t* bytes, int length);
// Monotonic microseconds of the module's last audible output, 0 for never.
uint64_t synth_last_sound_us();

}  // namespace mac

extern "C" {
// "OFF", "SC-55", "SC-88PRO", the CM-64 family name, "MU2000" for 0-4;
// "" otherwise.
const char* mac_synth_name(int index);
}
