// The performance-mode screens: the performance play screen and its part
// names, the system-exclusive detail, and the name, copy, store and edit
// recall screens.
#include <algorithm>
#include <cstdio>
#include <string>

#include "synth/mu2000/panel/lcd_cells.h"
#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;
using lcd_cells::put;

// Draws the performance-mode screens into an LCD frame of two 24-cell rows from ROM texts and the
// view's performance fields. compose_performance draws the play screen, the four-part name view
// and the held-part item view, and hands off to compose_performance_detail when detail is set. The
// detail screen shows values either as system-exclusive lines through put_model_59 or as
// controller lines. compose_performance_memory draws the name, copy, store and edit-recall screens
// of modes 6 to 9. play_item chooses the label and value throughout.
constexpr uint8_t kUserArrow = 30, kPresetArrow = 29, kBlankCursor = 31;
// This table and PART_LABELS are indexed by play items 1-6. Index 0 is never read, because item 0
// takes another branch.
constexpr uint32_t LABELS[7] = {0, 0x1D475A, 0x1D4764, 0x1D476E, 0x1D4778, 0x1D4782, 0x1D478C};
constexpr uint32_t PART_LABELS[7] = {0, 0x1D47B4, 0x1D47BE, 0x1D47C8, 0x1D47D2, 0x1D47DC, 0x1D47E6};
// Only entries 1 and 2 are read, by items 1 and 2 of the detail screen.
constexpr rom_text DETAIL_LABELS[3] = {{0x1D47F0, 4}, {0x1D481A, 7}, {0x1D4828, 7}};
// Items 3-5 subtract 136 from these, giving address bytes 39, 48 and 65 (hex 27, 30 and 41).
constexpr int RETURNS[3] = {175, 184, 201};
constexpr int CONTROL[3] = {0, 7, 10};
constexpr rom_text kUserBank{0x1D01D4, 3}, kPresetBank{0x1D01D0, 3};

uint8_t* row(native_panel::lcd_frame& out, int r) { return out.chars + 24 * r; }

// Two bar heights pack into one cell code, 127 + 9 x left + right, so heights 3 and 2 give 156.
// Two zeros give a blank.
uint8_t bars(int left, int right) { return left || right ? uint8_t(127 + 9 * left + right) : uint8_t(' '); }

bool part_muted(const native_panel::view& v, int i) { return v.all_muted || !native_panel::audible(v, i); }

// Any item other than 1-5, including 0, returns the master transpose.
int item_value(const native_panel::view& v, int item) {
  switch (item) {
    case 1: return v.performance_level;
    case 2: return v.performance_pan;
    case 3: return v.performance_reverb;
    case 4: return v.performance_chorus;
    case 5: return v.performance_variation;
    default: return v.master_transpose;
  }
}

// The name of a performance part's voice, at most 7 characters.
std::string part_voice_name(const native_panel::view& v, const ::xg::voice_rom& rom, int i) {
  // performance_parts[i] holds bank MSB, bank LSB and program. Kits (MSB 126, 127) are named by
  // kit_name. MSB 16 with LSB 0 or 1, or an unrecognised ROM, gives an empty name.
  const int msb = v.performance_parts[i][0], lsb = v.performance_parts[i][1], program = v.performance_parts[i][2];
  if (msb == 126 || msb == 127) return rom.kit_name(msb, program).text;
  if (msb == 16 && lsb <= 1) return {};
  if (!rom.recognised()) return {};
  const int32_t record = rom.lookup(1, v.bank_map, msb, lsb, program);
  // Only records inside this ROM window are read. The name starts two bytes into the record and
  // stops at the first NUL.
  if (record < 0x200EE0 || record > 0x23CECE - 16) return {};
  std::string name;
  for (int k = 0; k < 7; ++k) {
    const char c = char(rom.byte(uint64_t(record) + 2 + uint64_t(k)));
    if (!c) break;
    name += c;
  }
  return name;
}

}  // namespace

void native_panel::format_pan_text(const ::xg::voice_rom& rom, int value, char* buffer, int size) {
  // The value is clamped to 0-127 and each value has a 3-character text, so 64 reads from 0x1D4977
  // + 192.
  const std::string text = rom.value({0x1D4977 + 3 * uint32_t(value < 0 ? 0 : std::min(value, 127)), 3});
  std::snprintf(buffer, size_t(size), "%s", text.c_str());
}

// Item 6 prints the master transpose relative to 64 with a sign, 70 giving "+06" and 58 "-06".
// Item 0 and items above 6 print it raw.
void native_panel::performance_value_text(const view& v, const ::xg::voice_rom& rom, char* buffer, int size) {
  switch (v.play_item) {
    case 1: std::snprintf(buffer, size_t(size), "%03d", v.performance_level); break;
    case 2: format_pan_text(rom, v.performance_pan, buffer, size); break;
    case 3: std::snprintf(buffer, size_t(size), "%03d", v.performance_reverb); break;
    case 4: std::snprintf(buffer, size_t(size), "%03d", v.performance_chorus); break;
    case 5: std::snprintf(buffer, size_t(size), "%03d", v.performance_variation); break;
    case 6: std::snprintf(buffer, size_t(size), "%+03d", v.master_transpose - 64); break;
    default: std::snprintf(buffer, size_t(size), "%03d", v.master_transpose); break;
  }
}

