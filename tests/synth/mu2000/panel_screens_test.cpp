// The menu, page, performance, effect and master EQ screens, byte for
// byte where the texts are the panel's own (numbers, markers, bars and
// fixed strings; ROM texts are empty with an unrecognised ROM).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "synth/mu2000/panel/native_panel.h"

namespace {

using zar2000::native_panel;
using Frame = native_panel::lcd_frame;
using View = native_panel::view;

// One ROM built over no data, shared by every test, so every text drawn from the ROM comes out
// empty.
const xg::voice_rom& no_rom() {
  static const xg::voice_rom rom(nullptr);
  return rom;
}

// Zeroes every field, then sets message kind 3 as the blank state the screens start from.
View blank_view() {
  View v;
  std::memset(&v, 0, sizeof v);
  v.message_kind = 3;
  return v;
}

Frame blank_frame() {
  Frame f;
  std::memset(f.chars, ' ', sizeof f.chars);
  std::memset(f.glyphs, 0, sizeof f.glyphs);
  return f;
}

// Rows are 24 cells wide, so row r starts at cell 24 × r.
std::string cells(const Frame& f, int row, int from, int count) {
  return std::string(reinterpret_cast<const char*>(f.chars + 24 * row + from), size_t(count));
}

TEST(PanelFormats, ValuesPrintAsTheDisplayShowsThem) {
  struct Case {
    int format, value;
    const char* text;
  } cases[] = {
      {4, 17, "B02"},      {4, -1, ""},         {5, 128, "+00.0"}, {5, 100, "-02.8"}, {14, 1024, "+000.0"},
      {14, 1000, "-002.4"}, {0, 40, "-24"},      {13, 64, "+00"},   {16, 0, "01"},     {15, 16, ""},
      {15, 3, "04"},       {1, 7, "007"},       {2, 7, "07"},      {3, 5, "5"},       {18, 0, "1"},
      {26, 95, "95"},      {25, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    native_panel::part_param row{{0, 0}, 0, 0, uint8_t(c.format), 0, -1, 2047};
    char out[12] = {};
    native_panel::format_value(no_rom(), row, c.value, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
  // Format 27 writes nothing, so the buffer keeps its earlier text.
  char untouched[12] = "keep";
  native_panel::format_value(no_rom(), {{0, 0}, 0, 0, 27, 0, 0, 0}, 1, untouched, sizeof untouched);
  EXPECT_STREQ(untouched, "keep");
}

TEST(PanelScreens, MasterEqCurveAtRestAndWithTheFirstBandRaised) {
  View v = blank_view();
  v.mode = 2;
  v.page = 12;
  // Every gain at 64 gives the flat curve: cell 10 of row 1 holds 135, cells 11 to 16 hold 207,
  // and row 0 above it stays blank.
  std::memset(v.eq_gain, 64, sizeof v.eq_gain);
  Frame f = blank_frame();
  native_panel::compose_master_eq(v, no_rom(), f);
  EXPECT_EQ(f.chars[24 + 10], 135);
  for (int c = 11; c <= 16; ++c) EXPECT_EQ(f.chars[24 + c], 207) << c;
  for (int c = 10; c <= 16; ++c) EXPECT_EQ(f.chars[c], ' ') << c;
  EXPECT_EQ(cells(f, 0, 0, 8), "\x10" "EQ:Type");
  EXPECT_EQ(f.chars[24], 21);
  EXPECT_EQ(f.chars[24 + 9], 18);

  // Raising band 0 to 76 puts bars into row 0, in cells 10 and 11 only.
  v.eq_gain[0] = 76;
  f = blank_frame();
  native_panel::compose_master_eq(v, no_rom(), f);
  EXPECT_EQ(f.chars[10], 127 + 7);          // column 0: right half of cell 10
  EXPECT_EQ(f.chars[11], 127 + 9 * 5 + 2);  // columns 1 and 2
  EXPECT_EQ(f.chars[12], ' ');
  for (int c = 11; c <= 16; ++c) EXPECT_EQ(f.chars[24 + c], 207) << c;
}

TEST(PanelScreens, ExclusiveViewPrintsTheMessage) {
  View v = blank_view();
  v.mode = 2;
  v.page = 8;
  v.detail = 1;
  v.exclusive_address[0] = 0x02;
  v.exclusive_address[1] = 0x01;
  v.exclusive_address[2] = 0x0C;
  v.exclusive_data[0] = 0x40;
  v.exclusive_count = 1;
  Frame f = blank_frame();
  native_panel::compose_page(v, no_rom(), f);
  // Address bytes print as hex pairs after the F0 header, and the one data byte is followed by F7
  // on the second row.
  EXPECT_EQ(cells(f, 0, 0, 17), "=F0 43104C 02010C");
  EXPECT_EQ(cells(f, 1, 0, 17), " 40 F7           ");
}

TEST(PanelScreens, PerformanceNumbersAndModel59Messages) {
  Frame f = blank_frame();
  // With a last argument of −5 only the one data byte prints. With 3 the data byte and that value
  // print as two pairs, "0003".
  native_panel::put_model_59(f, 0x09, 0x01, 0x02, 0x7F, -5);
  EXPECT_EQ(cells(f, 0, 0, 17), "=F0 431059 090102");
  EXPECT_EQ(cells(f, 1, 0, 17), " 7F F7           ");
  f = blank_frame();
  native_panel::put_model_59(f, 0x09, 0x01, 0x24, 0x00, 0x03);
  EXPECT_EQ(cells(f, 1, 0, 9), " 0003 F7 ");

  View v = blank_view();
  v.performance = 1;
  v.performance_bank = 1;
  v.performance_number = 0;
  f = blank_frame();
  native_panel::compose_performance(v, no_rom(), f);
  EXPECT_EQ(f.chars[0], 30);
  // Performance 0 of bank 1 shows as "001" after marker cell 30.
  EXPECT_EQ(cells(f, 0, 1, 3), "001");

  char pan[8] = "x";
  // Unlike format 27 above, a pan of −5 empties the buffer.
  native_panel::format_pan_text(no_rom(), -5, pan, sizeof pan);
  EXPECT_STREQ(pan, "");
}

TEST(PanelScreens, EffectPartTexts) {
  struct Case {
    int part;
    const char* text;
  } cases[] = {{0, "PART01"}, {63, "PART64"}, {64, "AD01"}, {126, "AD63"}, {127, ""}, {-1, ""}};
  for (const Case& c : cases) {
    char out[8] = {};
    native_panel::effect_part_text(no_rom(), c.part, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.part;
  }
}

TEST(PanelScreens, MenuCursorBlinksAndDumpProgress) {
  View v = blank_view();
  v.mode = 1;
  v.menu_item = native_panel::menu_edit;
  v.menu_cursor = 3;
  // While the blink phase is on, the cursor cell at row 1, cell 0 is blanked over the 'X' written
  // beforehand.
  v.blink = 1;
  Frame f = blank_frame();
  f.chars[24] = 'X';
  native_panel::compose_menu(v, no_rom(), f);
  EXPECT_EQ(f.chars[24], ' ');

  v = blank_view();
  v.mode = 5;
  v.message_state = 1;
  v.screen_message = 3;
  f = blank_frame();
  native_panel::compose_message(v, no_rom(), f);
  // Screen message 3 in state 1 draws an eight-cell bar: three cells of glyph 0x10 and then five
  // of 0x11.
  EXPECT_EQ(cells(f, 1, 0, 8), "\x10\x10\x10\x11\x11\x11\x11\x11");

  v = blank_view();
  v.mode = 4;
  v.detail = 1;
  f = blank_frame();
  native_panel::compose_sound_module(v, no_rom(), f);
  EXPECT_EQ(cells(f, 0, 0, 17), "=F0 43104C 00007E");
  EXPECT_EQ(cells(f, 1, 0, 6), " 00 F7");
}

}  // namespace
