// The MU2000's 480 x 270 front panel drawn from a mu2000::Lcd: every
// character dot, bar segment and indicator is one of 1935 pre-drawn panel
// parts, lit or unlit as the record says. Not re-entrant: it keeps its work
// buffers in static storage.
#pragma once

#include <cstdint>

#include "synth/mu2000/mu2000.h"

namespace mu2000_lcd {

inline constexpr int kWidth = 480;
inline constexpr int kHeight = 270;
inline constexpr int kParts = 1935;

// Draws rows row_begin .. row_end - 1 (0 <= row_begin <= row_end <= 270) of
// the panel; row y goes to out + y x stride.
void draw_rows(uint16_t* out, int stride, const mu2000::Lcd& lcd, int row_begin,
               int row_end);

// Fills the 1935 lit flags of the panel parts; returns 1935.
int lit_parts(const mu2000::Lcd& lcd, bool* lit);

// The panel's lit window, the part the synth panel shows: rows 59 to 210.
inline constexpr int kVisibleFirstRow = 59;
inline constexpr int kVisibleRows = 152;

// Copies the lit window into the first 480 pixels of the first 152 rows of
// a width x height buffer (row stride width), leaving the rest untouched;
// false, with nothing drawn, for a buffer narrower or lower than that.
bool draw_visible(uint16_t* pixels, int width, int height, const mu2000::Lcd& lcd);

}  // namespace mu2000_lcd
