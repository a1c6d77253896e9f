// The menu, parameter-page, confirm, sound-module and message screens, and
// the display formats of the panel's parameter values.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "synth/mu2000/panel/lcd_cells.h"
#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;
using lcd_cells::put;

constexpr int kCells = 17;  // cells 0-16 of a row; the part field owns the rest
constexpr uint8_t kMarker = 16, kEmpty = 17, kMoreRight = 18, kMoreLeft = 19, kStar = 20, kEnd = 21;
constexpr uint8_t kUserArrow = 30;

constexpr rom_text kSkipNotice[2] = {{0x1D0694, 16}, {0x1D06A5, 14}};
constexpr rom_text kSystemHeader{0x1D5232, 8}, kCardHeader{0x1D9F42, 6}, kCommonHeader{0x1D4207, 8};
constexpr uint32_t kNoteNames = 0x1CFF4D;
constexpr rom_text kConfirmDump{0x1D0514, 13}, kConfirmBlock{0x1D0536, 10}, kConfirmPerformance{0x1D04F2, 12};
constexpr rom_text kAllText{0x1D04EE, 3}, kFactorySet{0x1D5741, 11};
constexpr rom_text kInitXg{0x1D5763, 13}, kInitTg300b{0x1D5785, 8}, kInitPerformance{0x1D57A7, 14};
constexpr rom_text kDrumSetupReset{0x1D57C9, 15}, kConfirmRow1{0x1D0503, 15};
constexpr rom_text kModuleRows[2] = {{0x1D3E74, 13}, {0x1D3E85, 16}};
constexpr rom_text kDumpRunning{0x1D04CC, 15}, kCopyDone{0x1D46B0, 12}, kStoreDone{0x1D46D2, 13};
constexpr rom_text kRecallDone{0x1D4714, 13}, kDoneRow1{0x1D5730, 14}, kCancelled{0x1D52A8, 9};
constexpr rom_text kNoEditCopy{0x1D411E, 17};
constexpr rom_text kCardOther[2] = {{0x1DA5E7, 2}, {0x1D073E, 15}};
constexpr rom_text kCardItem4[2] = {{0x1DA5EB, 11}, {0x1D073E, 15}};
constexpr rom_text kNoMessageOne{0x1D06FA, 13};
constexpr rom_text kNoMessage[2] = {{0x1D06B6, 15}, {0x1D06C7, 16}};

constexpr rom_text kOff{0x1D0154, 3}, kOn{0x1D0158, 3};

// Entry index of a ROM table: stride 4 and index 3 give base+12.
rom_text at(uint32_t base, int stride, int index, uint32_t length) {
  return {base + uint32_t(stride * index), length};
}

uint8_t* row(native_panel::lcd_frame& out, int r) { return out.chars + 24 * r; }

std::string init_text(const native_panel::view& v, const ::xg::voice_rom& rom) {
  // Performance mode takes precedence over the TG300B flag.
  if (v.performance) return rom.text(kInitPerformance);
  return rom.text(v.tg300b ? kInitTg300b : kInitXg);
}

}  // namespace