// Row 0 gets the three address bytes and row 1 one or two data bytes, a negative data2 meaning
// one. Each is masked to a byte. put_model_59(out, 9, 2, 36, 0, 5) writes "=F0 431059 090224" and
// " 0005 F7".
void native_panel::put_model_59(lcd_frame& out, int high, int mid, int low, int data1, int data2) {
  char line[32];
  std::snprintf(line, sizeof line, "=F0 431059 %02X%02X%02X", high & 0xFF, mid & 0xFF, low & 0xFF);
  put(row(out, 0), line, 17);
  if (data2 < 0) std::snprintf(line, sizeof line, " %02X F7", data1 & 0xFF);
  else std::snprintf(line, sizeof line, " %02X%02X F7", data1 & 0xFF, data2 & 0xFF);
  put(row(out, 1), line, 17);
}

void native_panel::compose_performance(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  if (v.detail) return compose_performance_detail(v, rom, out);
  char text[32];
  // The name view sets parts out two per row, nine columns apart. The selected part's marker is 16
  // while it is held and not blinking, otherwise 21, and muting adds 1.
  if (v.performance_view) {
    for (int i = 0; i < 4; ++i) {
      uint8_t* at = row(out, i / 2) + 9 * (i % 2);
      const int muted = part_muted(v, i);
      at[0] = uint8_t(v.performance_part_edit && !v.blink && i == v.part ? 16 + muted : 21 + muted);
      put(at + 1, part_voice_name(v, rom, i), 7);
    }
    return;
  }
  int heights[4];
  for (int i = 0; i < 4; ++i) {
    // Each part's own value feeds the bars while a part is held or no item is chosen; otherwise
    // all four show the item's shared value. Height is value >> 4 plus 1, capped at 8 from 112, so
    // 100 gives 7.
    const int value = v.performance_part_edit || v.play_item == 0 ? v.bars[i] : item_value(v, v.play_item);
    heights[i] = (value < 112 ? value >> 4 : 7) + 1;
    if (part_muted(v, i)) heights[i] = 0;
    // The held part's bar blinks off while an item is selected.
    if (v.performance_part_edit && v.play_item != 0 && i == v.part && v.blink) heights[i] = 0;
  }
  // Parts 0 and 1 share cell 1 of row 1, and parts 2 and 3 share cell 2.
  row(out, 1)[1] = bars(heights[0], heights[1]);
  row(out, 1)[2] = bars(heights[2], heights[3]);
  row(out, 0)[0] = v.performance_bank ? kUserArrow : kPresetArrow;
  std::snprintf(text, sizeof text, "%03d", v.performance_number + 1);
  put(row(out, 0) + 1, text, 3);
  const uint8_t marker = uint8_t(v.all_muted || !audible(v, v.part) ? 17 : 16);
  if (v.performance_part_edit) {
    if (v.play_item == 0) {
      voice_name(v, rom, row(out, 0) + 9);
      compose_voice_numbers(v, rom, row(out, 1) + 9);
      return;
    }
    // Items above 6 reuse label 6 and its signed value form.
    const int item = std::min<int>(v.play_item, 6);
    row(out, 0)[9] = marker;
    put(row(out, 0) + 10, rom.text({PART_LABELS[item], 7}), 7);
    row(out, 1)[9] = '=';
    if (item == 6) std::snprintf(text, sizeof text, "%+03d", v.performance_value - 64);
    else if (item == 2) format_pan_text(rom, v.performance_value, text, sizeof text);
    else std::snprintf(text, sizeof text, "%03d", v.performance_value);
    put(row(out, 1) + 10, text, 6);
    return;
  }
  // With no item, the name fills columns 5-16 of row 0. Each of the bank and number fields on row
  // 1 has a marker that turns 17 when everything is muted or the cursor sits on that field.
  if (v.play_item == 0) {
    row(out, 0)[4] = ':';
    for (int k = 0; k < 12; ++k) row(out, 0)[5 + k] = v.performance_name[k];
    row(out, 1)[9] = uint8_t(16 + (v.all_muted || v.play_cursor == 0));
    put(row(out, 1) + 10, rom.text(v.performance_bank ? kUserBank : kPresetBank), 3);
    row(out, 1)[13] = uint8_t(16 + (v.all_muted || v.play_cursor == 1));
    std::snprintf(text, sizeof text, "%03d", v.performance_number + 1);
    put(row(out, 1) + 14, text, 3);
    return;
  }
  row(out, 0)[9] = uint8_t(v.all_muted ? 17 : 16);
  put(row(out, 0) + 10, rom.text({LABELS[std::min<int>(v.play_item, 6)], 7}), 7);
  row(out, 1)[9] = '=';
  performance_value_text(v, rom, text, sizeof text);
  put(row(out, 1) + 10, text, 6);
}

