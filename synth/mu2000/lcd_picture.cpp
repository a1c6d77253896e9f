/*
 * Turns a composed panel frame into the host's dot picture: each cell takes its row bytes either
 * from the frame's user glyphs or from the font ROM.
 */
#include "synth/mu2000/lcd_picture.h"

namespace mu2000 {

void draw_lcd(const zar2000::native_panel::lcd_frame& frame, const std::vector<uint8_t>& font,
              uint8_t contrast_setting, Lcd& out) {
  for (int cell = 0; cell < 48; ++cell) {
    const uint8_t code = frame.chars[cell];
    for (int row = 0; row < 8; ++row) {
      if (code < 16) {
        out.cells[cell][row] = frame.glyphs[code & 7][row];
      } else {
        // Rows 0-7 of the code's 16-byte slot are read: code 0x41 reads font bytes 1040-1047.
        const size_t at = size_t(code) * 16 + size_t(row);
        out.cells[cell][row] = at < font.size() ? font[at] : 0;
      }
    }
  }
  // The sum wraps in 8 bits, so a setting of 255 stores contrast 0.
  out.contrast = uint8_t(contrast_setting + 1);
}

}  // namespace mu2000
