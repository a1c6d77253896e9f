// The SC-88Pro front panel's keys, driven through `postKey` with engine
// time stamps as a host would: taps, holds and auto-repeat, chords, the
// modifier and utility keys, the menu and the questions, and the edits they
// post. The engine's views stay as published (no edit applied), so the
// panel's own writes are what the picture shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/sc88pro/fail.h"
#include "tests/synth/sc88pro/front_panel_rig.h"

namespace {

using gs88::PanelKey;
using sc88pro_test::isDataSet;
using sc88pro_test::PanelRig;

// GS addresses of panel part A01 = internal part 1 (block 1).
constexpr uint32_t kA01Level = 0x401119, kA01Pan = 0x40111C, kA01KeyShift = 0x401116, kA01Delay = 0x40112C,
                   kA01Tone = 0x401100, kA01ToneMap = 0x404100, kA01ToneMap0 = 0x404101;

// Each test gets a fresh rig already past the power-on display, so part A01 is selected, the
// normal display shows, and the engine's view stays the first one a fresh engine publishes.
class PanelKeys : public ::testing::Test {
 protected:
  void SetUp() override { rig.passPowerOn(); }
  PanelRig rig;
};

// Cycles are counted from the one in which the press arrives (0).
TEST_F(PanelKeys, ATapActsOnceOnItsRelease) {
  // The press is due at the next cycle (cycle 0); holding it through that one cycle posts nothing,
  // because a tap acts only when released.
  rig.key(PanelKey::LevelPlus, true);
  rig.cycle();
  EXPECT_TRUE(rig.edits().empty());
  rig.key(PanelKey::LevelPlus, false);
  rig.cycle();
  const auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(isDataSet(edits[0], kA01Level, 101));
  // The view still holds level 100, so 101 is the panel's own write from the edit it just posted.
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "101");
  // Thirty more cycles with the key up post nothing: a released key does not repeat.
  rig.cycles(30);
  EXPECT_TRUE(rig.edits().empty());
}

// The repeat phase follows the panel's running cycle count, not the press time, so the expected
// cycles from 22 on are computed from cycleCount() as the loop runs.
TEST_F(PanelKeys, AHeldKeyActsAfter3CyclesThenRepeatsFrom22EveryFourth) {
  rig.key(PanelKey::LevelPlus, true);
  std::vector<int> actedAt;
  std::vector<int> expected = {3};
  for (int n = 0; n < 40; ++n) {
    rig.cycle();
    if (n >= 22 && rig.panel.cycleCount() % 4 == 0) expected.push_back(n);
    for (const auto& e : rig.edits()) {
      // The view stays at 100, so each step counts on from the previous own write: 101, 102 and so
      // on.
      EXPECT_TRUE(isDataSet(e, kA01Level, 101 + int(actedAt.size())));
      actedAt.push_back(n);
    }
  }
  EXPECT_EQ(actedAt, expected);
}

TEST_F(PanelKeys, PanRepeatStopsAtTheCentreAndANewPressPassesIt) {
  // Pan 64 is the centre, shown "  0"; starting four steps below it, a held key stops there.
  rig.view.parts[1].pan = 60;
  rig.key(PanelKey::PanPlus, true);
  rig.cycles(60);
  std::vector<int> values;
  for (const auto& e : rig.edits()) values.push_back(e.b0);
  EXPECT_EQ(values, (std::vector<int>{61, 62, 63, 64}));
  EXPECT_EQ(rig.field(gs88::kPanField, 3), "  0");
  rig.key(PanelKey::PanPlus, false);
  rig.cycle();
  // The key was released, so this is a new press, and it passes the centre to 65, shown "R 1".
  rig.tap(PanelKey::PanPlus);
  const auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(isDataSet(edits[0], kA01Pan, 65));
  EXPECT_EQ(rig.field(gs88::kPanField, 3), "R 1");
}

