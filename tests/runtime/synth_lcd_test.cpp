// The text-panel renderer: placement and letterbox, what lights a dot and a
// meter segment, the unlit panel, refused sizes and row ranges, and golden
// pictures (FNV-1a hashes of pictures a person has looked at).
#include "runtime/synth_lcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fnv1a.h"

namespace {

using synth_lcd::Frame;

// RGB565 of the colours the tests meet.
constexpr uint16_t kBlack = 0x0000;
constexpr uint16_t kAmber = 0xFB61;       // 0xFF6F0F
constexpr uint16_t kAmberUnlit = 0xCA80;  // 0xC85000
constexpr uint16_t kGrey = 0x738E;        // 0x707070, an unlit panel
constexpr uint16_t kGreyDot = 0x52AA;     // 0x545454
constexpr uint16_t kHalfAmber = 0x81C1;   // half of 0xFF6F0F over black: (128, 56, 8)

Frame blank_frame() {
  Frame frame{};
  frame.lit = 1;
  std::memset(frame.text, ' ', sizeof frame.text);
  frame.background = 0xFF6F0F;
  frame.unlit_dot = 0xC85000;
  return frame;
}

// The frame of the golden pictures: every field filled, katakana and
// descenders included, meter m at level m + 1.
Frame golden_frame() {
  Frame frame = blank_frame();
  std::memcpy(frame.text, "A01", 3);
  std::memcpy(frame.text + 3, "Piano 1 \xb1\xb2\xb3\xb4 gjy", 16);
  std::memcpy(frame.text + 19, "127 64 40  0+12 16", 18);
  for (int m = 0; m < 16; ++m) frame.levels[m] = uint8_t(m + 1);
  return frame;
}

std::vector<uint16_t> draw(const Frame& frame, int width, int height) {
  std::vector<uint16_t> pixels(size_t(width) * height, 0xDEAD);
  synth_lcd::draw_rows(pixels.data(), width, width, height, frame, 0, height);
  return pixels;
}

// At scale 1 the centre pixel of dot (r, c) of character j of a field, and of
// segment i of meter m, lie fully inside them.
uint16_t dot_at(const std::vector<uint16_t>& pixels, int field, int j, int r, int c) {
  int x = synth_lcd::layout::FIELD_X[field] + 35 * j + 6 * c + 2;
  int y = synth_lcd::layout::FIELD_Y[field] + 6 * r + 2;
  return pixels[size_t(y) * 741 + x];
}

uint16_t segment_at(const std::vector<uint16_t>& pixels, int m, int i) {
  int x = 293 + 26 * m + 12;
  int y = synth_lcd::layout::METER_TOP[i / 8] + 11 * (i % 8) + 4;
  return pixels[size_t(y) * 741 + x];
}

TEST(TextPanel, AtItsOwnSizeThePanelFillsThePicture) {
  std::vector<uint16_t> pixels = draw(blank_frame(), 741, 268);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{740, 0}, std::pair{0, 267}, std::pair{740, 267}}) {
    EXPECT_EQ(pixels[size_t(y) * 741 + x], kAmber) << x << ", " << y;
  }
}

TEST(TextPanel, AWidePictureIsLetterboxedWithHalfCoveredBandEdges) {
  // Scale 1, the panel from x 370.5 to 1111.5.
  std::vector<uint16_t> pixels = draw(blank_frame(), 1482, 268);
  struct Case {
    int x;
    uint16_t expected;
  };
  for (Case c : {Case{0, kBlack}, Case{369, kBlack}, Case{370, kHalfAmber}, Case{371, kAmber},
                 Case{1110, kAmber}, Case{1111, kHalfAmber}, Case{1112, kBlack},
                 Case{1481, kBlack}}) {
    EXPECT_EQ(pixels[100 * 1482 + c.x], c.expected) << "x " << c.x;
  }
  // And a tall one, centred vertically: scale 1, rows 0-65 black.
  std::vector<uint16_t> tall = draw(blank_frame(), 741, 400);
  EXPECT_EQ(tall[65 * 741 + 10], kBlack);
  EXPECT_EQ(tall[66 * 741 + 10], kAmber);
  EXPECT_EQ(tall[333 * 741 + 10], kAmber);
  EXPECT_EQ(tall[334 * 741 + 10], kBlack);
}

TEST(TextPanel, AMeterLightsTheSegmentsItsLevelReaches) {
  struct Case {
    uint8_t level;
    int first_lit;  // segments first_lit..15 are lit (the bottom ones)
  };
  for (Case c : {Case{0, 16}, Case{1, 15}, Case{8, 8}, Case{15, 1}, Case{16, 0}}) {
    Frame frame = blank_frame();
    frame.levels[5] = c.level;
    std::vector<uint16_t> pixels = draw(frame, 741, 268);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(segment_at(pixels, 5, i), i >= c.first_lit ? kBlack : kAmberUnlit)
          << "level " << int(c.level) << " segment " << i;
      EXPECT_EQ(segment_at(pixels, 4, i), kAmberUnlit) << "meter 4 stays dark";
    }
  }
}

