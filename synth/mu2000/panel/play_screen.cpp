// The play screen: the level bars of the parts, the selected part's voice
// name and bank/program numbers, or a selected play item's label and value.
// Only layout 0 without an item is reachable without the panel keys; the
// other layouts follow the same rules for when the keys arrive.
#include <algorithm>
#include <cstdio>
#include <string>

#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;

// Draws the normal play screen into an LCD frame of two 24-cell rows. Each part's bar value
// becomes part of a cell code holding a pair of bar heights. Text shows the selected part's voice
// name with its bank and program, or the selected item's label and value. compose_play picks the
// layout from play_view: two rows of bars with text from column 9, one bar row under a text row,
// or bars for all parts. Detail and performance states go to compose_play_detail and
// compose_performance. Parts 64 and 65 are the A/D parts throughout.
constexpr uint8_t kBarBase = 127;  // + 9 x left + right
constexpr uint8_t kPanBase = 207;  // + 7 x left + right
// The off marker is the on marker plus 1. The fallback pair marks a voice for which voice_fallback
// is set.
constexpr uint8_t kMarkerOn = 16, kMarkerOff = 17, kMarkerFallback = 21, kMarkerMutedFallback = 22;
constexpr int kNoteShiftItem = 7, kPanItem = 3;

// Play items 1-7: volume, expression, pan, reverb, chorus and variation
// send, note shift.
constexpr uint32_t LABELS[8] = {0, 0x1D4962, 0x1D4969, 0x1D4970, 0x1D4AF7, 0x1D4AFE, 0x1D4B05, 0x1D4B0C};
// Controller numbers shown on the detail screen for items 1-6. Note shift, item 7, shows 0.
constexpr int CONTROL[8] = {0, 7, 11, 10, 91, 93, 94, 0};

// Copies up to the first NUL, at most `columns` characters.
void put(uint8_t* at, const char* text, int columns) {
  for (int i = 0; i < columns && text[i]; ++i) at[i] = uint8_t(text[i]);
}
void put(uint8_t* at, const std::string& text, int columns) { put(at, text.c_str(), columns); }

// Heights 3 and 2 give 127 + 27 + 2 = 156, and two zeros give a blank.
uint8_t pair_cell(int left, int right) { return left || right ? uint8_t(kBarBase + 9 * left + right) : uint8_t(' '); }

bool blinking_selected(const native_panel::view& v, int p) { return p == v.part && v.blink; }

// A play-screen bar height of one part, 0 to 16 dot rows.
int level_height(const native_panel::view& v, int p) {
  // Meters skip the blink and the note-shift scale. A level gives value / 8 + 1, so 100 gives 13
  // and 127 gives 16. With the note-shift item, values up to 40 give 1 and 64 gives 9, drawn as 8
  // on the lower row and 1 above.
  const int value = v.bars[p];
  if (!v.bars_are_meters && blinking_selected(v, p)) return 0;
  if (v.mode == 0 && !native_panel::audible(v, p)) return 0;
  if (!v.bars_are_meters && v.mode == 0 && v.play_item == kNoteShiftItem) return (std::max(value, 40) - 40) / 3 + 1;
  return value / 8 + 1;
}

// The same rules as level_height, capped at 8 for a single row. Divisor 16 maps 100 to 7, and
// divisor 19 maps 127 to 7.
int height_one_row(const native_panel::view& v, int p, int divisor, int note_divisor) {
  const int value = v.bars[p];
  if (!v.bars_are_meters && blinking_selected(v, p)) return 0;
  if (v.mode == 0 && !native_panel::audible(v, p)) return 0;
  if (!v.bars_are_meters && v.mode == 0 && v.play_item == kNoteShiftItem) {
    return std::min((std::max(value, 40) - 40) / note_divisor + 1, 8);
  }
  return std::min(value / divisor + 1, 8);
}

