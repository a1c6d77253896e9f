// The module fronts of this build: what they check of the ROM files before
// they refuse, and that they stay silent without an engine.
// (The SC-55 front has its own tests beside its dumps fixture.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "synth/cm64/cm64.h"
#include "synth/mu2000/mu2000.h"
#include "synth/sc55/sc55.h"
#include "synth/sc88pro/sc88.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using Bytes = std::vector<uint8_t>;

// wave_rom_index gives 0, 1 or 2 for the letter A, B or C right after "Sample_ROM_", and -1
// otherwise. The cases show that text may come before and after it, that the match is
// case-sensitive and that a missing letter gives -1. An earlier "Sample_ROM_" followed by another
// letter does not stop a later one from counting.
TEST(Sc88Front, WaveRomsAreNamedByTheLetterAfterSampleRom) {
  struct Case {
    const char* name;
    int index;
  };
  for (Case c : {Case{"Sample_ROM_A", 0}, Case{"sc88pro_Sample_ROM_B.bin", 1},
                 Case{"Sample_ROM_C.bin", 2}, Case{"Sample_ROM_D.bin", -1},
                 Case{"sample_rom_a.bin", -1}, Case{"Sample_ROM_", -1},
                 Case{"Sample_ROM_xSample_ROM_C", 2}, Case{"sc88pro_valid.bin", -1}}) {
    EXPECT_EQ(sc88::wave_rom_index(c.name), c.index) << c.name;
  }
}

// Each case spoils some images, and the expected message names the first bad one in the order
// control, A, B, C. In {1048576, 1, 8388608, 1} the control size passes and A's single byte fails,
// so C's wrong size is never reported. The one-byte-short and one-byte-long control cases show
// that exactly 1048576 bytes is taken.
TEST(Sc88Front, CreateNamesTheFirstMissingOrMisSizedImage) {
  struct Case {
    size_t control, a, b, c;
    std::string error;
  };
  const Case cases[] = {
      {0, 8388608, 8388608, 4194304, "sc88pro_valid.bin is missing or has the wrong size"},
      {1048575, 8388608, 8388608, 4194304, "sc88pro_valid.bin is missing or has the wrong size"},
      {1048577, 0, 8388608, 4194304, "sc88pro_valid.bin is missing or has the wrong size"},
      {1048576, 0, 0, 0, "wave ROM A (Sample_ROM_A) is missing or has the wrong size"},
      {1048576, 1, 8388608, 1, "wave ROM A (Sample_ROM_A) is missing or has the wrong size"},
      {1048576, 8388608, 4194304, 4194304, "wave ROM B (Sample_ROM_B) is missing or has the wrong size"},
      {1048576, 8388608, 8388608, 8388608, "wave ROM C (Sample_ROM_C) is missing or has the wrong size"},
  };
  for (const Case& c : cases) {
    sc88::Roms roms;
    roms.control.resize(c.control);
    roms.waves[0].resize(c.a);
    roms.waves[1].resize(c.b);
    roms.waves[2].resize(c.c);
    const char* error = "";
    EXPECT_FALSE(sc88::create(std::move(roms), error));
    // error is a const char* and c.error a std::string, so this compares the text, not the
    // pointers.
    EXPECT_EQ(error, c.error);
    // The images are left as they were handed over.
    EXPECT_EQ(roms.control.size(), c.control) << c.error;
    EXPECT_EQ(roms.waves[0].size(), c.a) << c.error;
    EXPECT_EQ(roms.waves[2].size(), c.c) << c.error;
    // A refused create leaves no engine behind, whichever image it stopped at.
    EXPECT_FALSE(sc88::ready());
  }
}

// A successful creation keeps its engine for the process; it is tested in
// the SC-88Pro front test, which runs alone.
TEST(Sc88Front, CreateRefusesAControlRomThatIsNotTheSupportedImage) {
  struct Case {
    const char* what;
    uint32_t offset;  // a control-ROM byte to damage, or 0
    std::string error;
  };
  // Flipping the low bit of the single byte at this offset is expected to trip the descriptor
  // check.
  const Case cases[] = {
      {"a changed descriptor", 0x2FFA0, "control ROM is not the supported SC-88Pro image (table descriptors differ)"},
  };
  for (const Case& c : cases) {
    // standardRoms supplies images of the sizes create wants, so the refusal has to come from the
    // control ROM's content.
    sc88::Roms roms = sc88pro_rom::standardRoms();
    // An offset of 0 leaves the image untouched; XOR with 0x01 changes one bit and keeps every
    // size.
    if (c.offset) roms.control[c.offset] ^= 0x01;
    const char* error = "";
    EXPECT_FALSE(sc88::create(std::move(roms), error)) << c.what;
    EXPECT_EQ(std::string(error), c.error) << c.what;
    EXPECT_FALSE(sc88::ready()) << c.what;
    EXPECT_EQ(sc88::voice_count(), 0) << c.what;
    EXPECT_EQ(sc88::voices_in_use(), 0) << c.what;
  }
  // An all-zero control ROM of the right size is not the supported image.
  sc88::Roms blank = sc88pro_rom::standardRoms();
  std::fill(blank.control.begin(), blank.control.end(), uint8_t(0));
  const char* error = "";
  EXPECT_FALSE(sc88::create(std::move(blank), error));
  EXPECT_EQ(std::string(error), "control ROM is not the supported SC-88Pro image (table descriptors differ)");
}

