// The MU2000 front as the synth host drives it: filing the ROM files,
// building the module once, playing, and handing the panel picture to the
// user-interface thread. Each test leaves no module behind, so they run in
// any order and any number of times.
#include "synth/mu2000/mu2000.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "synth/mu2000/mu2000_module.h"
#include "tests/support/mu2000_roms.h"

namespace {

class Mu2000Front : public ::testing::Test {
 protected:
  void TearDown() override { mu2000::default_module().destroy(); }
};

using Bytes = std::vector<uint8_t>;

TEST(Mu2000Filing, WaveRomsFillTheFirstFreeSlotTheirNameTags) {
  mu2000::Roms roms;
  struct Offer {
    const char* name;
    size_t size;
    bool taken;
  };
  const Offer offers[] = {
      {"wave_ic50_ic49.bin", 0x800000, true},   // ic49 comes first
      {"wave_ic50_ic49.bin", 0x800000, true},   // then ic50
      {"wave_ic50_ic49.bin", 0x800000, false},  // both full
      {"wave_ic53.bin", 0x800000, true},
      {"wave_ic54.bin", 0x7FFFFF, false},       // mis-sized
      {"wave.bin", 0x800000, false},            // untagged
      {nullptr, 0x800000, false},
      {"IC54.bin", 0x800000, false},            // tags are lower case
      {"mu2000_flash.bin", 0x400000, true},
      {"again_flash.bin", 0x400000, false},
      {"hd44780u_b04.bin", 4096, true},
      {"anything", 4095, false},
  };
  for (const Offer& o : offers) {
    Bytes bytes(o.size, 0x5A);
    EXPECT_EQ(mu2000::add_rom(roms, o.name, std::move(bytes)), o.taken) << (o.name ? o.name : "(null)");
    // A declined image stays with the caller, untouched.
    if (!o.taken) {
      EXPECT_EQ(bytes.size(), o.size) << (o.name ? o.name : "(null)");
    }
  }
  EXPECT_EQ(roms.waves[0].size(), 0x800000u);
  EXPECT_EQ(roms.waves[1].size(), 0x800000u);
  EXPECT_EQ(roms.waves[2].size(), 0x800000u);
  EXPECT_TRUE(roms.waves[3].empty());
  EXPECT_EQ(roms.program.size(), 0x400000u);
  EXPECT_EQ(roms.font.size(), 4096u);
}

bool silent(const std::vector<int16_t>& samples) {
  for (int16_t s : samples) {
    if (s != 0) return false;
  }
  return true;
}

TEST_F(Mu2000Front, BuildsOnceFromItsRomSetThenPlaysAndShowsItsPanel) {
  // Before the module exists: silence and no picture.
  std::vector<int16_t> out(2 * 96, 123);
  mu2000::Lcd lcd{};
  EXPECT_FALSE(mu2000::ready());
  mu2000::render(out.data(), 96);
  EXPECT_TRUE(silent(out));
  EXPECT_FALSE(mu2000::lcd(lcd));
  const uint8_t note_on[3] = {0x90, 60, 100};
  mu2000::midi(note_on, 3);

  // Refusals, in the order the front checks.
  struct Refusal {
    const char* error;
    void (*spoil)(mu2000::Roms&);
  };
  const Refusal refusals[] = {
      {"no mu2000 program rom (mu2000_flash.bin)", [](mu2000::Roms& r) { r.program.clear(); }},
      {"mu2000 wave roms missing (ic49, ic50, ic53, ic54)",
       [](mu2000::Roms& r) {
         r.waves[3].clear();
         r.font.clear();
       }},
      {"no mu2000 lcd font rom (hd44780u_b04.bin)", [](mu2000::Roms& r) { r.font.clear(); }},
      {"mu2000 program rom not recognised", [](mu2000::Roms& r) { r.program[0x2AEB6D] = 0; }},
      // Passes the check (and installs the menus) but is no 4 MiB image.
      {"mu2000 roms do not fit", [](mu2000::Roms& r) { r.program.push_back(0); }},
  };
  for (const Refusal& r : refusals) {
    mu2000::Roms roms = mu2000_roms::rom_set();
    r.spoil(roms);
    const char* error = "";
    EXPECT_FALSE(mu2000::create(std::move(roms), error));
    EXPECT_EQ(std::string(error), r.error);
    EXPECT_FALSE(mu2000::ready()) << r.error;
    EXPECT_FALSE(mu2000::lcd(lcd)) << r.error;
  }

  const char* error = "";
  ASSERT_TRUE(mu2000::create(mu2000_roms::rom_set(), error)) << error;
  EXPECT_TRUE(mu2000::ready());
  EXPECT_EQ(mu2000::voices_in_use(), 0);
  EXPECT_TRUE(mu2000::create(mu2000::Roms(), error));  // built once; later calls succeed at once

  // The first picture asks for a snapshot; the next render call takes it.
  EXPECT_FALSE(mu2000::lcd(lcd));
  mu2000::render(out.data(), 0);
  std::memset(&lcd, 0xEE, sizeof lcd);
  ASSERT_TRUE(mu2000::lcd(lcd));
  EXPECT_EQ(lcd.contrast, 2);  // the panel's default contrast 1, plus one
  // The play screen of part 1: "01" in the part field, drawn from the font.
  const std::vector<uint8_t> font = mu2000_roms::font();
  for (int row = 0; row < 8; ++row) {
    ASSERT_EQ(lcd.cells[17][row], font['0' * 16 + row]) << row;
    ASSERT_EQ(lcd.cells[18][row], font['1' * 16 + row]) << row;
  }

  // A second of sound from a silent engine, with MIDI on the way.
  mu2000::midi(note_on, 3);
  std::vector<int16_t> second(2 * 48000, 123);
  mu2000::render(second.data(), 48000);
  EXPECT_TRUE(silent(second));
}

// The synth thread renders while the user-interface thread draws.
TEST_F(Mu2000Front, RenderAndPictureRunOnTwoThreads) {
  const char* error = "";
  ASSERT_TRUE(mu2000::ready() || mu2000::create(mu2000_roms::rom_set(), error)) << error;
  std::atomic<bool> done{false};
  std::thread synth([&] {
    std::vector<int16_t> out(2 * 128);
    for (int i = 0; i < 2000; ++i) mu2000::render(out.data(), 128);
    done = true;
  });
  int pictures = 0;
  mu2000::Lcd lcd;
  while (!done) {
    if (mu2000::lcd(lcd)) {
      ++pictures;
      ASSERT_EQ(lcd.contrast, 2);
    }
  }
  synth.join();
  EXPECT_GT(pictures, 0);
}

}  // namespace