TEST_F(PanelKeys, LevelMinusAndPlusTogetherToggleTheLevelBars) {
  // LevelMinus is pressed first and LevelPlus joins it while held, making a chord; neither key
  // posts its own level edit.
  rig.key(PanelKey::LevelMinus, true);
  rig.cycle();
  rig.key(PanelKey::LevelPlus, true);
  rig.cycles(5);
  rig.key(PanelKey::LevelMinus, false);
  rig.key(PanelKey::LevelPlus, false);
  rig.cycle();
  EXPECT_TRUE(rig.edits().empty());
  // Every part's level is 100: bars of 100 / 8 + 1 = 13 dots.
  std::vector<std::string> bars(3, std::string(16, '.'));
  bars.resize(16, std::string(16, '#'));
  EXPECT_EQ(rig.dots(), bars);
  // The LEVEL field blinks: blank in cycles 24-35 of every 36.
  int blank = 0;
  for (int i = 0; i < 36; ++i) {
    rig.cycle();
    if (rig.field(gs88::kLevelField, 3) == "   ") ++blank;
    // For example, a cycle count of 24 to 35 modulo 36 gives a blank field, which is 12 cycles of
    // each 36.
    EXPECT_EQ(rig.field(gs88::kLevelField, 3) == "   ", rig.panel.cycleCount() % 36 > 23);
  }
  EXPECT_EQ(blank, 12);

  // The same chord with the keys in the other order switches back to the meters: every level is 0,
  // so each column lights only its bottom dot.
  rig.key(PanelKey::LevelPlus, true);
  rig.key(PanelKey::LevelMinus, true);
  rig.cycle();
  rig.key(PanelKey::LevelPlus, false);
  rig.key(PanelKey::LevelMinus, false);
  rig.cycle();
  std::vector<std::string> meters(15, std::string(16, '.'));
  meters.push_back(std::string(16, '#'));
  EXPECT_EQ(rig.dots(), meters);
}

TEST_F(PanelKeys, WithTheModifierHeldKeyShiftKeysEditTheDelay) {
  rig.key(PanelKey::Modifier, true);
  rig.cycles(5);
  // With the modifier held, KeyShiftPlus posts a one-byte data set to A01's delay send, 0 to 1,
  // instead of a key shift.
  rig.tap(PanelKey::KeyShiftPlus);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(isDataSet(edits[0], kA01Delay, 1));
  EXPECT_EQ(rig.field(gs88::kKeyShiftField, 3), "  1");  // the delay send while held
  // Once the modifier has been used in a chord, releasing it selects no tone map and posts
  // nothing, and the field returns to the key shift.
  rig.key(PanelKey::Modifier, false);
  rig.cycle();
  EXPECT_TRUE(rig.edits().empty());
  EXPECT_EQ(rig.field(gs88::kKeyShiftField, 3), "\x11 0");
}

TEST_F(PanelKeys, TheModifierTappedAloneSelectsToneMap2OrBackTo3) {
  // A modifier tap alone posts three data sets: 0 to the first tone map address, the map number 2
  // to the next, then a two-byte tone write of bank 0, program 0. The map shows as a mark before
  // the name.
  rig.tap(PanelKey::Modifier);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_TRUE(isDataSet(edits[0], kA01ToneMap, 0));
  EXPECT_TRUE(isDataSet(edits[1], kA01ToneMap0, 2));
  EXPECT_TRUE(isDataSet(edits[2], kA01Tone, 0, 0));
  EXPECT_EQ(rig.lcd.indicators, gs88::kIndicatorMap2);
  EXPECT_EQ(rig.instrument(), "001 'Piano 1    ");

  // A second tap goes back to map 3, which shows no mark and lights no map indicator.
  rig.tap(PanelKey::Modifier);
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_TRUE(isDataSet(edits[1], kA01ToneMap0, 3));
  EXPECT_EQ(rig.lcd.indicators, 0);

  // ToneMap1 selects map 1 directly, shown with a double-quote mark.
  rig.tap(PanelKey::ToneMap1);
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_TRUE(isDataSet(edits[1], kA01ToneMap0, 1));
  EXPECT_EQ(rig.instrument(), "001 \"Piano 1    ");
}

TEST_F(PanelKeys, TheModifierHeldLongShowsTheDelayAndSelectsNoMap) {
  rig.key(PanelKey::Modifier, true);
  // After 26 held cycles the field still shows the key shift; the 27th switches it to the delay
  // send.
  rig.cycles(3 + 23);
  EXPECT_EQ(rig.field(gs88::kKeyShiftField, 3), "\x11 0");
  rig.cycle();
  EXPECT_EQ(rig.field(gs88::kKeyShiftField, 3), "  0");
  rig.key(PanelKey::Modifier, false);
  rig.cycle();
  EXPECT_TRUE(rig.edits().empty());
}

