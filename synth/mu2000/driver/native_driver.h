// The MU2000 voice driver: turns note and controller events of the 64 parts
// into register words and key-ons for the tone generator's 128 slots. It
// reaches the tone generator only through the six callbacks the engine
// installs, each with the engine's context pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/mu2000/driver/element_words.h"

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

    void add(int slot) { (slot < 64 ? low : high) |= uint64_t(1) << (slot & 63); }
    void remove(int slot) { (slot < 64 ? low : high) &= ~(uint64_t(1) << (slot & 63)); }
    bool has(int slot) const { return ((slot < 64 ? low : high) >> (slot & 63)) & 1; }
    bool empty() const { return (low | high) == 0; }
  };

  struct pending_key {
    slot_bits slots;
    uint64_t due = 0;
  };

  struct voice {
    uint8_t sounding = 0;
    uint8_t keyed = 0;
    uint8_t release_at_key_on = 0;
    uint8_t damper_held = 0;
    uint8_t sostenuto_held = 0;
    uint8_t damper_caught = 0;
    uint8_t released = 0;
    uint8_t forced_off = 0;
    uint8_t cut = 0;
    uint8_t legato = 0;
    uint8_t drum = 0;
    uint8_t pitch_refresh = 0;
    int32_t part = -1;
    int32_t key = -1;
    int32_t note = -1;
    int32_t transpose = 0;
    int32_t initial_attenuation = 0;
    int32_t velocity = 0;
    int32_t fixed_pan = -1;
    int32_t element_level = 0;
    int32_t note_attenuation = 0;
    int32_t legato_attenuation = 0;
    uint16_t attack_word = 0;
    uint16_t reverb_word = 0;
    uint16_t chorus_word = 0;
    uint16_t lfo_word = 0;
    uint16_t cutoff_word = 0;
    int32_t serial = 0;
    uint64_t start_time = 0;
    uint64_t key_on_time = 0;
    uint64_t release_time = 0;
    uint64_t cut_deadline = 0;
    uint64_t sequence = 0;
    const uint8_t* element = nullptr;  // 84 bytes in the ROM or element_copy
    const uint8_t* zone = nullptr;     // 16 bytes in the ROM
    uint8_t element_copy[84] = {};
    int32_t filter_value = 0;
    int32_t filter_target = 0;
    int32_t filter_rate = 0;
    int32_t filter_stage = 0;
    int32_t filter_key_offset = 0;
    int32_t filter_velocity = 100;
    int32_t filter_soft_velocity = 100;
    uint64_t filter_due = 0;
    uint32_t filter_interval = 0;
    int32_t pitch_stage = 3;
    int32_t pitch_velocity = 100;
    uint64_t pitch_due = 0;
    uint16_t pending_pitch_target = 0xFFFF;
    int32_t vibrato_depth = 0;
    int32_t vibrato_depth_target = 0;
    int32_t vibrato_depth_step = 1;
    int32_t vibrato_delay = 0;
    int32_t vibrato_ramp = 0;
    int32_t vibrato_ramp_step = 5;
    int32_t vibrato_depth_param = 64;
    uint8_t vibrato_ramp_active = 0;
    uint64_t vibrato_due = ~uint64_t(0);
    uint16_t lfo_base_word = 0;
    int32_t tremolo_depth = 0;
    uint8_t tremolo_pending = 0;
    int32_t filter_lfo_phase = 0;
    uint16_t filter_lfo_rate = 0;
    int32_t filter_lfo_depth = 0;
    int32_t filter_lfo_depth_target = 0;
    int32_t filter_lfo_offset = 0;
    uint8_t filter_lfo_triangle = 1;
    uint8_t lfo_live = 0;
    uint64_t hold_due = ~uint64_t(0);
    int32_t hold_countdown = 0;
    int32_t hold_value = 0;
    int32_t glide_offset = 0;
    int32_t glide_step = 0;
    uint64_t glide_due = 0;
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
  static constexpr size_t kPendingCapacity = 512;
  // A released slot stays a candidate for stealing and refreshes this long.
  static constexpr uint64_t kReleaseLife = 352800;
  // Accepted melodic voice-record offsets: first <= offset, offset + 16 < end.
  static constexpr uint32_t kVoiceRecordsFirst = 0x200EE0;
  static constexpr uint32_t kVoiceRecordsEnd = 0x23CECF;

  native_driver();

  // --- note-on entry and drum-note parameters
  bool note_on(int part, int note, int velocity);
  bool drum_rcv_note_on(int part, int note) const;
  int drum_setup_of(int part, int note, int parameter) const;
  // Stand-ins until the note builders exist: they start nothing.
  bool melodic_on(int part, int note, int velocity, uint32_t voice_offset, int fixed_key);
  bool drum_on(int part, int note, int velocity);

  // --- slots and key-ons
  int take_slot(int part, int note);
  void schedule_keys(const slot_bits& bits, uint64_t due);
  void key_on(const slot_bits& bits);
  int alt_cut(int part, int note, int group);
  // Frees queued key-ons of a slot that is being taken or silenced.
  void drop_pending(int slot);

  // --- releases, pedals and levels
  void release_slot(int slot);
  void all_off(int part, bool force);
  void notes_off(int part);
  int16_t release_of(const voice& v, int part, int note) const;
  int note_att(const voice& v, int part) const;
  void release_held(int part);
  void damper_catch(int part);
  void release_sost(int part);
  int sum_assigned_amplitude(int part, int note) const;

  // --- live words
  int sum_assigned_cents(int part, int note) const;
  int assign_cut(int part, int note) const;
  int assign_pmod(int part, int note) const;
  int assign_lfo_filter(int part, int note) const;
  int assign_amod(int part, int note) const;
  uint16_t lfo_word(uint16_t word, int part, int note) const;
  uint16_t cut_plain(uint16_t word, int part, const uint8_t* element, int velocity, int offset) const;
  uint16_t exact_pan(const voice& v, int part) const;
  uint16_t exact_send(const voice& v, int part, bool chorus, uint16_t old_word) const;
  uint16_t variation_send(const voice& v, int part, uint16_t old_word) const;
  uint16_t pitch_of(const voice& v) const;
  // The insertion route of a part: 1-4 for insertion blocks 1-4, 0 for the
  // variation as an insertion, -1 for none.
  int insertion_route(int part) const;

  // --- note builders
  struct legato_source {
    const uint8_t* element = nullptr;
    int32_t attenuation = 0;
    uint16_t cutoff_word = 0;
    int32_t filter_value = 0;
    int32_t filter_target = 0;
    int32_t filter_rate = 0;
    int32_t filter_stage = 0;
    int32_t filter_key_offset = 0;
    int32_t filter_velocity = 0;
    int32_t filter_soft_velocity = 0;
    uint64_t filter_due = 0;
    uint32_t filter_interval = 0;
  };
  int collect_legato(int part, int note, legato_source out[8]) const;
  void legato_take_over(voice& v, nv::element_words& words, const legato_source* sources, int count, int part);
  int sfx_pitch_note(int part, int note, int key) const;
  void filter_start(voice& v, int slot, int velocity, uint64_t element_delay);
  void filter_next_stage(voice& v);
  void filter_attack_inc(voice& v);
  void start_vibrato_ramp(voice& v, int slot, nv::element_words& words, int part);
  void finish_mixer(voice& v, nv::element_words& words, int part, int note);
  void apply_drum_eq(nv::element_words& words, int part, int note) const;
  // Word 24 for a fixed pan position.
  uint16_t fixed_pan_word(int position) const;
  // The first step time of a slot on the engine's grid.
  uint64_t grid_time(int slot, uint64_t t) const;
  uint8_t draw_random();
  int bend_cents(int part) const;
  int tune_cents(int part) const;   // master tune and detune
  int tune_detune(int part) const;  // detune alone
  int request_cents(int part, int key, int note, int glide_offset) const;

  static constexpr uint16_t ROUTE_TO[5] = {0x4000, 0x1000, 1, 2, 4};

  // --- controllers and part parameters
  bool control(int part, int controller, int value);
  void bend(int part, int value);
  void assignable(int part, int controller, int value);
  void set_part_param(int part, uint8_t parameter, uint8_t value);
  void refresh_part(int part);
  void apply_cc(int part);
  void apply_bend(int part);
  void refresh_assigned(int part);
  static bool assign_depth_address(int parameter);

  // --- envelope steps
  void filter_release(voice& v);
  void pitch_env_release(voice& v, int slot);
  void pitch_env_next(voice& v, int slot);
  void run_due_bends(uint64_t t);
  bool sample_hold_step(voice& v, int slot, uint64_t t, uint64_t& next);
  void filter_steps(voice& v, int slot, uint64_t t, bool sounding);
  void vibrato_steps(voice& v, int slot, uint64_t t, uint64_t& next);
  void glide_steps(voice& v, int slot, uint64_t t);

  // --- time
  void tick(uint64_t t);

  // --- resets
  void reset();
  void reset_parts();

  // Whether a released slot is still within its release life and audible.
  bool live_released(int slot) const;
  bool free_slot(int slot) const;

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
  std::vector<pending_key> pending_keys;  // never grows past kPendingCapacity
  int32_t next_slot = 0;
  int32_t note_serial = 0;
  uint64_t sequence = 0;

 private:
  // Program-ROM reads past the image read as 0.
  uint8_t rom8(uint32_t at) const { return at < rom_size && rom ? rom[at] : 0; }
  uint16_t rom16(uint32_t at) const { return uint16_t(rom8(at) << 8 | rom8(at + 1)); }
  uint32_t rom32(uint32_t at) const { return uint32_t(rom16(at)) << 16 | rom16(at + 2); }
  // The part's ROM kit record, or 0 when the kit index or address is unusable.
  uint32_t kit_record(int part) const;
  // The drum voice record of a note of the part's ROM kit, or 0.
  uint32_t drum_record(int part, int note) const;
  int part_byte(int part, int index) const;
  int part_mode(int part) const { return part_byte(part, 0x07); }
  bool xg_mode() const;
  nv::rom_view rom_bytes() const { return {rom, rom ? rom_size : 0}; }
  uint64_t key_clock_base() const;
  int receive_note_off(int part, int note) const;
  void write(int slot, int kind, uint16_t value);
  void release_or_defer(int slot);
  void release_same_note(int part, int note);
  void attack_refresh(int part);
  void pitch_lfo_pass(int part);
  void filter_lfo_depth_pass(int part);
  void level_and_amod_pass(int part);
  void tremolo_write(voice& v, int slot);
  void filter_lfo_step(voice& v);
  void write_cutoff(voice& v, int slot);
  // Sounding, or released within its release life and still audible.
  bool refreshable(int slot) const { return slots[slot].sounding || live_released(slot); }
  // The mono and same-note cuts before a melodic note.
  void cut_for_note(int part, int note);
};

}  // namespace xg
