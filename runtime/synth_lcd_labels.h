// What is printed on the text panel around the display: the captions above
// fields 2-7, the dots of the meter scale and the numbers 1-16 under the
// meter columns. Each label is an 8-bit coverage bitmap (255 = fully
// inked) placed in thirds of a design unit, computed here at compile time
// from the display's own glyphs and from discs.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/hd44780_a00.h"

namespace synth_lcd::labels {

// Position and size in thirds of a design unit; offset into COVERAGE.
struct Item {
  int16_t x;
  int16_t y;
  int16_t width;
  int16_t height;
  uint32_t offset;
};

inline constexpr int kItems = 33;

namespace detail {

// A label drawn from text: each glyph dot is a square of `dot` thirds,
// glyphs `advance` thirds apart (fractional advances are inked with their
// partial coverage).
struct Text {
  const char* text;
  int16_t x;
  int16_t y;
  int dot;
  double advance;
};

constexpr int length(const char* text) {
  int n = 0;
  while (text[n]) ++n;
  return n;
}

constexpr int ceil_int(double v) {
  int i = static_cast<int>(v);
  return i < v ? i + 1 : i;
}

constexpr int text_width(const Text& t) {
  return ceil_int((length(t.text) - 1) * t.advance + 5 * t.dot);
}
constexpr int text_height(const Text& t) { return 7 * t.dot; }

// Captions sit over fields 2-7 (at design (34, 75), (153, 75), (34, 139),
// (153, 139), (34, 203), (153, 203)): 9 thirds right of the field and
// 46 thirds above it.
constexpr int kCaptionDot = 4;
constexpr double kCaptionAdvance = 23.25;
constexpr Text CAPTIONS[6] = {
    {"LEVEL", 111, 179, kCaptionDot, kCaptionAdvance},
    {"PAN", 468, 179, kCaptionDot, kCaptionAdvance},
    {"REVERB", 111, 371, kCaptionDot, kCaptionAdvance},
    {"CHORUS", 468, 371, kCaptionDot, kCaptionAdvance},
    {"K SHIFT", 111, 563, kCaptionDot, kCaptionAdvance},
    {"MIDI CH", 468, 563, kCaptionDot, kCaptionAdvance},
};

// The meter scale left of the meters: large dots at the top, middle and
// bottom, four small ones evenly between each pair.
struct Disc {
  int16_t x;
  int16_t y;
  int16_t size;
};
constexpr Disc SCALE_DOTS[11] = {
    {852, 210, 18}, {856, 263, 10}, {856, 312, 10}, {856, 362, 10},
    {856, 411, 10}, {852, 456, 18}, {856, 509, 10}, {856, 558, 10},
    {856, 608, 10}, {856, 657, 10}, {852, 702, 18},
};

// Numbers 1-16, centred under meter m at design x 305 + 26 m.
constexpr int kNumberDot = 3;
constexpr double kNumberAdvance = 18;
constexpr int kNumbersY = 742;
constexpr int kMeterCentre = 915;  // thirds
constexpr int kMeterPitch = 78;    // thirds

constexpr int number_width(int n) { return n < 10 ? 5 * kNumberDot : 33; }

constexpr Item item(int index, uint32_t offset) {
  if (index < 6) {
    const Text& t = CAPTIONS[index];
    return {t.x, t.y, int16_t(text_width(t)), int16_t(text_height(t)), offset};
  }
  if (index < 17) {
    const Disc& d = SCALE_DOTS[index - 6];
    return {d.x, d.y, d.size, d.size, offset};
  }
  int m = index - 17;
  int w = number_width(m + 1);
  // Half a third to the right when the width is odd and the centre whole.
  int x = kMeterCentre + kMeterPitch * m - w / 2;
  return {int16_t(x), int16_t(kNumbersY), int16_t(w), int16_t(7 * kNumberDot), offset};
}

constexpr std::array<Item, kItems> make_items() {
  std::array<Item, kItems> items{};
  uint32_t offset = 0;
  for (int i = 0; i < kItems; ++i) {
    items[i] = item(i, offset);
    offset += uint32_t(items[i].width) * uint32_t(items[i].height);
  }
  return items;
}

constexpr std::array<Item, kItems> kItemTable = make_items();
constexpr uint32_t kCoverageBytes =
    kItemTable[kItems - 1].offset +
    uint32_t(kItemTable[kItems - 1].width) * uint32_t(kItemTable[kItems - 1].height);

constexpr double min_d(double a, double b) { return a < b ? a : b; }
constexpr double max_d(double a, double b) { return a > b ? a : b; }

// Inks a w x h square at (x, y) of a label's bitmap of `width` x `height`
// cells, in coverage that is accumulated as doubles.
constexpr void ink_square(double* cover, int width, int height, double x, double y, double w,
                          double h) {
  int j_end = ceil_int(y + h) < height ? ceil_int(y + h) : height;
  int i_end = ceil_int(x + w) < width ? ceil_int(x + w) : width;
  for (int j = int(y); j < j_end; ++j) {
    double oy = min_d(j + 1.0, y + h) - max_d(double(j), y);
    if (oy <= 0) continue;
    for (int i = int(x); i < i_end; ++i) {
      double ox = min_d(i + 1.0, x + w) - max_d(double(i), x);
      if (ox > 0) cover[j * width + i] += ox * oy;
    }
  }
}

constexpr uint8_t to_byte(double c) {
  if (c >= 1) return 255;
  if (c <= 0) return 0;
  return uint8_t(c * 255 + 0.5);
}

constexpr void draw_text(uint8_t* out, const Item& it, const char* text, int dot,
                         double advance) {
  double cover[40 * 120] = {};  // large enough for the widest caption
  for (int k = 0; text[k]; ++k) {
    const uint8_t* rows = display::hd44780_a00[uint8_t(text[k])];
    for (int r = 0; r < 7; ++r) {
      for (int c = 0; c < 5; ++c) {
        if ((rows[r] >> (4 - c)) & 1) {
          ink_square(cover, it.width, it.height, k * advance + c * dot, r * dot, dot, dot);
        }
      }
    }
  }
  for (int i = 0; i < it.width * it.height; ++i) out[i] = to_byte(cover[i]);
}

// A disc filling the item, its coverage counted on an 8 x 8 grid of samples
// per cell.
constexpr void draw_disc(uint8_t* out, const Item& it) {
  double r = it.width / 2.0;
  for (int j = 0; j < it.height; ++j) {
    for (int i = 0; i < it.width; ++i) {
      int inside = 0;
      for (int sy = 0; sy < 8; ++sy) {
        for (int sx = 0; sx < 8; ++sx) {
          double dx = i + (sx + 0.5) / 8 - r;
          double dy = j + (sy + 0.5) / 8 - r;
          if (dx * dx + dy * dy <= r * r) ++inside;
        }
      }
      out[j * it.width + i] = to_byte(inside / 64.0);
    }
  }
}

constexpr std::array<uint8_t, kCoverageBytes> make_coverage() {
  std::array<uint8_t, kCoverageBytes> coverage{};
  for (int i = 0; i < kItems; ++i) {
    const Item& it = kItemTable[i];
    uint8_t* out = coverage.data() + it.offset;
    if (i < 6) {
      draw_text(out, it, CAPTIONS[i].text, CAPTIONS[i].dot, CAPTIONS[i].advance);
    } else if (i < 17) {
      draw_disc(out, it);
    } else {
      char digits[3] = {};
      int n = i - 16;
      if (n < 10) {
        digits[0] = char('0' + n);
      } else {
        digits[0] = '1';
        digits[1] = char('0' + n - 10);
      }
      draw_text(out, it, digits, kNumberDot, kNumberAdvance);
    }
  }
  return coverage;
}

}  // namespace detail

inline constexpr std::array<Item, kItems> ITEMS = detail::kItemTable;
inline constexpr std::array<uint8_t, detail::kCoverageBytes> COVERAGE_BYTES =
    detail::make_coverage();
inline constexpr const uint8_t* COVERAGE = COVERAGE_BYTES.data();

}  // namespace synth_lcd::labels
