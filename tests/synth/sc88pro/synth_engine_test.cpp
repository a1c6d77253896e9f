// The engine top: control ticks and panel views on their frames, idle
// skipping that changes nothing heard, panel edits, the voice count and the
// system mode.
#include <gtest/gtest.h>

#include "tests/synth/sc88pro/synth_support.h"

namespace {

using sc88pro_test::SynthTest;

// Each pair is a request and the count used: below 32 (also 0 and negative) gives 32, above 128
// gives 128, and in between the count drops to a multiple of four, so 63 gives 60 and 127 gives
// 124.
TEST(Sc88Synth, ValidVoiceCounts) {
  const int cases[][2] = {{0, 32}, {31, 32}, {33, 32}, {63, 60}, {127, 124}, {128, 128}, {1000, 128}, {-5, 32}};
  for (const auto& c : cases) EXPECT_EQ(gs88::Synth::validVoiceCount(c[0]), c[1]) << c[0];
}

// Ticks follow the running frame count across renders: frames 0 to 255 give the first tick and 256
// more give the second, however the renders split them.
TEST_F(SynthTest, TheFirstTickComesBeforeFrame256ThenEvery256) {
  render(255);
  EXPECT_EQ(synth->tickCount(), 0);
  render(1);
  EXPECT_EQ(synth->tickCount(), 1);
  render(255);
  EXPECT_EQ(synth->tickCount(), 1);
  render(1);
  EXPECT_EQ(synth->tickCount(), 2);
}

// A view is taken only on each third tick, every 768 frames; its engineTime is the last frame
// before the tick (767, then 1535), while the panel's own engineTime has already reached 1536.
TEST_F(SynthTest, APanelViewEveryThirdTick) {
  render(767);
  EXPECT_FALSE(synth->panel().takeView());
  render(1);
  ASSERT_TRUE(synth->panel().takeView());
  EXPECT_EQ(synth->panel().view().serial, 1u);
  EXPECT_EQ(synth->panel().view().engineTime, 767u);
  render(767);
  EXPECT_FALSE(synth->panel().takeView());
  render(1);
  ASSERT_TRUE(synth->panel().takeView());
  EXPECT_EQ(synth->panel().view().serial, 2u);
  EXPECT_EQ(synth->panel().view().engineTime, 1535u);
  EXPECT_EQ(synth->panel().engineTime(), 1536u);
}

// One view carries part and module state: level and program changes made through MIDI, the tone
// names, and the defaults of rhythm part 0 and of part index 16 on port B.
TEST_F(SynthTest, ThePanelViewShowsPartsAndModules) {
  send({0xB0, 7, 90});
  send({0xC0, 1});
  render(768);
  ASSERT_TRUE(synth->panel().takeView());
  const gs88::PanelView& v = synth->panel().view();
  EXPECT_EQ(v.parts[1].level, 90);
  EXPECT_EQ(v.parts[1].program, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.parts[1].name), 12), "Strings     ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.parts[0].name), 12), "STANDARD 1  ");
  EXPECT_EQ(v.parts[0].rhythmMode, 1);
  EXPECT_EQ(v.parts[0].receiveChannel, 9);
  EXPECT_EQ(v.parts[16].receivePort, 1);
  EXPECT_EQ(v.systems[0].masterVolume, 127);
  EXPECT_EQ(v.systems[0].reverbLevel, 64);
  EXPECT_EQ(v.systemMode, 0);
}

// After 300 frames the voices rest, and the next 96 frames are skipped in one step: the frame
// counter still advances by 96 and the output is all zero. A note-on ends the skip and the
// following render is heard.
TEST_F(SynthTest, SilenceIsSkippedInOneStepAndANoteEndsTheSkip) {
  render(300);  // voices come to rest
  const uint64_t before = synth->frameCounter();
  const std::vector<float> out = render(96);
  EXPECT_TRUE(synth->idleSkipActive());
  EXPECT_EQ(synth->frameCounter(), before + 96);
  for (float s : out) EXPECT_EQ(s, 0.0f);
  send({0x90, 60, 100});
  EXPECT_FALSE(synth->idleSkipActive());
  const std::vector<float> played = render(96);
  bool heard = false;
  for (float s : played) heard = heard || s != 0.0f;
  EXPECT_TRUE(heard);
}

