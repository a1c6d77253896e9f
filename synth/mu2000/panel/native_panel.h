// The MU2000's front panel: its settings, mutes and level meters, the
// notices the engine raises, and the two-row LCD picture. No key reaches
// the panel here, so it stays on its play screen; `tick` runs the clocks,
// meters and notices on the synth thread, `capture` snapshots what the
// display needs there, and `compose` draws a snapshot on the user-interface
// thread from the view and the program ROM alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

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

  // Keys, menus and screens (no key input reaches them here; a later key
  // input calls `act` on the synth thread between render calls).
  enum panel_key {
    key_play, key_edit, key_util, key_effect, key_module, key_eq, key_mute, key_part_down, key_part_up,
    key_enter, key_select_left, key_select_right, key_exit, key_value_down, key_value_up,
  };
  enum menu_id { menu_edit, menu_util, menu_dump, menu_init, menu_effect, menu_insertion, menu_performance };
  struct menu_table {
    ::xg::rom_position::rom_text rows[2];  // offset 0: no text
    uint8_t entry_row[5];
    uint8_t entry_column[5];
    uint8_t entries;
  };
  static const menu_table EDIT, EDIT_DRUM, UTIL, DUMP, DUMP_PERFORMANCE, INIT, INIT_GS, INIT_PERFORMANCE, EFFECT,
      INSERTION, PERFORMANCE;
  static const menu_table& menu_of(int menu, bool performance, bool drum, bool tg300b);

  void act(panel_engine& engine, int key);
  void choose_sound_module(panel_engine& engine);
  void press_play(panel_engine& engine);
  void press_mute(panel_engine& engine);
  void press_enter(panel_engine& engine);
  void press_exit(bool performance);
  void change_part(panel_engine& engine, int step);
  void select(panel_engine& engine, int step);
  void change(panel_engine& engine, int step);
  void enter_menu(panel_engine& engine);
  void run_confirm(panel_engine& engine);

  // Editing.
  struct param_table {
    const part_param* rows;
    int count;
  };
  static param_table params_of(int page_id, bool performance);
  static const part_param FILTER_PARAMS[3], EG_PARAMS[7], EQ_PARAMS[4], VIBRATO_PARAMS[3], OTHER_PARAMS[17],
      PERFORMANCE_OTHERS[9], DRUM_PARAMS[20], CARD_ITEMS[5], PERFORMANCE_COMMON[11];
  static constexpr uint8_t PERFORMANCE_PART_ITEM[7] = {0, 2, 3, 6, 5, 7, 8};
  static constexpr uint8_t PERFORMANCE_PART_ITEM_LOW[7] = {0, 0x0B, 0x0E, 0x13, 0x12, 0x14, 0x08};
  static constexpr uint8_t BANK_MSB_ORDER[4] = {0, 48, 64, 121};
  static constexpr uint8_t KIT_MSB_ORDER[3] = {127, 126, 120};
  static constexpr int32_t AD_BANK_COUNT[8] = {13, 13, 13, 5, 16, 9, 13, 9};
  void change_play(panel_engine& engine, int step);
  void change_performance(panel_engine& engine, int step);
  void change_performance_part(panel_engine& engine, int step);
  void change_page(panel_engine& engine, int step);
  void step_voice(panel_engine& engine, int step);
  void step_kit(panel_engine& engine, const ::xg::voice_rom& rom, int direction);

  // A/D input presets.
  void apply_ad_preset(panel_engine& engine, int n);
  static void write_ad_variation(panel_engine& engine, const uint8_t* record);
  struct ad_insertion_record {
    int32_t type;
    int32_t parameters;
  };
  static constexpr ad_insertion_record AD_THIRD_INSERTION{9, 12}, AD_FOURTH_INSERTION{38, 40};
  static void write_ad_insertion(panel_engine& engine, const uint8_t* record, uint8_t block,
                                 const ad_insertion_record& where);

  // Effect pages.
  int fx_item_count(const panel_engine& engine) const;
  void move_fx_page(panel_engine& engine, int index, int step);
  void change_fx(panel_engine& engine, int item, int step);

  // The values the page and item screens show.
  int part_value(const panel_engine& engine, int part, int item) const;
  int bar_value(const panel_engine& engine, int i) const;
  int page_value(const panel_engine& engine) const;
  int effect_type_index(const panel_engine& engine) const;
  int fx_item_value(const panel_engine& engine, int n) const;
  void fill_exclusive(const panel_engine& engine, view& v) const;
  void fill_fx_exclusive(const panel_engine& engine, view& v, int item) const;
  void fill_performance_fx_exclusive(const panel_engine& engine, view& v, int item) const;

  // Menu, page, confirm, sound-module and message screens.
  static void compose_menu(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_page(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_confirm(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_sound_module(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_message(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_exclusive(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_part_line(const view& v, const ::xg::voice_rom& rom, const part_param& row, int count,
                                uint8_t* cells);
  static void format_value(const ::xg::voice_rom& rom, const part_param& row, int value, char* out,
                           unsigned long size);
  // Performance screens.
  static void compose_performance(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_performance_detail(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_performance_memory(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void format_pan_text(const ::xg::voice_rom& rom, int value, char* buffer, int size);
  static void performance_value_text(const view& v, const ::xg::voice_rom& rom, char* buffer, int size);
  static void put_model_59(lcd_frame& out, int high, int mid, int low, int data1, int data2);
  // Effect and master EQ pages.
  static void compose_fx_page(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static void compose_master_eq(const view& v, const ::xg::voice_rom& rom, lcd_frame& out);
  static std::string fx_page_name(const view& v, const ::xg::voice_rom& rom);
  static void effect_part_text(const ::xg::voice_rom& rom, int part, char* out, unsigned long size);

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
  // Key helpers.
  void open_menu(int menu);
  void go_to_menu(int menu);
  void open_page(int page_id);
  void detail_press();
  void performance_restart(panel_engine& engine);
  void performance_message(int from_mode, int32_t timer);
  void clear_mutes_for_reset(panel_engine& engine);
  uint8_t ad_bits_with_setting(uint8_t bits) const;
  void send_panel_mutes(panel_engine& engine);
  void send_solo(panel_engine& engine, int p);
  void step_part(int parts, int step);
  void fx_page_move(panel_engine& engine, int step);
  int current_sound_module(const panel_engine& engine) const;
  bool drum_part(const panel_engine& engine) const;
  void xg_change(panel_engine& engine, std::initializer_list<uint8_t> address_and_data);
  bool step_voice_once(panel_engine& engine, const ::xg::voice_rom& rom, int d);
};

}  // namespace zar2000
