// Voice and drum-kit lookups in the program ROM: which bank an MSB and LSB
// select, which voice record a program gives, and which kit a drum program
// plays.
#include "synth/mu2000/engine/voice_rom.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/mu2000_roms.h"

namespace {

// Each expected offset below is this base plus twice the voice-table entry: entry 0x100 gives
// kVoiceRecords + 0x200, and entry 0x1DFEF gives 0x200EE0 + 0x3BFDE = 0x23CEBE.
constexpr int32_t kVoiceRecords = 0x200EE0;

xg::voice_rom rom_of(mu2000_roms::Program program) {
  // The reader is given the program's bytes as a shared pointer to a const vector.
  return xg::voice_rom(std::make_shared<const std::vector<uint8_t>>(program.take()));
}

mu2000_roms::Program banks() {
  mu2000_roms::Program program;
  // MSB 0 maps to bank code 0, whose bank comes from the LSB; the bool selects the entry used
  // under the bank-map select, so LSB 3 gives bank 5 with map 0 and bank 6 with map 1.
  program.xg_bank(0, 0).xg_lsb_bank(0, false, 3, 5).xg_lsb_bank(0, true, 3, 6);
  program.xg_bank(64, 77).xg_lsb_bank(77, false, 1, 7);
  program.xg_bank(65, 201).xg_lsb_bank(201, false, 2, 10).xg_lsb_bank(201, true, 2, 11);
  // MSBs 8 and 16 both map to the plain code 9, yet the cases show MSB 16 still gives no voice for
  // LSBs 0 and 1.
  program.xg_bank(8, 9).xg_bank(16, 9);
  // TG300B mode reads its own MSB map, and the value 0xFF there is read as bank 76.
  program.tg300b_bank(8, 12).tg300b_bank(9, 0xFF);
  program.voice(5, 10, 0x100, {}).voice(6, 10, 0x200, {}).voice(7, 0, 0x300, {}).voice(10, 1, 0x400, {});
  program.voice(11, 1, 0x500, {}).voice(9, 4, 0x10, {}).voice(12, 5, 0x20, {}).voice(76, 5, 0x30, {});
  // These three entries probe the end of the voice area: 0x1DFEF doubled is the last record,
  // 0x1DFF0 is one past it, and 0xFFFFFFFF doubled overflows 32 bits; program 9 of bank 9 gets no
  // entry at all.
  program.voice(9, 6, 0x1DFEF, {}).voice(9, 7, 0x1DFF0, {}).voice(9, 8, 0xFFFFFFFF, {});
  return program;
}

TEST(VoiceRomLookup, BankMapsAndVoiceTable) {
  const xg::voice_rom rom = rom_of(banks());
  struct Case {
    const char* what;
    int mode, map, msb, lsb, program;
    int32_t offset;
  };
  const Case cases[] = {
      {"code 0: the LSB picks the bank", 1, 0, 0, 3, 10, kVoiceRecords + 0x200},
      {"code 0 under the bank-map select", 1, 1, 0, 3, 10, kVoiceRecords + 0x400},
      {"code 77", 1, 0, 64, 1, 0, kVoiceRecords + 0x600},
      {"code 201", 1, 0, 65, 2, 1, kVoiceRecords + 0x800},
      {"code 201 under the bank-map select", 1, 1, 65, 2, 1, kVoiceRecords + 0xA00},
      {"a plain bank ignores the LSB", 1, 0, 8, 99, 4, kVoiceRecords + 0x20},
      {"MSB 16 with LSB 0 is no voice", 1, 0, 16, 0, 4, 0},
      {"MSB 16 with LSB 1 is no voice", 1, 0, 16, 1, 4, 0},
      {"MSB 16 with LSB 2 is an ordinary bank", 1, 0, 16, 2, 4, kVoiceRecords + 0x20},
      {"TG300B bank", 0, 0, 8, 0, 5, kVoiceRecords + 0x40},
      {"TG300B bank 0xFF is bank 76", 0, 0, 9, 0, 5, kVoiceRecords + 0x60},
      {"any other mode uses bank 76", 2, 0, 8, 0, 5, kVoiceRecords + 0x60},
      {"the last record the voice area holds", 1, 0, 8, 0, 6, 0x23CEBE},
      {"one past it", 1, 0, 8, 0, 7, 0},
      {"an entry that wraps 32 bits", 1, 0, 8, 0, 8, 0},
      {"an empty entry is the first record", 1, 0, 8, 0, 9, kVoiceRecords},
  };
  // lookup takes mode, bank-map select, MSB, LSB and program; mode 1 resolves XG banks, mode 0
  // TG300B banks, and it returns 0 where no voice record is reached.
  for (const Case& c : cases) EXPECT_EQ(rom.lookup(c.mode, c.map, c.msb, c.lsb, c.program), c.offset) << c.what;
}

TEST(VoiceRomLookup, LsbIsRefusedOnlyWhenItPicksWhatLsbZeroPicks) {
  const xg::voice_rom rom = rom_of(banks());
  EXPECT_TRUE(rom.lsb_ok(1, 0, 0, 3));   // picks bank 5, LSB 0 picks 0
  EXPECT_FALSE(rom.lsb_ok(1, 0, 0, 4));  // picks 0 like LSB 0
  EXPECT_TRUE(rom.lsb_ok(1, 0, 0, 0));
  // Code 201 has no LSB 3 entry, so LSB 3 picks the same bank as LSB 0 does and is refused.
  EXPECT_FALSE(rom.lsb_ok(1, 0, 65, 3));
  EXPECT_TRUE(rom.lsb_ok(1, 1, 65, 2));
  EXPECT_TRUE(rom.lsb_ok(1, 0, 8, 4));   // a plain bank takes any LSB
  EXPECT_TRUE(rom.lsb_ok(0, 0, 0, 4));   // TG300B takes any LSB
}

TEST(VoiceRomLookup, UnrecognisedRomsStillFindTheirVoices) {
  const xg::voice_rom rom = rom_of(banks());
  // The built ROM matches no recognised image, yet the lookup still resolves a voice for it.
  ASSERT_FALSE(rom.recognised());
  EXPECT_NE(rom.lookup(1, 0, 0, 3, 10), 0);
}

TEST(VoiceRomKits, NamesAndNumbers) {
  mu2000_roms::Program program;
  program.empty_kit_name("--------");
  program.kit(127, 0, 1, "Standard").kit(127, 126, 2, "StdKit2").kit(127, 24, 3, "Rock  ");
  program.kit(127, 1, 4, "--------").kit(127, 127, 5, "GM Kit").kit(127, 100, 6, "Unlisted");
  program.kit(126, 0, 0, "SFX 1").kit(126, 34, 1, "SFX 9").kit(126, 5, 2, "SFX odd");
  const xg::voice_rom rom = rom_of(std::move(program));
  struct Case {
    int msb, program;
    const char* name;
    int kit;
  };
  // Trailing spaces are dropped ("Rock  " reads "Rock"); a kit bearing the empty-kit name, an MSB
  // with no kits or a program without a kit reads as an empty name with number -1, while
  // "Unlisted" keeps its name but has no number.
  const Case cases[] = {
      {127, 0, "Standard", 36}, {127, 126, "StdKit2", 36}, {127, 24, "Rock", 4},   {127, 1, "", -1},
      {127, 127, "GM Kit", 0},  {127, 100, "Unlisted", -1}, {126, 0, "SFX 1", 47}, {126, 34, "SFX 9", 33},
      {126, 5, "SFX odd", -1},  {0, 0, "", -1},             {127, 2, "", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(rom.kit_name(c.msb, c.program).text), c.name) << c.msb << " " << c.program;
    EXPECT_EQ(rom.kit_number(c.msb, c.program), c.kit) << c.msb << " " << c.program;
  }
}

TEST(VoiceRomKits, Tg300bKitsByProgram) {
  // Programs 33 and 1 give 37, the same kit as program 0.
  const int programs[] = {0, 8, 16, 24, 25, 32, 33, 40, 48, 56, 127, 1};
  const int kits[] = {37, 38, 39, 40, 41, 42, 37, 43, 44, 46, 45, 37};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(xg::voice_rom::tg300b_kit_number(programs[i]), kits[i]) << programs[i];
}

}  // namespace