// The engine's skips against an engine that never skips (effects that never
// rest). Switching the voice bank's resting off too is not compared: its rest
// check rounds quiet ended voices to silence, as the chip does, so release
// tails then differ in their last bits.
TEST(Sc88Synth, IdleSkippingOnAndOffGiveTheSameOutput) {
  // The second engine's effect processor never rests, so it computes each frame; bit-equal output
  // proves that skipping loses nothing.
  auto skipping = sc88pro_test::makeSynth();
  auto computing = sc88pro_test::makeSynth();
  computing->effectProcessor().setIdleSkipping(false);
  bool skipped = false;
  uint32_t seed = 99;
  // A fixed-seed linear congruential generator makes each run replay the same events; seed >> 16
  // is at most 65535, so the modulo gives 0 to n-1.
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int(seed >> 16) % n;
  };
  std::vector<float> a(200), b(200), c(200), d(200);
  for (int round = 0; round < 300; ++round) {
    // Kinds 0 to 2 are note-on, note-off and CC123; kinds 3 to 5 send nothing and render up to 190
    // frames, which fits the 200-frame buffers and leaves time for rest.
    const int kind = next(6);
    const uint8_t ch = uint8_t(next(3)), key = uint8_t(40 + next(40));
    // Both engines get each event in the same order, so any difference comes from skipping alone.
    for (gs88::Synth* s : {skipping.get(), computing.get()}) {
      if (kind == 0) s->noteOn(ch, key, 100, 0);
      if (kind == 1) s->noteOff(ch, key, 0);
      if (kind == 2) s->controlChange(ch, 123, 0, 0);
    }
    const int frames = 1 + next(kind >= 3 ? 190 : 40);
    skipping->render(a.data(), b.data(), frames);
    computing->render(c.data(), d.data(), frames);
    // Records whether any round skipped; the final check needs at least one, or the comparison
    // would prove nothing.
    skipped = skipped || skipping->idleSkipActive();
    ASSERT_FALSE(computing->idleSkipActive());
    for (int i = 0; i < frames; ++i) {
      // Exact float equality: the skipping engine must match bit for bit, not only closely.
      ASSERT_EQ(a[size_t(i)], c[size_t(i)]) << "round " << round << " frame " << i;
      ASSERT_EQ(b[size_t(i)], d[size_t(i)]) << "round " << round << " frame " << i;
    }
  }
  EXPECT_EQ(skipping->frameCounter(), computing->frameCounter());
  EXPECT_TRUE(skipped);
}

// An edit of unknown kind 6 is counted as applied but changes neither the mutes nor the frame
// counter.
TEST_F(SynthTest, PanelEditsOfUnknownKindAreOnlyCounted) {
  gs88::PanelEdit edit;
  edit.kind = 6;
  edit.value = 0xFFFFFFFF;
  ASSERT_TRUE(synth->panel().postEdit(edit));
  render(0);
  EXPECT_EQ(synth->panelEditsApplied(), 1u);
  EXPECT_EQ(synth->panelMutedParts(), 0u);
  EXPECT_EQ(synth->frameCounter(), 0u);
}

TEST_F(SynthTest, ARenderOfNoFramesAppliesTheEditsOnly) {
  // Kind 3 plays a note: b0 is the key, b1 the velocity and b3 = 1 targets part index 1.
  gs88::PanelEdit noteOn;
  noteOn.kind = 3;
  noteOn.b3 = 1;
  noteOn.b0 = 60;
  noteOn.b1 = 100;
  gs88::PanelEdit mute;
  mute.kind = 2;
  // 1 << 2 = 4 mutes part index 2, which is why the muted mask reads 4 and the note on channel 2
  // sounds nothing.
  mute.value = 1u << 2;
  gs88::PanelEdit map;
  map.kind = 5;
  map.value = 2;
  for (const gs88::PanelEdit& e : {noteOn, mute, map}) ASSERT_TRUE(synth->panel().postEdit(e));
  // A render of zero frames still applies all three queued edits without advancing time.
  render(0);
  EXPECT_EQ(synth->frameCounter(), 0u);
  EXPECT_EQ(synth->panelEditsApplied(), 3u);
  EXPECT_TRUE(sounding(1));
  EXPECT_EQ(synth->panelMutedParts(), 4u);
  EXPECT_EQ(synth->forcedToneMap(), 2);
  EXPECT_EQ(part(1).tone->name, "Map2 Piano  ");
  // A muted part takes no note.
  send({0x91, 60, 100});
  EXPECT_FALSE(sounding(2));
}

