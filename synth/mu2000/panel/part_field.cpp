// What every screen starts from: the part field at the right of both rows,
// the 16 x 16 icon in the eight user glyphs, and the panel's indicator
// segments, which ride in the spare low bits of glyphs 3 and 7.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

using ::xg::rom_position::rom_text;

// Fills the right-hand part field and the icon and indicator glyphs of an LCD frame from a view
// and a voice ROM. compose_part_field writes the part number or A/D name into columns 17-19 and
// points columns 20-23 of each row at user glyphs 0-3 and 4-7. compose_icon ORs a 16 x 16 ROM
// bitmap into those glyphs, picking it through screen_icon or the voice lookup. compose_segments
// ORs indicator bits into the low four bits of glyphs 3 and 7, which the icon leaves free because
// it writes only bit 4 there. Since both OR into the glyph rows, neither erases the other, in
// either order.
constexpr uint32_t kIconBytes = 32;
constexpr uint32_t kDetailIcon = 0x1BBC10;
constexpr uint32_t kInsertionIcons = 0x1BCEB0;  // 32 bytes per insertion block
constexpr uint32_t kInsertionVariationIcon = 0x1BCE90;
constexpr uint32_t kMasterEqIcon = 0x1D3B78;
// Masks ANDed into the master EQ icon by master_eq_icon, in this order.
constexpr uint32_t kMasterEqMasks[4] = {0x1D3B98, 0x1D3BB8, 0x1D3BD8, 0x1D3BF8};
constexpr uint32_t kBusyIcon = 0x1D542A;
constexpr uint32_t kBankIcon121 = 0x1BBF10;
constexpr uint32_t kBankIcon48 = 0x1CD2A4;
constexpr uint32_t kPerformanceIcon = 0x1BCF30;
constexpr uint32_t kSystemIcon = 0x1BBC90;

// Digits 0-9 over segments a (bit 0) to g (bit 6).
constexpr uint8_t SEVEN[10] = {63, 6, 91, 79, 102, 109, 125, 7, 127, 111};
// Segments a to g of the note-shift units digit: (row of glyph 3, bit).
constexpr uint8_t UNIT_SEGMENTS[7][2] = {{6, 2}, {6, 3}, {3, 3}, {2, 3}, {2, 2}, {7, 2}, {3, 2}};
// Play items 1-7: (row of glyph 3, bit).
constexpr uint8_t ITEM_SEGMENTS[8][2] = {{0, 0}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {6, 0}, {7, 0}};

// An icon is 32 bytes, 16 rows of 16 bits. The sum is taken in 64 bits so an offset near 2^32
// cannot wrap past the size check, and a ROM with no data fails outright.
bool icon_inside(const ::xg::voice_rom& rom, uint32_t offset) {
  return rom.begin() && uint64_t(offset) + kIconBytes <= uint64_t(rom.end() - rom.begin());
}

bool copy_checked(const ::xg::voice_rom& rom, uint32_t offset, uint16_t* rows) {
  return icon_inside(rom, offset) && rom.copy_icon(offset, rows);
}

// Builds the master EQ icon by clearing every bit that any loadable mask clears. A mask that fails
// the bounds check is skipped, and only the base icon must load.
bool master_eq_icon(const ::xg::voice_rom& rom, uint16_t* rows) {
  if (!copy_checked(rom, kMasterEqIcon, rows)) return false;
  for (uint32_t mask : kMasterEqMasks) {
    uint16_t other[16];
    if (!copy_checked(rom, mask, other)) continue;
    for (int r = 0; r < 16; ++r) rows[r] &= other[r];
  }
  // Row 9 is then forced to 15 set bits whatever the masks held.
  rows[9] = 0x7FFF;
  return true;
}

