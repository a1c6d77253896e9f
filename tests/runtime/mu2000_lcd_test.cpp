// The MU2000 panel renderer: which bit of the record lights which panel
// part, the parts' geometry, contrast levels, the lit window, and a golden
// picture (FNV-1a hash of a picture a person has looked at).
#include "runtime/mu2000_lcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "runtime/hd44780_a00.h"
#include "runtime/mu2000_lcd_shapes.h"
#include "tests/support/fnv1a.h"

namespace {

using mu2000_lcd::kParts;

mu2000::Lcd blank(uint8_t contrast = 2) {
  mu2000::Lcd lcd;
  std::memset(&lcd, 0, sizeof lcd);
  lcd.contrast = contrast;
  return lcd;
}

void set_bit(mu2000::Lcd& lcd, int byte, int bit) { lcd.cells[byte / 8][byte % 8] |= uint8_t(1 << bit); }

std::set<int> lit_set(const mu2000::Lcd& lcd) {
  bool lit[kParts];
  EXPECT_EQ(mu2000_lcd::lit_parts(lcd, lit), kParts);
  std::set<int> parts;
  for (int i = 0; i < kParts; ++i) {
    if (lit[i]) parts.insert(i);
  }
  return parts;
}

std::vector<uint16_t> draw(const mu2000::Lcd& lcd) {
  std::vector<uint16_t> pixels(480 * 270, 0xDEAD);
  mu2000_lcd::draw_rows(pixels.data(), 480, lcd, 0, 270);
  return pixels;
}

TEST(Mu2000Panel, EachBitLightsItsParts) {
  struct Case {
    int byte;
    int bit;
    std::set<int> parts;  // besides part 1872, which is always lit
  };
  const Case cases[] = {
      {0, 4, {0}},                     // cell 0, row 0, leftmost dot
      {7, 0, {39}},                    // cell 0, row 7, rightmost dot
      {16 * 8 + 3, 2, {16 * 40 + 17}}, // cell 16, row 3, dot 2
      {24 * 8, 4, {680}},              // bottom row, cell 24
      {40 * 8 + 7, 0, {1359}},         // bottom row, cell 40
      {187, 0, {1360, 1361}},
      {188, 0, {1362, 1363, 1364, 1365, 1366, 1367, 1368, 1369, 1370, 1371, 1372,
                1373, 1374, 1375, 1376, 1377, 1378, 1379, 1380, 1381, 1382, 1383,
                1384, 1385, 1386, 1387, 1388, 1389, 1390, 1391, 1392, 1393}},
      {185, 0, {1394}},
      {186, 0, {1395}},
      {184, 0, {1396, 1397}},
      {189, 0, {1398, 1399}},
      {17 * 8, 4, {1400}},             // cell 17
      {43 * 8 + 7, 0, {1599}},         // cell 43, the last small cell
      {40 * 8, 4, {680 + 16 * 40}},    // cell 40 is a big cell, not a small one
      {20 * 8, 4, {1600}},             // bitmap row 0, column 0
      {22 * 8 + 7, 0, {1600 + 7 * 16 + 14}},
      {23 * 8 + 2, 4, {1600 + 2 * 16 + 15}},
      {44 * 8 + 1, 3, {1600 + 9 * 16 + 1}},
      {47 * 8 + 7, 4, {1855}},
      {19 * 8 + 2, 3, {1860}},         // row 2 of cell 19, left segment
      {19 * 8 + 2, 1, {1861}},         // right segment
      {383, 0, {1873}},
      {377, 0, {1879}},
      {376, 0, {}},                    // no part reads b376.0
      {383, 3, {1880}},
      {376, 3, {1887}},
      {376, 2, {1895}},
      {376, 1, {1903}},
      {184, 3, {1905, 1906}},
      {185, 3, {1907, 1910, 1911, 1913}},
      {191, 3, {1909}},
      {188, 2, {1912}},
      {187, 2, {1920}},
      {189, 3, {1924}},
      {191, 1, {1930}},
      {184, 1, {1934}},
  };
  for (const Case& c : cases) {
    mu2000::Lcd lcd = blank();
    set_bit(lcd, c.byte, c.bit);
    std::set<int> expected = c.parts;
    expected.insert(1872);
    EXPECT_EQ(lit_set(lcd), expected) << "b" << c.byte << "." << c.bit;
  }
  mu2000::Lcd all = blank();
  std::memset(all.cells, 0xFF, sizeof all.cells);
  std::set<int> every = lit_set(all);
  EXPECT_EQ(every.size(), size_t(kParts - 1));
  EXPECT_EQ(every.count(1921), 0u) << "part 1921 is never lit";
}

TEST(Mu2000Panel, PartsLieWhereThePanelHasThem) {
  const auto& parts = mu2000_lcd::shapes::PARTS;
  struct Case {
    int part;
    int x, y, width, height;
  };
  for (Case c : {Case{0, 15, 67, 4, 5}, Case{1360, 14, 140, 9, 7}, Case{1872, 288, 170, 32, 26}}) {
    EXPECT_EQ(parts[c.part].x, c.x) << c.part;
    EXPECT_EQ(parts[c.part].y, c.y) << c.part;
    EXPECT_EQ(parts[c.part].width, c.width) << c.part;
    EXPECT_EQ(parts[c.part].height, c.height) << c.part;
  }
  for (int i = 0; i < kParts; ++i) {
    const auto& p = parts[i];
    EXPECT_TRUE(p.x >= 14 && p.x + p.width <= 478 && p.y >= 67 && p.y + p.height <= 203)
        << "part " << i;
  }
}

// The colour of a part's inner pixel and of the backlight, in RGB565.
TEST(Mu2000Panel, ContrastSetsHowDarkLitAndUnlitPartsAre) {
  // (16, 68) is an inner pixel of part 0, the first dot of cell 0.
  constexpr int kDot = 68 * 480 + 16;
  constexpr uint16_t kBacklight = 0xAF81;  // (168, 241, 9)
  struct Case {
    uint8_t contrast;
    uint16_t lit;
    uint16_t unlit;
  };
  const Case cases[] = {
      {0, 0x0000, 0x6CE0},  // as 1: full strength, ghosts at 0.35
      {1, 0x0000, 0x6CE0},
      {2, 0x0000, 0x9F01},  // unlit at 0.06
      {8, 0x53A0, kBacklight},  // lit at 0.52, unlit not at all
      {200, 0x53A0, kBacklight},  // as 8
  };
  for (const Case& c : cases) {
    mu2000::Lcd lcd = blank(c.contrast);
    EXPECT_EQ(draw(lcd)[kDot], c.unlit) << "contrast " << int(c.contrast) << " unlit";
    set_bit(lcd, 0, 4);
    EXPECT_EQ(draw(lcd)[kDot], c.lit) << "contrast " << int(c.contrast) << " lit";
  }
  EXPECT_EQ(draw(blank(8))[100 * 480 + 5], kBacklight) << "no part at (5, 100)";
}

TEST(Mu2000Panel, OnlyTheWindowBetweenRows59And210IsLit) {
  std::vector<uint16_t> pixels = draw(blank(8));
  for (int y = 0; y < 270; ++y) {
    uint16_t p = pixels[y * 480 + 5];
    if (y <= 57 || y >= 212) {
      EXPECT_EQ(p, 0x0000) << "row " << y;
    } else if (y == 58 || y == 211) {
      EXPECT_EQ(p, 0x0880) << "row " << y << " is 7.7% lit";
    } else {
      EXPECT_EQ(p, 0xAF81) << "row " << y;
    }
  }
}

TEST(Mu2000Panel, RowRangesDrawOnlyTheirRows) {
  mu2000::Lcd lcd = blank(3);
  std::memset(lcd.cells, 0x15, sizeof lcd.cells);
  std::vector<uint16_t> whole = draw(lcd);
  std::vector<uint16_t> parts(480 * 270, 0xDEAD);
  mu2000_lcd::draw_rows(parts.data(), 480, lcd, 0, 100);
  mu2000_lcd::draw_rows(parts.data(), 480, lcd, 100, 101);
  mu2000_lcd::draw_rows(parts.data(), 480, lcd, 101, 270);
  EXPECT_EQ(parts, whole);
  std::vector<uint16_t> untouched(480 * 270, 0xDEAD);
  std::vector<uint16_t> refused = untouched;
  mu2000_lcd::draw_rows(refused.data(), 480, lcd, 10, 9);
  mu2000_lcd::draw_rows(refused.data(), 480, lcd, 0, 271);
  mu2000_lcd::draw_rows(refused.data(), 480, lcd, -1, 5);
  EXPECT_EQ(refused, untouched);
}

TEST(Mu2000Panel, GoldenPicture) {
  mu2000::Lcd lcd = blank(4);
  const char* top = "XG Grand Piano   ";
  const char* bottom = "001 Vol100 Pan C ";
  for (int c = 0; c < 17; ++c) {
    std::memcpy(lcd.cells[c], display::hd44780_a00[uint8_t(top[c])], 8);
    std::memcpy(lcd.cells[24 + c], display::hd44780_a00[uint8_t(bottom[c])], 8);
  }
  for (int r = 0; r < 8; ++r) {
    lcd.cells[20][r] = 0x15;
    lcd.cells[19][r] = r & 1 ? 0x18 : 0x03;
  }
  std::memset(lcd.cells[47], 0xFF, 8);
  std::memset(lcd.cells[23], 0x0F, 8);
  EXPECT_EQ(fnv1a::of_pixels(draw(lcd)), 7762547155188847233u);
}

}  // namespace
