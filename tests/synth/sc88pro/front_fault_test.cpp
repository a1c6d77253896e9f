// Bad ROM data met after creation: a program change reaches a tone record
// that runs past the end of the control ROM. The engine stops for good and
// the front renders silence; nothing is read outside the image. The front
// keeps its engine for the process, so this test runs alone in its binary.
#include <gtest/gtest.h>

#include <vector>

#include "synth/sc88pro/sc88.h"
#include "tests/support/sc88pro_rom.h"

namespace {

TEST(Sc88FrontFault, AToneRecordPastTheRomEndSilencesTheEngine) {
  sc88pro_rom::ControlRom rom = sc88pro_rom::synthControlRom();
  // Program 127 of tone map 3 names a record 16 bytes before the end.
  rom.setTonePointer(3, 127, sc88pro_rom::Entry{0x0F, 0xFFF0});
  sc88::Roms roms = sc88pro_rom::synthRoms();
  roms.control = rom.bytes();
  const char* error = "";
  ASSERT_TRUE(sc88::create(std::move(roms), error)) << error;

  const uint8_t note[] = {0x90, 60, 100}, program[] = {0xC0, 127};
  sc88::midi(note, 3);
  std::vector<int16_t> out(2 * 96);
  sc88::render(out.data(), 96);
  EXPECT_TRUE(sc88::ready());

  sc88::midi(program, 2);
  EXPECT_FALSE(sc88::ready());
  std::fill(out.begin(), out.end(), int16_t(5));
  sc88::render(out.data(), 96);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  sc88::midi(note, 3);  // ignored
  sc88::render(out.data(), 96);
  for (int16_t s : out) EXPECT_EQ(s, 0);
}

}  // namespace