TEST_F(SynthTest, SettingTheCurrentSystemModeResetsBothModulesAndTurnsOutput2Off) {
  synth->setOutputMode(true);
  send({0xB1, 7, 20});
  synth->noteOn(0, 60, 100, 1);  // part 17 on port B
  // Drains earlier panel messages so the check below sees only the mode message.
  messages();
  // Setting the current mode still resets both modules and switches output 2 off: the level set to
  // 20 returns to 100 and module B's route to output 2 becomes 0.
  synth->setSystemMode(false);
  EXPECT_FALSE(synth->doubleModule());
  EXPECT_FALSE(synth->outputMode());
  EXPECT_EQ(synth->effectParameters().registerSet().moduleBToOut2Left, 0);
  EXPECT_EQ(part(1).params.level, 100);
  EXPECT_EQ(messages(), std::vector<int>{int(gs88::FrontPanel::Message::Mode1)});
  synth->setSystemMode(true);
  EXPECT_TRUE(synth->doubleModule());
  EXPECT_EQ(messages(), std::vector<int>{int(gs88::FrontPanel::Message::Mode2)});
}

TEST_F(SynthTest, DormantSettings) {
  // Before any render the bank reports no silent frame ahead; after 300 rendered frames all 100
  // asked-for frames are silent.
  EXPECT_EQ(synth->silentFramesAhead(100), 0);  // nothing rendered yet: the bank has no silent frame
  render(300);
  EXPECT_EQ(synth->silentFramesAhead(100), 100);
  send({0x90, 60, 100});
  EXPECT_TRUE(sounding(1));
  synth->setPanelMutedParts(1u << 1);
  EXPECT_FALSE(sounding(1));
  synth->setVoiceCount(33);
  EXPECT_EQ(synth->voiceCount(), 32);
  synth->setForcedToneMap(1);
  EXPECT_EQ(part(1).tone->name, "Map1 Piano  ");
  // Map 7 is out of range and gives 0, which brings back the default tone.
  synth->setForcedToneMap(7);
  EXPECT_EQ(synth->forcedToneMap(), 0);
  EXPECT_EQ(part(1).tone->name, "Piano 1     ");
}

TEST_F(SynthTest, IdleSkippingCanBeSwitchedOff) {
  // With skipping off, no silent frames are reported and no skip occurs; switching it back on lets
  // the next rest skip again.
  synth->setIdleSkipping(false);
  render(300);
  EXPECT_EQ(synth->silentFramesAhead(100), 0);
  render(96);
  EXPECT_FALSE(synth->idleSkipActive());
  synth->setIdleSkipping(true);
  render(300);
  render(96);
  EXPECT_TRUE(synth->idleSkipActive());
}

TEST_F(SynthTest, RenderWithOut2FillsAllFourBuffers) {
  // The buffers start at 9, so the zeros checked below prove that out2 was written.
  std::vector<float> l(64, 9), r(64, 9), l2(64, 9), r2(64, 9);
  synth->renderWithOut2(l.data(), r.data(), l2.data(), r2.data(), 64);
  for (float s : l2) EXPECT_EQ(s, 0.0f);
  for (float s : r2) EXPECT_EQ(s, 0.0f);
}

// With the part's reverb send up the sound outlasts its voices: the reverb
// tail. With the reverb and chorus sends at 0 it ends with them.
TEST_F(SynthTest, AReverbTailOutlastsTheVoices) {
  // The loop variable hides the fixture's send method, hence this->send; each pass starts a fresh
  // engine.
  for (int send : {127, 0}) {
    synth = sc88pro_test::makeSynth();
    this->send({0xB0, 91, send});
    this->send({0xB0, 93, 0});
    this->send({0x90, 60, 100});
    render(3200);
    this->send({0x80, 60, 0});
    int frames = 0;
    // The 320000-frame bound ends the loop if a voice never ends, and the ASSERT then fails
    // instead of the test hanging.
    while (synth->voicesInUse() > 0 && frames < 320000) {
      render(32);
      frames += 32;
    }
    ASSERT_EQ(synth->voicesInUse(), 0);
    // Skips the two frames by which the effects lag the voices, so the check below hears only what
    // comes after the last voice.
    render(64);  // the effects' output lags the voices by two frames
    bool heard = false;
    for (float s : render(16000)) heard = heard || s != 0.0f;
    EXPECT_EQ(heard, send != 0) << "reverb send " << send;
  }
}

}  // namespace
