// The text-panel picture of the SC-55, SC-88Pro and CM-64 fronts: what a
// module front fills and the runtime's text-panel renderer draws.
#pragma once

#include <cstdint>

namespace synth_lcd {

inline constexpr int kTextLength = 37;  // 3 + 16 + 6 x 3 codes, fields 0-7 in a row
inline constexpr int kUserChars = 8;
inline constexpr int kMeters = 16;

struct Frame {
  uint8_t lit;  // 0 draws the panel switched off
  // Fields 0-7 (part, instrument, then the fields under LEVEL, PAN, REVERB,
  // CHORUS, K SHIFT and MIDI CH). Codes 0-15 pick user character (code & 7),
  // codes 16-255 the glyph of the HD44780 A00 table.
  uint8_t text[kTextLength];
  // Eight user characters of 8 rows; bits 4-0 of a row are its dots, bit 4
  // leftmost.
  uint8_t user_chars[kUserChars][8];
  uint8_t levels[kMeters];  // meter levels 0-16
  // Non-zero: the meters show a 16 x 16 bitmap from the user characters.
  uint8_t meter_bitmap;
  uint32_t background;  // 0xRRGGBB of the lit panel
  uint32_t unlit_dot;   // 0xRRGGBB of dots that are off
};

}  // namespace synth_lcd
