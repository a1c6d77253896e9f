// The composed panel frame as dots: user glyphs for codes below 16, the
// font for the rest, and the contrast byte.
#include "synth/mu2000/lcd_picture.h"

#include <gtest/gtest.h>

#include "tests/support/mu2000_roms.h"

namespace {

TEST(LcdPicture, CellsTakeUserGlyphsOrFontRows) {
  zar2000::native_panel::lcd_frame frame{};
  for (int g = 0; g < 8; ++g) {
    // Glyph g row r holds 0x20 + 8*g + r, unique per row. Codes below 16 read glyph code & 7, so
    // 15 shows glyph 7 and 8 shows glyph 0.
    for (int row = 0; row < 8; ++row) frame.glyphs[g][row] = uint8_t(0x20 + 8 * g + row);
  }
  struct Case {
    int cell;
    uint8_t code;
    int glyph;      // -1: from the font
  };
  const Case cases[] = {
      {0, 7, 7}, {1, 15, 7}, {2, 8, 0}, {3, 0, 0}, {23, 3, 3}, {24, 16, -1}, {30, 0x41, -1}, {47, 0xFF, -1},
  };
  for (const Case& c : cases) frame.chars[c.cell] = c.code;
  const std::vector<uint8_t> font = mu2000_roms::font();
  mu2000::Lcd lcd{};
  mu2000::draw_lcd(frame, font, 1, lcd);
  for (const Case& c : cases) {
    for (int row = 0; row < 8; ++row) {
      // Each font code owns 16 bytes, and the cell takes the first 8 of them: 0x41 reads 0x410 to
      // 0x417.
      const uint8_t expected = c.glyph >= 0 ? uint8_t(0x20 + 8 * c.glyph + row) : font[c.code * 16 + row];
      EXPECT_EQ(lcd.cells[c.cell][row], expected) << "cell " << c.cell << " code " << int(c.code) << " row " << row;
    }
  }
  // The contrast comes out one higher than the value passed in: 1 gives 2 here, and 7 gives 8
  // below.
  EXPECT_EQ(lcd.contrast, 2);
}

TEST(LcdPicture, RowsPastTheFontsEndAreDark) {
  zar2000::native_panel::lcd_frame frame{};
  frame.chars[5] = 0x80;  // rows at 0x800..0x807
  frame.chars[6] = 0x7F;
  // With this 0x804-byte font, code 0x80 keeps its rows 0 to 3. Its rows 4 to 7 lie past the end
  // and read 0.
  const std::vector<uint8_t> short_font(0x800 + 4, 0x1F);
  mu2000::Lcd lcd{};
  mu2000::draw_lcd(frame, short_font, 7, lcd);
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(lcd.cells[5][row], row < 4 ? 0x1F : 0) << row;
    EXPECT_EQ(lcd.cells[6][row], 0x1F) << row;
  }
  EXPECT_EQ(lcd.contrast, 8);
}

}  // namespace
