#include "runtime/emulator.h"
#include "runtime/emulator_midi.h"

#include "machine/core_api.h"
#include "runtime/emulator_commands.h"
#include "runtime/synth_host.h"

namespace mac {

namespace {

// MIDI devices the machine is offered: 1-4, one per sound module.
constexpr unsigned kMidiDevices = 0x1E;
// Module 3's name depends on the ROMs found; the machine labels device 2 by it.
constexpr int kCm64Module = 3;
constexpr int kCm64Device = 2;
// The CM-64 family's name follows the ROMs a rescan finds, so the label is
// handed again this often.
constexpr uint32_t kRelabel_frames = 60;

class CoreMidiRoute final : public MachineMidiRoute {
 public:
  void route_to_module(int index) override { core_midi(index); }
};

CoreMidiRoute route;

}  // namespace

void core_midi(int index) {
  static constexpr int kCore[] = {0, 1, 3, 2, 4};
  int device = index >= 0 && index <= 4 ? kCore[index] : 0;
  post([device] { x68k_set_midi_device(device); });
}

void connect_midi() {
  x68k_set_midi_devices(kMidiDevices);
  x68k_set_midi_label(kCm64Device, mac_synth_name(kCm64Module));
  synth_set_machine_route(&route);
}

void refresh_midi_labels(uint32_t frames_run) {
  if (frames_run % kRelabel_frames == 0) {
    x68k_set_midi_label(kCm64Device, mac_synth_name(kCm64Module));
  }
}

}  // namespace mac
