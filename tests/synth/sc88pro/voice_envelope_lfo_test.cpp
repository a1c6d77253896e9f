// Envelopes and LFOs of a voice: time-to-rate with its overflow, the TVA
// ramp-control normalisation, skipped attacks, one stage per tick, the
// release speeds, the LFO waveforms, their cap, delay and fade, and sharing.
#include "tests/synth/sc88pro/control_layer_support.h"

namespace control_layer_test {
namespace {

using gs88::ControlLayerTestAccess;

// The table rate is scaled by multiplier / 256. 65535 × 256 = 2^24 − 256 still yields 0xFFFF,
// while 65535 × 257 reaches 2^24 and gives kRateOverflow. Table rates below 16 count as 0xFFFF,
// and only the multiplier's low 16 bits are used, so 0x10100 acts as 0x100.
TEST(TimeToRate, ProductsFrom2To24OverflowAndSmallTableRatesCountAsFull) {
  const gs88::SoundData& s = sound();
  ASSERT_EQ(s.envelopeTimeToRateTable(0), 65535);
  ASSERT_LT(s.envelopeTimeToRateTable(127), 16);
  struct Case {
    int time, multiplier;
    uint64_t rate;
  } cases[] = {
      {0, 256, 0xFFFF},                                         // 65535 x 256 = 2^24 - 256
      {0, 257, gs88::kRateOverflow},                            // reaches 2^24
      {60, 256, uint64_t(s.envelopeTimeToRateTable(60))},       // unity factor
      {60, 128, uint64_t(s.envelopeTimeToRateTable(60)) >> 1},  // half speed
      {127, 256, 0xFFFF},                                       // table rate below 16
      {60, 0x10100, uint64_t(s.envelopeTimeToRateTable(60))},   // the multiplier's low 16 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gs88::timeToRate(s, c.time, c.multiplier), c.rate) << "time " << c.time << " x " << c.multiplier;
  }
}

TEST(TvaRampControl, RatesAreRescaledAcrossServiceRanges) {
  struct Case {
    int word, multiplier, expected;
  } cases[] = {
      {0x0100, 256, 0x0100},     // unity keeps the word
      {0x4100, 256, 0x4100},     // and its mode bits
      {0x0100, 16, 0x1080},      // small products move to a slower range
      {0x2100, 1024, 0x0020},    // range 2 beyond 0x40000 falls back to range 0
      {0x3100, 512, 0x2080},     // range 3 below 0x40000
      {0x3100, 2048, 0x1080},    // range 3 below 0x100000
      {0x0FFF, 0xFFFF, 0x0FFF},  // the largest product: rate 4095
  };
  // The expected words keep the mode bit 0x4000, put the range in bits 12–13 and a 12-bit rate
  // below it. For example, rate 0x100 × 16 / 256 = 0x10 comes back as 0x080 in range 1.
  for (const Case& c : cases) {
    EXPECT_EQ(gs88::normalizeTvaRampControl(c.word, c.multiplier), c.expected)
        << std::hex << c.word << " x " << c.multiplier;
  }
}

using Envelopes = LayerTest;

// A piano tone whose first partial has pitch-envelope depth 0x8000, the given four stage times,
// levels 1000 to 4000 and release level 0.
gs88::Tone withPitchEnvelope(std::array<uint8_t, 4> times) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  gs88::Partial& p = tone.partials[0];
  p.pitchEnvelopeDepth = 0x8000;
  p.pitchEnvelopeTimes = times;
  p.pitchEnvelopeLevels = {1000, 2000, 3000, 4000};
  p.pitchEnvelopeReleaseLevel = 0;
  return tone;
}

// A stage time of 1 scaled by the velocity factor overflows the rate, so the unit run at voice
// start completes stage 0 with nothing carried over.
TEST_F(Envelopes, AnOverflowingStageCompletesAtItsNextUnit) {
  gs88::Tone tone = withPitchEnvelope({1, 20, 20, 20});
  tone.partials[0].pitchEnvelopeVelocityTimeSense = 127;  // at velocity 127 a factor of 15
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 127, 255);
  const auto& eg = layer->voice(voiceOf(newestSlot(1), 0)).pitchEg;
  EXPECT_EQ(eg.stage, 1) << "the voice start's own unit finished stage 0";
  EXPECT_EQ(eg.leftover, 0);
}

