// The effect pages and the master EQ page with its five-band curve.
#include <algorithm>
#include <cstdio>
#include <string>

#include "synth/mu2000/engine/fx_type_menus.h"
#include "synth/mu2000/panel/fx_page_items.h"
#include "synth/mu2000/panel/lcd_cells.h"
#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;
using lcd_cells::put;

constexpr rom_text PAGE_NAMES[3] = {{0x1D35C1, 3}, {0x1D35C7, 3}, {0x1D35CD, 3}};
constexpr rom_text kInsertionName{0x1D01B0, 3};
constexpr rom_text kSystemConnection{0x1D3870, 5}, kInsertionConnection{0x1D3868, 5};
constexpr rom_text kTypeItem{0x1D3A1E, 5};
constexpr rom_text kPartOff{0x1D0154, 3};
constexpr uint32_t kParameterLabels = 0x2AF90C;
constexpr uint32_t kEqFrequencyNames = 0x2B1A60;
constexpr uint32_t kEqTypeNames = 0x1D3B54;
// Bar height for each gain offset magnitude 0-12 from the centre; the largest bar is 7.
constexpr int32_t EQ_BAR_OF_GAIN[13] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 7};

// Rows are 24 cells apart in the frame, so row 1 starts at cell 24.
uint8_t* row(native_panel::lcd_frame& out, int r) { return out.chars + 24 * r; }

// Maps a gain byte to a signed bar height from -7 to 7 around 64. Gains below 52 count as 52 and
// gains above 76 as 76. So gain 70 gives offset 6 and bar 3, and gain 58 gives offset -6 and bar
// -3.
int eq_bar(int gain) {
  const int offset = gain < 52 ? -12 : std::min(gain, 76) - 64;
  return offset >= 0 ? EQ_BAR_OF_GAIN[offset] : -EQ_BAR_OF_GAIN[-offset];
}

// Sets one half of a bar-pair cell, keeping the other half.
void set_half(uint8_t& cell, bool left, int dots) {
  // Codes 127-207 hold a pair of halves as 127 + 9*left + right, each 0-8 dots; any other code
  // starts from two empty halves. Example: 159 is left 3, right 5, and setting the right half to 8
  // gives 162.
  int l = 0, r = 0;
  if (cell >= 127 && cell <= 207) {
    l = (cell - 127) / 9;
    r = (cell - 127) % 9;
  }
  (left ? l : r) = dots;
  cell = uint8_t(127 + 9 * l + r);
}

}  // namespace

std::string native_panel::fx_page_name(const view& v, const ::xg::voice_rom& rom) {
  // Pages 8-10 have their own names; any other page shows the insertion name followed by block 1-4
  // for fx_block 0-3.
  if (v.page >= 8 && v.page <= 10) return rom.text(PAGE_NAMES[v.page - 8]);
  return rom.text(kInsertionName) + std::to_string(v.fx_block + 1);
}

void native_panel::effect_part_text(const ::xg::voice_rom& rom, int part, char* out, unsigned long size) {
  // Parts 0-63 print PART01-PART64 and 64-126 print AD01-AD63 (part 65 gives AD02); any other
  // value prints the off text.
  if (part >= 0 && part <= 63) std::snprintf(out, size, "PART%02d", part + 1);
  else if (part >= 64 && part <= 126) std::snprintf(out, size, "AD%02d", part - 63);
  else std::snprintf(out, size, "%s", rom.value(kPartOff).c_str());
}

