// The synth host: the chosen MIDI sound module runs on a thread of its own,
// the synth thread. The machine's MIDI reaches it through a lock-free byte
// ring; its audio leaves through mac::synth_ring(). The front end reaches it
// only through the mac_* calls below, which store requests for the thread
// or read what it published. The host knows the modules only through the
// module contract (synth/sound_module.h) and their list.
#pragma once

#include <stdint.h>

#include "runtime/synth_api.h"

#ifdef __cplusplus
#include <atomic>

namespace mac {

// What the synth host needs of the emulator: selecting a module also moves
// the machine's MIDI out to that module's device. The emulator hands its
// route in at mac_init; until one is handed in, a selection reaches only the
// synth thread.
class MachineMidiRoute {
 public:
  // A module index of the table, 0-4.
  virtual void route_to_module(int index) = 0;

 protected:
  ~MachineMidiRoute() = default;
};

// Any thread; the route must outlive the synth host's use of it.
void synth_set_machine_route(MachineMidiRoute* route);

// Keeps a copy of the data folder and lists its SoundFonts and card images.
// Main thread, before synth_start.
void synth_set_dir(const char* path);
// Lists the SoundFonts and card images again and notes the CM-64 ROMs
// present; called after every import, on the importing thread.
void synth_rescan();
void synth_start();
// Joins the synth thread after its current pass; a load in progress is
// abandoned and served again by a later synth_start.
void synth_stop();
// Only while the synth thread is stopped, for a caller that also brings the
// module fronts back to their start (tests over stand-in fronts): forgets
// which engines are built, every request, selection, list, count, the gain,
// the error and the queued MIDI, as at process start. The fronts themselves
// are left alone, so with real fronts it would lose track of their engines.
void synth_reset();
// The machine's MIDI slot: one complete message per call, emulator thread.
void synth_midi(const uint8_t* bytes, int length);
// Of the machine's messages: those handed to the driven module, and those
// dropped, whole, on the way: malformed, sent while OFF was active, finding
// no room in the ring, or waiting when a switch to OFF came. Counted from
// synth_reset; once the ring is drained they add up to mac_midi_received.
uint32_t synth_midi_delivered();
uint32_t synth_midi_dropped();
// Monotonic microseconds of the module's last audible output, 0 for never.
uint64_t synth_last_sound_us();

}  // namespace mac
#endif
