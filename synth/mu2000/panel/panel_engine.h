// What the front panel reads of the engine and does to it, and nothing
// more: the voice slots and part gains its meters follow, the notice ring it
// drains, the part and A/D data its view copies, and the few engine fields
// its settings and mutes write. The module front hands the real engine in
// through `engine_seam`; tests hand in a double.
#pragma once

#include <cstdint>

namespace xg {
class voice_rom;
}

namespace zar2000 {

class native_engine;

class panel_engine {
 public:
  struct voice_slot {
    uint8_t sounding;
    uint8_t released;
    int32_t part;   // 0-63 valid
    int32_t level;  // counted when 1 or more
    uint64_t release_time;
  };
  struct notice {
    uint8_t kind;
    uint8_t data[4];
  };
  // The system switches the panel's settings drive.
  struct system_settings {
    bool eq_hold;
    int32_t device_number;
    bool receive_reset, receive_sysex, receive_bank_select;
    bool bank_map_select;
  };

  static constexpr int kVoiceSlots = 128;
  static constexpr int kPartRecordBytes = 144;
  static constexpr int kPerformanceBytes = 244;

  virtual ~panel_engine() = default;

  // Level meters.
  virtual bool rom_loaded() const = 0;
  virtual voice_slot voice(int slot) const = 0;
  virtual uint64_t sample_time() const = 0;

  // The part's XG multi-part record (144 bytes: 7 part mode, 8 note shift,
  // 11 volume, 14 pan, 18 chorus, 19 reverb, 20 variation send, 137
  // expression, 142 meter gain) and its voice (bank MSB, LSB, program).
  virtual const uint8_t* part_record(int part) const = 0;
  virtual const uint8_t* part_voice(int part) const = 0;
  // A/D input 0 or 1: volume, pan, reverb, chorus and variation send,
  // expression.
  virtual const uint8_t* ad_input(int input) const = 0;
  virtual bool xg_mode() const = 0;  // false: TG300B
  virtual uint8_t bank_map_select() const = 0;
  virtual bool variation_is_system() const = 0;
  virtual int variation_part() const = 0;
  virtual uint8_t master_transpose() const = 0;
  // The program ROM as the panel may read it, recognised or not.
  virtual const ::xg::voice_rom& voices() const = 0;

  // Takes the oldest entry of the notice ring, advancing its read index;
  // false when the ring is empty.
  virtual bool take_notice(notice& out) = 0;

  virtual int32_t mute_reset_count() const = 0;
  virtual void set_part_mute(uint64_t mask, uint8_t ad_bits) = 0;
  // Writes the engine's mute mask and A/D mute byte without releasing voices.
  virtual void write_mutes(uint64_t mask, uint8_t ad_bits) = 0;
  virtual void ad_refresh() = 0;
  virtual void apply_system(const system_settings& settings) = 0;

  virtual bool performance_mode() const = 0;
  virtual int32_t performance_change_count() const = 0;
  virtual const uint8_t* performance_record() const = 0;  // 244 bytes
  virtual int32_t performance_bank() const = 0;
  virtual int32_t performance_number() const = 0;
  virtual void set_performance_channel(int channel) = 0;
};

// The real engine behind the seam, with the panel's view of its ROM.
class engine_seam final : public panel_engine {
 public:
  engine_seam(native_engine& engine, const ::xg::voice_rom& voices) : m_engine(engine), m_voices(voices) {}

  bool rom_loaded() const override;
  voice_slot voice(int slot) const override;
  uint64_t sample_time() const override;
  const uint8_t* part_record(int part) const override;
  const uint8_t* part_voice(int part) const override;
  const uint8_t* ad_input(int input) const override;
  bool xg_mode() const override;
  uint8_t bank_map_select() const override;
  bool variation_is_system() const override;
  int variation_part() const override;
  uint8_t master_transpose() const override;
  const ::xg::voice_rom& voices() const override { return m_voices; }
  bool take_notice(notice& out) override;
  int32_t mute_reset_count() const override;
  void set_part_mute(uint64_t mask, uint8_t ad_bits) override;
  void write_mutes(uint64_t mask, uint8_t ad_bits) override;
  void ad_refresh() override;
  void apply_system(const system_settings& settings) override;
  bool performance_mode() const override;
  int32_t performance_change_count() const override;
  const uint8_t* performance_record() const override;
  int32_t performance_bank() const override;
  int32_t performance_number() const override;
  void set_performance_channel(int channel) override;

 private:
  native_engine& m_engine;
  const ::xg::voice_rom& m_voices;
};

}  // namespace zar2000
