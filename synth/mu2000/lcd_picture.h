// The panel's composed frame as the dots the synth host draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/mu2000/front_lcd.h"
#include "synth/mu2000/panel/native_panel.h"

namespace mu2000 {

// Each of the 48 cells takes the 8 row bytes of user glyph (code & 7) for a
// code below 16, else the font's bytes code x 16 + 0..7 (0 past the font's
// end); the contrast byte is the panel's setting plus one.
void draw_lcd(const zar2000::native_panel::lcd_frame& frame, const std::vector<uint8_t>& font,
              uint8_t contrast_setting, Lcd& out);

}  // namespace mu2000