// One controlTick call ends at most one stage, and units beyond that are kept in leftover. Ten
// units end stage 0 and leave 6. A call with zero new units then ends stage 1 from the carried
// units and leaves 1.
TEST_F(Envelopes, TenTicksAtOnceEndAtMostOneStage) {
  setTone(1, withPitchEnvelope({20, 20, 20, 20}), 1);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  const auto& eg = layer->voice(voice).pitchEg;
  ASSERT_EQ(eg.rate, sound().envelopeTimeToRateTable(20));  // 16383: four units a stage
  ASSERT_EQ(eg.stage, 0);
  layer->controlTick(10);
  EXPECT_EQ(eg.stage, 1);
  EXPECT_EQ(eg.leftover, 6) << "three units filled the stage, the fourth ended it";
  layer->controlTick(0);  // only the carried units
  EXPECT_EQ(eg.stage, 2);
  EXPECT_EQ(eg.leftover, 1);
}

// Attack time 58 shifts stage 0's time from 10 to −2. Below one, the amplitude envelope starts in
// stage 1, running from twice the level of tvaLevels[0] to twice the level of tvaLevels[1]. Part
// 2, with value 64, starts in stage 0 from 0.
TEST_F(Envelopes, AnAttackOffsetBelowOneStartsTheAmplitudeEnvelopeAtLevel1) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.partials[0].tvaTimes = {10, 20, 30, 40};
  tone.partials[0].tvaLevels = {0x1000, 0x2000, 0x3000, 0x4000};
  setTone(1, tone, 1);
  layer->part(1).params.toneModify[0][gs88::kAttackTime] = 58;  // offset -12: time 10 becomes -2
  layer->noteOn(1, 60, 100, 255);
  const auto& voice = layer->voice(voiceOf(newestSlot(1), 0));
  EXPECT_EQ(voice.tva.stage, 1);
  EXPECT_EQ(voice.voiceStart.envelope.initial, int(sound().levelFromAttenuation(0x1000)) * 2);
  EXPECT_EQ(voice.voiceStart.envelope.destination, int(sound().levelFromAttenuation(0x2000)) * 2);

  layer->part(2).params.toneModify[0][gs88::kAttackTime] = 64;
  setTone(2, tone, 1);
  layer->noteOn(2, 60, 100, 255);
  const auto& fresh = layer->voice(voiceOf(newestSlot(2), 0));
  EXPECT_EQ(fresh.tva.stage, 0);
  EXPECT_EQ(fresh.voiceStart.envelope.initial, 0);
  EXPECT_EQ(fresh.voiceStart.envelope.destination, int(sound().levelFromAttenuation(0x1000)) * 2);
}

// A voice with zero pitch-envelope depth keeps its pitch ramp control at kLinearRate256 after
// three ticks.
TEST_F(Envelopes, WithoutDepthThePitchRampStaysLinearAtRate256) {
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  ASSERT_EQ(layer->voice(voice).pitchEg.depth, 0);
  runTicks(3);
  EXPECT_EQ(layer->voice(voice).pitchControl, gs88::kLinearRate256);
}

// While the key is held the pitch control is kLinearRate256. Release time 0 means that after note
// off and one tick it becomes kInstantPitchRamp.
TEST_F(Envelopes, AnInstantPitchReleaseUsesTheFullSpeedRamp) {
  gs88::Tone tone = withPitchEnvelope({20, 20, 20, 20});
  tone.partials[0].pitchEnvelopeReleaseTime = 0;  // table rate 65535
  tone.partials[0].tvaReleaseTime = 100;          // the voice outlives the tick
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  runTicks(1);
  EXPECT_EQ(layer->voice(voice).pitchControl, gs88::kLinearRate256);
  layer->noteOff(1, 60);
  layer->controlTick(1);
  EXPECT_EQ(layer->voice(voice).pitchControl, gs88::kInstantPitchRamp);
}

