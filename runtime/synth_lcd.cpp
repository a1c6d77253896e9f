/*
 * Renders the synth's LCD panel, design-unit rectangles scaled to fit the buffer, as anti-aliased
 * RGB565 pixels. The panel body and its captions are drawn once into a cached float picture that
 * stores each colour as its difference from the background. draw_rows copies the requested rows of
 * that cache into a work buffer, adds the character dots and meter segments with area coverage,
 * then adds the background back and packs the result. Both buffers are file-level state shared by
 * every call, and the cache is rebuilt only when the size or background changes.
 */
#include "runtime/synth_lcd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/hd44780_a00.h"
#include "runtime/synth_lcd_labels.h"

namespace synth_lcd {

namespace {

using namespace layout;

constexpr unsigned kBlack = 0x000000;
constexpr unsigned kUnlitBackground = 0x707070;
constexpr unsigned kUnlitDot = 0x545454;

// Channel 0 is red (bits 16-23), 1 green, 2 blue.
float channel(unsigned colour, int c) { return float((colour >> (16 - 8 * c)) & 0xFF); }

// The cached base picture: panel and captions, colour minus background.
float base[kMaxPixels * 3];
// Cache key for base: a call with another size or background rebuilds it before any row is drawn.
int base_width = 0;
int base_height = 0;
unsigned base_background = 0;
// The base rows being drawn with the dots and segments added.
float work[kMaxPixels * 3];

struct Placement {
  double scale;
  double x_offset;
  double y_offset;
};

// Uniform scale that fits the whole panel, centred along the axis with room to spare.
Placement place(int width, int height) {
  double scale = std::min(double(width) / PANEL_WIDTH, double(height) / PANEL_HEIGHT);
  return {scale, (width - PANEL_WIDTH * scale) / 2, (height - PANEL_HEIGHT * scale) / 2};
}

// Each colour added through this canvas is weighted by its difference from reference, so one base
// can be shifted to any background later.
detail::Canvas canvas_over(float* target, int width, int height, const Placement& at,
                           unsigned reference, int first_row, int end_row) {
  detail::Canvas canvas{target, width, height, at.scale, at.x_offset, at.y_offset,
                        {}, first_row, end_row};
  for (int c = 0; c < 3; ++c) canvas.reference[c] = channel(reference, c);
  return canvas;
}

void build_base(int width, int height, unsigned background) {
  size_t pixels = size_t(width) * size_t(height);
  for (size_t i = 0; i < pixels; ++i) {
    // Every pixel starts at -background, which becomes black after the final offset; the panel
    // rectangle then brings its covered pixels up to 0, the background itself.
    for (int c = 0; c < 3; ++c) base[3 * i + c] = -channel(background, c);
  }
  Placement at = place(width, height);
  canvas_over(base, width, height, at, kBlack, 0, height)
      .add(0, 0, PANEL_WIDTH, PANEL_HEIGHT, background, 1.0f);

  // Captions, scale dots and meter numbers: each coverage pixel is a square
  // of a third of a design unit inked in black.
  detail::Canvas ink = canvas_over(base, width, height, at, background, 0, height);
  constexpr double kThird = 1.0 / 3.0;
  for (const labels::Item& item : labels::ITEMS) {
    const uint8_t* coverage = labels::COVERAGE + item.offset;
    for (int j = 0; j < item.height; ++j) {
      for (int i = 0; i < item.width; ++i) {
        uint8_t a = coverage[j * item.width + i];
        if (a == 0) continue;
        ink.add((item.x + i) * kThird, (item.y + j) * kThird, kThird, kThird, kBlack,
                a / 255.0f);
      }
    }
  }
  base_width = width;
  base_height = height;
  base_background = background;
}

// Codes 0-15 read the eight user characters, so 8-15 repeat 0-7; every other code comes from the
// character ROM table.
const uint8_t* glyph(const Frame& frame, uint8_t code) {
  return code < 16 ? frame.user_chars[code & 7] : display::hd44780_a00[code];
}

bool segment_on(const Frame& frame, int meter, int segment) {
  if (frame.meter_bitmap) {
    // Five columns per user character: columns 0-14 use characters 0-5,
    // column 15 the leftmost dot of characters 6 and 7.
    int character = (segment >= 8 ? 1 : 0) + 2 * (meter / 5);
    // The even character of a pair gives the upper eight segments and the odd one the lower eight,
    // row segment % 8.
    return (frame.user_chars[character][segment % 8] >> (4 - meter % 5)) & 1;
  }
  // Segment 0 is the top one; a level of 3 lights segments 13-15, and 16 lights all of them.
  return frame.levels[meter] >= 16 - segment;
}

// `offset` is the background plus the 0.5 that rounds.
uint16_t to_rgb565(const float* value, const float* offset) {
  int v[3];
  for (int c = 0; c < 3; ++c) v[c] = std::clamp(int(value[c] + offset[c]), 0, 255);
  // With value 0 over the unlit background, 0 + 112.5 gives 112 per channel, packed as red 14,
  // green 28, blue 14.
  return uint16_t((v[0] >> 3) << 11 | (v[1] >> 2) << 5 | (v[2] >> 3));
}

}  // namespace

// Adds weight times coverage times delta to every pixel the scaled rectangle touches, coverage
// being the fraction of the pixel's area inside it; rows outside first_row to end_row are never
// written.
void detail::Canvas::add(double x, double y, double w, double h, unsigned colour,
                         float weight) const {
  double x0 = x * scale + x_offset;
  double x1 = (x + w) * scale + x_offset;
  double y0 = y * scale + y_offset;
  double y1 = (y + h) * scale + y_offset;
  int px_begin = std::max(0, int(std::floor(x0)));
  int px_end = std::min(width, int(std::ceil(x1)));
  int py_begin = std::max(first_row, int(std::floor(y0)));
  int py_end = std::min(end_row, int(std::ceil(y1)));
  float delta[3];
  for (int c = 0; c < 3; ++c) delta[c] = weight * (channel(colour, c) - reference[c]);
  for (int py = py_begin; py < py_end; ++py) {
    double cover_y = std::min(py + 1.0, y1) - std::max(double(py), y0);
    if (cover_y <= 0) continue;
    float* row = target + (size_t(py) * size_t(width)) * 3;
    for (int px = px_begin; px < px_end; ++px) {
      double cover = (std::min(px + 1.0, x1) - std::max(double(px), x0)) * cover_y;
      if (cover <= 0) continue;
      float* pixel = row + size_t(px) * 3;
      for (int c = 0; c < 3; ++c) pixel[c] += float(cover) * delta[c];
    }
  }
}

void draw_rows(uint16_t* out, int stride, int width, int height, const Frame& frame,
               int row_begin, int row_end) {
  // Any invalid size, stride or row range returns without touching out.
  if (!out || width < 1 || height < 1 || stride < width) return;
  if (int64_t{width} * int64_t{height} > kMaxPixels) return;
  if (row_begin < 0 || row_begin > row_end || row_end > height) return;
  if (row_begin == row_end) return;

  // An unlit frame uses fixed greys, and since every dot's on test requires lit, all dots and
  // segments are drawn unlit.
  unsigned background = frame.lit ? frame.background & 0xFFFFFF : kUnlitBackground;
  unsigned unlit = frame.lit ? frame.unlit_dot & 0xFFFFFF : kUnlitDot;
  if (width != base_width || height != base_height || background != base_background) {
    build_base(width, height, background);
  }

  size_t first = size_t(row_begin) * size_t(width) * 3;
  size_t count = size_t(row_end - row_begin) * size_t(width) * 3;
  // Only the requested rows are copied and converted; the canvas clips drawing to the same rows.
  std::memcpy(work + first, base + first, count * sizeof(float));

  Placement at = place(width, height);
  detail::Canvas canvas = canvas_over(work, width, height, at, background, row_begin, row_end);

  // code_index runs on across fields, so text holds the codes of all eight fields back to back in
  // field order.
  for (int field = 0, code_index = 0; field < 8; ++field) {
    for (int j = 0; j < FIELD_LENGTH[field]; ++j, ++code_index) {
      const uint8_t* rows = glyph(frame, frame.text[code_index]);
      double x = FIELD_X[field] + CHAR_PITCH * j;
      double y = FIELD_Y[field];
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 5; ++c) {
          bool on = frame.lit && ((rows[r] >> (4 - c)) & 1);
          canvas.add(x + DOT_PITCH * c, y + DOT_PITCH * r, DOT_SIZE, DOT_SIZE,
                     on ? kBlack : unlit, 1.0f);
        }
      }
    }
  }
  for (int meter = 0; meter < 16; ++meter) {
    for (int segment = 0; segment < 16; ++segment) {
      bool on = frame.lit && segment_on(frame, meter, segment);
      canvas.add(METER_X + METER_PITCH * meter,
                 METER_TOP[segment / 8] + SEGMENT_PITCH * (segment % 8), METER_WIDTH,
                 SEGMENT_HEIGHT, on ? kBlack : unlit, 1.0f);
    }
  }

  float offset[3];
  // Adding the background restores absolute colour; the 0.5 rounds before int truncates.
  for (int c = 0; c < 3; ++c) offset[c] = channel(background, c) + 0.5f;
  for (int y = row_begin; y < row_end; ++y) {
    const float* row = work + size_t(y) * size_t(width) * 3;
    uint16_t* target = out + size_t(y) * size_t(stride);
    for (int x = 0; x < width; ++x) target[x] = to_rgb565(row + 3 * x, offset);
  }
}

}  // namespace synth_lcd
