// Committing prepared voices on a real tone generator: a restarted voice
// holds the batch until it is silent, the install is what the record says,
// and a new voice's second enable step waits for the generator to run it.
#include <gtest/gtest.h>

#include <memory>

#include "support/sc55_roms.h"
#include "synth/sc55/native_melodic_player.h"
#include "synth/sc55/prepared_voice_batch.h"
#include "synth/sc55/voice_installation.h"

namespace {

using Writer = sc55::NativeMelodicPlayer::ControlWriter;
using Read = sc55::NativeMelodicPlayer::NoRegisterRead;
using Batch = sc55::PreparedVoiceBatch;

// Holds a 24-voice tone generator built from chip_waves(9), a control writer on it, per-voice stop
// states, the key mask and the batch under test. The writer is built from *tg, so tg must stay
// declared before it, since members initialize in declaration order.
struct Rig {
  std::unique_ptr<sc55::ToneGenerator> tg = sc55_roms::tone_generator(sc55_roms::chip_waves(9), 24);
  Writer writer{*tg};
  sc55::VoiceStopStates stops{};
  sc55::VoiceKeyMask mask{};
  Batch batch;

  // Keeps calling renderBlock on the unfilled tail of the buffer, adding each call's return to
  // done, until n frames have been produced.
  void frames(int n) {
    std::vector<sc55::Frame> out(static_cast<size_t>(n));
    for (size_t done = 0; done < out.size();) done += tg->renderBlock(std::span(out).subspan(done));
  }
  // The tests read these fields back after the commit: addresses 1000h, 1800h and 2000h; panGains
  // 3F20h and sendLevels 1008h show up as gains {3Fh, 20h, 10h, 08h}; filterFlags 5502h shows up
  // as resonance 55h and highpassOut 1. startFlags keeps the voice number's low five bits, so
  // voice 7 gives 7.
  static Batch::Entry entry(uint8_t voice) {
    Batch::Entry e;
    e.voice = voice;
    e.pcm.startFlags = uint16_t(voice & 31);
    e.pcm.start = 0x001000;
    e.pcm.loop = 0x001800;
    e.pcm.end = 0x002000;
    e.pcm.voiceNumber = voice;
    e.pcm.ramp2 = 0x4010;
    e.pcm.panGains = 0x3F20;
    e.pcm.sendLevels = 0x1008;
    e.pcm.filterFlags = 0x5502;
    // The second word is what the second test expects in ramp 2's control once the enable step
    // finishes.
    e.enableWords = {0x6000, 0x6020};
    return e;
  }
};

TEST(Sc55PreparedVoiceBatch, ARestartedVoiceIsCommittedOnlyOnceItIsSilent) {
  Rig rig;
  // Voice 7 sounds and has been asked to fade (the restart's stop write).
  sc55::VoiceRenderStart old = sc55_roms::voice_start({.address = 0x8000, .loop = 0x8100, .end = 0x8200,
                                                       .started = true, .ramp0 = 0x7F00, .ramp1 = 0x7F00});
  sc55_roms::install_voice(*rig.tg, 7, old);
  rig.mask.enabledVoices = rig.tg->activeVoices;
  // Both ramps start well above zero, so the stop fade needs time and the batch must wait at least
  // one poll.
  rig.tg->voices[7].ramps[0].current = 0x7F000;
  rig.tg->voices[7].ramps[1].current = 0x7F000;
  sc55::StopWrite(7, rig.stops[7], rig.writer);
  rig.stops[7].request = 0;  // taken over by the runtime
  // After the commit the tests expect stage 4 in stageWords[0], startStage reset to 0, and the
  // third start value 4000h in pitch[7].
  rig.stops[7].startStage = 4;
  rig.stops[7].startValues = {0, 0, 0x4000};
  const Batch::Entry e = Rig::entry(7);
  // A begin that is accepted marks the mask's commit as pending, and it stays pending until the
  // batch is done.
  ASSERT_TRUE(rig.batch.begin(&e, 1, rig.mask));
  EXPECT_TRUE(rig.mask.commitPending());

  int polls = 0;
  // Each waiting poll renders 16 frames, and the loop gives up after 2000 polls. Masking the
  // address with FFFF00h ignores the low byte that playback moves, so any other value means the
  // new start address was written too early.
  while (rig.batch.advance(rig.stops, rig.mask, Read{}, rig.writer) == Batch::kWaitingForSilence) {
    ASSERT_LT(++polls, 2000) << "the fade never reached zero";
    EXPECT_EQ(rig.tg->voices[7].address & 0xFFFF00, 0x8000u) << "installed before the old sound was silent";
    rig.frames(16);
  }
  EXPECT_GT(polls, 0) << "a sounding voice must hold the batch";
  EXPECT_EQ(rig.batch.status, Batch::kDone);
  EXPECT_FALSE(rig.mask.commitPending());
  EXPECT_TRUE(rig.tg->isActive(7));
  const sc55::tone::Voice& v = rig.tg->voices[7];
  EXPECT_EQ(v.address, 0x001000u);
  EXPECT_EQ(v.loopAddress, 0x001800u);
  EXPECT_EQ(v.endAddress, 0x002000u);
  // pitchSlot comes from the entry's voiceNumber, 7.
  EXPECT_EQ(v.pitchSlot, 7);
  EXPECT_EQ(rig.tg->pitch[7], 0x4000) << "the third start value is handed on";
  EXPECT_EQ(v.gains, (std::array<int32_t, 4>{0x3F, 0x20, 0x10, 0x08}));
  EXPECT_EQ(v.resonance, 0x55);
  EXPECT_EQ(v.highpassOut, 1);
  EXPECT_EQ(rig.stops[7].stageWords[0], 4) << "the start stage";
  EXPECT_EQ(rig.stops[7].startStage, 0);
}

TEST(Sc55PreparedVoiceBatch, TheSecondEnableWaitsForTheGeneratorToRunTheVoice) {
  Rig rig;
  // Voice 3 never sounded. Its start values are {9, 0, 7}: the zero second value makes the first
  // advance leave the stage words at 0, write B6h into rampWords[1] and clear startValues[0].
  rig.stops[3].startFlags[0] = 0x80;
  rig.stops[3].startValues = {9, 0, 7};
  const Batch::Entry e = Rig::entry(3);
  ASSERT_TRUE(rig.batch.begin(&e, 1, rig.mask));
  EXPECT_EQ(rig.batch.advance(rig.stops, rig.mask, Read{}, rig.writer), Batch::kCompletingEnables);
  EXPECT_EQ(rig.stops[3].stageWords, (std::array<uint16_t, 3>{0, 0, 0}));
  EXPECT_EQ(rig.stops[3].rampWords[1], 0x00B6);
  EXPECT_EQ(rig.stops[3].startValues[0], 0);
  EXPECT_EQ(rig.tg->pitch[3], 0) << "nothing handed on without a second value";
  // No frames have been rendered yet, so the generator has not run the new voice and the second
  // enable cannot finish.
  EXPECT_EQ(rig.batch.advance(rig.stops, rig.mask, Read{}, rig.writer), Batch::kCompletingEnables)
      << "refused in the install's own sample";
  int frames = 0;
  // One frame per poll. The loop counts two polls that still wait, each followed by a rendered
  // frame; the third poll then returns done.
  while (rig.batch.advance(rig.stops, rig.mask, Read{}, rig.writer) == Batch::kCompletingEnables) {
    ASSERT_LT(++frames, 10);
    rig.frames(1);
  }
  EXPECT_EQ(frames, 2) << "the generator takes the second step once it has run the voice";
  EXPECT_EQ(rig.batch.status, Batch::kDone);
  EXPECT_EQ(rig.tg->voices[3].ramps[2].control, 0x6020);

  // With a second start value the voice starts in stage 2 and hands it on.
  Rig again;
  again.stops[4].startFlags[0] = 0x80;
  again.stops[4].startValues = {9, 5, 0x2345};
  // These ramp words are preset so the test can show they stay untouched when a second start value
  // is present, unlike the B6h written for voice 3.
  again.stops[4].rampWords = {0x1111, 0x2222};
  const Batch::Entry f = Rig::entry(4);
  ASSERT_TRUE(again.batch.begin(&f, 1, again.mask));
  again.batch.advance(again.stops, again.mask, Read{}, again.writer);
  EXPECT_EQ(again.stops[4].stageWords, (std::array<uint16_t, 3>{2, 2, 2}));
  EXPECT_EQ(again.stops[4].rampWords[1], 0x2222);
  EXPECT_EQ(again.tg->pitch[4], 0x2345);
}

TEST(Sc55PreparedVoiceBatch, BeginRefusesWhatCannotBeOneBatch) {
  Rig rig;
  const Batch::Entry same[] = {Rig::entry(5), Rig::entry(5)};
  EXPECT_FALSE(rig.batch.begin(same, 2, rig.mask)) << "one voice twice";
  Batch::Entry high = Rig::entry(5);
  high.voice = 128;
  EXPECT_FALSE(rig.batch.begin(&high, 1, rig.mask));
  // A count of zero is refused even though the pointer is valid.
  EXPECT_FALSE(rig.batch.begin(same, 0, rig.mask));
  EXPECT_FALSE(rig.mask.commitPending());
  const Batch::Entry pair[] = {Rig::entry(5), Rig::entry(6)};
  ASSERT_TRUE(rig.batch.begin(pair, 2, rig.mask));
  // The pair was accepted, so the batch is live and a second begin must fail.
  EXPECT_FALSE(rig.batch.begin(pair, 2, rig.mask)) << "a batch is being committed";

  // A stop request on a batch voice is a fault.
  rig.stops[6].request = sc55::VoiceStopState::kStop;
  // Voice 6 belongs to the live batch, so its stop request turns the advance into kFault.
  EXPECT_EQ(rig.batch.advance(rig.stops, rig.mask, Read{}, rig.writer), Batch::kFault);
}

}  // namespace