// Each tap advances one stage and lights that stage's indicator; the fourth tap returns to the
// part's instrument. Stepping stages posts no edit.
TEST_F(PanelKeys, TheUtilityKeyTappedStepsThroughTheToneModifyStages) {
  const std::vector<std::pair<std::string, uint16_t>> steps = {
      {"Vib.|\x11 0|\x11 0|\x11 0", gs88::kIndicatorVibrato},
      {"Fil.|\x11 0|\x11 0|   ", gs88::kIndicatorFilter},
      {"Env.|\x11 0|\x11 0|\x11 0", gs88::kIndicatorEnvelope},
      {"001 Piano 1     ", 0},
  };
  for (const auto& [text, indicator] : steps) {
    rig.tap(PanelKey::Utility);
    EXPECT_EQ(rig.instrument(), text);
    EXPECT_EQ(rig.lcd.indicators, indicator);
  }
  EXPECT_TRUE(rig.edits().empty());

  // In a stage the lower keys edit its values: the filter's resonance.
  rig.tap(PanelKey::Utility);
  rig.tap(PanelKey::Utility);
  rig.tap(PanelKey::SecondPlus);
  const auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(isDataSet(edits[0], 0x401133, 65));
  EXPECT_EQ(rig.instrument(), "Fil.|\x11 0|+ 1|   ");
}

TEST_F(PanelKeys, InstrumentKeysStepTheProgramAndStopAtTheEnds) {
  // Program 127 is the top, so InstrumentPlus posts nothing.
  rig.view.parts[1].program = 127;
  rig.tap(PanelKey::InstrumentPlus);
  EXPECT_TRUE(rig.edits().empty());

  rig.view.parts[1].program = 126;
  rig.tap(PanelKey::InstrumentPlus);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  // A tone write carries bank 0 and the new program as two bytes.
  EXPECT_TRUE(isDataSet(edits[0], kA01Tone, 0, 127));

  // Before the engine's view shows the new program, presses step on from it.
  rig.view.parts[1].program = 5;
  // The second press steps from the panel's own write of 4, not from the view's 5, giving 3.
  rig.tap(PanelKey::InstrumentMinus);
  rig.tap(PanelKey::InstrumentMinus);
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_TRUE(isDataSet(edits[0], kA01Tone, 0, 4));
  EXPECT_TRUE(isDataSet(edits[1], kA01Tone, 0, 3));
}

// The lower keys without a stage: the third pair steps the bank to the next
// one that holds the program in the part's map (map 3, program 0: banks 0
// and 8 hold tones; 64 and 65 are the user banks).
TEST_F(PanelKeys, BankKeysFindTheNextBankWithTheProgram) {
  // From bank 0 the next bank holding program 0 in map 3 is 8, shown with a '/' mark.
  rig.tap(PanelKey::ThirdPlus);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(isDataSet(edits[0], kA01Tone, 8, 0));
  EXPECT_EQ(rig.instrument(), "008/Piano 1     ");
  rig.tap(PanelKey::ThirdPlus);
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  // After bank 8 the next holding program 0 is the user bank 64; thirty cycles later the text
  // shows a '+' mark.
  EXPECT_TRUE(isDataSet(edits[0], kA01Tone, 64, 0));
  rig.cycles(30);
  EXPECT_EQ(rig.instrument(), "001+Piano 1     ");
}

TEST_F(PanelKeys, PartKeysStayInTheirModuleAndAChordCrossesIt) {
  // PartMinus at A01 does not wrap; the part stays A01.
  rig.tap(PanelKey::PartMinus);
  EXPECT_EQ(rig.field(gs88::kPartField, 3), "A01");
  for (int i = 0; i < 9; ++i) rig.tap(PanelKey::PartPlus);
  EXPECT_EQ(rig.field(gs88::kPartField, 3), "A10");
  EXPECT_EQ(rig.instrument(), "001*STANDARD 1  ");  // internal part 0, the drum part
  EXPECT_EQ(rig.field(gs88::kMidiChannelField, 3), "A10");
  // All held with PartMinus moves to the same part number in module B (A10 to B10) and posts no
  // edit.
  rig.key(PanelKey::All, true);
  rig.key(PanelKey::PartMinus, true);
  rig.cycle();
  rig.key(PanelKey::All, false);
  rig.key(PanelKey::PartMinus, false);
  rig.cycle();
  EXPECT_EQ(rig.field(gs88::kPartField, 3), "B10");
  EXPECT_TRUE(rig.edits().empty());
}

