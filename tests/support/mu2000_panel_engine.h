// A stand-in for the MU2000 engine behind the front panel's seam: plain
// fields the tests set, and a record of what the panel asked of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/voice_rom.h"
#include "synth/mu2000/panel/panel_engine.h"

namespace mu2000_panel {

class EngineDouble final : public zar2000::panel_engine {
 public:
  explicit EngineDouble(std::shared_ptr<const std::vector<uint8_t>> program = nullptr,
                        const xg::rom_identity& identity = xg::SHIPPED_ROM_IDENTITY)
      : rom(std::move(program), identity) {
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
  bool take_notice(notice& out) override {
    if (read == write) return false;
    out = ring[read];
    read = (read + 1) % 64;
    return true;
  }
  int32_t mute_reset_count() const override { return mute_resets; }
  void set_part_mute(uint64_t mask, uint8_t ad_bits) override {
    part_mute = mask;
    ad_mute = ad_bits;
    ++mute_calls;
  }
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
  void set_performance_channel(int channel) override { performance_channel = channel; }

  xg::voice_rom rom;
  bool loaded = true;
  voice_slot slots[kVoiceSlots] = {};
  uint64_t now = 0;
  uint8_t parts[64][kPartRecordBytes];
  uint8_t voices_of[64][3] = {};
  uint8_t ad[2][6] = {};
  bool xg = true;
  uint8_t bank_map = 1;
  bool variation_system = true;
  int variation_part_number = 127;
  uint8_t transpose = 64;
  notice ring[64] = {};
  uint32_t read = 0, write = 0;
  int32_t mute_resets = 0;
  bool performance = false;
  int32_t performance_changes = 0;
  uint8_t record[kPerformanceBytes] = {};
  int32_t bank = 0, number = 0;

  // What the panel did.
  uint64_t part_mute = 0;
  uint8_t ad_mute = 0;
  int mute_calls = 0, ad_refreshes = 0, system_calls = 0;
  system_settings system{};
  int performance_channel = -1;
};

}  // namespace mu2000_panel
