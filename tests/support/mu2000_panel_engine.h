// A stand-in for the MU2000 engine behind the front panel's seam: plain
// fields the tests set, and a record of every call the panel made, in
// order: message bodies with the panel-origin flag as it was during the
// call, MIDI bytes with their port, mutes, effect updates and the
// performance operations.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/engine/voice_rom.h"
#include "synth/mu2000/panel/panel_engine.h"

namespace mu2000_panel {

// Implements `panel_engine` with public fields that a test sets directly. Getters return those
// fields, and setters store into them, append to `calls`, or both, so a test can check what the
// panel asked for and in what order.
class EngineDouble final : public zar2000::panel_engine {
 public:
  explicit EngineDouble(std::shared_ptr<const std::vector<uint8_t>> program = nullptr,
                        const xg::rom_identity& identity = xg::SHIPPED_ROM_IDENTITY)
      : rom(std::move(program), identity) {
    // `parts` has no initialiser, unlike the other arrays, so it is cleared here; each part then
    // gets its few nonzero bytes.
    std::memset(parts, 0, sizeof parts);
    for (auto& part : parts) {
      part[8] = 64;
      part[11] = 100;
      part[14] = 64;
      part[137] = 127;
    }
  }

  // Appends to the notice ring; false when it is full.
  bool post(uint8_t kind, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0, uint8_t d3 = 0) {
    // One slot always stays empty so that `read == write` can mean an empty ring, so it holds at
    // most 63 notices. With read 0 and write 63, (63 + 1) % 64 is 0, so the ring is full and the
    // notice is dropped.
    if ((write + 1) % 64 == read) return false;
    ring[write] = {kind, {d0, d1, d2, d3}};
    write = (write + 1) % 64;
    return true;
  }

  bool rom_loaded() const override { return loaded; }
  voice_slot voice(int slot) const override { return slots[slot]; }
  uint64_t sample_time() const override { return now; }
  const uint8_t* part_record(int part) const override { return parts[part]; }
  const uint8_t* part_voice(int part) const override { return voices_of[part]; }
  const uint8_t* ad_input(int input) const override { return ad[input]; }
  bool xg_mode() const override { return xg; }
  uint8_t bank_map_select() const override { return bank_map; }
  bool variation_is_system() const override { return variation_system; }
  int variation_part() const override { return variation_part_number; }
  uint8_t master_transpose() const override { return transpose; }
  const xg::voice_rom& voices() const override { return rom; }
  // Notices come out in the order they were posted. On an empty ring it returns false and leaves
  // `out` untouched.
  bool take_notice(notice& out) override {
    if (read == write) return false;
    out = ring[read];
    read = (read + 1) % 64;
    return true;
  }
  int32_t mute_reset_count() const override { return mute_resets; }
  // Stores the mask and A/D bits, counts the call and logs it with the A/D bits as its byte and
  // the mask as its value.
  void set_part_mute(uint64_t mask, uint8_t ad_bits) override {
    part_mute = mask;
    ad_mute = ad_bits;
    ++mute_calls;
    log("set_part_mute", {ad_bits}, int64_t(mask));
  }
  // Stores the same fields as `set_part_mute` but neither counts nor logs, so these writes show
  // only in `part_mute` and `ad_mute`.
  void write_mutes(uint64_t mask, uint8_t ad_bits) override {
    part_mute = mask;
    ad_mute = ad_bits;
  }
  void ad_refresh() override { ++ad_refreshes; }
  void apply_system(const system_settings& settings) override {
    system = settings;
    ++system_calls;
  }
  bool performance_mode() const override { return performance; }
  int32_t performance_change_count() const override { return performance_changes; }
  const uint8_t* performance_record() const override { return record; }
  int32_t performance_bank() const override { return bank; }
  int32_t performance_number() const override { return number; }
  void set_performance_channel(int channel) override {
    performance_channel = channel;
    log("set_performance_channel", {}, channel);
  }

