/*
 * Renders the panel as RGB565 pixels. lit_parts turns the record's cell bytes into one flag per
 * panel part. draw_rows then adds each part's coverage, scaled by a contrast-dependent level, into
 * a float darkness buffer. It lets the backlight through what darkness leaves, weighted by how
 * much of the row lies inside the lit window. draw_visible renders all 270 rows into a static
 * frame and copies the visible band out. The darkness, flag and frame buffers are file-static, so
 * calls must not overlap.
 */
#include "runtime/mu2000_lcd.h"

#include <algorithm>
#include <cstring>

#include "runtime/mu2000_lcd_shapes.h"

namespace mu2000_lcd {

namespace {

static_assert(shapes::kParts == kParts);

// The backlight seen through the glass, and the edges of the window it
// lights (rows between them are lit, partly lit at the edges).
constexpr float kBacklight[3] = {168, 241, 9};
// Row 58 gets about 0.08 of the light, rows 59 to 210 all of it, and row 211 about 0.08.
constexpr double kWindowTop = 58.92344497607655;
constexpr double kWindowBottom = 211.07655502392345;

float darkness[kWidth * kHeight];
bool lit[kParts];

// Bit k of byte n of the record (cells of 8 bytes, then contrast).
bool bit(const mu2000::Lcd& lcd, int n, int k) { return (lcd.cells[n / 8][n % 8] >> k) & 1; }

// The 40 dots of cell `cell` into lit[first...], rows top down, dots left
// to right.
void cell_dots(const mu2000::Lcd& lcd, int cell, bool* out) {
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 5; ++c) out[5 * r + c] = (lcd.cells[cell][r] >> (4 - c)) & 1;
  }
}

// The share of pixel row `row`, which spans row to row + 1, that lies between the window edges,
// clamped to 0..1.
float window(int row) {
  double w = std::min(row + 1.0, kWindowBottom) - std::max(double(row), kWindowTop);
  return float(std::clamp(w, 0.0, 1.0));
}

}  // namespace

int lit_parts(const mu2000::Lcd& lcd, bool* out) {
  // Top-row cells 0-16 fill parts 0-679 and bottom-row cells 24-40 fill parts 680-1359, with 40
  // flags per cell.
  for (int cell = 0; cell < 17; ++cell) cell_dots(lcd, cell, out + 40 * cell);
  for (int cell = 0; cell < 17; ++cell) cell_dots(lcd, 24 + cell, out + 680 + 40 * cell);
  out[1360] = out[1361] = bit(lcd, 187, 0);
  // The 32 segments of the rule under the top row all follow one bit, bit 0 of byte 188.
  for (int i = 1362; i < 1394; ++i) out[i] = bit(lcd, 188, 0);
  out[1394] = bit(lcd, 185, 0);
  out[1395] = bit(lcd, 186, 0);
  out[1396] = out[1397] = bit(lcd, 184, 0);
  out[1398] = out[1399] = bit(lcd, 189, 0);
  static constexpr int kSmallCells[5] = {17, 18, 41, 42, 43};
  for (int n = 0; n < 5; ++n) cell_dots(lcd, kSmallCells[n], out + 1400 + 40 * n);

  // The 16 x 16 bitmap: five columns per cell from cell 20 (rows 0-7) or 44
  // (rows 8-15); column 15 is the leftmost dot of cell 23 or 47.
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      // Example: i = 9, j = 7 gives cell 24 + 20 + 1 = 45, dot 4 - 2 = 2, in row 1 of that cell; j
      // = 15 takes the leftmost dot (bit 4) of cell 23 or 47.
      int cell = 24 * (i / 8) + 20 + (j < 15 ? j / 5 : 3);
      int dot = j < 15 ? 4 - j % 5 : 4;
      out[1600 + 16 * i + j] = (lcd.cells[cell][i % 8] >> dot) & 1;
    }
  }
  for (int r = 0; r < 8; ++r) {
    uint8_t row = lcd.cells[19][r];
    // Each 5-dot row of cell 19 gives two bar segments: the left pair of dots (bits 4 and 3) and
    // the right pair (bits 1 and 0). The middle dot is not read.
    out[1856 + 2 * r] = (row & 0x18) != 0;
    out[1856 + 2 * r + 1] = (row & 0x03) != 0;
  }
  // The logo part is lit whatever the record holds.
  out[1872] = true;
  for (int k = 0; k < 7; ++k) out[1873 + k] = bit(lcd, 383 - k, 0);
  for (int k = 0; k < 8; ++k) {
    // Bytes 383 down to 376 are the eight rows of cell 47. Their bits 3, 2 and 1 give the three
    // full rows of part-level marks.
    out[1880 + k] = bit(lcd, 383 - k, 3);
    out[1888 + k] = bit(lcd, 383 - k, 2);
    out[1896 + k] = bit(lcd, 383 - k, 1);
  }

  // The remaining indicators, each a (byte, bit) of the record.
  struct Source {
    int16_t byte;
    int8_t bit;
  };
  static constexpr Source kIndicators[] = {
      {184, 2}, {184, 3}, {184, 3},                                          // 1904-1906
      {185, 3}, {185, 2}, {191, 3}, {185, 3}, {185, 3}, {188, 2}, {185, 3},  // 1907-1913
      {190, 2}, {190, 3}, {187, 3}, {186, 3}, {186, 2}, {191, 2}, {187, 2},  // 1914-1920
      {-1, 0},                                                               // 1921: never
      {189, 2}, {188, 3}, {189, 3},                                          // 1922-1924
      {186, 1}, {187, 1}, {188, 1}, {189, 1}, {190, 1}, {191, 1},            // 1925-1930
      {190, 0}, {191, 0}, {185, 1}, {184, 1},                                // 1931-1934
  };
  static_assert(1904 + sizeof kIndicators / sizeof kIndicators[0] == kParts);
  int i = 1904;
  // A negative byte marks a part that stays unlit.
  for (const Source& s : kIndicators) out[i++] = s.byte >= 0 && bit(lcd, s.byte, s.bit);
  return kParts;
}

