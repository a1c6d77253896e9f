// Channel messages: which parts a message reaches, notes with key ranges and
// drum keys, controllers, the channel mode messages and data entry through
// RPN and NRPN.
#include <gtest/gtest.h>

#include "tests/synth/sc88pro/synth_support.h"

namespace {

using sc88pro_test::SynthTest;

// Fixture for the channel tests; both helpers read the part's slot list, whose last entry the
// tests treat as the newest note.
class ChannelMessages : public SynthTest {
 protected:
  // The key of the part's newest note is still held.
  bool newestKeyDown(int p) {
    const auto& slots = part(p).slots;
    // An empty slot list counts as no key held, so the helper never reads back() of an empty list.
    return !slots.empty() && synth->control().slot(slots.back()).keyDown;
  }
  // Reads back() without an emptiness check, so call it only after a note-on has given the part a
  // slot.
  int newestGlideFrom(int p) { return synth->control().slot(part(p).slots.back()).glideFromKey; }
};

// Part indices 1 and 3 both listen to channel 1 after the write, so one velocity-0 note-on must
// release the key on each of them, not only on the first part that matches.
TEST_F(ChannelMessages, VelocityZeroIsANoteOffForEveryListeningPart) {
  gs(0x401302, {0});  // part index 3 onto channel 1 beside index 1
  send({0x90, 60, 100});
  EXPECT_TRUE(newestKeyDown(1));
  EXPECT_TRUE(newestKeyDown(3));
  send({0x90, 60, 0});
  EXPECT_FALSE(newestKeyDown(1));
  EXPECT_FALSE(newestKeyDown(3));
}

// What the front's decoder hands on, as the engine sees it.
TEST_F(ChannelMessages, TheFrontsDecoding) {
  // Pitch bend carries LSB then MSB; the second message replaces the first, and MSB 0x40 with LSB
  // 0 gives 0x40 * 128 = 8192, the centre.
  send({0xE0, 0x00, 0x50});
  send({0xE0, 0x00, 0x40});
  EXPECT_EQ(part(1).controllers.pitchBend, 8192);
  // A control change missing its value byte leaves the level at its default of 100.
  send({0xB0, 7});
  EXPECT_EQ(part(1).params.level, 100) << "a two-byte control change";
  // Sent through the front without its F7, this data set does not reach the level; the GS tests
  // below hand the same shortage straight to systemExclusive, which accepts it.
  send({0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x19, 0x10, 0x46});
  EXPECT_EQ(part(1).params.level, 100) << "F0 without F7";
  send({0x90, 60, 100});
  send({0x90, 60, 0});
  EXPECT_FALSE(newestKeyDown(1));
}

// Parts that share a channel and a port all play; the same channel on the other port reaches only
// the other module's parts.
TEST_F(ChannelMessages, PartsOnTheSameChannelAndPortPlayTheOtherPortDoesNot) {
  gs(0x401302, {0});
  send({0x90, 60, 100});
  EXPECT_TRUE(sounding(1));
  EXPECT_TRUE(sounding(3));
  EXPECT_FALSE(sounding(17)) << "module B's part 1 listens to port B";
  // The last argument selects port B here, which reaches part index 17.
  synth->noteOn(0, 62, 100, 1);
  EXPECT_TRUE(sounding(17));
}

// The two writes set the lowest key of part index 1 to 64 and of the rhythm part (index 0) to 40;
// key 60 and drum key 36 lie below them and sound nothing, while keys at the limit sound.
TEST_F(ChannelMessages, AKeyBelowTheRangeIsIgnoredAlsoOnTheRhythmPart) {
  gs(0x40111D, {64});
  gs(0x40101D, {40});
  send({0x90, 60, 100});
  EXPECT_FALSE(sounding(1));
  send({0x90, 64, 100});
  EXPECT_TRUE(sounding(1));
  send({0x99, 36, 100});
  EXPECT_FALSE(sounding(0));
  send({0x99, 40, 100});
  EXPECT_TRUE(sounding(0));
}

// Only key 36 loses receive note off, so its note-off leaves the key held, while key 38 keeps the
// default and releases.
TEST_F(ChannelMessages, ADrumKeyWithoutReceiveNoteOffKeepsSounding) {
  gs(0x410724, {0});  // drum map 1, receive note off, key 36: off
  send({0x99, 36, 100});
  send({0x89, 36, 0});
  EXPECT_TRUE(newestKeyDown(0));
  send({0x99, 38, 100});
  send({0x89, 38, 0});
  EXPECT_FALSE(newestKeyDown(0));
}

TEST_F(ChannelMessages, ControllerTableCases) {
  send({0xB0, 10, 0});
  // Pan 0 is raised to 1, so a stored pan is never 0.
  EXPECT_EQ(part(1).params.pan, 1) << "pan 0 is stored as 1";
  send({0xB0, 7, 33});
  EXPECT_EQ(part(1).params.level, 33);
  // With receive volume off, CC7 no longer changes the level, which stays at the earlier 33.
  gs(0x40110C, {0});  // receive volume off
  send({0xB0, 7, 99});
  EXPECT_EQ(part(1).params.level, 33);
  send({0xB0, 74, 20});
  EXPECT_EQ(part(1).params.toneModify[0][gs88::kCutoff], 20);
  send({0xB0, 91, 70});
  send({0xB0, 93, 71});
  send({0xB0, 94, 72});
  EXPECT_EQ(part(1).params.reverbSend, 70);
  EXPECT_EQ(part(1).params.chorusSend, 71);
  EXPECT_EQ(part(1).params.delaySend, 72);
  // CC16 feeds the cc1 controller, not CC1.
  send({0xB0, 16, 90});  // the CC1 controller at power-on
  EXPECT_EQ(part(1).controllers.cc1, 90);
}

// Reset all controllers acts only on value 0; it clears modulation, expression and bend, but
// portamento time (CC5) and the coarse tune set through RPN 0/2 survive, and the RPN selection
// becomes 127/127.
TEST_F(ChannelMessages, ResetAllControllersNeedsValueZeroAndKeepsPortamentoTimeAndTuning) {
  send({0xB0, 1, 50});
  send({0xB0, 5, 40});
  send({0xB0, 11, 60});
  send({0xE0, 0, 0x60});
  send({0xB0, 101, 0});
  send({0xB0, 100, 2});
  // Data entry 70 on RPN 0/2 gives a coarse tune of 70 - 64 = +6.
  send({0xB0, 6, 70});  // coarse tune +6
  // Value 1 is not a reset: modulation stays at 50.
  send({0xB0, 121, 1});
  EXPECT_EQ(part(1).controllers.modulation, 50);
  send({0xB0, 121, 0});
  const gs88::PartControllerState& c = part(1).controllers;
  EXPECT_EQ(c.modulation, 0);
  EXPECT_EQ(c.expression, 127);
  EXPECT_EQ(c.pitchBend, 8192);
  EXPECT_EQ(c.portamentoTime, 40);
  EXPECT_EQ(c.coarseTune, 6);
  EXPECT_EQ(rx(1).rpnMsb, 127);
  EXPECT_EQ(rx(1).rpnLsb, 127);
}

TEST_F(ChannelMessages, RpnBendRangeAndFineTune) {
  // The bend range is stored as 64 plus semitones: the default 66 is 2 semitones, data 12 gives
  // 76, and data 30 is cut to 24 semitones, giving 88.
  const auto bendRange = [this] {
    return part(1).params.sensitivity[size_t(gs88::ControlSource::PitchBend)][size_t(gs88::ControlDestination::Pitch)];
  };
  send({0xB0, 101, 0});
  send({0xB0, 100, 0});
  send({0xB0, 38, 5});
  EXPECT_EQ(bendRange(), 66) << "the LSB alone changes nothing";
  send({0xB0, 6, 30});
  EXPECT_EQ(bendRange(), 88) << "at most 24 semitones";
  send({0xB0, 6, 12});
  EXPECT_EQ(bendRange(), 76);
  // RPN 0/1 is fine tune: MSB 64 with LSB 0 gives 64 * 128 = 8192; LSB 10 then gives 8202, stored
  // in the part parameters as high 0 and low 10.
  send({0xB0, 100, 1});
  send({0xB0, 6, 64});
  send({0xB0, 38, 0});
  EXPECT_EQ(part(1).controllers.fineTune, 8192);
  send({0xB0, 38, 10});
  EXPECT_EQ(part(1).controllers.fineTune, 8202);
  EXPECT_EQ(part(1).params.fineTuneHigh, 0);
  EXPECT_EQ(part(1).params.fineTuneLow, 10);
  // MSB 127 selects the null RPN, so the data entry that follows changes nothing.
  send({0xB0, 101, 127});
  send({0xB0, 6, 0});
  EXPECT_EQ(part(1).controllers.fineTune, 8202) << "null RPN";
}

// NRPN messages are dropped until a GS reset switches NRPN reception on; afterwards NRPN 30/37
// with data 99 sets effect value 7 to 99.
TEST_F(ChannelMessages, NrpnsReachTheEffectsAndTheInsertionAssignment) {
  send({0xB0, 99, 0x30});
  send({0xB0, 98, 0x37});
  send({0xB0, 6, 99});
  EXPECT_EQ(synth->effectParameters().gsValues(0)[7], 0) << "NRPN is not received after power-on";
  gs(0x40007F, {0});  // GS reset: NRPN on
  for (int lsb : {0x36, 0x37}) {
    send({0xB0, 99, 0x30});
    send({0xB0, 98, lsb});
    send({0xB0, 6, 99});
  }
  // 40 01 36 and 37 are the reverb's values 6 and 7 (the second is the pre-delay).
  EXPECT_EQ(synth->effectParameters().gsValues(0)[6], 0);
  EXPECT_EQ(synth->effectParameters().gsValues(0)[7], 99);
  // These go to port B; NRPN 40/05 with data 1 assigns part index 21 to the insertion effect, and
  // the effect itself records a part as assigned.
  synth->controlChange(0, 99, 0x40, 1);
  synth->controlChange(0, 98, 0x05, 1);
  synth->controlChange(0, 6, 1, 1);
  EXPECT_TRUE(part(21).params.insertionAssign);
  EXPECT_TRUE(synth->insertionEffect().partAssigned);
  // NRPN 01/20 reaches the same cutoff entry that CC74 sets.
  send({0xB0, 99, 0x01});
  send({0xB0, 98, 0x20});
  send({0xB0, 6, 80});
  EXPECT_EQ(part(1).params.toneModify[0][gs88::kCutoff], 80);
}

// A drum NRPN on channel 10 edits drum map 1's work area for the key named by the LSB: MSB 0x18
// with key 40 and data 70 stores play key 46.
TEST_F(ChannelMessages, ADrumNrpnEditsTheWorkArea) {
  gs(0x40007F, {0});
  send({0xB9, 99, 0x18});
  send({0xB9, 98, 40});
  send({0xB9, 6, 70});
  EXPECT_EQ(synth->workArea(0).drumSet.playKey[40], 46);
  // The LSB stays at key 40, so only the MSB changes; the delay send write also sets routing bit
  // 0x08 for that key.
  send({0xB9, 99, 0x1F});
  send({0xB9, 6, 90});
  EXPECT_EQ(synth->workArea(0).drumSet.delaySend[40], 90);
  EXPECT_EQ(synth->workArea(0).drumSet.flags[40] & 0x08, 0x08);
}

// CC84 gives only the next note a glide source (key 50); the stored key then returns to 255, and
// the following note records its own key 64 instead.
TEST_F(ChannelMessages, ThePortamentoControlKeyServesOnlyTheNextNote) {
  send({0xB0, 84, 50});
  send({0x90, 60, 100});
  EXPECT_EQ(newestGlideFrom(1), 50);
  send({0x90, 64, 100});
  EXPECT_EQ(newestGlideFrom(1), 64);
  EXPECT_EQ(rx(1).portamentoControlKey, 255);
}

// CC126 with value 1 sets mono and clears bit 7 of the mode byte, CC127 sets poly and sets the bit
// again; CC126 with 17 is not taken as a mode message.
TEST_F(ChannelMessages, MonoAndPolyModes) {
  send({0xB0, 126, 1});
  EXPECT_TRUE(part(1).mono);
  EXPECT_EQ(part(1).params.modeByte & 0x80, 0);
  send({0xB0, 127, 0});
  EXPECT_FALSE(part(1).mono);
  EXPECT_EQ(part(1).params.modeByte & 0x80, 0x80);
  send({0xB0, 126, 17});
  EXPECT_FALSE(part(1).mono) << "mono on with more than 16 voices is not a mode message";
}

// Turning a receive switch off also resets what it guarded: bend returns to 8192 and then ignores
// new bends, modulation drops to 0, and turning note messages off silences the sounding note.
TEST_F(ChannelMessages, SwitchingAReceiveSwitchOffResetsWhatItGuarded) {
  send({0xE0, 0, 0x70});
  send({0xB0, 1, 90});
  gs(0x401103, {0});  // pitch bend off
  EXPECT_EQ(part(1).controllers.pitchBend, 8192);
  send({0xE0, 0, 0x70});
  EXPECT_EQ(part(1).controllers.pitchBend, 8192);
  gs(0x40110B, {0});  // modulation off
  EXPECT_EQ(part(1).controllers.modulation, 0);
  send({0x90, 60, 100});
  gs(0x401108, {0});  // note messages off: the part falls silent
  EXPECT_FALSE(sounding(1));
}

}  // namespace