void native_panel::compose_fx_page(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  const fx_page_items::shown_list list = fx_page_items::shown_params(v.page, v.effect_type, v.performance);
  const fx_page_items::tails tails = fx_page_items::tails_of(v.page, v.variation_is_system);
  // Cursor 0 is the header and type; cursors 1..shown pick listed parameters, and shown+1..last
  // pick tail items.
  const int shown = list.count, last = shown + tails.count;
  const std::string name = fx_page_name(v, rom);
  const std::string type_name = ::xg::fx_name(v.effect_type);
  char text[48];
  // Glyph codes 16, 18, 19 and 21 are the ones the menu screens name kMarker, kMoreRight,
  // kMoreLeft and kEnd.
  row(out, 0)[0] = 16;
  if (v.page_cursor != 0) {
    // Reverb and chorus join the name and type with a colon; variation and insertion join them
    // with a space.
    std::snprintf(text, sizeof text, v.page <= 9 ? "%s:%s" : "%s %s", name.c_str(), type_name.c_str());
    put(row(out, 0) + 1, text, 16);
    row(out, 1)[0] = 19;
    // The right arrow becomes the end glyph on the final item.
    row(out, 1)[16] = v.page_cursor == last ? 21 : 18;
    char value[16] = {};
    std::string label;
    if (v.page_cursor > shown) {
      const int t = v.page_cursor - 1 - shown;
      // A cursor past the last tail leaves row 1 with only its arrows.
      if (t >= tails.count) return;
      panel_fx::format_tail(rom, tails.items[t], v.page_value, value, 16);
      label = rom.label(tails.items[t].label);
      const size_t star = label.find('*');
      // A '*' in a tail label becomes the block number, so fx_block 0 gives '1'.
      if (star != std::string::npos) label[star] = char('1' + v.fx_block);
    } else {
      const panel_fx::param& p = *list.rows[v.page_cursor - 1];
      panel_fx::format(rom, p, v.page_value, value, 16);
      // Parameter labels are 12-byte entries indexed by label_number; a negative number reads
      // entry 0.
      label = rom.label({kParameterLabels + 12 * uint32_t(std::max<int>(p.label_number, 0)), 12});
    }
    put(row(out, 1) + 1, label, 15);
    const int g = int(label.size());
    // The value follows the label: a 10-cell label puts it at cell 11 with 5 cells. A label longer
    // than 14 cells leaves no room for a value.
    if (g <= 14) put(row(out, 1) + g + 1, value, 15 - g);
    return;
  }
  if (v.page >= 10) {
    char part[8];
    effect_part_text(rom, v.effect_part, part, sizeof part);
    // A variation page with system connection shows no part.
    if (v.page == 10 && v.variation_is_system) std::snprintf(text, sizeof text, "%s", name.c_str());
    else std::snprintf(text, sizeof text, "%s<%s>", name.c_str(), part);
    put(row(out, 0) + 1, text, 16);
    if (v.page == 10) {
      // The connection text overwrites cells 12-16 of row 0.
      put(row(out, 0) + 12, rom.text(v.variation_is_system ? kSystemConnection : kInsertionConnection), 5);
    }
  } else {
    put(row(out, 0) + 1, name, 16);
  }
  row(out, 1)[0] = 21;
  row(out, 1)[16] = 18;
  put(row(out, 1) + 1, rom.text(kTypeItem), 5);
  put(row(out, 1) + 6, type_name, 10);
}

void native_panel::compose_master_eq(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  const int c = v.page_cursor;
  char text[48];
  row(out, 0)[0] = 16;
  row(out, 1)[0] = c != 0 ? 19 : 21;
  // Cell 9 closes the text area; the curve occupies cells 10-16.
  row(out, 1)[9] = c == 5 ? 21 : 18;
  if (c == 0) {
    put(row(out, 0) + 1, "EQ:Type", 7);
    std::snprintf(text, sizeof text, "=%s", rom.value({kEqTypeNames + 7 * uint32_t(v.eq_type), 7}).c_str());
    put(row(out, 1) + 1, text, 8);
  } else if (c <= 5) {
    // The frequency index is clamped to 52 and read as a 4-byte entry, then leading blanks are
    // removed. An all-blank entry becomes empty.
    std::string frequency = rom.value({kEqFrequencyNames + 4 * uint32_t(std::min<int>(v.eq_frequency[c - 1], 52)), 4});
    frequency.erase(0, frequency.find_first_not_of(' ') == std::string::npos ? frequency.size()
                                                                              : frequency.find_first_not_of(' '));
    // Entries ending in 'k' print their digits followed by "kHz"; the others are right-aligned in
    // 3 cells followed by " Hz".
    if (!frequency.empty() && frequency.back() == 'k') {
      std::snprintf(text, sizeof text, "EQ:%.*skHz", int(frequency.size() - 1), frequency.c_str());
    } else {
      std::snprintf(text, sizeof text, "EQ:%3s Hz", frequency.c_str());
    }
    put(row(out, 0) + 1, text, 16);
    // Gain is shown as a signed offset from 64, so a value of 70 reads "+06dB".
    std::snprintf(text, sizeof text, "=%+03ddB", v.page_value - 64);
    put(row(out, 1) + 1, text, 8);
  }
  // Thirteen half-cell columns draw the curve. Column k lies between band a and a+1, so k=0, 3, 6
  // and 9 fall on bands 0-3, and k=12 falls on band 4.
  for (int k = 0; k <= 12; ++k) {
    const int a = std::min(k / 3, 3);
    const int low = eq_bar(v.eq_gain[a]), high = eq_bar(v.eq_gain[a + 1]);
    const int e = high - low;
    // Each column steps a third of the way towards the next band, rounding away from the lower
    // band. With low 0 and high 4, k=1 gives 5/3=1, k=2 gives 9/3=3, and k=3 reaches 4.
    const int h = low + ((k - 3 * a) * e + (e >= 0 ? 1 : -1)) / 3;
    // k=0 fills the right half of cell 10, then k=1 and k=2 share cell 11 (left, right), and so on
    // up to k=12 in cell 16.
    const int cell = 10 + (k + 1) / 2;
    const bool left = k % 2 == 1;
    // Row 1 is the lower half: any h of 0 or more fills its 8 dots, and a negative h leaves 8+h
    // dots (-3 gives 5). Row 0 only gets dots for a positive h.
    set_half(row(out, 1)[cell], left, std::clamp(h + 8, 0, 8));
    if (h > 0) set_half(row(out, 0)[cell], left, h);
  }
}

}  // namespace zar2000