TEST(TextPanel, InBitmapModeTheMetersShowTheUserCharacters) {
  Frame frame = blank_frame();
  frame.meter_bitmap = 1;
  frame.levels[0] = 16;       // ignored in bitmap mode
  frame.user_chars[0][0] = 0x10;  // meter 0, segment 0
  frame.user_chars[1][7] = 0x01;  // meter 4, segment 15
  frame.user_chars[4][3] = 0x04;  // meter 12, segment 3
  frame.user_chars[7][1] = 0x10;  // meter 15, segment 9
  frame.user_chars[6][1] = 0x08;  // bit 3 of character 6: no column reads it
  std::vector<uint16_t> pixels = draw(frame, 741, 268);
  int lit = 0;
  for (int m = 0; m < 16; ++m) {
    for (int i = 0; i < 16; ++i) lit += segment_at(pixels, m, i) == kBlack;
  }
  EXPECT_EQ(lit, 4);
  EXPECT_EQ(segment_at(pixels, 0, 0), kBlack);
  EXPECT_EQ(segment_at(pixels, 4, 15), kBlack);
  EXPECT_EQ(segment_at(pixels, 12, 3), kBlack);
  EXPECT_EQ(segment_at(pixels, 15, 9), kBlack);
}

TEST(TextPanel, CodesBelow16AreTheUserCharactersAndASpaceHasNoDots) {
  Frame frame = blank_frame();
  frame.user_chars[3][0] = 0x11;  // the two outer dots of the top row
  frame.text[0] = 0x20;
  frame.text[1] = 3;
  frame.text[2] = 11;  // 11 & 7 = 3
  std::vector<uint16_t> pixels = draw(frame, 741, 268);
  for (int j = 0; j < 3; ++j) {
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 5; ++c) {
        bool on = j > 0 && r == 0 && (c == 0 || c == 4);
        EXPECT_EQ(dot_at(pixels, 0, j, r, c), on ? kBlack : kAmberUnlit)
            << "character " << j << " row " << r << " dot " << c;
      }
    }
  }
}

TEST(TextPanel, AnUnlitPanelIsGreyWithEveryDotUnlit) {
  Frame frame = golden_frame();
  frame.lit = 0;
  std::vector<uint16_t> pixels = draw(frame, 741, 268);
  EXPECT_EQ(pixels[0], kGrey);
  EXPECT_EQ(dot_at(pixels, 0, 0, 4, 0), kGreyDot);  // 'A' would light it
  EXPECT_EQ(segment_at(pixels, 15, 15), kGreyDot);  // level 16 would light it
}

TEST(TextPanel, RowRangesDrawExactlyTheirRowsAndMatchAWholeDrawing) {
  Frame frame = golden_frame();
  std::vector<uint16_t> whole = draw(frame, 900, 300);
  std::vector<uint16_t> parts(whole.size(), 0xDEAD);
  for (int begin : {0, 7, 100, 299}) {
    int end = begin == 0 ? 7 : begin == 7 ? 100 : begin == 100 ? 299 : 300;
    synth_lcd::draw_rows(parts.data(), 900, 900, 300, frame, begin, end);
  }
  EXPECT_EQ(parts, whole);

  std::vector<uint16_t> rows(whole.size(), 0xDEAD);
  synth_lcd::draw_rows(rows.data(), 900, 900, 300, frame, 50, 60);
  for (int y = 0; y < 300; ++y) {
    bool drawn = y >= 50 && y < 60;
    EXPECT_EQ(rows[size_t(y) * 900 + 450] != 0xDEAD, drawn) << "row " << y;
  }
}

TEST(TextPanel, PicturesItCannotDrawAreLeftAlone) {
  Frame frame = golden_frame();
  struct Case {
    int width;
    int height;
    int begin;
    int end;
    const char* why;
  };
  const Case cases[] = {
      {801, 768, 0, 768, "over 614400 pixels"},
      {100000, 100000, 0, 10, "over 614400 pixels, in 64 bits"},
      {741, 268, 5, 4, "rows backwards"},
      {741, 268, -1, 4, "negative row"},
      {741, 268, 0, 269, "rows beyond the height"},
      {741, 268, 10, 10, "no rows"},
      {0, 268, 0, 268, "no width"},
      {741, -5, 0, 0, "negative height"},
  };
  std::vector<uint16_t> pixels(800 * 768, 0xDEAD);
  for (const Case& c : cases) {
    synth_lcd::draw_rows(pixels.data(), c.width > 0 ? c.width : 1, c.width, c.height, frame,
                         c.begin, c.end);
    bool untouched = true;
    for (uint16_t p : pixels) untouched = untouched && p == 0xDEAD;
    EXPECT_TRUE(untouched) << c.why;
  }
  // Exactly 614400 pixels are drawn.
  synth_lcd::draw_rows(pixels.data(), 800, 800, 768, frame, 0, 1);
  EXPECT_NE(pixels[0], 0xDEAD);
}

TEST(TextPanel, GoldenPictures) {
  struct Case {
    int width;
    int height;
    uint64_t hash;
  };
  for (Case c : {Case{741, 268, 10762062171294651600u}, Case{1280, 462, 5728887748024117610u},
                 Case{1482, 268, 14845920740600479208u}, Case{320, 116, 8185640031922838355u}}) {
    EXPECT_EQ(fnv1a::of_pixels(draw(golden_frame(), c.width, c.height)), c.hash)
        << c.width << " x " << c.height;
  }
  Frame unlit = golden_frame();
  unlit.lit = 0;
  EXPECT_EQ(fnv1a::of_pixels(draw(unlit, 741, 268)), 499552678968083925u) << "unlit";
}

}  // namespace
