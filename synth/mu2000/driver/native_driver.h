// The MU2000 voice driver: turns note and controller events of the 64 parts
// into register words and key-ons for the tone generator's 128 slots. It
// reaches the tone generator only through the six callbacks the engine
// installs, each with the engine's context pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace xg {

struct synth_state;

class native_driver {
 public:
  // The six callback slots, in the order the engine installs them.
  struct callbacks {
    void* context = nullptr;
    void (*write_word)(void* context, int slot, int word_kind, uint16_t value) = nullptr;
    void (*key_on_chip)(void* context, int chip, uint64_t slot_mask) = nullptr;
    bool (*pitch_settled)(void* context, int slot) = nullptr;
    bool (*still_sounding)(void* context, int slot) = nullptr;
    bool (*above_floor)(void* context, int slot) = nullptr;
    int (*attenuation_of)(void* context, int slot) = nullptr;
  };

  struct slot_bits {
    uint64_t low = 0;   // slots 0-63
    uint64_t high = 0;  // slots 64-127
  };

  struct pending_key {
    slot_bits slots;
    uint64_t due = 0;
  };

  struct voice {
    uint8_t sounding = 0;
    uint8_t keyed = 0;
    uint8_t released = 0;
    int32_t part = -1;
    int32_t key = -1;
    int32_t note = -1;
    int32_t fixed_pan = -1;
    int32_t level = 0;
    uint64_t release_time = 0;
  };

  struct part_controls {
    int32_t portamento_time = 0;
    int32_t portamento_source = -1;
    int32_t last_note = -1;
    uint8_t portamento_on = 0;
    int32_t bend = 8192;
    uint8_t mono = 0;
    uint8_t damper = 0;
    uint8_t sostenuto = 0;
    uint8_t soft = 0;
    int32_t channel_pressure = 0;
    int32_t ac1 = 0;
    int32_t ac2 = 0;
  };

  static constexpr int kSlots = 128;
  static constexpr int kParts = 64;
  static constexpr uint64_t kNever = ~uint64_t(0);

  native_driver();

  // Clears every slot and the controller state once the ROMs are loaded.
  void reset();

  callbacks calls;
  const uint8_t* rom = nullptr;  // the 4 MiB program ROM
  size_t rom_size = 0;
  synth_state* state = nullptr;
  uint8_t vib_depth_xg[128] = {};
  uint8_t vib_depth_gs[128] = {};
  voice slots[kSlots];
  part_controls parts[kParts];
  uint8_t poly_pressure[kParts][128] = {};
  uint16_t drum_pitch_word = 0;
  uint64_t now = 0;
  uint8_t grid_active = 0;
  uint32_t grid_offset = 0;  // 0..440 samples within each 441-sample step
  uint32_t grid_phase = 0;   // 0..1763 quarter samples
  uint64_t hold_off = 0;
  uint8_t steps_wanted = 0;
  uint64_t next_step_due = 0;
  uint64_t next_cut_due = kNever;
  uint64_t bend_due[kParts] = {};
  uint64_t next_bend_due = kNever;
  uint64_t key_clock = 0;
  uint64_t burst_start = 0;
  int32_t grid_segment = 0;
  slot_bits new_slots;
  uint64_t key_offset = 0;
  std::vector<pending_key> pending_keys;
  int32_t next_slot = 0;
  int32_t note_serial = 0;
  uint64_t sequence = 0;
};

}  // namespace xg
