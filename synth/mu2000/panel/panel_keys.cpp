// The panel's keys: the screen-mode state machine, the menus and what their
// entries open, the confirm actions, the sound-module switch, mute and solo
// and part stepping. Nothing here is reached without a key input; a key
// input calls `act` on the synth thread between render calls.
#include <algorithm>
#include <cstring>

#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;

constexpr uint8_t XG_SYSTEM_ON[7] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00};
constexpr uint8_t PERFORMANCE_SET_UP[7] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x05, 0x20};
// `send` passes each array whole, so the lengths given at the call sites must match these sizes
// (7, 7 and 9).
constexpr uint8_t GS_RESET[9] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41};

// Screen timers in 44.1 kHz frames.
constexpr int32_t kNoEditCopyFrames = 44100;
// These values are loaded into `screen_timer` together with a `message_state` when mode 5 shows a
// message.
constexpr int32_t kCancelledFrames = 55125;
constexpr int32_t kInitialisedFrames = 61740;
constexpr int32_t kRecalledFrames = 67400;
constexpr int32_t kStoredFrames = 69000;
constexpr int32_t kFactorySetFrames = 74970;

constexpr uint32_t kInitialPerformance = 0x2A20A4;
// Records are kRecordBytes long and packed back to back, so preset `from` starts at
// kPresetPerformances + kRecordBytes × from.
constexpr uint32_t kPresetPerformances = 0x2A84E0;
constexpr int kRecordBytes = panel_engine::kPerformanceBytes;
// Offset of the name inside a performance record; mode 6 edits the 12 characters from here, at
// cursor 0-11.
constexpr int kNameByte = 144;

// Maps edit-menu entries 0-4 to pages of the same number. `enter_menu` clamps the entry to 4
// before indexing, and swaps in page 5 for entry 2 on a drum part.
constexpr uint8_t PAGES[5] = {0, 1, 2, 3, 4};

// Every one of the 64 part bits is set, which mutes all parts when passed as the mute mask.
constexpr uint64_t kAllParts = ~uint64_t(0);

void send(panel_engine& engine, const uint8_t* body, int length) { engine.sysex(body, length); }

}  // namespace

// The last field is the entry count that `select` uses to bound the menu cursor. EDIT_DRUM differs
// from EDIT only in its first text and its third array.
const native_panel::menu_table native_panel::EDIT{
    {{0x1D2B64, 17}, {0x1D2B75, 17}}, {0, 0, 0, 1, 1}, {0, 9, 13, 0, 9}, 5};
const native_panel::menu_table native_panel::EDIT_DRUM{
    {{0x1D2BA8, 17}, {0x1D2B75, 17}}, {0, 0, 0, 1, 1}, {0, 8, 12, 0, 9}, 5};
const native_panel::menu_table native_panel::UTIL{
    {{0x1D4F88, 17}, {0x1D4F99, 17}}, {0, 0, 0, 1, 1}, {0, 6, 12, 0, 6}, 5};
const native_panel::menu_table native_panel::DUMP{{{0x1D5264, 17}, {0x1D5275, 17}}, {0, 0, 1}, {0, 9, 0}, 3};
// These one- and two-entry tables replace DUMP and INIT while the engine is in performance mode.
const native_panel::menu_table native_panel::DUMP_PERFORMANCE{{{0x1D5275, 17}, {0, 0}}, {0}, {0}, 1};
const native_panel::menu_table native_panel::INIT{{{0x1D56CA, 17}, {0x1D56DB, 17}}, {0, 0, 1}, {0, 9, 0}, 3};
const native_panel::menu_table native_panel::INIT_GS{{{0x1D56EC, 17}, {0x1D56DB, 17}}, {0, 0, 1}, {0, 9, 0}, 3};
const native_panel::menu_table native_panel::INIT_PERFORMANCE{{{0x1D570E, 17}, {0, 0}}, {0, 0}, {0, 9}, 2};
const native_panel::menu_table native_panel::EFFECT{
    {{0x1D35C0, 17}, {0x1D35D1, 17}}, {0, 0, 0, 1, 1}, {0, 6, 12, 0, 6}, 5};