void native_panel::format_value(const ::xg::voice_rom& rom, const part_param& r, int v, char* out,
                                unsigned long size) {
  if (!out || size == 0) return;
  // Copies a ROM string into out, truncated to size.
  auto text = [&](const std::string& s) { std::snprintf(out, size, "%s", s.c_str()); };
  switch (r.format) {
    case 0:
    // Centred on 64: 70 shows "+06" and 60 shows "-04".
    case 13: std::snprintf(out, size, "%+03d", v - 64); break;
    case 1: std::snprintf(out, size, "%03d", v); break;
    case 2: std::snprintf(out, size, "%02d", v); break;
    case 3:
      if (v == 0) text(rom.text(kOff));
      else std::snprintf(out, size, "%d", v);
      break;
    case 4:
      if (v < 0) text(rom.text(kOff));
      else std::snprintf(out, size, "%c%02d", 'A' + v / 16, v % 16 + 1);
      break;
    // Signed tenths around 128: 131 shows "+00.3", 120 shows "-00.8" and 128 shows "+00.0".
    case 5: std::snprintf(out, size, "%c%02d.%d", v < 128 ? '-' : '+', std::abs(v - 128) / 10, std::abs(v - 128) % 10); break;
    // Table formats clamp the index, so values out of range show the first or last entry.
    case 6: text(rom.value(at(0x1CFF29, 6, v < 0 ? 0 : std::min(v, 5), 6))); break;
    case 7: text(rom.value(v == 0 ? rom_text{0x1D015C, 4} : rom_text{0x1D0164, 4})); break;
    case 8: text(rom.value(v == 0 ? kOff : kOn)); break;
    case 9: text(rom.value(at(kNoteNames, 4, v < 0 ? 0 : std::min(v, 127), 4))); break;
    // Formats 10 and 11 read the same 4-byte table. Values below 4 (or 28) show a fixed entry
    // instead, and the index is capped at 40 (or 58).
    case 10: text(rom.value(v >= 4 ? at(0x2B1A60, 4, std::min(v, 40), 4) : rom_text{0x2B1A70, 4})); break;
    case 11: text(rom.value(v >= 28 ? at(0x2B1A60, 4, std::min(v, 58), 4) : rom_text{0x2B1AD0, 4})); break;
    case 12: text(rom.value(at(0x1D4977, 3, v < 0 ? 0 : std::min(v, 127), 3))); break;
    case 14:
      // Works like format 5 but centred on 1024 with three integer digits: 1030 shows "+000.6".
      std::snprintf(out, size, "%c%03d.%d", v < 1024 ? '-' : '+', std::abs(v - 1024) / 10, std::abs(v - 1024) % 10);
      break;
    case 15:
      if (v >= 16) text(rom.text({0x1D016C, 3}));
      else std::snprintf(out, size, "%02d", v + 1);
      break;
    case 16: std::snprintf(out, size, "%02d", v + 1); break;
    case 17: text(rom.value(v == 0 ? rom_text{0x1D0170, 5} : rom_text{0x1D0178, 5})); break;
    case 18:
    case 20:
    case 21: std::snprintf(out, size, "%d", v + 1); break;
    // The entries are 4 bytes apart, but only 3 bytes of each are read.
    case 19: text(rom.value(at(0x1D0180, 4, v < 0 ? 0 : std::min(v, 4), 3))); break;
    case 22:
      text(rom.value(v == 2 ? rom_text{0x1D51EF, 11} : v == 0 ? rom_text{0x1D0198, 11} : rom_text{0x1D01A4, 11}));
      break;
    case 23: text(rom.value(at(0x1D0250, 12, v < 0 ? 0 : std::min(v, 2), 11))); break;
    case 24: text(rom.value(at(0x1D0280, 4, v < 0 ? 0 : std::min(v, 2), 3))); break;
    case 25: out[0] = 0; break;
    case 26:
      if (v >= 96) text(rom.text({0x1D01D8, 3}));
      else std::snprintf(out, size, "%02d", v);
      break;
    default: break;  // unknown formats leave the caller's buffer as it was
  }
}

void native_panel::compose_part_line(const view& v, const ::xg::voice_rom& rom, const part_param& r, int count,
                                     uint8_t* cells) {
  // The first item gets the end glyph on the left, and the last item (count equal to cursor+1)
  // gets it on the right.
  cells[0] = v.page_cursor != 0 ? kMoreLeft : kEnd;
  cells[16] = count == v.page_cursor + 1 ? kEnd : kMoreRight;
  const std::string label = rom.label(r.label);
  put(cells + 1, label, 15);
  char value[12] = {};
  format_value(rom, r, v.page_value, value, sizeof value);
  const int g = int(label.size());
  // The value follows the label; a label longer than 14 cells leaves no value.
  if (g <= 14) put(cells + g + 1, value, 15 - g);
}

void native_panel::compose_menu(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  // Drum menus apply only to parts below 64 in a nonzero part mode.
  const bool drum = v.part_mode != 0 && v.part < 64;
  const menu_table& table = menu_of(v.menu_item, v.performance, drum, v.tg300b);
  for (int r = 0; r < 2; ++r) {
    // The insertion menu shows only row 0 in performance mode.
    if (r == 1 && v.menu_item == menu_insertion && v.performance) break;
    // Rows whose offset is 0 stay blank.
    if (table.rows[r].offset == 0) continue;
    std::string text = rom.text(table.rows[r]);
    for (char& c : text) {
      if (c == '*') c = char(kStar);
    }
    put(row(out, r), text, kCells);
  }
  // Blinking blanks the selected entry's cell, but only while the cursor is within the table's
  // entries.
  if (v.blink && v.menu_cursor < table.entries) {
    row(out, table.entry_row[v.menu_cursor])[table.entry_column[v.menu_cursor]] = ' ';
  }
}

