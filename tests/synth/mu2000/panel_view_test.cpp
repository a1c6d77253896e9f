// What the panel's snapshot takes from the panel and the engine: the blink
// phase, the selected part's voice and mix, the meters as bars, and whether
// the part's bank has a voice of its own for its program.
#include <gtest/gtest.h>

#include <memory>

#include "synth/mu2000/panel/native_panel.h"
#include "tests/support/mu2000_panel_engine.h"
#include "tests/support/mu2000_rom_identity.h"
#include "tests/support/mu2000_roms.h"

namespace {

using mu2000_panel::EngineDouble;
using zar2000::native_panel;

// Banks of the synthetic ROM: XG MSB 0 with LSB 3 picks bank 5 (own voice
// only for program 10); TG300B MSB 8 picks bank 3 (own voice for program 0),
// MSB 9 the base bank 0.
std::shared_ptr<const std::vector<uint8_t>> bank_rom() {
  mu2000_roms::Program program;
  // The same LSB 3 to bank 5 entry is written for both values of the flag, so the cases below do
  // not depend on which one the lookup reads.
  for (bool mapped : {false, true}) program.xg_lsb_bank(0, mapped, 3, 5);
  // Bank 5 holds only program 10, so XG 0/3 has no voice of its own for program 0 but does for
  // program 10.
  program.voice(0, 0, 0x000, {}).voice(0, 10, 0x000, {}).voice(5, 10, 0x100, {});
  program.tg300b_bank(8, 3).voice(3, 0, 0x40, {});
  // MSB 16 LSB 2 picks bank 6, whose program 1 points outside the records.
  program.xg_bank(16, 0).xg_lsb_bank(0, true, 2, 6).voice(6, 0, 0x80, {}).dword(0x267F50 + 512 * 6 + 4, 0x1E000);
  // The image is shared as const, so each engine built in the loops below reads the same bytes.
  return std::make_shared<const std::vector<uint8_t>>(program.take());
}

// A clock of 0 or 8819 gives 0, and 8820 or 17639 gives 1. That is a half period of 8820 ticks, so
// blink is 1 on the second half of each 17640-tick cycle.
TEST(PanelView, BlinkIsTheSecondHalfOfEachPeriod) {
  EngineDouble engine;
  native_panel panel;
  for (auto [clock, blink] : {std::pair{0, 0}, {8819, 0}, {8820, 1}, {17639, 1}}) {
    panel.blink_clock = clock;
    EXPECT_EQ(panel.capture(engine).blink, blink) << clock;
  }
}

TEST(PanelView, VoiceFallbackMarksBanksWithoutTheirOwnVoice) {
  const auto image = bank_rom();
  struct Case {
    const char* what;
    bool recognised, xg;
    uint8_t msb, lsb, program, part_mode;
    uint8_t fallback;
  };
  // Fallback is 1 where a recognised ROM lacks the voice (XG 0/3 program 0, TG300B MSB 9) and for
  // every unrecognised case. Drum parts, LSB 0, 126 and 127, and the MSBs the current mode does
  // not ask about give 0.
  const Case cases[] = {
      {"XG 0/3 without its own voice", true, true, 0, 3, 0, 0, 1},
      {"XG 0/3 with its own voice", true, true, 0, 3, 10, 0, 0},
      {"XG 0/0", true, true, 0, 0, 0, 0, 0},
      {"XG 0/126", true, true, 0, 126, 0, 0, 0},
      {"XG 0/127", true, true, 0, 127, 0, 0, 0},
      {"XG 0/3 drum part", true, true, 0, 3, 0, 1, 0},
      {"XG 0/3 unrecognised", false, true, 0, 3, 10, 0, 1},
      {"XG 8/3 is not asked", true, true, 8, 3, 0, 0, 0},
      {"TG300B 8 with its own voice", true, false, 8, 0, 0, 0, 0},
      {"TG300B 9 on the base bank", true, false, 9, 0, 0, 0, 1},
      {"TG300B 8 unrecognised", false, false, 8, 0, 0, 0, 1},
      {"TG300B 0 is not asked", true, false, 0, 3, 0, 0, 0},
      {"TG300B 126 is not asked", true, false, 126, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Unrecognised cases pair the synthetic image with the shipped identity, and the next
    // assertion confirms the engine reports it as not recognised.
    EngineDouble engine(image, c.recognised ? mu2000_roms::identity_of(*image) : xg::SHIPPED_ROM_IDENTITY);
    ASSERT_EQ(engine.voices().recognised(), c.recognised);
    engine.xg = c.xg;
    // Bytes 0 to 2 of voices_of are MSB, LSB and program; byte 7 of the part record is the part
    // mode.
    engine.voices_of[0][0] = c.msb;
    engine.voices_of[0][1] = c.lsb;
    engine.voices_of[0][2] = c.program;
    engine.parts[0][7] = c.part_mode;
    native_panel panel;
    EXPECT_EQ(panel.capture(engine).voice_fallback, c.fallback) << c.what;
  }
}

TEST(PanelView, BankHasVoiceByBankFamily) {
  const auto image = bank_rom();
  const xg::voice_rom rom(image, mu2000_roms::identity_of(*image));
  struct Case {
    int msb, lsb, program;
    bool expected;
  };
  // Here MSB 64 is true only at LSB 0, and MSB 48 only at LSB 8 and 120. Under MSB 16 LSB 2,
  // program 0 finds bank 6's voice, while program 1 is false because its record pointer lies
  // outside the records.
  const Case cases[] = {
      {64, 0, 5, true},   {64, 1, 5, false}, {48, 8, 5, true},  {48, 120, 5, true}, {48, 9, 5, false},
      {16, 0, 0, true},   {16, 1, 0, false}, {16, 2, 0, true},  {16, 2, 1, false},  {8, 0, 0, true},
      {8, 10, 0, false},  {8, 3, 0, false},  {0, 3, 10, true},  {0, 3, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(native_panel::bank_has_voice(rom, 1, c.msb, c.lsb, c.program), c.expected)
        << c.msb << "/" << c.lsb << " program " << c.program;
  }
}

TEST(PanelView, PartBlockFromThePartRecordOrTheAdInput) {
  EngineDouble engine;
  uint8_t* record = engine.parts[9];
  // These are the part record offsets capture reads: 7 mode, 8 note shift, 11 volume, 14 pan, 18
  // to 20 the chorus, reverb and variation sends, and 137 expression.
  record[7] = 1, record[8] = 70, record[11] = 90, record[14] = 30, record[18] = 44, record[19] = 55, record[20] = 66;
  record[137] = 111;
  engine.voices_of[9][0] = 127, engine.voices_of[9][1] = 0, engine.voices_of[9][2] = 25;
  native_panel panel;
  panel.part = 9;
  // With part 9 selected the bars are the meters, so meter 9 appears as bar 9.
  panel.meters[9] = 77;
  panel.settings[13] = 5;
  native_panel::view v = panel.capture(engine);
  EXPECT_EQ(v.part, 9);
  EXPECT_EQ(v.bank_msb, 127);
  EXPECT_EQ(v.program, 25);
  EXPECT_EQ(v.part_mode, 1);
  EXPECT_EQ(v.note_shift, 70);
  EXPECT_EQ(v.volume, 90);
  EXPECT_EQ(v.expression, 111);
  EXPECT_EQ(v.pan, 30);
  EXPECT_EQ(v.chorus_send, 44);
  EXPECT_EQ(v.reverb_send, 55);
  EXPECT_EQ(v.variation_send, 66);
  EXPECT_EQ(v.setting_13, 5);
  EXPECT_EQ(v.bars_are_meters, 1);
  EXPECT_EQ(v.bars[9], 77);
  EXPECT_EQ(v.variation_is_system, 1);

  // A variation connected as an insertion sends everything of its own part.
  engine.variation_system = false;
  // With the variation as an insertion, the part whose number matches variation_part_number shows
  // a send of 127 and any other part shows 0.
  engine.variation_part_number = 9;
  EXPECT_EQ(panel.capture(engine).variation_send, 127);
  engine.variation_part_number = 8;
  EXPECT_EQ(panel.capture(engine).variation_send, 0);

  // The A/D values come in the order volume, pan, reverb, chorus, variation, so reverb comes
  // before chorus, unlike the part record. Part 65 takes input 1's block, bank and preset.
  const uint8_t ad[6] = {101, 20, 30, 40, 50, 60};
  std::copy(ad, ad + 6, engine.ad[1]);
  panel.part = 65;
  panel.ad_bank[1] = 3;
  panel.ad_preset[1] = 4;
  // An A/D part reads bank MSB 0, part mode 0 and note shift 64 whatever the engine holds, and its
  // voice fallback stays 0.
  v = panel.capture(engine);
  EXPECT_EQ(v.bank_msb, 0);
  EXPECT_EQ(v.part_mode, 0);
  EXPECT_EQ(v.bank_lsb, 3);
  EXPECT_EQ(v.program, 4);
  EXPECT_EQ(v.ad_preset, 4);
  EXPECT_EQ(v.note_shift, 64);
  EXPECT_EQ(v.volume, 101);
  EXPECT_EQ(v.pan, 20);
  EXPECT_EQ(v.reverb_send, 30);
  EXPECT_EQ(v.chorus_send, 40);
  EXPECT_EQ(v.variation_send, 50);
  EXPECT_EQ(v.bars[64], 0);
  EXPECT_EQ(v.bars[65], 0);
  EXPECT_EQ(v.voice_fallback, 0);
}

}  // namespace
