// Program selection through tone maps and banks, drum maps, the two-tone
// combination and its note counting, rhythm mode and the resets.
#include <gtest/gtest.h>

#include "tests/synth/sc88pro/synth_support.h"

namespace {

using sc88pro_test::SynthTest;

class ProgramSelection : public SynthTest {
 protected:
  // Returns "(none)" when the part's tone is empty, so a silenced part still compares as a string
  // and the empty optional is never dereferenced.
  std::string toneName(int p) { return part(p).tone ? part(p).tone->name : "(none)"; }
};

// Channel 0 messages land on part 1, since the defaults give part 0 channel 9. Bank select LSB
// (controller 32) picks the tone map for later program changes until it is sent as 0. Bank select
// MSB (controller 0) picks the bank, 8 here.
TEST_F(ProgramSelection, BankSelectLsbChoosesTheMapUntilItReturnsToZero) {
  send({0xB0, 32, 1});
  send({0xC0, 0});
  EXPECT_EQ(toneName(1), "Map1 Piano  ");
  EXPECT_EQ(rx(1).lastToneMap, 1);
  send({0xB0, 32, 0});
  send({0xC0, 0});
  EXPECT_EQ(toneName(1), "Piano 1     ") << "tone map 0 number 3 again";
  send({0xB0, 0, 8});
  send({0xC0, 0});
  EXPECT_EQ(toneName(1), "Organ       ");
  EXPECT_EQ(rx(1).toneBank, 8);
}

// The map forced on the synth wins over the LSB of 1 sent on the channel, so program 0 resolves in
// map 2.
TEST_F(ProgramSelection, AForcedMapOverridesBankSelectLsb) {
  synth->setForcedToneMap(2);
  send({0xB0, 32, 1});
  send({0xC0, 0});
  EXPECT_EQ(toneName(1), "Map2 Piano  ");
}

TEST_F(ProgramSelection, AMissingProgramKeepsTheToneOrSilencesThePart) {
  // Drains whatever setup posted, so the comparison below sees only this test's messages.
  messages();
  send({0xC0, 1});
  // Program 5 is absent. The part keeps Strings, toneProgram stays 1, and the panel gets
  // NoInstrument.
  send({0xC0, 5});
  EXPECT_EQ(toneName(1), "Strings     ");
  EXPECT_EQ(rx(1).toneProgram, 1);
  EXPECT_EQ(messages(), std::vector<int>{int(gs88::FrontPanel::Message::NoInstrument)});
  // After this data set, an absent program empties the tone and records program 5. A note-on then
  // starts nothing.
  gs(0x401125, {0});
  send({0xC0, 5});
  EXPECT_FALSE(part(1).tone.has_value());
  EXPECT_EQ(rx(1).toneProgram, 5);
  send({0x90, 60, 100});
  EXPECT_FALSE(sounding(1));
  // Part 0 listens on channel 9. An absent drum set posts NoDrumSet.
  send({0xC9, 9});
  EXPECT_EQ(messages(), (std::vector<int>{int(gs88::FrontPanel::Message::NoInstrument),
                                          int(gs88::FrontPanel::Message::NoDrumSet)}));
}

TEST_F(ProgramSelection, ACombinationSwitchesToToneBAfterItsTicks) {
  send({0xC0, 3});
  ASSERT_TRUE(rx(1).combination.active);
  EXPECT_EQ(toneName(1), "Piano 1     ");
  send({0x90, 60, 100});
  EXPECT_EQ(toneName(1), "Piano 1     ");
  // 1024 frames let the combination's ticks pass, so the next note-on plays tone B. The part stays
  // on B until its last held note (64) is released.
  render(1024);
  send({0x90, 64, 100});
  EXPECT_EQ(toneName(1), "Strings     ");
  EXPECT_TRUE(rx(1).combination.switchedToB);
  send({0x80, 60, 0});
  EXPECT_EQ(toneName(1), "Strings     ");
  send({0x80, 64, 0});
  EXPECT_EQ(toneName(1), "Piano 1     ");
  EXPECT_FALSE(rx(1).combination.switchedToB);
  // A quick second note stays on tone A.
  send({0x90, 60, 100});
  // Only 256 frames between the notes is too short, so the second note stays on tone A.
  render(256);
  send({0x90, 62, 100});
  EXPECT_EQ(toneName(1), "Piano 1     ");
}

TEST_F(ProgramSelection, CombinationParametersFromTheGsMap) {
  send({0xC0, 3});
  gs(0x404140, {0});
  EXPECT_FALSE(rx(1).combination.active);
  gs(0x404142, {5});  // the reserved byte takes only 0
  EXPECT_EQ(rx(1).combination.params[2], 0);
  gs(0x404148, {0});  // tone B program 0
  gs(0x404140, {1});
  EXPECT_TRUE(rx(1).combination.active);
  EXPECT_EQ(rx(1).combination.toneB->name, "Piano 1     ");
}

// After the reset at 0x40007F, part 17's receive channel reads 16, outside 0 to 15, so it answers
// no channel. Part 1 keeps channel 0.
TEST_F(ProgramSelection, AModuleAResetInDoubleModeSwitchesOffModuleBPartsOnPortA) {
  gs(0x00007F, {1});
  gs(0x000111, {0});  // part 17 listens to port A
  EXPECT_EQ(rx(17).receiveChannel, 0);
  gs(0x40007F, {0});
  EXPECT_EQ(rx(17).receiveChannel, 16);
  EXPECT_EQ(rx(1).receiveChannel, 0);
}

TEST_F(ProgramSelection, ARhythmPartOnAnotherPartsMapCopiesItsSet) {
  send({0xC9, 8});
  EXPECT_EQ(synth->workArea(0).drumSet.name, "ROOM        ");
  messages();
  // Value 1 shares work area 0's set by pointer, not a copy. It takes its toneProgram 8 and posts
  // no panel message.
  gs(0x401315, {1});
  EXPECT_EQ(rx(3).rhythmMode, 1);
  EXPECT_EQ(rx(3).toneProgram, 8);
  EXPECT_TRUE(part(3).drumPart);
  EXPECT_EQ(part(3).drumSet, &synth->workArea(0).drumSet);
  EXPECT_TRUE(messages().empty());
  // Value 2 uses work area 1's set, and bits 0x70 of the mode byte read 0x50.
  gs(0x401315, {2});
  EXPECT_EQ(synth->workArea(1).drumSet.name, "STANDARD 1  ");
  EXPECT_EQ(part(3).params.modeByte & 0x70, 0x50);
  gs(0x401315, {0});
  EXPECT_FALSE(part(3).drumPart);
  EXPECT_EQ(toneName(3), "Piano 1     ");
}

TEST_F(ProgramSelection, GmSystemOnIgnoresBankSelectUntilTheNextGsReset) {
  // GM System On, after which bank select MSB 8 is ignored and program 0 stays Piano 1.
  send({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  send({0xB0, 0, 8});
  send({0xC0, 0});
  EXPECT_EQ(toneName(1), "Piano 1     ");
  gs(0x40007F, {0});
  send({0xB0, 0, 8});
  send({0xC0, 0});
  EXPECT_EQ(toneName(1), "Organ       ");
}

TEST_F(ProgramSelection, PartDefaults) {
  gs(0x40007F, {0});
  EXPECT_EQ(part(0).params.modeByte, 0xB1);
  EXPECT_EQ(part(5).params.modeByte, 0x81);
  EXPECT_EQ(part(5).params.reverbSend, 40);
  EXPECT_EQ(part(5).params.sensitivity[0][4], 10);
  EXPECT_EQ(part(5).params.sensitivity[1][0], 66);
  EXPECT_TRUE(part(5).params.eqSwitch);
  // Part 0 on channel 9, parts 1 to 9 on 0 to 8, and parts 10 to 15 on 10 to 15. Parts 16 to 31
  // repeat this layout on port 1.
  const int channels[16] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(rx(i).receiveChannel, channels[i]) << i;
    EXPECT_EQ(rx(16 + i).receiveChannel, channels[i]) << 16 + i;
    EXPECT_EQ(synth->control().receivePortOf(16 + i), 1) << 16 + i;
  }
  EXPECT_EQ(rx(0).rhythmMode, 1);
  EXPECT_EQ(rx(16).rhythmMode, 1);
  // Part 16 starts in rhythm mode using work area 2's set.
  EXPECT_EQ(part(16).drumSet, &synth->workArea(2).drumSet);
}

}  // namespace
