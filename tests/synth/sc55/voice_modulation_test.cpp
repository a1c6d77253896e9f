// The SC-55's shared LFOs: the phase lock at note start, and how a follower
// of a leader that stopped sounding takes the lead of the others.
#include <gtest/gtest.h>

#include "synth/sc55/voice_modulation.h"

namespace {

// Fixture tables with simple contents: a flat delay fade of 0x100, pitch depths of ten per index
// and rates of sixteen per index, so an expected depth or phase can be traced back to an index.
// view() hands all four to the code under test as one ModulationTables.
struct Tables {
  sc55::DelayFadeTable delayFade{};
  std::array<uint16_t, 128> pitchDepth{};
  std::array<uint16_t, 256> rates{};
  sc55::LfoWaveformTables sine = sc55::BuildLfoWaveformTables();
  Tables() {
    delayFade.fill(0x100);
    for (int i = 0; i < 128; ++i) pitchDepth[i] = uint16_t(i * 10);
    for (int i = 0; i < 256; ++i) rates[i] = uint16_t(i * 16);
  }
  sc55::ModulationTables view() const { return {delayFade, pitchDepth, rates, sine}; }
};

// Builds a voice that looks mid-note for the given owner. Its phase of 0x1234 and rate index 9 are
// distinctive, so a locked copy can be recognised by those two fields.
sc55::VoiceModulation Running(uint8_t part, uint8_t partial, uint16_t tone, uint16_t stage) {
  sc55::VoiceModulation m{};
  m.ownerPart = part;
  m.ownerPartial = partial;
  m.ownerTone = tone;
  m.ownerStage = stage;
  m.block.wave.phase = 0x1234;
  m.block.depths = {100, 200, 300};
  m.block.outputs = {90, 180, 270};
  m.block.delayCounter = 0xFFFF;
  m.block.fade = 0x8000;
  m.block.rateIndex = 9;
  return m;
}

TEST(Sc55SharedLfo, ALockedSecondLfoCopiesTheRunningPhaseButKeepsItsDepths) {
  const Tables t;
  struct Case {
    const char* what;
    uint8_t waveformByte;
    sc55::VoiceModulation running;
    sc55::ModulationRoute route;
  };
  // Voice 10 starts a note on part 2, tone 7, and voice 30 is the candidate to lock to. Only the
  // first case locks: waveform byte 0x10 and a voice at stage 10 on the same part, partial and
  // tone. Clearing the byte, another partial, another tone or a voice at stage 14 each give a
  // fresh start.
  const Case cases[] = {
      {"same part, partial and tone", 0x10, Running(2, 0, 7, 10), sc55::kRouteLocked},
      {"no lock asked", 0x00, Running(2, 0, 7, 10), sc55::kRouteFresh},
      {"the other partial", 0x10, Running(2, 1, 7, 10), sc55::kRouteFresh},
      {"another tone", 0x10, Running(2, 0, 8, 10), sc55::kRouteFresh},
      {"stopping", 0x10, Running(2, 0, 7, 14), sc55::kRouteFresh},
  };
  for (const Case& c : cases) {
    sc55::VoiceModulations lfo2{};
    sc55::ModulationLeaderMap leaders = sc55::NoModulationLeaders();
    lfo2[30] = c.running;
    lfo2[10].ownerPart = 2;
    lfo2[10].ownerTone = 7;
    lfo2[10].ownerStage = 24;
    lfo2[10].block.depths = {1, 2, 3};
    std::array<uint8_t, 92> partial{};
    partial[4] = c.waveformByte;
    partial[6] = 0x80;
    EXPECT_EQ(sc55::InitializeSecondVoiceModulation(10, lfo2, leaders, partial.data(), t.view(), 0x5555), c.route)
        << c.what;
    const sc55::ModulationBlock& b = lfo2[10].block;
    // On every route, locked or fresh, voice 10 keeps its own depths {1, 2, 3}.
    EXPECT_EQ(b.depths, (std::array<int16_t, 3>{1, 2, 3})) << c.what;
    if (c.route == sc55::kRouteLocked) {
      EXPECT_EQ(b.wave.phase, 0x1234) << c.what;
      EXPECT_EQ(b.rateIndex, 9) << c.what;
      EXPECT_EQ(leaders[10], 30) << c.what;
      EXPECT_EQ(lfo2[10].follower, 1) << c.what;
    } else {
      // A fresh start takes its phase from rate entry 0, which is 0 in these tables, and records
      // no leader.
      EXPECT_EQ(b.wave.phase, uint16_t(t.rates[0])) << c.what;
      EXPECT_EQ(leaders[10], sc55::lfo::kNoLeader) << c.what;
    }
  }
}

TEST(Sc55SharedLfo, AFollowerOfAStoppedLeaderLeadsTheOthers) {
  const Tables t;
  sc55::VoiceModulations lfo2{};
  sc55::ModulationLeaderMap leaders = sc55::NoModulationLeaders();
  for (uint8_t v : {30, 10, 5}) lfo2[v] = Running(2, 0, 7, 10);
  lfo2[10].block.depths = {4, 5, 6};
  // Voices 10 and 5 both follow voice 30. All three belong to part 2, partial 0, tone 7 at stage
  // 10.
  leaders[10] = leaders[5] = 30;

  // While the leader sounds its followers copy its running state.
  lfo2[30].block.wave.phase = 0x4000;
  sc55::VoiceModulationUpdate update;
  EXPECT_EQ(update.begin(10, lfo2, leaders), sc55::VoiceModulationUpdate::kCopied);
  EXPECT_EQ(lfo2[10].block.wave.phase, 0x4000);
  EXPECT_EQ(lfo2[10].block.depths, (std::array<int16_t, 3>{4, 5, 6}));

  // Moving the leader to stage 22 makes voice 10 drop its leader. Voice 5, which followed the same
  // leader, is handed to voice 10 instead.
  lfo2[30].ownerStage = 22;
  EXPECT_EQ(update.begin(10, lfo2, leaders), sc55::VoiceModulationUpdate::kAdvance);
  EXPECT_TRUE(update.formerFollower);
  EXPECT_EQ(leaders[10], sc55::lfo::kNoLeader);
  EXPECT_EQ(leaders[5], 10);
  // The update object remembers the voice that begin() took, so resume() names none. One tick adds
  // rates[9] = 144 to the copied phase 0x4000.
  EXPECT_EQ(update.resume(lfo2, 1, t.rates, t.sine, 0), sc55::VoiceModulationUpdate::kAdvanced);
  EXPECT_EQ(lfo2[10].block.wave.phase, uint16_t(0x4000 + t.rates[9]));

  EXPECT_EQ(update.begin(5, lfo2, leaders), sc55::VoiceModulationUpdate::kCopied);
  EXPECT_EQ(lfo2[5].block.wave.phase, lfo2[10].block.wave.phase);

  // A former follower whose owner changed between the two halves is left alone.
  leaders[5] = 30;
  // Voice 5 is pointed back at the stopped leader, so begin() returns kAdvance. Its own stage is
  // then set to 14 before resume(), which therefore skips it.
  EXPECT_EQ(update.begin(5, lfo2, leaders), sc55::VoiceModulationUpdate::kAdvance);
  lfo2[5].ownerStage = 14;
  EXPECT_EQ(update.resume(lfo2, 1, t.rates, t.sine, 0), sc55::VoiceModulationUpdate::kSkipped);

  // A leader index of 129 makes begin() fail instead of copying.
  leaders[5] = 129;
  EXPECT_EQ(update.begin(5, lfo2, leaders), sc55::VoiceModulationUpdate::kFailed);
}

TEST(Sc55SharedLfo, ALockedFirstLfoTakesTheRunningStateAndItsOwnDepths) {
  const Tables t;
  sc55::FirstModulationVoices lfo1{};
  sc55::FirstModulationVoice& running = lfo1[40];
  running.ownerPart = 1;
  running.ownerTone = 12;
  running.ownerStage = 8;
  running.block.wave.phase = 0x2222;
  running.block.delayCounter = 0xFFFF;
  running.block.fade = 0xFFFF;
  running.block.rateOffset = -3;
  lfo1[3].ownerPart = 1;
  lfo1[3].ownerTone = 12;
  lfo1[3].block.depths = {1000, 2000, 0};
  sc55::FirstModulationInputs in;
  in.waveformByte = 0x10;
  in.pitchDepth = 20;
  // Voice 40 runs on part 1, tone 12 at stage 8, and the waveform byte asks for a lock. So voice 3
  // takes its phase 0x2222 and rate offset -3, while depth 2 comes from pitchDepth[20] = 200.
  EXPECT_EQ(sc55::InitializeFirstVoiceModulation(3, lfo1, in, t.view(), 0), sc55::kRouteLocked);
  const sc55::ModulationBlock& b = lfo1[3].block;
  EXPECT_EQ(b.wave.phase, 0x2222);
  EXPECT_EQ(b.rateOffset, -3);
  EXPECT_EQ(b.depths[2], 200);
  // The expected 199 matches 200 * 0xFFFF >> 16, with the leader's fade at 0xFFFF.
  EXPECT_EQ(b.outputs, (std::array<int16_t, 3>{1000, 2000, 199})) << "the pitch through the full fade";

  // A leader value of 200 on the running voice, or a vibrato depth of 128, turns the lock into
  // kRouteFailed.
  running.leader = 200;
  EXPECT_EQ(sc55::InitializeFirstVoiceModulation(3, lfo1, in, t.view(), 0), sc55::kRouteFailed);
  in.vibratoDepth = 128;
  EXPECT_EQ(sc55::InitializeFirstVoiceModulation(3, lfo1, in, t.view(), 0), sc55::kRouteFailed);
}

TEST(Sc55SharedLfo, ThePassRecomputesLfo1FromThePartsCurrentVibrato) {
  const Tables t;
  sc55::FirstModulationVoices lfo1{};
  lfo1[7].patchRate = 70;
  sc55::FirstVoiceModulationUpdate update;
  // begin() is run for voice 7, whose patch rate is 70, and must ask for the second half before
  // resume().
  ASSERT_EQ(update.begin(7, lfo1, 20, 64, t.pitchDepth), sc55::FirstVoiceModulationUpdate::kAdvance);
  sc55::VibratoRecord vibrato{20, 74, 70, 64};
  ASSERT_TRUE(update.resume(lfo1[7], vibrato, 2, t.view(), 0));
  // After two ticks the rate index is 80 and depth 2 is 320, which is pitchDepth entry 32. The
  // phase has moved from 0 by 2 x rates[80] = 2560.
  EXPECT_EQ(lfo1[7].block.rateIndex, 80);
  EXPECT_EQ(lfo1[7].block.depths[2], 320);
  EXPECT_EQ(lfo1[7].block.wave.phase, 2 * 80 * 16);
  // A vibrato depth of 128 makes resume() fail.
  vibrato.depth = 128;
  EXPECT_FALSE(update.resume(lfo1[7], vibrato, 1, t.view(), 0));
}

}  // namespace