// add_rom puts a file into a slot chosen by its size and name and returns whether it took it. A
// second file for a filled slot, a wave name with no slot or a size no slot has is refused.
TEST(Mu2000Front, FilesAreSortedIntoSlotsBySizeAndName) {
  mu2000::Roms roms;
  struct Offer {
    const char* name;
    size_t size;
    bool taken;
  };
  const Offer offers[] = {
      {"hd44780u_b04.bin", 4096, true},
      {"other_font.bin", 4096, false},       // the slot is filled
      {"mu2000_flash.bin", 4194304, true},
      {"mu2000_ic50.bin", 8388608, true},
      {"mu2000_ic50_copy.bin", 8388608, false},
      {"mu2000_ic99.bin", 8388608, false},   // no wave slot of that name
      {"mu2000_ic49.bin", 8388607, false},   // no slot of that size
  };
  for (const Offer& o : offers) {
    // Bytes(o.size) is zero-filled, so only the name and size decide here.
    EXPECT_EQ(mu2000::add_rom(roms, o.name, Bytes(o.size)), o.taken) << o.name;
  }
  EXPECT_EQ(roms.font.size(), 4096u);
  EXPECT_EQ(roms.program.size(), 4194304u);
  // ic50 lands in waves[1]; ic49 was offered one byte short, so waves[0] stays empty.
  EXPECT_EQ(roms.waves[1].size(), 8388608u);
  EXPECT_TRUE(roms.waves[0].empty());
}

// create reports one thing at a time in the order program, waves, font, then the program's
// content. The second case lacks both waves and font, but only the waves are named.
TEST(Mu2000Front, CreateNamesWhatIsMissingInItsOrder) {
  struct Case {
    bool program, waves, font;
    std::string error;
  };
  const Case cases[] = {
      {false, true, true, "no mu2000 program rom (mu2000_flash.bin)"},
      {true, false, false, "mu2000 wave roms missing (ic49, ic50, ic53, ic54)"},
      {true, true, false, "no mu2000 lcd font rom (hd44780u_b04.bin)"},
      {true, true, true, "mu2000 program rom not recognised"},  // all zero: no effect-type names
  };
  for (const Case& c : cases) {
    mu2000::Roms roms;
    if (c.program) roms.program.resize(4194304);
    if (c.font) roms.font.resize(4096);
    // Either all four wave slots get an image or none does.
    for (int i = 0; i < 4; ++i) {
      if (c.waves) roms.waves[i].resize(8388608);
    }
    const char* error = "";
    EXPECT_FALSE(mu2000::create(std::move(roms), error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(Fronts, WithoutAnEngineEveryFrontRefusesAndStaysSilent) {
  const char* error = "";
  gs55::Roms sc55_roms;
  // A 32768-byte image of zeros is not taken as one of the SC-55 files.
  EXPECT_FALSE(gs55::add_rom(sc55_roms, Bytes(32768)));
  EXPECT_FALSE(gs55::create(std::move(sc55_roms), error, nullptr));
  EXPECT_STREQ(error, "SC-55 v1.21 ROMs not found (5 files, recognized by content)");
  EXPECT_FALSE(gs55::has_roms());
  EXPECT_FALSE(gs55::set_waves(nullptr, error));

  // new_roms hands out a collection that create takes over, so it is not deleted here.
  cm64::Roms* cm64_roms = cm64::new_roms();
  Bytes rom(65536);
  EXPECT_FALSE(cm64::add_rom(cm64_roms, std::move(rom)));
  error = "";
  EXPECT_FALSE(cm64::create(cm64_roms, Bytes(), error));  // frees the collection
  EXPECT_STREQ(error,
               "No ROMs for CM-64 (CM-32L control, PCM, reverb + CM-32P program, 3 waves), CM-32L (control, PCM) "
               "or MT-32 (control v1.04-1.07, PCM)");
  cm64::delete_roms(nullptr);
  // The model name and card slot answer even with no engine, while set_card refuses.
  EXPECT_STREQ(cm64::model_name(), "CM-64");
  EXPECT_TRUE(cm64::has_card_slot());
  EXPECT_FALSE(cm64::stale());
  EXPECT_FALSE(cm64::set_card(Bytes(10)));

  // Room for 96 frames of two samples each, the count passed to every render.
  int16_t out[2 * 96];
  using Render = void (*)(int16_t*, int);
  // Each render is cast to the same function-pointer type so all four fit one initialiser list.
  for (Render render : {Render(gs55::render), Render(sc88::render), Render(cm64::render),
                        Render(mu2000::render)}) {
    // The buffer is filled with 123 first, so a render that writes nothing fails the silence
    // check.
    std::fill(std::begin(out), std::end(out), int16_t(123));
    render(out, 96);
    bool silent = true;
    for (int16_t s : out) silent = silent && s == 0;
    EXPECT_TRUE(silent);
  }
  synth_lcd::Frame frame{};
  mu2000::Lcd lcd{};
  EXPECT_FALSE(gs55::lcd(frame, 0));
  EXPECT_FALSE(sc88::lcd(frame));
  EXPECT_FALSE(cm64::lcd(frame, 0));
  EXPECT_FALSE(mu2000::lcd(lcd));
}

}  // namespace
