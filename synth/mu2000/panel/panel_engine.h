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

  // What the panel keys read and change. None of it runs without a key
  // input; the panel reaches the engine through these and nothing else.
  //
  // Parameter memory: system bytes 00 00 00-06 (master tune nibbles,
  // volume, attenuator, transpose), effect bytes 02 01 00-75, master EQ
  // bytes 02 40 00-14, insertion block b (0-3) bytes 03 b 00-7F, and the
  // 23-byte note record of drum setup 0-3 for notes 13-91.
  virtual const uint8_t* system_bytes() const = 0;
  virtual const uint8_t* effect_bytes() const = 0;
  virtual const uint8_t* master_eq_bytes() const = 0;
  virtual const uint8_t* insertion_bytes(int block) const = 0;
  // Parameters 1-16 of block 2 variation, 3-6 the insertion blocks, as
  // received (0xFFFF: not received since the type was set).
  virtual const uint16_t* fx_values(int block) const = 0;
  virtual const uint8_t* drum_setup(int setup, int note) const = 0;
  // The ROM default of a drum-voice parameter of the part's kit.
  virtual int drum_kit_value(int part, int note, int item) const = 0;
  virtual const uint8_t* eq_preset(int n) const = 0;  // 20 bytes, n 0-4
  virtual uint8_t eq_type() const = 0;
  virtual void set_eq_type(uint8_t type) = 0;

  // A parameter-change body (no F0, F7) taken as the panel's: the engine
  // accepts it whatever its receive switches say.
  virtual void sysex(const uint8_t* body, int length) = 0;
  virtual void panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length) = 0;
  // One byte into the MIDI input, as from the MIDI board.
  virtual void midi(uint8_t byte, int port) = 0;
  virtual void fx_update(uint32_t delay_frames) = 0;
  // Chorus parameters 11-16 have no message; the panel stores them.
  virtual void set_chorus_word(int number, uint8_t value) = 0;
  virtual void set_ad_expression(int input, uint8_t value) = 0;
  virtual void set_part_voice(int part, uint8_t msb, uint8_t lsb) = 0;

  // Performance mode.
  virtual void set_performance_mode(bool on) = 0;
  virtual void set_bank_map_select(uint8_t select) = 0;
  virtual uint8_t* performance_record_for_edit() = 0;  // 244 bytes
  virtual void set_performance_edited(bool edited) = 0;
  virtual void set_current_performance(int bank, int number) = 0;
  virtual uint8_t* user_performance(int number) = 0;  // 244 bytes, 0-99
  virtual bool has_edit_copy() const = 0;
  virtual int32_t edit_copy_bank() const = 0;
  virtual int32_t edit_copy_number() const = 0;
  // The edit copy becomes the current record again, with its bank and number.
  virtual void restore_edit_copy() = 0;
  virtual void recall_performance(int bank, int number) = 0;
  virtual void apply_performance() = 0;
  virtual void set_performance_volume(int volume) = 0;
  virtual void set_performance_pan(int pan) = 0;
  virtual void set_performance_part_silence(int mask) = 0;
  virtual void move_eg_grid(int quarter_steps) = 0;
  virtual int performance_part_offset(int group, int address) const = 0;
  virtual bool performance_switch() const = 0;
  virtual void set_performance_switch(bool on) = 0;
  virtual void mark_effect_restart() = 0;
  virtual void set_performance_hold(int32_t frames) = 0;
  virtual void count_performance_change() = 0;

  // Built on the above, the same for every engine.
  //
  // The type of effect block 0 reverb, 1 chorus, 2 variation, 3-6 the
  // insertion blocks, as MSB << 7 | LSB.
  int effect_type(int block) const;
  // An effect parameter of block 0-6 (7: master EQ): 0 the type, 1-16 the
  // parameters, 256 and up the byte at the item's low address byte.
  int effect_value(int block, int item) const;
  // Sends effect parameter `id` of a block as the XG message that sets it;
  // chorus parameters 11-16 are stored and settled directly.
  void panel_effect_write(int block, int id, const uint8_t* data, int length);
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
  const uint8_t* system_bytes() const override;
  const uint8_t* effect_bytes() const override;
  const uint8_t* master_eq_bytes() const override;
  const uint8_t* insertion_bytes(int block) const override;
  const uint16_t* fx_values(int block) const override;
  const uint8_t* drum_setup(int setup, int note) const override;
  int drum_kit_value(int part, int note, int item) const override;
  const uint8_t* eq_preset(int n) const override;
  uint8_t eq_type() const override;
  void set_eq_type(uint8_t type) override;
  void sysex(const uint8_t* body, int length) override;
  void panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length) override;
  void midi(uint8_t byte, int port) override;
  void fx_update(uint32_t delay_frames) override;
  void set_chorus_word(int number, uint8_t value) override;
  void set_ad_expression(int input, uint8_t value) override;
  void set_part_voice(int part, uint8_t msb, uint8_t lsb) override;
  void set_performance_mode(bool on) override;
  void set_bank_map_select(uint8_t select) override;
  uint8_t* performance_record_for_edit() override;
  void set_performance_edited(bool edited) override;
  void set_current_performance(int bank, int number) override;
  uint8_t* user_performance(int number) override;
  bool has_edit_copy() const override;
  int32_t edit_copy_bank() const override;
  int32_t edit_copy_number() const override;
  void restore_edit_copy() override;
  void recall_performance(int bank, int number) override;
  void apply_performance() override;
  void set_performance_volume(int volume) override;
  void set_performance_pan(int pan) override;
  void set_performance_part_silence(int mask) override;
  void move_eg_grid(int quarter_steps) override;
  int performance_part_offset(int group, int address) const override;
  bool performance_switch() const override;
  void set_performance_switch(bool on) override;
  void mark_effect_restart() override;
  void set_performance_hold(int32_t frames) override;
  void count_performance_change() override;

 private:
  native_engine& m_engine;
  const ::xg::voice_rom& m_voices;
  uint8_t m_scratch[kPerformanceBytes] = {};
};

}  // namespace zar2000
