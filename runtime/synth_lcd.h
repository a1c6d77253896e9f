// The text panel of the SC-55, SC-88Pro and CM-64: eight fields of 5 x 8 dot
// characters and sixteen level meters with their printed captions, drawn
// from a synth_lcd::Frame at any size, anti-aliased, into RGB565 pixels.
// Not re-entrant: it keeps its work buffers in static storage.
#pragma once

#include <cstdint>

#include "synth/synth_lcd_frame.h"

namespace synth_lcd {

// The largest picture drawn, in pixels.
inline constexpr int64_t kMaxPixels = 614400;

// Draws rows row_begin .. row_end - 1 of the width x height panel picture;
// row y goes to out + y x stride. Nothing is drawn unless 0 <= row_begin <=
// row_end <= height, 1 <= width <= stride and width x height <= kMaxPixels.
void draw_rows(uint16_t* out, int stride, int width, int height, const Frame& frame,
               int row_begin, int row_end);

// The panel's geometry in design units; the panel is 741 x 268.
namespace layout {
inline constexpr int PANEL_WIDTH = 741;
inline constexpr int PANEL_HEIGHT = 268;
inline constexpr int FIELD_X[8] = {34, 153, 34, 153, 34, 153, 34, 153};
inline constexpr int FIELD_Y[8] = {11, 11, 75, 75, 139, 139, 203, 203};
inline constexpr int FIELD_LENGTH[8] = {3, 16, 3, 3, 3, 3, 3, 3};
inline constexpr int CHAR_PITCH = 35;
inline constexpr int DOT_PITCH = 6;
inline constexpr int DOT_SIZE = 5;
inline constexpr int METER_X = 293;
inline constexpr int METER_PITCH = 26;
inline constexpr int METER_WIDTH = 24;
inline constexpr int METER_TOP[2] = {71, 159};
inline constexpr int SEGMENT_PITCH = 11;
inline constexpr int SEGMENT_HEIGHT = 9;
}  // namespace layout

namespace detail {

// A painter over a float RGB buffer whose pixels hold colour minus a
// reference; design-space rectangles are mapped to pixels by scale and
// offset and added with exact area coverage, clipped to a row range.
struct Canvas {
  float* target;  // 3 floats per pixel, rows of `width`, row first_row at target
  int width;
  int height;
  double scale;
  double x_offset;
  double y_offset;
  float reference[3];
  int first_row;
  int end_row;

  // Adds coverage x weight x (colour - reference) to every pixel the design
  // rectangle (x, y, w, h) overlaps within the clip rows.
  void add(double x, double y, double w, double h, unsigned colour, float weight) const;
};

}  // namespace detail

}  // namespace synth_lcd