// Left strength runs from 6 for values up to 15 down to 2 for 52-63, in steps of 12, and is 1 from
// 64 up, so every pan keeps at least one left dot.
int left_strength(int value) {
  if (value <= 15) return 6;
  if (value <= 27) return 5;
  if (value <= 39) return 4;
  if (value <= 51) return 3;
  if (value <= 63) return 2;
  return 1;
}

// Right strength is 0 up to 64 and climbs to 5 from 114, so centre pan shows only the single left
// dot.
int right_strength(int value) {
  if (value <= 64) return 0;
  if (value <= 76) return 1;
  if (value <= 88) return 2;
  if (value <= 100) return 3;
  if (value <= 113) return 4;
  return 5;
}

uint8_t mute_marker(const native_panel::view& v) {
  return v.all_muted || !native_panel::audible(v, v.part) ? kMarkerOff : kMarkerOn;
}

// Any item other than 1-6 returns the note shift.
int item_value(const native_panel::view& v, int item) {
  switch (item) {
    case 1: return v.volume;
    case 2: return v.expression;
    case 3: return v.pan;
    case 4: return v.reverb_send;
    case 5: return v.chorus_send;
    case 6: return v.variation_send;
    default: return v.note_shift;
  }
}

std::string play_label(const ::xg::voice_rom& rom, int item) {
  // Items outside 1-7 have no label and give an empty string.
  return item >= 1 && item <= 7 ? rom.text(rom_text{LABELS[item], 7}) : std::string();
}

// The two parts of bar cell `cell` of layout 0: the A/D pair, then the
// selected part's group of 16.
void cell_parts(const native_panel::view& v, int cell, int& a, int& b) {
  // Cell 0 always holds A/D parts 64 and 65. Cells 1-8 hold the selected part's group of 16, so
  // part 37 (group 2) gives parts 32 and 33 in cell 1, up to 46 and 47 in cell 8. An A/D part
  // selects group 0.
  if (cell == 0) {
    a = 64, b = 65;
    return;
  }
  const int group = v.part < 64 ? v.part / 16 : 0;
  a = 16 * group + 2 * (cell - 1);
  b = a + 1;
}

}  // namespace

void native_panel::compose_play(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  if (v.performance) return compose_performance(v, rom, out);
  if (v.detail) return compose_play_detail(v, rom, out);
  uint8_t* row0 = out.chars;
  uint8_t* row1 = out.chars + 24;
  char value[8];
  // Layout 1 draws bars on row 1 scaled by 16, with the voice numbers and name, or the item text,
  // on row 0 from column 0.
  if (v.play_view == 1) {
    bars_one_row(v, row1, 16);
    if (v.play_item == 0) {
      compose_voice_numbers(v, rom, row0);
      voice_name(v, rom, row0 + 9);
    } else {
      row0[0] = mute_marker(v);
      put(row0 + 1, play_label(rom, v.play_item), 7);
      row0[9] = '=';
      play_value_text(v, rom, value, sizeof value);
      put(row0 + 10, value, 6);
    }
  } else if (v.play_view == 2) {
    bars_all_parts(v, out);
  } else {
    bars_two_rows(v, out);
    if (v.play_item == 0) {
      voice_name(v, rom, row0 + 9);
      compose_voice_numbers(v, rom, row1 + 9);
    } else {
      row0[9] = mute_marker(v);
      put(row0 + 10, play_label(rom, v.play_item), 7);
      row1[9] = '=';
      play_value_text(v, rom, value, sizeof value);
      put(row1 + 10, value, 6);
    }
  }
}