  // One recorded engine call.
  struct call {
    std::string name;
    std::vector<uint8_t> bytes;
    int64_t value = 0;
    bool panel_origin = false;
    // The defaulted comparison lets a test compare whole expected call lists with `calls`.
    bool operator==(const call&) const = default;
  };
  // Only `sysex` and `recall_performance` pass a `during_panel` value; every other call is logged
  // with false.
  void log(const char* name, std::vector<uint8_t> bytes = {}, int64_t value = 0, bool during_panel = false) {
    calls.push_back({name, std::move(bytes), value, during_panel});
  }
  // The message bodies handed to `sysex` and `panel_bytes`, in order.
  std::vector<std::vector<uint8_t>> messages() const {
    std::vector<std::vector<uint8_t>> out;
    for (const call& c : calls) {
      if (c.name == "sysex") out.push_back(c.bytes);
    }
    return out;
  }

  const uint8_t* system_bytes() const override { return system_memory; }
  const uint8_t* effect_bytes() const override { return effect; }
  const uint8_t* master_eq_bytes() const override { return master_eq; }
  // The block number is masked to 0-3 to index the four insertion rows.
  const uint8_t* insertion_bytes(int block) const override { return insertion[block & 3]; }
  // Block 2 reads row 0 and block 6 reads row 4. Blocks below 2 clamp to row 0, and blocks above 6
  // clamp to row 4.
  const uint16_t* fx_values(int block) const override { return values[std::clamp(block - 2, 0, 4)]; }
  // The note is clamped to 13-91 and shifted by 13, so note 13 reads row 0 and note 91 reads row
  // 78, the last of the 79 rows.
  const uint8_t* drum_setup(int setup, int note) const override { return drum[setup & 3][std::clamp(note, 13, 91) - 13]; }
  int drum_kit_value(int, int, int) const override { return kit_value; }
  const uint8_t* eq_preset(int n) const override { return presets[std::clamp(n, 0, 4)]; }
  uint8_t eq_type() const override { return equaliser_type; }
  void set_eq_type(uint8_t type) override {
    equaliser_type = type;
    log("set_eq_type", {}, type);
  }
  // Each logged body carries `origin` as true, and `origin` is false again once the call returns.
  void sysex(const uint8_t* body, int length) override {
    origin = true;
    log("sysex", std::vector<uint8_t>(body, body + length), 0, origin);
    origin = false;
  }
  // Builds the body without F0 and F7: three header bytes, the three address bytes, then the data.
  // For example, address 02 01 00 with data 40 logs 43 10 4C 02 01 00 40.
  void panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length) override {
    std::vector<uint8_t> body = {0x43, 0x10, 0x4C, high, mid, low};
    body.insert(body.end(), data, data + length);
    sysex(body.data(), int(body.size()));
  }
  void midi(uint8_t byte, int port) override { log("midi", {byte}, port); }
  void fx_update(uint32_t delay) override { log("fx_update", {}, delay); }
  // Only parameters 11-16 write into `effect`, at 0x30-0x35, so parameter 13 sets `effect[0x32]`.
  // Every call is logged, in range or not.
  void set_chorus_word(int parameter, uint8_t value) override {
    if (parameter >= 11 && parameter <= 16) effect[0x30 + parameter - 11] = value;
    log("set_chorus_word", {value}, parameter);
  }
  void set_ad_expression(int input, uint8_t value) override {
    // `input & 1` selects one of the two A/D rows, and only byte 5 of that row changes.
    ad[input & 1][5] = value;
    log("set_ad_expression", {value}, input);
  }
  // The part is masked to 0-63. The third byte stays as it was, and the call is not logged.
  void set_part_voice(int part, uint8_t msb, uint8_t lsb) override {
    voices_of[part & 63][0] = msb;
    voices_of[part & 63][1] = lsb;
  }
  void set_performance_mode(bool on) override {
    performance = on;
    log("set_performance_mode", {}, on);
  }
  void set_bank_map_select(uint8_t select) override {
    bank_map = select;
    log("set_bank_map_select", {}, select);
  }
  uint8_t* performance_record_for_edit() override { return record; }
  void set_performance_edited(bool on) override { edited = on; }
  // The call is not logged, so only `bank` and `number` show its effect.
  void set_current_performance(int b, int n) override {
    bank = b;
    number = n;
  }
  // `n` is clamped to 0-99, the rows of `user`.
  uint8_t* user_performance(int n) override { return user[std::clamp(n, 0, 99)]; }
  bool has_edit_copy() const override { return edit_copy_held; }
  int32_t edit_copy_bank() const override { return copy_bank; }
  int32_t edit_copy_number() const override { return copy_number; }
  void restore_edit_copy() override { log("restore_edit_copy"); }
  // Bank and number are packed into one value as b * 1000 + n, so bank 1, number 5 logs 1005. The
  // switch state at the time of the call goes in the call's panel-origin field.
  void recall_performance(int b, int n) override { log("recall_performance", {}, b * 1000 + n, performance_switch_on); }
  void apply_performance() override { log("apply_performance"); }
  void set_performance_volume(int volume) override { log("set_performance_volume", {}, volume); }
  void set_performance_pan(int pan) override { log("set_performance_pan", {}, pan); }
  void set_performance_part_silence(int mask) override { log("set_performance_part_silence", {}, mask); }
  void move_eg_grid(int steps) override { log("move_eg_grid", {}, steps); }
  // Every query answers -1.
  int performance_part_offset(int, int) const override { return -1; }
  bool performance_switch() const override { return performance_switch_on; }
  void set_performance_switch(bool on) override { performance_switch_on = on; }
  void mark_effect_restart() override { log("mark_effect_restart"); }
  void set_performance_hold(int32_t frames) override { log("set_performance_hold", {}, frames); }
  void count_performance_change() override { ++performance_changes; }

