// The MU2000's front panel: its settings, mutes and level meters, the
// notices the engine raises, and the two-row LCD picture. No key reaches
// the panel here, so it stays on its play screen; `tick` runs the clocks,
// meters and notices on the synth thread, `capture` snapshots what the
// display needs there, and `compose` draws a snapshot on the user-interface
// thread from the view and the program ROM alone.
#pragma once

#include <cstdint>

#include "synth/mu2000/engine/voice_rom.h"
#include "synth/mu2000/panel/panel_engine.h"

namespace zar2000 {

class native_panel {
 public:
  static constexpr int kSettings = 20;
  static constexpr int kMeters = 66;
  static constexpr int kRequests = 32;
  static constexpr int kMeterPeriodFrames = 1102;
  static constexpr int kBlinkPeriodFrames = 17640;
  static constexpr int kIdleHoldFrames = 17640;
  // A released voice still shows on the meters this long after its release.
  static constexpr uint64_t kReleaseShownFrames = 11024;

  // How the panel shows one parameter: a settings slot, or a part or drum
  // parameter of the editing pages.
  struct part_param {
    ::xg::rom_position::rom_text label;
    uint8_t group;
    uint8_t address;
    uint8_t format;
    uint8_t unused;
    int16_t min;
    int16_t max;
  };

  // The initial settings, the received system-setting address of each slot
  // (-1 none) and how each slot is shown and bounded.
  static const int16_t DEFAULT_SETTINGS[kSettings];
  static const int32_t SETTING_ADDRESS[kSettings];
  static const part_param SYSTEM_PARAMS[kSettings];

  // The snapshot the display is drawn from, copied as a whole.
  struct view {
    uint8_t mode, play_view, play_item, play_cursor, menu_item, page, confirm_kind;
    uint8_t menu_cursor, page_cursor, edit_value, message_state, module_choice;
    uint8_t blink;
    uint8_t part;
    uint8_t bank_msb, bank_lsb, program, part_mode, ad_preset, ad1_bank;
    uint8_t voice_fallback;
    uint8_t tg300b;
    uint8_t bank_map;
    uint8_t setting_13;  // the contrast
    uint8_t solo;
    uint64_t mute_mask;
    uint8_t ad_mute;
    uint8_t solo_part;
    uint8_t volume, expression, pan, reverb_send, chorus_send, variation_send, note_shift;
    uint8_t bars[kMeters];
    uint8_t bars_are_meters;
    int32_t page_value;
    uint8_t drum_note;
    int32_t effect_type;
    int32_t effect_part;
    uint8_t variation_is_system;
    uint8_t eq_gain[5], eq_frequency[5], eq_type;
    uint8_t fx_block;
    uint8_t performance;
    // Written only in performance mode, except `message_kind`.
    uint8_t performance_view, performance_bank, performance_number;
    uint8_t performance_name[12];
    uint8_t performance_part_flags[4];
    uint8_t performance_parts[4][3];
    uint8_t performance_level, performance_pan, performance_reverb, performance_chorus, performance_variation;
    uint8_t master_transpose;
    uint8_t performance_part_level;
    uint8_t performance_part_edit;
    uint8_t performance_value;
    uint8_t edited_performance[2];
    uint8_t performance_cursor;
    uint8_t message_kind;
    uint8_t performance_values[4];
    uint8_t performance_item;
    uint8_t all_muted;
    // The rest of the header.
    uint8_t detail, skip_key, message, message_value, screen_message;
    uint8_t exclusive_address[3], exclusive_data[4], exclusive_count, exclusive_performance, exclusive_system;
  };

  // Two rows of 24 character codes, then eight user glyphs of 8 row bytes
  // (bits 4-0 the dots from the left); a code below 16 shows user glyph
  // (code mod 8).
  struct lcd_frame {
    uint8_t chars[48];
    uint8_t glyphs[8][8];
  };
  static_assert(sizeof(lcd_frame) == 112);

  native_panel();

  // Advances the panel by `frames` 44.1 kHz engine frames just rendered.
  void tick(panel_engine& engine, int frames);
  void take_notices(panel_engine& engine);
  void receive_setting(panel_engine& engine, int address, int value);
  void apply_settings(panel_engine& engine);
  view capture(const panel_engine& engine) const;

  // Whether bank (MSB, LSB) holds a voice of its own for `program`.
  static bool bank_has_voice(const ::xg::voice_rom& rom, int map_select, int msb, int lsb, int program);

  // Composition: pure functions of a view and the program ROM.
  static void compose(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_screen(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static bool has_part_field(const view& v);
  static bool audible(const view& v, int part);
  // The play screen.
  static void compose_play(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void bars_two_rows(const view& v, lcd_frame& out);
  static void voice_name(const view& v, const ::xg::voice_rom& rom, uint8_t* out);
  static void compose_voice_numbers(const view& v, const ::xg::voice_rom& rom, uint8_t* out);
  static void bars_one_row(const view& v, uint8_t* out, int divisor);
  static void bars_all_parts(const view& v, lcd_frame& out);
  static void play_value_text(const view& v, const ::xg::voice_rom& rom, char* buffer, int size);
  static void compose_play_detail(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  // The part field, the icon and the indicator segments.
  static void compose_part_field(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_icon(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_segments(const view& v, lcd_frame& out);
  static uint32_t screen_icon(const view& v);

  // The panel state; see the constructor for the initial values.
  uint8_t mode = 0, play_view = 0, play_item = 0, play_cursor = 0, menu_item = 0, page_menu_item = 0;
  uint8_t return_menu_item = 1, page = 0, confirm_kind = 0;
  int32_t edit_value = 0;
  uint8_t message_state = 0, module_choice = 0, module_changed = 0;
  uint8_t menu_cursor[7] = {};
  uint8_t page_cursor[14] = {};
  int16_t settings[kSettings];
  int32_t part = 0, saved_part = 0, drum_note = 24, fx_block = 0;
  uint8_t fx_page_kind = 8;
  int32_t fx_page_block = 0;
  uint64_t mute_mask = 0;
  uint8_t ad_mute = 0;
  int32_t last_mute_part = -1;
  uint8_t solo = 0;
  int32_t solo_part = 0;
  uint8_t meters[kMeters] = {};
  int32_t meter_clock = 0, blink_clock = 0;
  int32_t held_key = -1, repeat_elapsed = 0, repeat_due = 0;
  int32_t screen_timer = 0;
  uint8_t fx_tail_values[7] = {64, 64, 64, 64, 64, 64, 64};
  int32_t ad_preset[2] = {}, ad_bank[2] = {};
  uint8_t detail = 0, skip_key = 0, back_to_play = 0;
  int32_t message = 0, bulk_timer = 0;
  uint8_t message_value = 0;
  struct request {
    uint8_t is_dump;
    uint8_t data[4];
  };
  request requests[kRequests] = {};
  uint64_t request_read = 0, request_write = 0;
  int32_t idle_clock = kIdleHoldFrames;
  uint8_t performance_view = 0, all_muted = 0, performance_part_edit = 0;
  int32_t seen_performance_change = 0, seen_mute_change = 0;
  int32_t performance_cursor = 0;
  int32_t performance_values[4] = {};
  int32_t performance_item = 0;
  uint8_t message_kind = 3;
  int32_t message_clock = 0, screen_message = 0;

 private:
  void update_meters(const panel_engine& engine);
  void follow_mutes(panel_engine& engine);
  void follow_performance(const panel_engine& engine);
};

}  // namespace zar2000