// Both parts hold continuously and then release. Only part 1, whose releaseFlags is 1, gets scaled
// rates with scale 0xFFFF after one tick; part 2 keeps its rates unscaled.
TEST_F(Envelopes, AContinuousHoldAtZeroReleasesAtFullSpeedOnlyWithItsFlag) {
  for (int part : {1, 2}) {
    gs88::Tone tone = pianoOn(image().sounds.looping);
    tone.common.holdFlags = 1;
    tone.common.releaseFlags = part == 1 ? 1 : 0;
    tone.partials[0].tvaReleaseTime = 100;
    setTone(part, tone, part);
    layer->noteOn(part, 60, 100, 255);
    layer->noteOff(part, 60);
  }
  runTicks(1);
  const auto& flagged = layer->voice(voiceOf(newestSlot(1), 0));
  const auto& plain = layer->voice(voiceOf(newestSlot(2), 0));
  EXPECT_TRUE(flagged.releaseScaled);
  EXPECT_EQ(flagged.releaseScale, 0xFFFF);
  EXPECT_FALSE(plain.releaseScaled) << "rates unscaled";
}

// Square gives the full ±0x7FFF/-0x8000. The triangle doubles the phase up to its 32767 peak at
// 16384 and falls back to ±1 at the ends. Waveforms 2, 7 and 25 pass the phase through unchanged.
TEST(LfoShapes, WaveformsAtKnownPhases) {
  const gs88::SoundData& s = sound();
  struct Case {
    int waveform, phase, output;
  } cases[] = {
      {1, 100, 0x7FFF},   {1, -100, -0x8000},  // square
      {3, 8192, 16384},   {3, 16384, 32767},   {3, 32767, 1}, {3, -32768, -1}, {3, -16385, -32767},  // triangle
      {4, 8192, 16384},   {4, -8192, 16385},   // negative half lifted by 0x7FFF
      {2, -1234, -1234},  {7, 555, 555},       {25, 4000, 4000},  // sawtooth
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gs88::lfoShapeOutput(s, c.waveform, c.phase, 100, 0, 0), c.output)
        << "waveform " << c.waveform << " phase " << c.phase;
  }
  // Sample and hold returns its last argument read as signed 16 bits: 0xFF00 is −256.
  EXPECT_EQ(gs88::lfoShapeOutput(s, 5, 0, 100, 0, 0xFF00), -256) << "sample and hold";
  // Wave tables: a fast LFO reads the entry, a slow one interpolates.
  const int a = s.lfoWaveTables(1, 3), b = s.lfoWaveTables(1, 4);
  // Phase 0x700 selects entry 0x700 >> 9 = 3 and sits half way to entry 4. The weight ((0x700 >>
  // 1) & 0xFF) << 8 | 3 = 0x8003 is about half of 65536.
  const int phase = 3 << 9 | 0x100;  // entry 3, half way
  EXPECT_EQ(gs88::lfoShapeOutput(s, 9, phase, 600, 0, 0), a);
  const int w = ((phase >> 1) & 0xFF) << 8 | 3;
  EXPECT_EQ(gs88::lfoShapeOutput(s, 9, phase, 100, 0, 0), a + (b - a) * w / 65536);
}

// Waveform 6 moves its output toward the target by at most 450 per call: 0, 450, 900, then 1000,
// which stops at the target.
TEST(LfoShapes, SmoothedRandomClimbs450AtATime) {
  int output = 0;
  const int steps[] = {450, 900, 1000};
  for (int expected : steps) {
    output = gs88::lfoShapeOutput(sound(), 6, 0, 100, output, 1000);
    EXPECT_EQ(output, expected);
  }
  EXPECT_EQ(gs88::lfoShapeOutput(sound(), 6, 0, 100, 32500, 32767), 32767) << "near the top it jumps";
}

// The high 32 bits of the result read 0x3000, three fade steps of 0x1000 over three units. That is
// consistent with 0xC000 + 0x4000 reaching 0x10000 in the first unit, which then fades at once.
// 0xF000 + 0x2000 would pass 0xFFFF, so the result stops at 0xFFFF.
TEST(LfoDelayFade, TheUnitThatEndsTheDelayStartsTheFade) {
  const uint64_t result = gs88::lfoDelayFade(0x4000, 0xC000, 0, 0x1000, 3);
  EXPECT_EQ(result >> 32, 0x3000u);
  EXPECT_EQ(uint32_t(result), 0u);
  EXPECT_EQ(gs88::lfoDelayFade(0, 0, 0, 0x1000, 5) >> 32, 0u) << "a zero delay rate waits for note off";
  EXPECT_EQ(gs88::lfoDelayFade(0, 0, 0xF000, 0x2000, 1) >> 32, 0xFFFFu) << "the fade tops out";
}