const native_panel::menu_table native_panel::INSERTION{
    {{0x1D3876, 17}, {0x1D38A9, 17}}, {0, 0, 1, 1}, {0, 7, 0, 7}, 4};
const native_panel::menu_table native_panel::PERFORMANCE{
    {{0x1D40FC, 17}, {0x1D410D, 17}}, {0, 0, 0, 1, 1}, {0, 5, 11, 0, 9}, 5};

// `select` passes !xg_mode as tg300b, so outside XG the init menu uses INIT_GS. Any menu id not
// listed falls back to PERFORMANCE.
const native_panel::menu_table& native_panel::menu_of(int menu, bool performance, bool drum, bool tg300b) {
  switch (menu) {
    case menu_edit: return drum ? EDIT_DRUM : EDIT;
    case menu_util: return UTIL;
    case menu_dump: return performance ? DUMP_PERFORMANCE : DUMP;
    case menu_init: return performance ? INIT_PERFORMANCE : tg300b ? INIT_GS : INIT;
    case menu_effect: return EFFECT;
    case menu_insertion: return INSERTION;
    default: return PERFORMANCE;
  }
}

// The values match `module_choice`: 0 for XG, 1 for the mode reached with GS_RESET, and 2 for
// performance.
int native_panel::current_sound_module(const panel_engine& engine) const {
  if (engine.performance_mode()) return 2;
  return engine.xg_mode() ? 0 : 1;
}

bool native_panel::drum_part(const panel_engine& engine) const {
  // Only parts 0-63 have a part record, so parts 64 and 65 never count as drum parts.
  return part >= 0 && part < 64 && engine.part_record(part)[7] != 0;
}

void native_panel::open_menu(int menu) {
  // Only opening a menu from play mode records `detail` into back_to_play. `go_to_menu` leaves it
  // alone, so moving between menus keeps the value taken on leaving play.
  if (mode == 0) back_to_play = detail;
  detail = 0;
  mode = 1;
  menu_item = uint8_t(menu);
}

void native_panel::go_to_menu(int menu) {
  detail = 0;
  mode = 1;
  menu_item = uint8_t(menu);
}

void native_panel::open_page(int page_id) {
  detail = 0;
  mode = 2;
  page = uint8_t(page_id);
}

void native_panel::detail_press() {
  // A press while the idle clock already holds resets the clock to 0. Otherwise the press turns
  // `detail` on and sets the clock to the hold value.
  if (idle_clock >= kIdleHoldFrames) {
    idle_clock = 0;
  } else {
    detail = 1;
    idle_clock = kIdleHoldFrames;
  }
}

uint8_t native_panel::ad_bits_with_setting(uint8_t bits) const {
  // When setting 18 is 1, both extra parts stay muted. Bit 0 stands for part 64 and bit 1 for part
  // 65, as `clear_bit` in `press_mute` shows.
  return uint8_t(settings[18] == 1 ? bits | 3 : bits);
}

void native_panel::send_solo(panel_engine& engine, int p) {
  if (p < 64) {
    // Soloing part p below 64 mutes every other part and both extra parts. For example, p = 2
    // clears only bit 2 of the mask.
    engine.set_part_mute(kAllParts & ~(uint64_t(1) << p), ad_bits_with_setting(3));
  } else {
    // Soloing an extra part mutes all 64 parts and the other extra part. For example, p = 65 gives
    // 3 & ~2 = 1, which mutes part 64.
    engine.set_part_mute(kAllParts, ad_bits_with_setting(uint8_t(3 & ~(1 << (p - 64)))));
  }
}

void native_panel::send_panel_mutes(panel_engine& engine) {
  // All-mute takes priority over solo, and solo over the individual mutes. All-mute passes 3
  // directly, without the setting.
  if (all_muted) return engine.set_part_mute(kAllParts, 3);
  if (solo) return send_solo(engine, solo_part);
  engine.set_part_mute(mute_mask, ad_bits_with_setting(ad_mute));
}