namespace {

TEST(Sc55VoiceInstallation, APartialWithoutASampleFreesItsVoice) {
  sc55::VoiceAllocator allocator{};
  ASSERT_TRUE(allocator.initializeTables(24, 24));
  const auto group = allocator.createGroup({2, 0x80, 60, 0xFF, 2});
  ASSERT_TRUE(group);
  sc55::VoiceInstallationState installations{};
  uint8_t flags = 0;
  sc55::VoiceInstallationInput first{};
  first.tone = 5;
  first.sample = 17;
  first.part = 2;
  // The first partial installs on the group's last voice.
  ASSERT_TRUE(installations.install(group->lastVoice, first, flags, allocator));
  EXPECT_EQ(allocator.voices[group->lastVoice].state, sc55::voice::kInstalled);
  EXPECT_EQ(installations.entries[group->lastVoice].entryState, 2);

  sc55::VoiceInstallationInput second = first;
  second.partialIndex = 1;
  second.sample = -1;
  // The second partial has no sample (-1), so its voice, the group's first, is handed back. There
  // are 23 free voices, part 2 keeps one voice, and the group shrinks to the last voice alone.
  ASSERT_TRUE(installations.install(group->firstVoice, second, flags, allocator));
  EXPECT_EQ(allocator.freeVoiceCount, 23);
  EXPECT_EQ(allocator.partVoiceCount[2], 1);
  EXPECT_EQ(allocator.groupFirstVoice[group->group], group->lastVoice);
  EXPECT_EQ(allocator.groupLastVoice[group->group], group->lastVoice);
  EXPECT_EQ(allocator.freeVoiceTail, group->firstVoice) << "given back to the tail";

  sc55::VoiceInstallationInput bad = first;
  bad.partialIndex = 2;
  // The whole allocator is copied, so the refusal of partial index 2 can be shown to leave every
  // field as it was.
  const sc55::VoiceAllocator before = allocator;
  EXPECT_FALSE(installations.install(group->lastVoice, bad, flags, allocator));
  EXPECT_TRUE(allocator == before);
}

TEST(Sc55VoiceInstallation, ARestartFadesTheVoiceAndHandsItToTheRuntime) {
  Rig rig;
  sc55::VoiceAllocator allocator{};
  ASSERT_TRUE(allocator.initializeTables(24, 24));
  const auto group = allocator.createGroup({1, 0x80, 60, 0xFF, 1});
  ASSERT_TRUE(group);
  const uint8_t v = group->firstVoice;
  // Marks voice v as sounding by hand: its active bit, its started flag, and both ramps above
  // zero, with ramp 1 (50000h) louder than ramp 0 (10000h).
  rig.tg->activeVoices[v / 32] |= 1u << (v % 32);
  rig.tg->voices[v].started = 1;
  rig.tg->voices[v].ramps[0].current = 0x10000;
  rig.tg->voices[v].ramps[1].current = 0x50000;
  sc55::VoiceInstallationState installations{};
  sc55::VoiceInstallationInput input{};
  input.sample = 3;
  input.part = 1;
  input.restart = true;
  uint8_t flags = 0;
  ASSERT_TRUE(sc55::RestartAndInstallVoice(v, input, flags, allocator, installations, rig.stops[v], Read{}, rig.writer));
  EXPECT_EQ(flags, 0x80);
  EXPECT_TRUE(installations.entries[v].restartIndicator);
  EXPECT_EQ(rig.stops[v].request, sc55::VoiceStopState::kRestart);
  EXPECT_EQ(rig.stops[v].stageWords[0], 20) << "ramp 1 was the louder";
  EXPECT_EQ(rig.tg->voices[v].ramps[1].control, 0x00B6);
}

}  // namespace