void native_panel::compose_page(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  // The skip notice overrides everything, detail included.
  if (v.skip_key) {
    put(row(out, 0), rom.text(kSkipNotice[0]), kCells);
    put(row(out, 1), rom.text(kSkipNotice[1]), kCells);
    return;
  }
  if (v.detail) return compose_exclusive(v, rom, out);
  const int c = v.page_cursor;
  switch (v.page) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: {
      const param_table table = params_of(v.page, v.performance);
      // AD parts pass a count of 1, so their only item shows the end glyph on both sides.
      if (c < table.count) compose_part_line(v, rom, table.rows[c], v.part >= 64 ? 1 : table.count, row(out, 0));
      bars_one_row(v, row(out, 1), 16);
      // Cell 0 is blanked after the bars are drawn.
      row(out, 1)[0] = ' ';
      // Performance mode keeps cells 1-2 of the bars row and blanks cells 3-16.
      if (v.performance) std::fill(row(out, 1) + 3, row(out, 1) + 17, uint8_t(' '));
      break;
    }
    case 5: {
      row(out, 0)[0] = kMarker;
      // The note is capped at 127. Its name fills cells 1-3, ':' goes in cell 4 and the key name
      // fills cells 5-16.
      const std::string note = rom.value(at(kNoteNames, 4, std::min<int>(v.drum_note, 127), 4));
      put(row(out, 0) + 1, note, 3);
      row(out, 0)[4] = ':';
      put(row(out, 0) + 5, rom.drum_key_name(v.bank_msb, v.program, v.drum_note), 12);
      if (c < 20) compose_part_line(v, rom, DRUM_PARAMS[c], 20, row(out, 1));
      break;
    }
    case 6:
      put(row(out, 0), rom.text(kSystemHeader), kCells);
      if (c < kSettings) compose_part_line(v, rom, SYSTEM_PARAMS[c], kSettings, row(out, 1));
      break;
    case 7:
      put(row(out, 0), rom.text(kCardHeader), kCells);
      if (c < 5) compose_part_line(v, rom, CARD_ITEMS[c], 5, row(out, 1));
      break;
    case 13:
      put(row(out, 0), rom.text(kCommonHeader), kCells);
      if (c < 11) compose_part_line(v, rom, PERFORMANCE_COMMON[c], 11, row(out, 1));
      break;
    case 12: compose_master_eq(v, rom, out); break;
    // Pages 8-11 and any other page number fall through to the effect page.
    default: compose_fx_page(v, rom, out); break;
  }
}

void native_panel::compose_confirm(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  char line[48];
  line[0] = 0;
  switch (v.confirm_kind) {
    case 0: std::snprintf(line, sizeof line, "%s", rom.text(kConfirmDump).c_str()); break;
    case 1:
      std::snprintf(line, sizeof line, "%s %s", rom.text(kConfirmBlock).c_str(),
                    v.blink ? "" : rom.text(at(0x1D0558, 6, v.edit_value, 6)).c_str());
      break;
    case 2:
      if (v.blink) std::snprintf(line, sizeof line, "%s", rom.text(kConfirmPerformance).c_str());
      else if (v.edit_value == 0)
        std::snprintf(line, sizeof line, "%s %s", rom.text(kConfirmPerformance).c_str(), rom.text(kAllText).c_str());
      else
        std::snprintf(line, sizeof line, "%s %c%03d", rom.text(kConfirmPerformance).c_str(), kUserArrow, v.edit_value);
      break;
    case 3: std::snprintf(line, sizeof line, "%s", rom.text(kFactorySet).c_str()); break;
    case 4: std::snprintf(line, sizeof line, "%s", init_text(v, rom).c_str()); break;
    case 5:
      if (v.blink) std::snprintf(line, sizeof line, "%s", rom.text(kDrumSetupReset).c_str());
      else std::snprintf(line, sizeof line, "%sS%d", rom.text(kDrumSetupReset).c_str(), v.edit_value + 1);
      break;
    default: break;
  }
  put(row(out, 0), line, kCells);
  put(row(out, 1), rom.text(kConfirmRow1), kCells);
}