void native_panel::act(panel_engine& engine, int key) {
  if (key < 0 || key > 14) return;
  // `skip_key` swallows exactly one in-range key and is cleared by it.
  if (skip_key) {
    skip_key = 0;
    return;
  }
  // Leaving the module screen with these keys applies a pending module choice before the key's own
  // action runs.
  if (mode == 4 && !detail &&
      (key == key_play || key == key_edit || key == key_util || key == key_effect || key == key_eq ||
       key == key_exit)) {
    choose_sound_module(engine);
  }
  // Message states up to 4 swallow every key. Only exit during state 1, the dump message, cancels
  // it, switching to state 3 with the cancel timer.
  if (mode == 5 && message_state <= 4) {
    if (key == key_exit && message_state == 1) {
      message_state = 3;
      screen_timer = kCancelledFrames;
    }
    return;
  }
  const bool performance = engine.performance_mode();
  switch (key) {
    case key_play: return press_play(engine);
    case key_edit: return open_menu(performance ? menu_performance : menu_edit);
    case key_util: return open_menu(menu_util);
    case key_effect: return open_menu(menu_effect);
    case key_module:
      // The module key opens the same screen as the utility menu's entry 3, starting from the
      // current module.
      mode = 4;
      module_changed = 0;
      module_choice = uint8_t(current_sound_module(engine));
      return;
    case key_eq:
      detail = 0;
      mode = 2;
      // Exit from page 12 returns through page_menu_item to the effect menu.
      page = 12;
      page_menu_item = menu_effect;
      return;
    case key_mute: return press_mute(engine);
    case key_part_down: return change_part(engine, -1);
    case key_part_up: return change_part(engine, +1);
    case key_enter: return press_enter(engine);
    case key_select_left: return select(engine, -1);
    case key_select_right: return select(engine, +1);
    case key_exit: return press_exit(performance);
    case key_value_down: return change(engine, -1);
    // Value up, and any in-range key not named above, lands here.
    default: return change(engine, +1);
  }
}

void native_panel::press_play(panel_engine& engine) {
  if (mode != 0) {
    detail = 0;
    mode = 0;
    // Play position is kept only when the menu was entered from detail view in performance mode.
    if (!(back_to_play && engine.performance_mode())) play_item = play_cursor = 0;
    return;
  }
  if (detail) {
    detail = 0;
  } else if (engine.performance_mode()) {
    performance_view = !performance_view;
  } else {
    // Outside performance mode the play view cycles 0, 1, 2, 0.
    play_view = uint8_t((play_view + 1) % 3);
  }
}

void native_panel::press_exit(bool performance) {
  if (detail) {
    detail = 0;
    return;
  }
  switch (mode) {
    case 0:
      // Exit with the play position already at the top also leaves performance part edit.
      if (play_item == 0 && play_cursor == 0) performance_part_edit = 0;
      play_item = play_cursor = 0;
      break;
    case 1:
      // The dump and init submenus exit to utility, insertion exits to effect, and the edit menu
      // exits to performance when in performance mode.
      if (menu_item == menu_dump || menu_item == menu_init) {
        go_to_menu(menu_util);
      } else if (menu_item == menu_insertion) {
        go_to_menu(menu_effect);
      } else if (menu_item == menu_edit && performance) {
        go_to_menu(menu_performance);
      } else {
        mode = 0;
        if (!(back_to_play && performance)) play_item = play_cursor = 0;
      }
      break;
    case 2: go_to_menu(page_menu_item); break;
    case 3: go_to_menu(return_menu_item); break;
    case 4:
      performance_view = 0;
      go_to_menu(menu_util);
      break;
    case 5:
      // Page 7 messages, with states 5 and up set by `press_enter`, return to page 7 rather than
      // to a menu.
      if (page == 7 && message_state > 4) mode = 2;
      else go_to_menu(return_menu_item);
      break;
    case 6:
      mode = 2;
      page = 13;
      break;
    case 7:
    case 8:
    case 9: go_to_menu(menu_performance); break;
    default: break;
  }
}