void native_panel::bars_two_rows(const view& v, lcd_frame& out) {
  // The pan item draws each pair's left strength on row 1 and right strength on row 0. Otherwise,
  // heights above 8 continue onto row 0.
  const bool pan_form = v.mode == 0 && v.play_item == kPanItem;
  for (int cell = 0; cell < 9; ++cell) {
    int a, b;
    cell_parts(v, cell, a, b);
    if (pan_form) {
      const auto left = [&](int p) {
        // Left dots drop out for parts that are not heard or are blinking as selected.
        return native_panel::audible(v, p) && !blinking_selected(v, p) ? left_strength(v.bars[p]) : 0;
      };
      const int la = left(a), lb = left(b);
      // Left cells use their own base, 207 + 7 x left + right, so two hard-left parts give 207 +
      // 42 + 6 = 255.
      out.chars[24 + cell] = la || lb ? uint8_t(kPanBase + 7 * la + lb) : uint8_t(' ');
      out.chars[cell] = pair_cell(right_strength(v.bars[a]), right_strength(v.bars[b]));
    } else {
      const int ha = level_height(v, a), hb = level_height(v, b);
      out.chars[24 + cell] = pair_cell(std::min(ha, 8), std::min(hb, 8));
      out.chars[cell] = pair_cell(std::max(ha - 8, 0), std::max(hb - 8, 0));
    }
  }
}

void native_panel::voice_name(const view& v, const ::xg::voice_rom& rom, uint8_t* out) {
  std::string name;
  // s adds the preset to the sizes of every bank before the current LSB, at most 8 banks. Each
  // range of s maps to a run of 80-byte entries, so s = 50 reads 0x1DF5C6 + 480.
  if (v.part >= 64) {
    int s = v.ad_preset;
    for (int bank = 0; bank < std::min<int>(v.bank_lsb, 8); ++bank) s += AD_BANK_COUNT[bank];
    uint32_t at;
    if (s <= 43) at = 0x1DE266 + 80 * uint32_t(s);
    else if (s <= 58) at = 0x1DF5C6 + 80 * uint32_t(s - 44);
    else if (s == 59) at = 0x1E0746;
    else if (s <= 68) at = 0x1DFA76 + 80 * uint32_t(s - 60);
    else if (s <= 79) at = 0x1DFD46 + 80 * uint32_t(s - 69);
    else if (s == 80) at = 0x1E06F6;
    else if (s == 81) at = 0x1E00B6;
    else at = 0x1E00E6 + 80 * uint32_t(s - 82);
    return put(out, rom.value(rom_text{at, 8}), 8);
  }
  const bool drum = v.part_mode != 0;
  // TG300B drum parts pick a kit name by program, and unlisted programs share one name.
  if (v.tg300b && drum) {
    uint32_t at;
    switch (v.program) {
      case 8: at = 0x29DDD4; break;
      case 16: at = 0x29DDE0; break;
      case 24: at = 0x29DDEC; break;
      case 25: at = 0x29DDF8; break;
      case 32: at = 0x29DE04; break;
      case 40: at = 0x29DE10; break;
      case 48: at = 0x29DE1C; break;
      case 56: at = 0x29DE28; break;
      case 127: at = 0x29DE34; break;
      default: at = 0x29DDC8; break;
    }
    return put(out, rom.value(rom_text{at, 8}), 8);
  }
  // Bank 120 drums name only the listed programs and leave the cells untouched otherwise.
  if (v.bank_msb == 120 && drum) {
    uint32_t at;
    switch (v.program) {
      case 0: at = 0x29FD38; break;
      case 8: at = 0x29FCD8; break;
      case 16: at = 0x29FCE4; break;
      case 24: at = 0x29FCF0; break;
      case 25: at = 0x29FCFC; break;
      case 32: at = 0x29FD08; break;
      case 40: at = 0x29FD14; break;
      case 48: at = 0x29FD20; break;
      case 56: at = 0x29FD2C; break;
      default: return;
    }
    return put(out, rom.text(rom_text{at, 8}), 8);
  }
  // TG300B uses lookup table 0 and MSB 0. Nothing is written for an unrecognised ROM.
  const int msb = v.tg300b ? 0 : v.bank_msb;
  const int32_t record = msb > 125 ? 0 : rom.lookup(v.tg300b ? 0 : 1, v.bank_map, v.bank_msb, v.bank_lsb, v.program);
  if (!rom.recognised()) return;
  if (msb == 126 || msb == 127) {
    // Kit names are found through a per-program index byte, with names 12 bytes apart.
    const uint32_t at = msb == 127 ? 0x299DC0 + 12 * uint32_t(rom.byte(0x299FCC + v.program % 128))
                                   : 0x29BDEC + 12 * uint32_t(rom.byte(0x29BE58 + v.program % 128));
    return put(out, rom.text(rom_text{at, 8}), 8);
  }
  // Other voices are named only when the record lies in this window, reading 8 characters from two
  // bytes into it.
  if (record >= 0x200EE0 && record <= 0x23CECE - 16) put(out, rom.text(rom_text{uint32_t(record) + 2, 8}), 8);
}

