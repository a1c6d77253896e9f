// Until the sound modules exist the synth host drives only "OFF": it keeps
// the data folder, drops the machine's MIDI and never sounds.
#include "runtime/synth_host.h"

#include <string>

namespace mac {

namespace {
std::string data_dir;
}  // namespace

void synth_set_dir(const char* path) { data_dir = path ? path : ""; }
void synth_start() {}
void synth_stop() {}
void synth_midi(const uint8_t*, int) {}
uint64_t synth_last_sound_us() { return 0; }

}  // namespace mac

const char* mac_synth_name(int index) {
  static const char* const kNames[] = {"OFF", "SC-55", "SC-88PRO", "CM-64", "MU2000"};
  return index >= 0 && index < 5 ? kNames[index] : "";
}
