// The MU2000's front panel end to end: the module built from synthetic ROMs
// plays a note after XG System On, and its LCD picture reaches the synth
// host's panel drawing. The shipped identity recognises no ROM, so only the
// fixed parts of the play screen show: part number, voice numbers, bars,
// segments.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/mu2000_lcd.h"
#include "synth/mu2000/mu2000.h"
#include "synth/mu2000/mu2000_module.h"
#include "tests/support/fnv1a.h"
#include "tests/support/mu2000_roms.h"

namespace {

// The code a cell shows, read back from the font whose glyphs say their code.
int code_of(const mu2000::Lcd& lcd, int cell) {
  if (lcd.cells[cell][1] & 0x10) return lcd.cells[cell][0] | (lcd.cells[cell][1] & 0x07) << 5;
  return -1;  // a user glyph
}

std::vector<int16_t> render(int frames) {
  std::vector<int16_t> out(2 * size_t(frames));
  mu2000::render(out.data(), frames);
  return out;
}

// Each test leaves no module behind, so the tests run in any order and any
// number of times in one process.
class Mu2000FrontPanel : public ::testing::Test {
 protected:
  void TearDown() override { mu2000::default_module().destroy(); }
};

TEST_F(Mu2000FrontPanel, PlayScreenOfANoteOnPartOne) {
  mu2000_roms::Program program;
  mu2000_roms::Waves waves;
  mu2000_roms::playable_voices(program, waves);
  const char* error = "";
  ASSERT_TRUE(mu2000::create(mu2000_roms::rom_set(std::move(program), std::move(waves), mu2000_roms::code_font()), error))
      << error;

  const uint8_t xg_system_on[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
  mu2000::midi(xg_system_on, sizeof xg_system_on);
  render(24000);
  const uint8_t note_on[] = {0x90, 60, 127};
  mu2000::midi(note_on, sizeof note_on);
  mu2000::Lcd lcd{};
  for (int i = 0; i < 10; ++i) {
    mu2000::lcd(lcd);
    render(480);
  }
  ASSERT_TRUE(mu2000::lcd(lcd));

  EXPECT_EQ(lcd.contrast, 2);
  const char* part_number = "01";
  for (int i = 0; i < 2; ++i) EXPECT_EQ(code_of(lcd, 17 + i), part_number[i]);
  const char* part_name = "A01";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(code_of(lcd, 24 + 17 + i), part_name[i]);
  const int numbers[8] = {17, '0', '0', '0', 16, '0', '0', '1'};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(code_of(lcd, 24 + 9 + i), numbers[i]) << i;
  // Unrecognised: no voice name.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(code_of(lcd, 9 + i), ' ') << i;
  // Bars: A/D inputs and silent parts one dot row; part 1 higher.
  EXPECT_EQ(code_of(lcd, 24), 137);
  const int first_pair = code_of(lcd, 25);
  EXPECT_GT((first_pair - 127) / 9, 1);
  EXPECT_EQ((first_pair - 127) % 9, 1);
  for (int c = 2; c < 9; ++c) EXPECT_EQ(code_of(lcd, 24 + c), 137) << c;
  // The icon cells are user glyphs: no icon, only the segments.
  for (int c : {20, 21, 22, 44, 45, 46}) {
    for (int r = 0; r < 8; ++r) EXPECT_EQ(lcd.cells[c][r], 0) << c;
  }
  EXPECT_EQ(lcd.cells[23][5] & 0x05, 0x05);  // XG and layout 0

  static uint16_t picture[mu2000_lcd::kWidth * mu2000_lcd::kHeight];
  mu2000_lcd::draw_rows(picture, mu2000_lcd::kWidth, lcd, 0, mu2000_lcd::kHeight);
  uint64_t hash = fnv1a::kOffsetBasis;
  for (uint16_t pixel : picture) fnv1a::add(hash, pixel, 2);
  EXPECT_EQ(hash, 0xB9181C4B793AD1B1ull);
}

}  // namespace