// Parts 64 and up take their icon from the A/D bank table by bank LSB, and only LSBs 0-7 have one.
// Banks 121 and 48 have fixed icons, and other voices go through the ROM's voice lookup.
bool voice_icon(const native_panel::view& v, const ::xg::voice_rom& rom, uint16_t* rows) {
  if (v.part >= 64) {
    return v.bank_lsb < 8 && copy_checked(rom, ::xg::rom_position::ICON_AD_BANKS[v.bank_lsb], rows);
  }
  if (v.bank_msb == 121) return copy_checked(rom, kBankIcon121, rows);
  if (v.bank_msb == 48) return copy_checked(rom, kBankIcon48, rows);
  // TG300B mode uses lookup table 0 and passes MSB 0 to icon_of. MSBs above 125 skip the lookup
  // and pass record 0.
  const int msb = v.tg300b ? 0 : v.bank_msb;
  const int32_t record = msb > 125 ? 0 : rom.lookup(v.tg300b ? 0 : 1, v.bank_map, v.bank_msb, v.bank_lsb, v.program);
  // icon_of reads the ROM's own icon table, which lies inside every 4 MiB
  // image that recognition accepts.
  return rom.icon_of(record, msb, v.program, rows);
}

}  // namespace

// Returns the ROM offset of the current screen's fixed icon, or 0, which compose_icon takes as a
// request for the voice icon.
uint32_t native_panel::screen_icon(const view& v) {
  switch (v.mode) {
    case 0:
      return v.performance ? kPerformanceIcon : 0;
    case 1: {
      static constexpr uint32_t MENU[4] = {0, 0x1CC538, 0x1D1904, 0x1BBEB0};
      // Menu item 0 maps to 0 and so shows the voice icon. Item 6 in performance mode shows the
      // performance icon, and every other item from 4 up shares one icon.
      if (v.menu_item == 6 && v.performance) return kPerformanceIcon;
      return v.menu_item < 4 ? MENU[v.menu_item] : 0x1BCE30;
    }
    case 2: {
      static constexpr uint32_t PAGES[7] = {0x1D5244, 0x1D9F02, 0x1BCE50, 0x1BCE70, 0x1BCE90, 0x1BCE30, 0x1BCE30};
      // Pages 6-12 index PAGES from 0, so page 8 gives 0x1BCE50. Pages outside that range fall
      // back to the voice icon.
      return v.page >= 6 && v.page <= 12 ? PAGES[v.page - 6] : 0;
    }
    case 3:
      return v.confirm_kind < 3 ? 0x1D1904 : kSystemIcon;
    case 4:
      return v.module_choice == 0 ? 0x1BBEF0 : v.module_choice == 1 ? 0x1BBF30 : 0x1D3EB8;
    case 5:
      return v.message_state == 2 ? kSystemIcon : v.message_state > 4 ? 0x1D9F22 : 0x1D1904;
    case 6:
    case 7:
    case 8:
    case 9:
      return kSystemIcon;
    default:
      return 0;
  }
}

// Row 1 starts at index 24 of chars. The glyph references are written before the has_part_field
// check, so the icon always has cells to appear in.
void native_panel::compose_part_field(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  for (int k = 0; k < 4; ++k) {
    out.chars[20 + k] = uint8_t(k);
    out.chars[24 + 20 + k] = uint8_t(4 + k);
  }
  if (!has_part_field(v)) return;
  uint8_t* row0 = out.chars;
  uint8_t* row1 = out.chars + 24;
  char text[12];
  // Parts 0-63 show a two-digit number on row 0 and a group letter with a position on row 1, so
  // part 17 gives "18" and "B02".
  if (v.part < 64 || v.performance) {
    std::snprintf(text, sizeof text, "%02d", (v.part + 1) % 100);
    std::copy(text, text + 2, row0 + 17);
    std::snprintf(text, sizeof text, "%c%02d", 'A' + v.part / 16, v.part % 16 + 1);
    std::copy(text, text + 3, row1 + 17);
  } else {
    row0[17] = ' ';
    row0[18] = 'A';
    row1[17] = '/';
    row1[18] = 'D';
    row1[19] = v.part == 64 ? '1' : '2';
  }
  // Performance mode blanks what was just written and then shows either the held part's number or
  // a three-character ROM text.
  if (v.performance) {
    row0[17] = row0[18] = ' ';
    row1[17] = row1[18] = row1[19] = ' ';
    if (v.performance_part_edit) {
      std::snprintf(text, sizeof text, "%02d ", v.part + 1);
      std::copy(text, text + 3, row1 + 17);
    } else {
      const std::string name = rom.text(rom_text{0x1D04EE, 3});
      std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 3), row1 + 17);
    }
    const int level = v.performance_part_edit ? v.performance_part_level : v.performance_level;
    // (level + 15) >> 4 maps 0 to 0, 1-16 to 1 and 127 to 8. Base 135 equals 127 + 8, the same
    // cell code as below with the right bar fixed at 8. Level 100 gives 135 + 63 = 198.
    row0[19] = uint8_t(135 + 9 * ((level + 15) >> 4));
  } else {
    // The left bar comes from volume and the right from expression, so volume 100 and expression
    // 127 give 127 + 9 x 7 + 8 = 198.
    row0[19] = uint8_t(127 + 9 * ((v.volume + 15) >> 4) + ((v.expression + 15) >> 4));
  }
}