void draw_rows(uint16_t* out, int stride, const mu2000::Lcd& lcd, int row_begin, int row_end) {
  if (!out || stride < kWidth || row_begin < 0 || row_begin > row_end || row_end > kHeight) {
    return;
  }
  // Example levels: contrast 1 gives lit 1.0 and unlit 0.35. Contrast 2 gives 1.0 and 0.06.
  // Contrast 8 gives 0.52 and 0.
  int contrast = std::clamp<int>(lcd.contrast, 1, 8);
  float lit_level = contrast == 1 ? 1.0f : 1.0f - 0.08f * float(contrast - 2);
  float unlit_level = contrast == 1 ? 0.35f : 0.06f * float(8 - contrast) / 6.0f;

  // Only the requested rows are cleared. Parts are clipped to the same rows below, so stale rows
  // of the buffer are not read.
  std::fill(darkness + row_begin * kWidth, darkness + row_end * kWidth, 0.0f);
  lit_parts(lcd, lit);

  for (int p = 0; p < kParts; ++p) {
    const shapes::Part& part = shapes::PARTS[p];
    int first = std::max<int>(part.y, row_begin);
    int end = std::min<int>(part.y + part.height, row_end);
    // Skips parts that lie wholly outside the requested rows.
    if (first >= end) continue;
    float level = lit[p] ? lit_level : unlit_level;
    const uint8_t* coverage = shapes::COVERAGE + part.offset;
    for (int y = first; y < end; ++y) {
      const uint8_t* source = coverage + (y - part.y) * part.width;
      float* target = darkness + y * kWidth + part.x;
      // Overlapping parts add up, so darkness can exceed 1. The clamp at the light step absorbs
      // that.
      for (int k = 0; k < part.width; ++k) target[k] += float(source[k]) * level / 255.0f;
    }
  }

  for (int y = row_begin; y < row_end; ++y) {
    float w = window(y);
    const float* dark = darkness + y * kWidth;
    uint16_t* target = out + size_t(y) * size_t(stride);
    for (int x = 0; x < kWidth; ++x) {
      // Light is what darkness leaves, times the window weight. Example: darkness 0.3 in a full
      // row gives 0.7 of each backlight channel.
      float light = std::max(0.0f, 1.0f - dark[x]) * w;
      int v[3];
      for (int c = 0; c < 3; ++c) v[c] = std::clamp(int(kBacklight[c] * light + 0.5f), 0, 255);
      // Packs 5-6-5 bits. Full light gives 168>>3 = 21, 241>>2 = 60 and 9>>3 = 1.
      target[x] = uint16_t((v[0] >> 3) << 11 | (v[1] >> 2) << 5 | (v[2] >> 3));
    }
  }
}

bool draw_visible(uint16_t* pixels, int width, int height, const mu2000::Lcd& lcd) {
  if (!pixels || width < kWidth || height < kVisibleRows) return false;
  // The whole panel is drawn, including rows outside the visible band, then only rows 59 to 210
  // are copied.
  static uint16_t full[kWidth * kHeight];
  draw_rows(full, kWidth, lcd, 0, kHeight);
  for (int row = 0; row < kVisibleRows; ++row) {
    // Destination rows step by `width`, and source rows by the panel's 480 pixels.
    std::memcpy(pixels + size_t(row) * size_t(width), full + size_t(kVisibleFirstRow + row) * kWidth,
                kWidth * sizeof(uint16_t));
  }
  return true;
}

}  // namespace mu2000_lcd