void native_panel::performance_message(int from_mode, int32_t timer) {
  // State 2 shows a timed message; exit then returns to the performance menu.
  message_state = 2;
  screen_timer = timer;
  message_kind = uint8_t(from_mode);
  return_menu_item = menu_performance;
  mode = 5;
}

void native_panel::press_enter(panel_engine& engine) {
  switch (mode) {
    case 1:
      enter_menu(engine);
      idle_clock = kIdleHoldFrames;
      break;
    case 2:
      // On page 13, cursor 0 opens name editing. Page 7 enters message state 5 plus the page
      // cursor, with the timer cleared.
      if (page == 13 && page_cursor[13] == 0) {
        performance_cursor = 0;
        mode = 6;
      } else if (page == 7) {
        screen_timer = 0;
        message_state = uint8_t(5 + page_cursor[7]);
        mode = 5;
      } else {
        detail_press();
      }
      break;
    case 0: detail_press(); break;
    case 3: run_confirm(engine); break;
    case 4:
      choose_sound_module(engine);
      // Confirming performance mode clears the idle clock; the other modules go through
      // `detail_press`.
      if (module_choice == 2) idle_clock = 0;
      else detail_press();
      break;
    case 7: {
      // The user store is filled at load, so the copy always acts.
      uint8_t source[kRecordBytes];
      // performance_values holds the source kind in [0] (1 for the user store, otherwise preset
      // ROM), the source number in [1], the destination in [2], and the field `select` edits in
      // [3]. Numbers are clamped to 0-99.
      const int from = std::clamp(performance_values[1], 0, 99);
      if (performance_values[0] == 1) {
        std::memcpy(source, engine.user_performance(from), kRecordBytes);
      } else {
        const ::xg::voice_rom& rom = engine.voices();
        // A preset record is read byte by byte from ROM at kPresetPerformances + kRecordBytes ×
        // from.
        for (int i = 0; i < kRecordBytes; ++i) source[i] = rom.byte(kPresetPerformances + uint64_t(kRecordBytes) * from + i);
      }
      std::memcpy(engine.user_performance(std::clamp(performance_values[2], 0, 99)), source, kRecordBytes);
      performance_message(7, kRecalledFrames);
      break;
    }
    case 8: {
      const int to = std::clamp(performance_item, 0, 99);
      std::memmove(engine.user_performance(to), engine.performance_record(), kRecordBytes);
      // After storing, the stored number becomes the current performance and the edited flag is
      // cleared.
      engine.set_current_performance(1, to);
      engine.set_performance_edited(false);
      performance_message(8, kStoredFrames);
      break;
    }
    case 9:
      engine.restore_edit_copy();
      engine.set_performance_edited(true);
      performance_restart(engine);
      engine.count_performance_change();
      performance_message(9, kRecalledFrames);
      break;
    default: break;
  }
}

void native_panel::performance_restart(panel_engine& engine) {
  engine.apply_performance();
  const bool switching = engine.performance_switch();
  engine.move_eg_grid(switching ? 2 : 1);
  engine.mark_effect_restart();
  // The hold is 8200 frames while the performance switch is on and 11500 otherwise. It is set only
  // for the `fx_update` call and cleared after it.
  const int32_t hold = switching ? 8200 : 11500;
  engine.set_performance_hold(hold);
  engine.fx_update(uint32_t(hold));
  engine.set_performance_hold(0);
  const uint8_t* record = engine.performance_record();
  uint64_t mask = 0;
  // Each of the four performance parts has a 36-byte block in the record. Bit 0x40 clear in byte
  // 17 of a block mutes that part; for k = 2 the byte read is 89.
  for (int k = 0; k < 4; ++k) {
    if (!(record[36 * k + 17] & 0x40)) mask |= uint64_t(1) << k;
  }
  engine.set_part_mute(mask, 0);
}