void native_panel::compose_sound_module(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  if (!v.detail) {
    put(row(out, 0), rom.text(kModuleRows[0]), kCells);
    put(row(out, 1), rom.text(kModuleRows[1]), kCells);
    // The marker goes at cell 0, 6 or 12 for choices 0-2; blinking hides it.
    if (!v.blink && v.module_choice <= 2) row(out, 1)[6 * v.module_choice] = kMarker;
    return;
  }
  if (v.module_choice == 0) {
    // The detail view shows one fixed text for choice 0 and another for any other choice.
    put(row(out, 0), "=F0 43104C 00007E", kCells);
    put(row(out, 1), " 00 F7", 6);
  } else {
    put(row(out, 0), "=F0 411042 124000", kCells);
    put(row(out, 1), " 7F0041 F7", 10);
  }
}

void native_panel::compose_message(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  char line[48];
  switch (v.message_state) {
    case 1:
      put(row(out, 0), rom.text(kDumpRunning), kCells);
      // Progress bar: screen_message 3 marks cells 0-2 and leaves cells 3-7 empty; 8 or more fills
      // all of them.
      for (int i = 0; i < 8; ++i) row(out, 1)[i] = v.screen_message > i ? kMarker : kEmpty;
      return;
    case 2:
      line[0] = 0;
      if (v.message_kind == 7) {
        std::snprintf(line, sizeof line, "%s", rom.text(kCopyDone).c_str());
      } else if (v.message_kind == 8) {
        // Performance item 0 shows as "001".
        std::snprintf(line, sizeof line, "%s%c%03d", rom.text(kStoreDone).c_str(), kUserArrow, v.performance_item + 1);
      } else if (v.message_kind == 9) {
        std::snprintf(line, sizeof line, "%s%c%03d", rom.text(kRecallDone).c_str(),
                      v.edited_performance[0] != 0 ? kUserArrow : 29, v.edited_performance[1] + 1);
      } else if (v.message_kind == 3) {
        // Kind 3 repeats the confirm text: init, factory set, or otherwise the drum setup reset.
        if (v.confirm_kind == 4) std::snprintf(line, sizeof line, "%s", init_text(v, rom).c_str());
        else if (v.confirm_kind == 3) std::snprintf(line, sizeof line, "%s", rom.text(kFactorySet).c_str());
        else std::snprintf(line, sizeof line, "%sS%d", rom.text(kDrumSetupReset).c_str(), v.edit_value + 1);
      }
      put(row(out, 0), line, kCells);
      // Blinking hides row 1.
      if (!v.blink) put(row(out, 1), rom.text(kDoneRow1), kCells);
      return;
    case 3: put(row(out, 0), rom.text(kCancelled), kCells); return;
    case 4: put(row(out, 0), rom.text(kNoEditCopy), kCells); return;
    case 5:
      put(row(out, 0), "USED:    0KB", 12);
      put(row(out, 1), "FREE:    0KB", 12);
      return;
    case 9:
      put(row(out, 0), rom.text(kCardItem4[0]), kCells);
      put(row(out, 1), rom.text(kCardItem4[1]), kCells);
      return;
    // Card states other than 5 and 9, and any unknown state, show this text.
    default:
      put(row(out, 0), rom.text(kCardOther[0]), kCells);
      put(row(out, 1), rom.text(kCardOther[1]), kCells);
      return;
  }
}

void native_panel::compose_exclusive(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  if (v.exclusive_count == 0) {
    // A one-row notice is used for page 5 and for system item 17 in performance mode.
    if (v.page == 5 || (v.page == 6 && v.page_cursor == 17 && v.performance)) {
      put(row(out, 0), rom.text(kNoMessageOne), kCells);
    } else {
      put(row(out, 0), rom.text(kNoMessage[0]), kCells);
      put(row(out, 1), rom.text(kNoMessage[1]), kCells);
    }
    return;
  }
  // The performance flag is checked before the system flag.
  const char* model = v.exclusive_performance ? "59" : v.exclusive_system ? "49" : "4C";
  char line[24];
  // The header is 17 characters plus NUL, which fits in 24.
  std::snprintf(line, sizeof line, "=F0 4310%s %02X%02X%02X", model, v.exclusive_address[0], v.exclusive_address[1],
                v.exclusive_address[2]);
  put(row(out, 0), line, kCells);
  std::string data = " ";
  // At most four data bytes are shown: a count of 2 with 0x12 and 0x7F gives " 127F F7".
  for (int i = 0; i < std::min<int>(v.exclusive_count, 4); ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", v.exclusive_data[i]);
    data += hex;
  }
  data += " F7";
  put(row(out, 1), data.substr(0, 23), kCells);
}

}  // namespace zar2000