void native_panel::compose_voice_numbers(const view& v, const ::xg::voice_rom& rom, uint8_t* out) {
  // Writes eight cells: a marker, three bank digits, a marker and three program digits. In solo
  // mode only the solo part counts as heard.
  const bool muted = v.all_muted || (v.solo ? v.part != v.solo_part : !audible(v, v.part));
  // Cursor 2 on an A/D part is treated as the bank field.
  const int cursor = v.play_cursor == 2 && v.part >= 64 ? 1 : v.play_cursor;
  out[0] = muted || cursor == 0 ? kMarkerOff : kMarkerOn;
  char digits[12];
  // MSB 64 shows a ROM text, and TG300B drum parts show 000. Otherwise A/D parts and non-TG300B
  // voices below MSB 126 show the LSB, and the rest show the MSB.
  if (v.bank_msb == 64) {
    put(out + 1, rom.text(rom_text{0x1DDBA7, 3}), 3);
  } else if (v.tg300b && v.part_mode != 0 && v.part < 64) {
    put(out + 1, "000", 3);
  } else {
    const bool lsb = v.part >= 64 || (!v.tg300b && v.bank_msb < 126);
    std::snprintf(digits, sizeof digits, "%03d", lsb ? v.bank_lsb : v.bank_msb);
    put(out + 1, digits, 3);
  }
  // The second marker is chosen in this order: muted fallback, cursor on the bank, fallback, then
  // on or off by mute.
  if (muted && v.voice_fallback) out[4] = kMarkerMutedFallback;
  else if (cursor == 1) out[4] = kMarkerOff;
  else if (v.voice_fallback) out[4] = kMarkerFallback;
  else out[4] = uint8_t(kMarkerOn + muted);
  // Programs are shown 1-based, so 0 shows as 001.
  std::snprintf(digits, sizeof digits, "%03d", v.program + 1);
  put(out + 5, digits, 3);
}

void native_panel::bars_one_row(const view& v, uint8_t* out, int divisor) {
  // note_divisor matches the note-shift scale to the bar scale: 3 for 8, 6 for 16, and 7 for any
  // other divisor.
  const int note_divisor = divisor == 8 ? 3 : divisor == 16 ? 6 : 7;
  out[0] = pair_cell(height_one_row(v, 64, divisor, note_divisor), height_one_row(v, 65, divisor, note_divisor));
  // With divisor 19 the row starts at part 0. Otherwise it shows whichever half of the 64 parts
  // holds the selected one, and A/D parts count by their index modulo 64.
  const int first = divisor == 19 ? 0 : (v.part % 64 < 32 ? 0 : 32);
  for (int c = 0; c < 16; ++c) {
    const int a = first + 2 * c;
    out[1 + c] = pair_cell(height_one_row(v, a, divisor, note_divisor), height_one_row(v, a + 1, divisor, note_divisor));
  }
}

void native_panel::bars_all_parts(const view& v, lcd_frame& out) {
  // Row 1 carries the A/D pair and parts 0-31, and row 0 carries parts 32-63 in the same columns.
  // Cell 0 of row 0 is left as it was.
  bars_one_row(v, out.chars + 24, 19);
  for (int c = 0; c < 16; ++c) {
    const int a = 32 + 2 * c;
    out.chars[1 + c] = pair_cell(height_one_row(v, a, 19, 7), height_one_row(v, a + 1, 19, 7));
  }
}