void native_panel::enter_menu(panel_engine& engine) {
  // Each menu keeps its own cursor, indexed by menu_item % 7.
  const int entry = menu_cursor[menu_item % 7];
  const bool performance = engine.performance_mode();
  switch (menu_item) {
    case menu_edit:
      if (part < 64) {
        // Parts 64 and up open a page only from entry 4, which also resets that page's cursor.
        open_page(entry == 2 && drum_part(engine) ? 5 : PAGES[std::min(entry, 4)]);
        page_menu_item = menu_edit;
      } else if (entry == 4) {
        page_cursor[4] = 0;
        open_page(4);
        page_menu_item = menu_edit;
      }
      break;
    case menu_util:
      switch (entry) {
        case 0:
          open_page(6);
          page_menu_item = menu_util;
          break;
        case 1: open_menu(menu_dump); break;
        case 2: open_menu(menu_init); break;
        case 3:
          mode = 4;
          module_changed = 0;
          module_choice = uint8_t(current_sound_module(engine));
          break;
        default:
          open_page(7);
          page_menu_item = menu_util;
          break;
      }
      break;
    case menu_dump:
      mode = 3;
      // Performance mode always uses dump kind 2; otherwise the entry (0 or 1) is the kind.
      confirm_kind = uint8_t(performance ? 2 : entry);
      edit_value = 0;
      return_menu_item = menu_dump;
      break;
    case menu_init:
      mode = 3;
      // Init entries 0-2 become kinds 3-5. In `run_confirm`, kind 3 restores factory settings, 4
      // initialises, and 5 sends the reset carrying edit_value.
      confirm_kind = uint8_t(3 + entry);
      edit_value = 0;
      return_menu_item = menu_init;
      break;
    case menu_effect:
      if (entry == 3) {
        open_menu(menu_insertion);
      } else {
        mode = 2;
        // Effect entries 0-2 open effect pages 0-2, and entry 4 opens page 7. Insertion entries
        // open pages 3 and up.
        move_fx_page(engine, entry == 4 ? 7 : entry, 0);
      }
      break;
    case menu_insertion:
      mode = 2;
      move_fx_page(engine, entry + 3, 0);
      break;
    default:
      page_menu_item = menu_performance;
      switch (entry) {
        case 0: open_page(13); break;
        case 1:
          performance_part_edit = 1;
          // Performance part edit works only on parts 0-3.
          part = std::min(part, 3);
          open_menu(menu_edit);
          break;
        case 2: mode = 7; break;
        case 3:
          mode = 8;
          performance_item = engine.performance_number();
          break;
        default:
          if (engine.has_edit_copy()) {
            mode = 9;
          } else {
            // Without an edit copy, message state 4 is shown instead of the recall screen.
            mode = 5;
            message_state = 4;
            screen_timer = kNoEditCopyFrames;
            return_menu_item = menu_performance;
          }
          break;
      }
      break;
  }
}

void native_panel::clear_mutes_for_reset(panel_engine& engine) {
  last_mute_part = -1;
  mute_mask = 0;
  ad_mute = 0;
  solo = 0;
  ad_preset[0] = ad_preset[1] = 0;
  ad_bank[0] = ad_bank[1] = 0;
  all_muted = 0;
  // This mute reset mirrors the one in `choose_sound_module`: only the setting-driven bits of the
  // extra parts stay muted.
  engine.write_mutes(0, settings[18] == 1 ? 3 : 0);
  engine.ad_refresh();
}