// Nothing is drawn for an unrecognised ROM. The branches run in priority order: detail, then the
// insertion, variation and master EQ pages, then the busy icon for message states 1 and 3 or
// confirm kinds 0-2, then the screen's fixed icon, then the voice icon.
void native_panel::compose_icon(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  if (!rom.recognised()) return;
  uint16_t rows[16] = {};
  bool found;
  const bool page = v.mode == 2;
  if (v.detail) {
    found = copy_checked(rom, kDetailIcon, rows);
  } else if (page && v.page == 11) {
    // Page 11 picks one of four consecutive 32-byte icons by fx_block modulo 4.
    found = copy_checked(rom, kInsertionIcons + kIconBytes * (v.fx_block % 4), rows);
  } else if (page && v.page == 10 && !v.variation_is_system) {
    found = copy_checked(rom, kInsertionVariationIcon, rows);
  } else if (page && v.page == 12) {
    found = master_eq_icon(rom, rows);
  } else if ((v.mode == 5 && (v.message_state == 1 || v.message_state == 3)) || (v.mode == 3 && v.confirm_kind < 3)) {
    found = copy_checked(rom, kBusyIcon, rows);
  } else {
    // Page 10 with a system variation falls through to here and is forced to the voice icon.
    const uint32_t icon = page && v.page == 10 ? 0 : screen_icon(v);
    found = icon ? copy_checked(rom, icon, rows) : voice_icon(v, rom, rows);
  }
  if (!found) return;
  // Each 16-bit row is cut into 5, 5, 5 and 1 pixels, most significant bit leftmost. Bit 0 becomes
  // bit 4 of the fourth glyph, leaving its bits 0-3 to compose_segments. Rows 0-7 go to glyphs 0-3
  // and rows 8-15 to glyphs 4-7.
  for (int r = 0; r < 16; ++r) {
    const int glyph = r < 8 ? 0 : 4, row = r % 8;
    const uint16_t w = rows[r];
    out.glyphs[glyph][row] |= uint8_t((w >> 11) & 0x1F);
    out.glyphs[glyph + 1][row] |= uint8_t((w >> 6) & 0x1F);
    out.glyphs[glyph + 2][row] |= uint8_t((w >> 1) & 0x1F);
    out.glyphs[glyph + 3][row] |= uint8_t((w & 1) << 4);
  }
}