void native_panel::compose_performance_detail(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  char text[48], value[16];
  // A held part shows its own system-exclusive line with high byte 9 and the part as middle byte.
  // The low byte is the item's PERFORMANCE_PART_ITEM entry, 36 with both bank bytes for cursor 1,
  // or 0 with the program; cursor 2 shows a ROM text.
  if (v.performance_part_edit) {
    if (v.play_item != 0) {
      return put_model_59(out, 9, v.part, PERFORMANCE_PART_ITEM[std::min<int>(v.play_item, 6)], v.performance_value, -1);
    }
    if (v.play_cursor == 1) return put_model_59(out, 9, v.part, 36, v.bank_msb, v.bank_lsb);
    if (v.play_cursor == 2) return put(row(out, 0), rom.text({0x1D48D4, 15}), 17);
    return put_model_59(out, 9, v.part, 0, v.program, -1);
  }
  const int item = v.play_item;
  // Item 6 prints the master transpose as one hex data byte after a ROM header.
  if (item == 6) {
    put(row(out, 0), rom.text({0x1D48E5, 11}), 17);
    std::snprintf(text, sizeof text, " %02X F7", v.master_transpose);
    return put(row(out, 1), text, 17);
  }
  // Send items 3-5 use high byte 11 and middle byte 0.
  if (item >= 3 && item <= 5) {
    return put_model_59(out, 11, 0, RETURNS[item - 3] - 136, item_value(v, item), -1);
  }
  // Level and pan show their controller number, the raw value and the formatted value.
  if (item == 1 || item == 2) {
    put(row(out, 0) + 1, rom.text({0x1D05C8, 4}), 4);
    put(row(out, 0) + 10, rom.text(DETAIL_LABELS[item]), 7);
    performance_value_text(v, rom, value, sizeof value);
    std::snprintf(text, sizeof text, " =%03d %03d   =%s", CONTROL[item], item_value(v, item), value);
    return put(row(out, 1), text, 17);
  }
  // Any other item shows controller 0 with the 1-based bank number and the bank text.
  put(row(out, 0) + 1, rom.text({0x1D4746, 4}), 4);
  std::snprintf(text, sizeof text, " =000 %03d   =%s", v.performance_bank + 1,
                rom.text(v.performance_bank ? kUserBank : kPresetBank).c_str());
  put(row(out, 1), text, 17);
}

// Modes 8 and 9 fall out of the switch to share the ROM text at column 2 of row 1. Modes 6 and 7
// return before it, and other modes draw nothing.
void native_panel::compose_performance_memory(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  char text[48];
  switch (v.mode) {
    case 6:
      put(row(out, 0), rom.text({0x1D4229, 17}), 17);
      row(out, 1)[2] = '[';
      for (int k = 0; k < 12; ++k) row(out, 1)[3 + k] = v.performance_name[k];
      row(out, 1)[15] = ']';
      // The cursor blinks by turning a space into the blank-cursor glyph and any other character
      // into a space.
      if (v.blink && v.performance_cursor < 12) {
        uint8_t& cell = row(out, 1)[3 + v.performance_cursor];
        cell = cell == ' ' ? kBlankCursor : uint8_t(' ');
      }
      return;
    case 7: {
      // Row 1 is 5 characters of ROM text, the source arrow, the source number, 4 characters of
      // text, the user arrow and the destination number. With full-length texts the source arrow
      // lands in column 5, its number in 6-8 and the destination number in 14-16.
      std::snprintf(text, sizeof text, "%s%c%03d%s%c%03d", rom.text({0x1D46C1, 5}).c_str(),
                    v.performance_values[0] ? kUserArrow : kPresetArrow, v.performance_values[1] + 1,
                    rom.text({0x1D46CA, 4}).c_str(), kUserArrow, v.performance_values[2] + 1);
      put(row(out, 0), rom.text({0x1D46B0, 12}), 17);
      put(row(out, 1), text, 17);
      // performance_values[3] picks the blinking field: 0 the source arrow, 1 the source number,
      // anything else the destination number.
      if (v.blink) {
        uint8_t* r1 = row(out, 1);
        if (v.performance_values[3] == 0) r1[5] = ' ';
        else if (v.performance_values[3] == 1) std::fill(r1 + 6, r1 + 9, uint8_t(' '));
        else std::fill(r1 + 14, r1 + 17, uint8_t(' '));
      }
      return;
    }
    case 8:
      // While blinking, only the text shows and the arrow and number are hidden.
      if (v.blink) std::snprintf(text, sizeof text, "%s", rom.text({0x1D46D2, 13}).c_str());
      else std::snprintf(text, sizeof text, "%s%c%03d", rom.text({0x1D46D2, 13}).c_str(), kUserArrow, v.performance_item + 1);
      put(row(out, 0), text, 17);
      break;
    case 9:
      std::snprintf(text, sizeof text, "%s%c%03d", rom.text({0x1D4714, 13}).c_str(),
                    v.edited_performance[0] ? kUserArrow : kPresetArrow, v.edited_performance[1] + 1);
      put(row(out, 0), text, 17);
      break;
    default: return;
  }
  put(row(out, 1) + 2, rom.text({0x1D0503, 15}), 15);
}

}  // namespace zar2000
