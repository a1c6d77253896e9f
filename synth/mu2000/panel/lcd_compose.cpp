// The LCD frame from a view: blanks, the part field, icon and segments that
// every screen starts from, the screen of the panel's mode, and the notice
// overlay on top.
#include <algorithm>
#include <cstdio>
#include <string>

#include "synth/mu2000/panel/native_panel.h"

namespace zar2000 {

namespace {

constexpr ::xg::rom_position::rom_text kLengthNotice{0x1D062E, 17};
constexpr ::xg::rom_position::rom_text kPerformanceNotice{0x1D060C, 17};
constexpr ::xg::rom_position::rom_text kChecksumNotice{0x1D0672, 16};
constexpr ::xg::rom_position::rom_text kChecksumValue{0x1D0683, 13};
// Notices overwrite cells 0-16 of each 24-cell row.
constexpr int kOverlayColumns = 17;

void put_overlay_row(uint8_t* row, const char* text) {
  for (int i = 0; i < kOverlayColumns && text[i]; ++i) row[i] = uint8_t(text[i]);
}

}  // namespace

void native_panel::compose(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  // The overlay goes on after the screen is drawn. Message 0 adds nothing, 3 fills two rows, and
  // any other value fills row 0 only: the length notice for 1, otherwise the performance notice.
  compose_screen(v, rom, out);
  if (v.message == 0) return;
  std::fill(out.chars, out.chars + kOverlayColumns, uint8_t(' '));
  std::fill(out.chars + 24, out.chars + 24 + kOverlayColumns, uint8_t(' '));
  if (v.message == 3) {
    put_overlay_row(out.chars, rom.text(kChecksumNotice).c_str());
    char line[20];
    // The value is appended as two hex digits, so 0x0A prints "0A".
    std::snprintf(line, sizeof line, "%s%02X", rom.text(kChecksumValue).c_str(), v.message_value);
    put_overlay_row(out.chars + 24, line);
  } else {
    put_overlay_row(out.chars, rom.text(v.message == 1 ? kLengthNotice : kPerformanceNotice).c_str());
  }
}

void native_panel::compose_screen(const view& v, const ::xg::voice_rom& rom, lcd_frame& out) {
  // Every cell and glyph is cleared first, so nothing from the previous frame survives.
  std::fill(std::begin(out.chars), std::end(out.chars), uint8_t(' '));
  for (auto& glyph : out.glyphs) std::fill(std::begin(glyph), std::end(glyph), uint8_t(0));
  compose_part_field(v, rom, out);
  compose_icon(v, rom, out);
  compose_segments(v, out);
  // Modes 6-9 share one screen; an unknown mode keeps only the base layers.
  switch (v.mode) {
    case 0: return compose_play(v, rom, out);
    case 1: return compose_menu(v, rom, out);
    case 2: return compose_page(v, rom, out);
    case 3: return compose_confirm(v, rom, out);
    case 4: return compose_sound_module(v, rom, out);
    case 5: return compose_message(v, rom, out);
    case 6:
    case 7:
    case 8:
    case 9: return compose_performance_memory(v, rom, out);
    default: return;
  }
}

bool native_panel::has_part_field(const view& v) {
  switch (v.mode) {
    case 0: return true;
    case 1: return v.menu_item == 0 || v.menu_item == 6;
    case 2: return v.page < 6 || v.page > 12;
    case 3:
    case 4: return false;
    case 5: return v.message_state == 4 || (v.message_kind >= 7 && v.message_kind <= 9);
    default: return true;  // 6 to 9 and above
  }
}

bool native_panel::audible(const view& v, int part) {
  // Solo overrides both masks. Parts from 64 up use bit part%32 of ad_mute, so part 65 tests bit
  // 1.
  if (v.solo) return part == v.solo_part;
  if (part < 64) return !((v.mute_mask >> part) & 1);
  return !((v.ad_mute >> (part % 32)) & 1);
}

}  // namespace zar2000