void native_panel::compose_segments(const view& v, lcd_frame& out) {
  uint8_t* g3 = out.glyphs[3];
  uint8_t* g7 = out.glyphs[7];
  const auto light = [](uint8_t* glyph, int row, int bit) { glyph[row] |= uint8_t(1 << bit); };

  // An A/D part selected outside performance mode supplies its bank LSB, otherwise the stored A/D
  // 1 bank is used. Banks 2 and 3 light (2,0), and the others light (1,0) except in performance
  // mode.
  const int ad_bank = v.part >= 64 && !v.performance ? v.bank_lsb : v.ad1_bank;
  const bool type_b = ad_bank == 2 || ad_bank == 3;
  if (!v.performance && !type_b) light(g3, 1, 0);
  if (type_b) light(g3, 2, 0);

  // In mode 4, module_choice 1 and 2 set these flags in place of the view's state. (5,2) lights
  // only when neither flag is set.
  const bool tg300b = v.mode == 4 ? v.module_choice == 1 : v.tg300b != 0;
  const bool performance = v.performance || (v.mode == 4 && v.module_choice == 2);
  if (tg300b) light(g3, 4, 3);
  if (performance) light(g3, 5, 3);
  if (!tg300b && !performance) light(g3, 5, 2);

  if (!has_part_field(v)) return;
  light(g3, 3, 0);
  light(g3, 4, 0);
  const bool plain_play = v.mode == 0 && v.play_item == 0;
  if (plain_play && !v.detail && !v.performance_view) {
    if (v.play_view == 1) light(g3, 0, 0);
    if (v.play_view == 0) light(g3, 5, 0);
  }
  if (plain_play && !v.blink) {
    if (v.play_cursor != 1) light(g3, 0, 1);
    if (v.play_cursor != 0) light(g3, 1, 1);
  }
  if (v.mode == 0 && !v.blink && v.play_item >= 1) {
    // In performance mode items from 2 up shift by one, so item 6 uses ITEM_SEGMENTS[7]. Anything
    // past 7 lights nothing.
    const int item = v.performance && v.play_item >= 2 ? v.play_item + 1 : v.play_item;
    if (item <= 7) light(g3, ITEM_SEGMENTS[item][0], ITEM_SEGMENTS[item][1]);
  }

  // In performance mode the common values show unless a part is held.
  const bool common = v.performance && !v.performance_part_edit;
  if (v.part < 64 || common) {
    // The units digit of the distance from 64 comes from SEVEN, and (0,3) lights for values 64 and
    // up. Value 40 gives n = 24: SEVEN[4] = 102 lights segments b, c, f and g, and (1,2) and (1,3)
    // light for the tens.
    const int value = common ? v.master_transpose : v.note_shift;
    const int n = std::abs(value - 64);
    light(g3, 0, 2);
    if (value >= 64) light(g3, 0, 3);
    for (int s = 0; s < 7; ++s) {
      if ((SEVEN[n % 10] >> s) & 1) light(g3, UNIT_SEGMENTS[s][0], UNIT_SEGMENTS[s][1]);
    }
    if (n >= 10) light(g3, 1, 2);
    if (n >= 10 && n <= 19) light(g3, 7, 3);
    if (n >= 20 && n <= 29) light(g3, 1, 3);
  }

  const int sends[3] = {common ? v.performance_reverb : v.reverb_send, common ? v.performance_chorus : v.chorus_send,
                        common ? v.performance_variation : v.variation_send};
  // Bar row k of a send lights when the send exceeds 16 x k. So 0 lights none, 1 lights only row
  // 7, and 113 or more lights all eight. Reverb, chorus and variation use bits 3, 2 and 1.
  for (int bar = 0; bar < 3; ++bar) {
    for (int k = 0; k < 8; ++k) {
      if (sends[bar] > 16 * k) light(g7, 7 - k, 3 - bar);
    }
  }
  // Pan lights one of seven rows in bit 0: exactly 64 is row 4, lower values move toward row 7 and
  // higher ones toward row 1.
  const int pan = common ? v.performance_pan : v.pan;
  int row;
  if (pan < 22) row = 7;
  else if (pan < 43) row = 6;
  else if (pan < 64) row = 5;
  else if (pan == 64) row = 4;
  else if (pan < 86) row = 3;
  else if (pan < 107) row = 2;
  else row = 1;
  light(g7, row, 0);
}

}  // namespace zar2000