// A non-positive size writes nothing. Pan reads the 3-character text for its value, capped at 127.
// A non-system variation send shows one of two texts by zero or non-zero. Note shift prints
// relative to 64, 70 giving "+06".
void native_panel::play_value_text(const view& v, const ::xg::voice_rom& rom, char* buffer, int size) {
  if (size <= 0) return;
  switch (v.play_item) {
    case 1:
    case 2:
    case 4:
    case 5:
      std::snprintf(buffer, size_t(size), "%03d", item_value(v, v.play_item));
      break;
    case 3:
      std::snprintf(buffer, size_t(size), "%s", rom.value(rom_text{0x1D4977 + 3 * uint32_t(std::min<int>(v.pan, 127)), 3}).c_str());
      break;
    case 6:
      if (v.variation_is_system) {
        std::snprintf(buffer, size_t(size), "%03d", v.variation_send);
      } else {
        std::snprintf(buffer, size_t(size), "%s", rom.value(rom_text{v.variation_send ? 0x1D0158u : 0x1D0154u, 3}).c_str());
      }
      break;
    default:
      std::snprintf(buffer, size_t(size), "%+03d", v.note_shift - 64);
      break;
  }
}

void native_panel::compose_play_detail(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  uint8_t* row0 = out.chars;
  uint8_t* row1 = out.chars + 24;
  constexpr int kColumns = 17;
  char line[40];
  const uint8_t marker = mute_marker(v);
  if (v.part < 64) {
    // With item 0 and the cursor on a bank or program field, the controller form shows. TG300B
    // voices get one bank line; others get MSB on controller 0 and LSB on controller 32, with the
    // program.
    if (v.play_item == 0 && v.play_cursor != 0) {
      if (v.tg300b) {
        std::snprintf(line, sizeof line, "MIDI    %cBank=%03d", marker, v.bank_msb);
        put(row0, line, kColumns);
        std::snprintf(line, sizeof line, "=000 %03d%cPGM#=%03d", v.bank_msb, marker, v.program + 1);
        put(row1, line, kColumns);
      } else {
        std::snprintf(line, sizeof line, "MSB=000 %03d %cPGM#", v.bank_msb, marker);
        put(row0, line, kColumns);
        std::snprintf(line, sizeof line, "LSB=032 %03d  =%03d", v.bank_lsb, v.program + 1);
        put(row1, line, kColumns);
      }
    } else {
      put(row0 + 1, rom.text(rom_text{0x1D05C8, 4}), 4);
      row0[9] = marker;
      if (v.play_item != 0) {
        put(row0 + 10, play_label(rom, v.play_item), 7);
        char value[8];
        play_value_text(v, rom, value, sizeof value);
        // item is clamped to 7 so CONTROL stays in range.
        const int item = std::min<int>(v.play_item, 7);
        std::snprintf(line, sizeof line, " =%03d %03d   =%s", CONTROL[item], item_value(v, item), value);
        put(row1, line, kColumns);
      } else {
        put(row0 + 10, rom.text(rom_text{0x1D47F0, 4}), 4);
        std::snprintf(line, sizeof line, " =%03d       =%03d", v.program, v.program + 1);
        put(row1, line, kColumns);
      }
    }
  } else if (v.play_item != 0) {
    put(row0, rom.text(rom_text{0x1D071C, 15}), 15);
  } else {
    // The A/D index goes in the address with low byte 3 for the program or 2 for the bank LSB.
    // Part 65 with cursor 0 and program 10 gives "=F0 43104C 100103" and " 0A F7".
    std::snprintf(line, sizeof line, "=F0 43104C 10%02X%02X", v.part - 64, v.play_cursor == 0 ? 3 : 2);
    put(row0, line, kColumns);
    std::snprintf(line, sizeof line, " %02X F7", v.play_cursor == 0 ? v.program : v.bank_lsb);
    put(row1, line, kColumns);
  }
}

}  // namespace zar2000