TEST_F(PanelKeys, MuteAndSoloPostTheMaskOfSilencedParts) {
  rig.tap(PanelKey::Mute);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  // Mute posts an edit of kind 2 whose value is a mask of silenced internal parts; A01 is internal
  // part 1, so bit 1.
  EXPECT_EQ(edits[0].kind, 2);
  EXPECT_EQ(edits[0].value, 1u << 1);
  EXPECT_EQ(rig.lcd.indicators, gs88::kIndicatorMute);
  // The muted part's meter is dark, so column 0 of the bottom row is off.
  EXPECT_EQ(rig.dots()[15], "." + std::string(15, '#'));  // A01's meter is off
  rig.tap(PanelKey::Mute);
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].value, 0u);

  // Mute with All held solos A01: the mask silences every part but A01.
  rig.key(PanelKey::Mute, true);
  rig.key(PanelKey::All, true);
  rig.cycle();
  rig.key(PanelKey::Mute, false);
  rig.key(PanelKey::All, false);
  rig.cycle();
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].value, ~(1u << 1));  // solo: everything but A01
}

TEST_F(PanelKeys, TheAllModeShowsAndEditsTheModule) {
  // In the all mode the fields show the module: its name, and a level of 127.
  rig.tap(PanelKey::All);
  EXPECT_EQ(rig.field(gs88::kPartField, 3), "ALL");
  EXPECT_EQ(rig.instrument(), "- SOUND Canvas -");
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "127");
  EXPECT_EQ(rig.lcd.indicators, gs88::kIndicatorAll);
  rig.tap(PanelKey::LevelMinus);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  // LevelMinus then edits the module level at 0x400004 from 127 to 126.
  EXPECT_TRUE(isDataSet(edits[0], 0x400004, 126));
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "126");
  // ToneMap1 in the all mode posts one edit of kind 5 with value 1, not data sets, and adds the
  // map 1 indicator to the all indicator.
  rig.tap(PanelKey::ToneMap1);
  edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].kind, 5);
  EXPECT_EQ(edits[0].value, 1u);
  EXPECT_EQ(rig.lcd.indicators, gs88::kIndicatorAll | gs88::kIndicatorMap1);
}

TEST_F(PanelKeys, TheMenuOpensWithAChordAndEditsItsRows) {
  // The modifier and ToneMap1 together open the menu; modifier taps step through its rows and
  // InstrumentPlus changes a row's value, all without edits.
  rig.key(PanelKey::Modifier, true);
  rig.key(PanelKey::ToneMap1, true);
  rig.cycle();
  rig.key(PanelKey::Modifier, false);
  rig.key(PanelKey::ToneMap1, false);
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "%Prevw Note:  A4");
  rig.tap(PanelKey::Modifier);
  EXPECT_EQ(rig.instrument(), "%Prevw Velo: 100");
  rig.tap(PanelKey::Modifier);
  EXPECT_EQ(rig.instrument(), "%Display:  Type1");
  rig.tap(PanelKey::InstrumentPlus);
  EXPECT_EQ(rig.instrument(), "%Display:  Type2");
  EXPECT_TRUE(rig.edits().empty());
  // Display Type2: a single dot at the level.
  rig.key(PanelKey::Modifier, true);
  rig.key(PanelKey::ToneMap1, true);
  rig.cycle();
  rig.key(PanelKey::Modifier, false);
  rig.key(PanelKey::ToneMap1, false);
  rig.view.meters[1] = 13824;  // level 10
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "001 Piano 1     ");
  for (int row = 0; row < 16; ++row) EXPECT_EQ(rig.dot(row, 0), row == 5) << row;
}

TEST_F(PanelKeys, AQuestionAsksBeforeItResetsTheModule) {
  // Utility held while InstrumentPlus is tapped asks the question first; nothing is posted until
  // it is answered.
  rig.key(PanelKey::Utility, true);
  rig.cycles(4);
  rig.tap(PanelKey::InstrumentPlus);
  rig.key(PanelKey::Utility, false);
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "Init GS,   Sure?");
  EXPECT_TRUE(rig.edits().empty());
  // All confirms: the module reset is posted as a data set of 0 at 0x40007F.
  rig.tap(PanelKey::All);
  auto edits = rig.edits();
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_TRUE(isDataSet(edits[0], 0x40007F, 0));
  EXPECT_EQ(rig.instrument(), " Initializing...");

  rig.key(PanelKey::Utility, true);
  rig.cycles(4);
  rig.tap(PanelKey::KeyShiftPlus);
  rig.key(PanelKey::Utility, false);
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "Set Mode2, Sure?");
  // Mute refuses the question, so nothing is posted, and after 40 cycles the part's instrument
  // shows again.
  rig.tap(PanelKey::Mute);  // cancel
  EXPECT_TRUE(rig.edits().empty());
  rig.cycles(40);
  EXPECT_EQ(rig.instrument(), "001 Piano 1     ");
}

