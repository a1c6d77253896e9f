// The SC-88Pro front's panel picture: nothing without an engine, then the
// panel's power-on sequence and part A01 as the host's text panel shows it,
// with the REVERB and CHORUS fields in the host's order, the dot area as the
// meter bitmap and the host's meter levels and colours left alone, in one
// story.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "synth/sc88pro/front_panel.h"
#include "synth/sc88pro/sc88.h"
#include "synth/sc88pro/sc88_module.h"
#include "tests/support/sc88pro_rom.h"

namespace {

synth_lcd::Frame hostDefaults() {
  synth_lcd::Frame frame;
  frame.lit = 0;
  std::memset(frame.text, ' ', sizeof frame.text);
  std::memset(frame.user_chars, 0, sizeof frame.user_chars);
  for (int i = 0; i < synth_lcd::kMeters; ++i) frame.levels[i] = uint8_t(i);
  frame.meter_bitmap = 0;
  frame.background = 0xFF6F0F;
  frame.unlit_dot = 0xC85000;
  return frame;
}

std::string text(const synth_lcd::Frame& frame, int at, int width) {
  return std::string(reinterpret_cast<const char*>(frame.text + at), size_t(width));
}

// Renders the front up to at least `engineFrames` engine frames (48 kHz
// output, three output frames for two engine frames).
void renderUntil(uint64_t& engineFrames, uint64_t target) {
  std::vector<int16_t> out(2 * 4800);
  while (engineFrames < target) {
    sc88::render(out.data(), 4800);
    engineFrames += 3200;
  }
}

// Each test leaves no engine behind, so the tests run in any order and any
// number of times in one process.
class Sc88FrontLcd : public ::testing::Test {
 protected:
  void TearDown() override { sc88::default_module().destroy(); }
};

TEST_F(Sc88FrontLcd, ShowsThePanelAsTheHostDrawsIt) {
  synth_lcd::Frame untouched;
  std::memset(&untouched, 0x5A, sizeof untouched);
  synth_lcd::Frame frame = untouched;
  EXPECT_FALSE(sc88::lcd(frame));
  EXPECT_EQ(std::memcmp(&frame, &untouched, sizeof frame), 0);

  const char* error = "";
  ASSERT_TRUE(sc88::create(sc88pro_rom::synthRoms(), error)) << error;
  uint64_t engineFrames = 0;

  frame = hostDefaults();
  ASSERT_TRUE(sc88::lcd(frame));
  EXPECT_EQ(frame.lit, 0);
  EXPECT_EQ(frame.meter_bitmap, 1);

  renderUntil(engineFrames, 6400);
  frame = hostDefaults();
  ASSERT_TRUE(sc88::lcd(frame));
  EXPECT_EQ(frame.lit, 1);
  EXPECT_EQ(text(frame, 3, 16), "    Mode 1      ");

  renderUntil(engineFrames, 144000);
  frame = hostDefaults();
  ASSERT_TRUE(sc88::lcd(frame));
  EXPECT_EQ(frame.lit, 1);
  // PART, INSTRUMENT, LEVEL, PAN, REVERB, CHORUS, K SHIFT, MIDI CH.
  EXPECT_EQ(text(frame, 0, 37), "A01001 Piano 1     100  0 40  0\x11 0A01");
  EXPECT_EQ(frame.meter_bitmap, 1);
  // The meters rest at level 0: one dot at the bottom of every column.
  for (int column = 0; column < 16; ++column) {
    const int character = column / 5 * 2 + 1;
    EXPECT_EQ(frame.user_chars[character][7] >> (4 - column % 5) & 1, 1) << column;
    EXPECT_EQ(frame.user_chars[character][6] >> (4 - column % 5) & 1, 0) << column;
  }
  const synth_lcd::Frame defaults = hostDefaults();
  EXPECT_EQ(std::memcmp(frame.levels, defaults.levels, sizeof frame.levels), 0);
  EXPECT_EQ(frame.background, defaults.background);
  EXPECT_EQ(frame.unlit_dot, defaults.unlit_dot);
}

// The copy itself: bytes 26-28 and 29-31 of the panel's picture trade places.
TEST_F(Sc88FrontLcd, TheCopyExchangesTheFifthAndSixthFields) {
  gs88::LcdState state{};
  state.lit = 1;
  for (int i = 0; i < 37; ++i) state.text[i] = uint8_t('A' + i % 26);
  for (int c = 0; c < 8; ++c) {
    for (int r = 0; r < 8; ++r) state.userChars[c][r] = uint8_t(c * 8 + r);
  }
  state.indicators = 0x7F;
  synth_lcd::Frame frame = hostDefaults();
  sc88::fillFrame(state, frame);
  EXPECT_EQ(text(frame, 0, 37), "ABCDEFGHIJKLMNOPQRSTUVWXY" "CDE" "ZAB" "FGHIJK");
  EXPECT_EQ(std::memcmp(frame.user_chars, state.userChars, sizeof frame.user_chars), 0);
  EXPECT_EQ(frame.lit, 1);
  EXPECT_EQ(frame.meter_bitmap, 1);
}

}  // namespace
