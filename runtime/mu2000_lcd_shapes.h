// The MU2000 panel's parts: every dot of the two character rows, the bar
// segments, the 16 x 16 bitmap and the indicators, each a small coverage
// bitmap (255 = fully dark when lit) at a pixel position of the 480 x 270
// panel. Computed at compile time from the layout below; all parts lie
// within x 14-477, y 67-202.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/hd44780_a00.h"

namespace mu2000_lcd::shapes {

// Position and size in pixels; offset into COVERAGE.
struct Part {
  int16_t x;
  int16_t y;
  int16_t width;
  int16_t height;
  uint32_t offset;
};

inline constexpr int kParts = 1935;

namespace detail {

enum class Ink { kDot, kLogo };

struct Shape {
  int16_t x;
  int16_t y;
  int16_t width;
  int16_t height;
  Ink ink;
};

// The two text rows: 17 cells of 5 x 8 dots, a dot 4 x 5 pixels on a 5 x 6
// pitch, cells 26 pixels apart. The bottom row starts further right, past
// the indicators of the left edge.
constexpr int kTopX = 15;
constexpr int kTopY = 67;
constexpr int kBottomX = 28;
constexpr int kBottomY = 120;
constexpr int kCellPitch = 26;

constexpr Shape text_dot(int left, int top, int cell, int dot) {
  int r = dot / 5;
  int c = dot % 5;
  return {int16_t(left + kCellPitch * cell + 5 * c), int16_t(top + 6 * r), 4, 5, Ink::kDot};
}

// The strip under the rows (y 170-202): five small cells (cells 17 and 18
// of the top row, 41-43 of the bottom one), the indicator grid, the logo,
// the bitmap, the bar and the part-level marks, left to right.
constexpr int kStripY = 171;

constexpr Shape box(int x, int y, int w, int h) {
  return {int16_t(x), int16_t(y), int16_t(w), int16_t(h), Ink::kDot};
}

constexpr Shape shape(int i) {
  if (i < 680) return text_dot(kTopX, kTopY, i / 40, i % 40);
  if (i < 1360) return text_dot(kBottomX, kBottomY, (i - 680) / 40, (i - 680) % 40);
  switch (i) {
    case 1360: return box(14, 140, 9, 7);
    case 1361: return box(14, 149, 9, 7);
    case 1394: return box(14, 122, 9, 7);
    case 1395: return box(14, 131, 9, 7);
    case 1396: return box(14, 158, 9, 7);
    case 1397: return box(469, 120, 8, 7);
    case 1398: return box(469, 130, 8, 7);
    case 1399: return box(469, 140, 8, 7);
    case 1872: return {288, 170, 32, 26, Ink::kLogo};
    default: break;
  }
  if (i < 1394) return box(kTopX + 14 * (i - 1362), 116, 12, 2);  // rule under the top row
  if (i < 1600) {
    // Small cells: 3 x 3 dots on a 4-pixel pitch.
    int n = (i - 1400) / 40;
    int dot = (i - 1400) % 40;
    return box(14 + 20 * n + 4 * (dot % 5), kStripY + 4 * (dot / 5), 3, 3);
  }
  if (i < 1856) {
    int k = i - 1600;
    return box(330 + 2 * (k % 16), kStripY + 2 * (k / 16), 2, 2);
  }
  if (i < 1872) {
    int k = i - 1856;
    return box(370 + 8 * (k % 2), kStripY + 4 * (k / 2), 6, 3);
  }
  if (i < 1904) {
    // Part-level marks: rows of 7, 8, 8 and 8.
    int k = i - 1873;
    int row = k < 7 ? 0 : 1 + (k - 7) / 8;
    int column = k < 7 ? k : (k - 7) % 8;
    return box(392 + 10 * column, kStripY + 1 + 8 * row, 8, 4);
  }
  // The remaining indicators (1904-1934): a grid of 8 columns.
  int k = i - 1904;
  return box(120 + 20 * (k % 8), kStripY + 1 + 8 * (k / 8), 16, 5);
}

constexpr std::array<Part, kParts> make_parts() {
  std::array<Part, kParts> parts{};
  uint32_t offset = 0;
  for (int i = 0; i < kParts; ++i) {
    Shape s = shape(i);
    parts[i] = {s.x, s.y, s.width, s.height, offset};
    offset += uint32_t(s.width) * uint32_t(s.height);
  }
  return parts;
}

constexpr std::array<Part, kParts> kPartTable = make_parts();
constexpr uint32_t kCoverageBytes =
    kPartTable[kParts - 1].offset +
    uint32_t(kPartTable[kParts - 1].width) * uint32_t(kPartTable[kParts - 1].height);

// A dot is solid with softened corners, as an LCD segment looks.
constexpr void draw_dot(uint8_t* out, int w, int h) {
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      bool corner = (i == 0 || i == w - 1) && (j == 0 || j == h - 1);
      out[j * w + i] = corner && w >= 3 && h >= 3 ? 128 : 255;
    }
  }
}

// The logo: "XG" in the display's own glyphs, 3 x 3 pixels a dot.
constexpr void draw_logo(uint8_t* out, int w, int h) {
  for (int k = 0; k < w * h; ++k) out[k] = 0;
  const char text[2] = {'X', 'G'};
  for (int g = 0; g < 2; ++g) {
    const uint8_t* rows = display::hd44780_a00[uint8_t(text[g])];
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        if (!((rows[r] >> (4 - c)) & 1)) continue;
        for (int y = 0; y < 3; ++y) {
          for (int x = 0; x < 3; ++x) out[(2 + 3 * r + y) * w + 17 * g + 3 * c + x] = 255;
        }
      }
    }
  }
}

constexpr std::array<uint8_t, kCoverageBytes> make_coverage() {
  std::array<uint8_t, kCoverageBytes> coverage{};
  for (int i = 0; i < kParts; ++i) {
    Shape s = shape(i);
    uint8_t* out = coverage.data() + kPartTable[i].offset;
    if (s.ink == Ink::kLogo) {
      draw_logo(out, s.width, s.height);
    } else {
      draw_dot(out, s.width, s.height);
    }
  }
  return coverage;
}

}  // namespace detail

inline constexpr std::array<Part, kParts> PARTS = detail::kPartTable;
inline constexpr std::array<uint8_t, detail::kCoverageBytes> COVERAGE_BYTES =
    detail::make_coverage();
inline constexpr const uint8_t* COVERAGE = COVERAGE_BYTES.data();

}  // namespace mu2000_lcd::shapes