void native_panel::run_confirm(panel_engine& engine) {
  const bool performance = engine.performance_mode();
  switch (confirm_kind) {
    case 5: {
      // The body's last byte carries edit_value; for kind 5, `change` keeps it within 0-3.
      const uint8_t reset[7] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7D, uint8_t(std::max(edit_value, 0))};
      send(engine, reset, 7);
      break;
    }
    case 4:
      if (performance) {
        uint8_t* record = engine.performance_record_for_edit();
        const ::xg::voice_rom& rom = engine.voices();
        // Performance initialise overwrites the edit record with the initial ROM record and then
        // restarts the performance.
        for (int i = 0; i < kRecordBytes; ++i) record[i] = rom.byte(kInitialPerformance + uint64_t(i));
        engine.set_performance_edited(true);
        performance_restart(engine);
        engine.count_performance_change();
      } else {
        if (engine.xg_mode()) send(engine, XG_SYSTEM_ON, 7);
        else send(engine, GS_RESET, 9);
        clear_mutes_for_reset(engine);
      }
      break;
    case 3:
      send(engine, XG_SYSTEM_ON, 7);
      // The factory defaults are copied before `apply_settings`, and the panel mutes are cleared
      // before `send_panel_mutes` sends them.
      std::copy(std::begin(DEFAULT_SETTINGS), std::end(DEFAULT_SETTINGS), settings);
      mute_mask = 0;
      solo = 0;
      part = 0;
      ad_preset[0] = ad_preset[1] = 0;
      ad_bank[0] = ad_bank[1] = 0;
      apply_settings(engine);
      send_panel_mutes(engine);
      break;
    default: break;  // the dumps transmit nothing
  }
  mode = 5;
  message_kind = 3;
  // Kinds above 2 show a timed message in state 2. Dump kinds 0-2 enter state 1 with the clocks
  // zeroed, and in that state exit can cancel.
  if (confirm_kind > 2) {
    message_state = 2;
    screen_timer = confirm_kind == 3 ? kFactorySetFrames : kInitialisedFrames;
  } else {
    message_state = 1;
    screen_timer = 0;
    message_clock = 0;
    screen_message = 0;
  }
}

void native_panel::choose_sound_module(panel_engine& engine) {
  // Acts only after `select` has changed the choice, so a repeated confirm or exit does not resend
  // the resets.
  if (!module_changed) return;
  module_changed = 0;
  const bool performance = engine.performance_mode();
  if (module_choice != current_sound_module(engine)) performance_view = 0;
  // part and saved_part are swapped across the performance boundary, and entering performance
  // limits the part to 0-3. For example, part 10 with saved part 2 gives part 2 and saved part 10.
  if (performance && module_choice != 2) {
    std::swap(part, saved_part);
  } else if (!performance && module_choice == 2) {
    const int32_t old = part;
    part = std::min(saved_part, 3);
    saved_part = old;
  }
  page_cursor[4] = 0;
  last_mute_part = -1;
  all_muted = 0;
  performance_part_edit = 0;
  play_item = play_cursor = 0;
  mute_mask = 0;
  ad_mute = 0;
  solo = 0;
  ad_preset[0] = ad_preset[1] = 0;
  ad_bank[0] = ad_bank[1] = 0;
  engine.write_mutes(0, settings[18] == 1 ? 3 : 0);
  engine.ad_refresh();
  if (module_choice == 2) {
    send(engine, XG_SYSTEM_ON, 7);
    engine.set_performance_mode(true);
    engine.set_performance_channel(settings[2]);
    engine.set_bank_map_select(0);
    send(engine, PERFORMANCE_SET_UP, 7);
    engine.set_performance_switch(true);
    // The performance switch flag is on only while the recall runs.
    engine.recall_performance(engine.performance_bank(), engine.performance_number());
    engine.set_performance_switch(false);
  } else {
    engine.set_performance_mode(false);
    if (module_choice == 1) send(engine, GS_RESET, 9);
    else send(engine, XG_SYSTEM_ON, 7);
    apply_settings(engine);
  }
}