using Lfos = LayerTest;

// Rate 20000 still advances the phase only 10486 per unit: 3 × 10486 = 31458 after three units.
TEST_F(Lfos, AFastLfoAdvancesAtMost10486PerUnit) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.partials[0].lfo2Rate = 20000;
  tone.partials[0].lfo2StartPhase = 0;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int voice = voiceOf(newestSlot(1), 0);
  layer->controlTick(1);
  EXPECT_EQ(layer->lfoGenerator(voice).phase, 10486);
  layer->controlTick(2);
  EXPECT_EQ(layer->lfoGenerator(voice).phase, int16_t(3 * 10486));
}

// The second note shares the first slot's generator, numbered 128 + slot, in mode 2. Releasing the
// first voice gives the second its own generator in mode 1, carrying on the same phase.
TEST_F(Lfos, ASyncedLfo1IsSharedAndHandedOverWhenTheFirstNoteEnds) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.common.lfo1Sync = 1;
  tone.common.lfo1Rate = 60;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int first = newestSlot(1);
  runTicks(3);
  layer->noteOn(1, 64, 100, 255);
  const int second = newestSlot(1);
  EXPECT_EQ(layer->slot(second).lfo1Mode, 2);
  EXPECT_EQ(layer->slot(second).lfo1Generator, 128 + first);
  runTicks(2);
  const int16_t phase = layer->lfoGenerator(128 + first).phase;
  layer->releaseVoice(voiceOf(first, 0));
  EXPECT_EQ(layer->slot(second).lfo1Mode, 1);
  EXPECT_EQ(layer->slot(second).lfo1Generator, 128 + second);
  EXPECT_EQ(layer->lfoGenerator(128 + second).phase, phase) << "the same phase goes on";
}

// Syncing is per partial. The second note's synced partial 1 follows the previous note's partial 1
// through its voice index, while partial 0 stays in mode 0. Releasing the leader hands the
// follower its own generator.
TEST_F(Lfos, ASyncedLfo2FollowsThePartialOfThePartsPreviousNote) {
  gs88::Tone tone = twoPartials(image().sounds.looping);
  tone.partials[1].lfo2Sync = 1;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int firstSlot = newestSlot(1);
  layer->noteOn(1, 64, 100, 255);
  const int secondSlot = newestSlot(1);
  const auto& leader = layer->voice(voiceOf(firstSlot, 1));
  const auto& follower = layer->voice(voiceOf(secondSlot, 1));
  EXPECT_EQ(leader.lfo2Mode, 1);
  EXPECT_EQ(follower.lfo2Mode, 2);
  EXPECT_EQ(follower.lfo2Generator, voiceOf(firstSlot, 1));
  EXPECT_EQ(layer->voice(voiceOf(secondSlot, 0)).lfo2Mode, 0) << "partial 0 is not synced";
  layer->releaseVoice(voiceOf(firstSlot, 1));
  EXPECT_EQ(follower.lfo2Mode, 1);
  EXPECT_EQ(follower.lfo2Generator, voiceOf(secondSlot, 1));
}

// Delay 0xFF holds the fade at 0 until note off. One tick after note off the fade level reads 1 +
// 0x1000.
TEST_F(Lfos, ANegativeDelayStartsTheFadeAtNoteOff) {
  gs88::Tone tone = pianoOn(image().sounds.looping);
  tone.common.lfo1Delay = 0xFF;  // -1
  tone.common.lfo1FadeRate = 0x1000;
  tone.partials[0].tvaReleaseTime = 100;
  setTone(1, tone, 1);
  layer->noteOn(1, 60, 100, 255);
  const int slot = newestSlot(1);
  runTicks(4);
  EXPECT_EQ(layer->slot(slot).lfo1.fadeLevel, 0) << "no vibrato while the key is held";
  layer->noteOff(1, 60);
  layer->controlTick(1);
  EXPECT_EQ(layer->slot(slot).lfo1.fadeLevel, 1 + 0x1000);
}

}  // namespace
}  // namespace control_layer_test