// Bank 1 of tone map 3 names a record past the end of the control ROM; the
// bank key meets it on the panel's thread and leaves through the engine's
// failure exit, which the front catches.
TEST(PanelBadRom, AToneReadPastTheRomEndLeavesThroughTheFailureExit) {
  sc88pro_rom::ControlRom rom = sc88pro_rom::synthControlRom();
  // Tone map 3's bank 1 is pointed at a record past the end of the ROM.
  rom.setToneRow(3, 1, 5);
  rom.setTonePointer(5, 0, sc88pro_rom::Entry{0x0F, 0xFFF0});
  const gs88::RomImage image = sc88pro_rom::imageOf(rom);
  const gs88::SoundData sound(image);
  PanelRig rig(sound);
  rig.passPowerOn();
  rig.key(PanelKey::ThirdPlus, true);
  rig.cycle();
  // Tone actions happen on release, so the bad read happens during the next cycle, and the
  // engine's failure exception comes out of service() through cycle().
  rig.key(PanelKey::ThirdPlus, false);
  EXPECT_THROW(rig.cycle(), gs88::EngineFailure);
}

TEST(PanelPowerOnKeys, KeysHeldAtPowerOnSetTheInputsOrSkipTheSequence) {
  PanelRig rig;
  // With these keys held, the input sequence shows the B input set to Front, and the OUT/THRU text
  // stays OUT.
  rig.key(PanelKey::ReverbPlus, true);
  rig.key(PanelKey::ChorusMinus, true);
  rig.cycleAt(4800);
  rig.cycleAt(58560);
  EXPECT_EQ(rig.instrument(), "%IN B Sel.:Front");
  rig.cycleAt(85440);
  EXPECT_EQ(rig.instrument(), "%OUT/THRU:   OUT");

  PanelRig skipped;
  // PartMinus held at power-on skips the texts: the first lit cycle already shows part A01.
  skipped.key(PanelKey::PartMinus, true);
  skipped.cycleAt(4800);
  EXPECT_EQ(skipped.field(gs88::kPartField, 3), "A01");
  EXPECT_EQ(skipped.instrument(), "001 Piano 1     ");
}

TEST(PanelRings, AFullKeyRingRefusesAndAFullEditRingDropsTheEditWithItsOwnWrite) {
  PanelRig rig;
  // The key ring takes 64 events before service() runs; the 65th post returns false.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(rig.panel.postKey(PanelKey::Unused, i % 2 == 0, 0)) << i;
  EXPECT_FALSE(rig.panel.postKey(PanelKey::Unused, true, 0));
  rig.passPowerOn();

  gs88::PanelEdit filler;
  filler.kind = 9;
  // Fill the edit ring with 256 edits the test never takes out.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(rig.panel.postEdit(filler));
  rig.tap(PanelKey::LevelPlus);
  // The edit is dropped because the ring is full, and its own write goes with it, so the field
  // stays at 100.
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "100");
  EXPECT_EQ(rig.edits().size(), 256u);
  // Taking the 256 edits empties the ring, so the next tap's edit and its own write both go
  // through.
  rig.tap(PanelKey::LevelPlus);
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "101");
}

// An own write shows until the engine has applied its edit; then the
// engine's view holds.
TEST(PanelRings, OwnWritesLastUntilTheEngineAppliedTheirEdit) {
  PanelRig rig;
  rig.passPowerOn();
  rig.tap(PanelKey::LevelPlus);
  ASSERT_EQ(rig.edits().size(), 1u);
  rig.cycle();
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "101");
  // Once the view reports the edit as applied, the view's level of 90 replaces the own write of
  // 101.
  rig.view.editsApplied = 1;
  rig.view.parts[1].level = 90;
  rig.cycle();
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), " 90");
}

}  // namespace