void native_panel::press_mute(panel_engine& engine) {
  if (mode != 0) return;
  const bool performance = engine.performance_mode();
  // In performance play outside part edit, the key first ends a solo; otherwise it toggles
  // all-mute.
  if (performance && !performance_part_edit) {
    if (solo) {
      solo = 0;
      last_mute_part = -1;
    } else {
      all_muted = !all_muted;
    }
    if (all_muted) engine.set_part_mute(kAllParts, 3);
    else engine.set_part_mute(mute_mask, ad_bits_with_setting(ad_mute));
  } else {
    if (!performance) detail = 0;
    auto clear_bit = [&](int p) {
      if (p < 64) mute_mask &= ~(uint64_t(1) << p);
      else ad_mute = uint8_t(ad_mute & ~(1 << (p - 64)));
    };
    // Pressing on a new part toggles its mute; pressing again on the same part solos it, and a
    // third press ends the solo. With all-mute or another part soloed, the press solos the current
    // part.
    if (all_muted) {
      all_muted = 0;
      solo = 1;
      solo_part = last_mute_part = part;
      clear_bit(part);
      send_solo(engine, part);
    } else if (solo) {
      if (part == solo_part) {
        solo = 0;
        last_mute_part = -1;
        engine.set_part_mute(mute_mask, ad_bits_with_setting(ad_mute));
      } else {
        solo_part = part;
        clear_bit(part);
        send_solo(engine, part);
      }
    } else if (part != last_mute_part) {
      if (part < 64) mute_mask ^= uint64_t(1) << part;
      else ad_mute = uint8_t(ad_mute ^ (1 << (part - 64)));
      last_mute_part = part;
      engine.set_part_mute(mute_mask, ad_bits_with_setting(ad_mute));
    } else {
      solo = 1;
      solo_part = part;
      clear_bit(part);
      send_solo(engine, part);
    }
    if (!performance) return;
  }
  // Only the first four parts are reported. For example, a solo on part 1 gives ~2 & 0x0F = 0x0D.
  int silence = int(mute_mask & 0x0F);
  if (all_muted) silence = 0x0F;
  else if (solo) silence = solo_part < 64 ? int(~(uint64_t(1) << solo_part) & 0x0F) : 0x0F;
  engine.set_performance_part_silence(silence);
}

void native_panel::step_part(int parts, int step) {
  // The part is first limited to parts - 1, so part 65 stepping within 64 parts starts from 63.
  // With 66 parts, part 65 and step +1, (66 + 1 + 65) % 66 = 0.
  part = (parts + step + std::min(part, parts - 1)) % parts;
  // Play cursor 2 is not offered for parts 64 and 65.
  if (part >= 64 && play_cursor == 2) play_cursor = 1;
}

void native_panel::fx_page_move(panel_engine& engine, int step) {
  // Pages 8-10 are positions 0-2, page 11 is 3 plus fx_block, and any other page counts as 7. The
  // idle clock is held only when the position actually changes.
  int current = 7;
  if (page == 8) current = 0;
  else if (page == 9) current = 1;
  else if (page == 10) current = 2;
  else if (page == 11) current = fx_block + 3;
  const int next = std::clamp(current + step, 0, 7);
  if (next != current) idle_clock = kIdleHoldFrames;
  move_fx_page(engine, next, step);
}

void native_panel::change_part(panel_engine& engine, int step) {
  const bool on_fx_page = mode == 2 && page >= 8 && page <= 12;
  if (engine.performance_mode()) {
    // Performance mode steps only among parts 0-3, and only on the edit pages and menus or during
    // part edit.
    const bool steps = (mode == 2 && page <= 4) || (mode == 1 && menu_item == menu_edit) ||
                       (performance_part_edit &&
                        (mode == 0 || (mode == 1 && menu_item == menu_performance) || (mode == 2 && page == 13)));
    if (steps) part = (part + step + 4) % 4;
    else if (on_fx_page) fx_page_move(engine, step);
    return;
  }
  if (mode == 2 && page == 5) {
    // On the drum page the part keys move the drum note within 13-91.
    drum_note = std::clamp(drum_note + step, 13, 91);
  } else if (on_fx_page) {
    fx_page_move(engine, step);
  } else if (mode == 2 && page <= 4) {
    step_part(64, step);
  } else if (mode == 0 || (mode == 1 && menu_item == menu_edit)) {
    // Play mode and the edit menu step through 66 parts, including 64 and 65; the edit pages step
    // through 64.
    step_part(66, step);
  }
}