  xg::voice_rom rom;
  bool loaded = true;
  voice_slot slots[kVoiceSlots] = {};
  uint64_t now = 0;
  // Zeroed and seeded by the constructor.
  uint8_t parts[64][kPartRecordBytes];
  uint8_t voices_of[64][3] = {};
  uint8_t ad[2][6] = {};
  bool xg = true;
  uint8_t bank_map = 1;
  bool variation_system = true;
  int variation_part_number = 127;
  uint8_t transpose = 64;
  notice ring[64] = {};
  // `read` is where `take_notice` reads and `write` is where `post` writes; they are equal when
  // the ring is empty.
  uint32_t read = 0, write = 0;
  int32_t mute_resets = 0;
  bool performance = false;
  int32_t performance_changes = 0;
  uint8_t record[kPerformanceBytes] = {};
  int32_t bank = 0, number = 0;

  uint8_t system_memory[7] = {0, 4, 0, 0, 127, 0, 64};
  uint8_t effect[118] = {};
  uint8_t master_eq[21] = {};
  uint8_t insertion[4][128] = {};
  uint16_t values[5][16] = {};
  // The 79 rows cover notes 13-91 through the clamp in `drum_setup`.
  uint8_t drum[4][79][23] = {};
  int kit_value = 64;
  uint8_t presets[5][20] = {};
  uint8_t equaliser_type = 0;
  uint8_t user[100][kPerformanceBytes] = {};
  bool edit_copy_held = false;
  int32_t copy_bank = 0, copy_number = 0;
  bool performance_switch_on = false;
  bool edited = false;

  // What the panel did.
  std::vector<call> calls;
  // True only while `sysex` runs.
  bool origin = false;
  uint64_t part_mute = 0;
  uint8_t ad_mute = 0;
  // These counters only ever grow; nothing here resets them.
  int mute_calls = 0, ad_refreshes = 0, system_calls = 0;
  system_settings system{};
  // Stays -1 until `set_performance_channel` is called.
  int performance_channel = -1;
};

}  // namespace mu2000_panel