void native_panel::select(panel_engine& engine, int step) {
  // While detail is on, select works only in play mode.
  if (detail && mode != 0) return;
  const bool performance = engine.performance_mode();
  switch (mode) {
    case 0:
      if (!performance || performance_part_edit) {
        // The last play item is 7, or 6 during part edit.
        const int last = performance_part_edit ? 6 : 7;
        if (play_item != 0) {
          if (step < 0 && play_item == 1) play_cursor = 0;
          play_item = uint8_t(std::clamp(play_item + step, 0, last));
        } else if (step < 0) {
          // Stepping left from item 0 moves the cursor from 0 to 1, or to 2 from a nonzero cursor
          // on parts below 64.
          play_cursor = part < 64 && play_cursor != 0 ? 2 : 1;
        } else if (play_cursor == 0) {
          play_item = 1;
        } else {
          --play_cursor;
        }
      } else if (play_item != 0) {
        play_item = uint8_t(std::clamp(play_item + step, 0, 6));
      } else if (step < 0) {
        play_cursor = 1;
      } else if (play_cursor == 0) {
        play_item = 1;
      } else {
        play_cursor = 0;
      }
      break;
    case 1: {
      int entries = menu_of(menu_item, performance, drum_part(engine), !engine.xg_mode()).entries;
      // In performance mode the insertion menu offers only two entries.
      if (menu_item == menu_insertion && performance) entries = 2;
      uint8_t& cursor = menu_cursor[menu_item % 7];
      cursor = uint8_t(std::clamp(cursor + step, 0, entries - 1));
      break;
    }
    case 2: {
      int n = 0;
      if (page >= 8 && page <= 11) n = fx_item_count(engine);
      else if (page == 12) n = 6;
      else if (page == 13) n = 11;
      else if (page == 4 && part >= 64) n = 1;
      else n = params_of(page, performance).count;
      uint8_t& cursor = page_cursor[page % 14];
      // max(n - 1, 0) keeps the upper bound valid when a page has no items.
      cursor = uint8_t(std::clamp(cursor + step, 0, std::max(n - 1, 0)));
      if (page >= 8 && page <= 11) {
        // Remembers which effect page and block the moved cursor belongs to.
        fx_page_kind = page;
        fx_page_block = fx_block;
      }
      break;
    }
    case 4: {
      const int choice = std::clamp(module_choice + step, 0, 2);
      // Once any step changes the choice, module_changed stays set until `choose_sound_module`
      // applies it.
      module_changed = module_changed || choice != module_choice;
      module_choice = uint8_t(choice);
      break;
    }
    case 6: performance_cursor = std::clamp(performance_cursor + step, 0, 11); break;
    case 7: performance_values[3] = std::clamp(performance_values[3] + step, 0, 2); break;
    default: break;
  }
}

void native_panel::change(panel_engine& engine, int step) {
  if (step == 0) return;
  const bool performance = engine.performance_mode();
  switch (mode) {
    case 0:
      if (performance && performance_part_edit) change_performance_part(engine, step);
      else if (performance) change_performance(engine, step);
      else change_play(engine, step);
      break;
    case 2: change_page(engine, step); break;
    case 3: {
      // The limits are 5 for kind 1, 100 for kind 2, 3 for kind 5, and 0 for the rest.
      const int limit = confirm_kind == 1 ? 5 : confirm_kind == 2 ? 100 : confirm_kind == 5 ? 3 : 0;
      edit_value = std::clamp(edit_value + step, 0, limit);
      break;
    }
    case 4:
      if (!detail) select(engine, step);
      break;
    case 6: {
      uint8_t* record = engine.performance_record_for_edit();
      uint8_t& character = record[kNameByte + std::clamp(performance_cursor, 0, 11)];
      // Name characters stay within codes 32-125.
      character = uint8_t(std::clamp(character + step, 32, 125));
      engine.set_performance_edited(true);
      break;
    }
    case 7:
      if (performance_values[3] == 0) {
        // Any positive result selects the user store (1); zero or below selects preset ROM (0).
        performance_values[0] = performance_values[0] + step > 0 ? 1 : 0;
      } else {
        int32_t& number = performance_values[performance_values[3] == 1 ? 1 : 2];
        number = std::clamp(number + step, 0, 99);
      }
      break;
    case 8: performance_item = std::clamp(performance_item + step, 0, 99); break;
    default: break;
  }
}

}  // namespace zar2000
