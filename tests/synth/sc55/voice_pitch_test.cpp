// Voice pitch: key follow and scale tuning at note start, the pitch
// envelope's segments, glide, modulation and the pitch word.
#include <gtest/gtest.h>

#include <memory>

#include "synth/sc55/voice_pitch.h"

namespace {

using namespace sc55;

// Builds a 92-byte partial with every byte at the neutral 64, then sets byte 10 (coarse tune) and
// byte 13 (key follow). By the cases below, key follow 64 means none, 74 means 1.0 and 84 means
// 2.0.
std::array<uint8_t, 92> Partial(uint8_t coarse, uint8_t keyFollow) {
  std::array<uint8_t, 92> p{};
  p.fill(64);
  p[10] = coarse;
  p[13] = keyFollow;
  return p;
}

// One tuning byte per note class, all at 64, which the scale-tuning cases show leaves the pitch
// unchanged.
std::array<uint8_t, 12> FlatTuning() {
  std::array<uint8_t, 12> t{};
  t.fill(64);
  return t;
}

// Folds note and fine into one number at 1000 units per semitone, so a carry between the two still
// compares equal.
uint32_t PitchOf(const PartialPitch& p) { return p.note * 1000u + p.fine; }

TEST(Sc55VoicePitch, KeyFollowScalesTheDistanceFromKey60) {
  struct Case {
    uint8_t keyFollow;
    int n;
    uint32_t pitch;
  };
  // The note moves by the key follow times the distance from 60. At follow 2.0, key 65 gives 60 +
  // 2 x 5 = 70 and key 80 gives 100. At follow 1.0 the key itself sounds, and with no follow every
  // key sounds as 60.
  const Case cases[] = {
      {84, 5, 70000},  {84, 1, 62000},  {84, -5, 50000}, {84, 20, 100000},  // follow 2.0
      {74, 5, 65000},  {74, -5, 55000}, {74, 30, 90000},                    // follow 1.0
      {64, 5, 60000},  {64, -5, 60000}, {64, 0, 60000},                     // none
  };
  for (const Case& c : cases) {
    const uint8_t key = uint8_t(60 + c.n);
    const auto partial = Partial(64, c.keyFollow);
    const PartialPitch p = PreparePartialPitch(key, key, key, partial.data(), FlatTuning());
    ASSERT_TRUE(p.valid) << int(c.keyFollow) << " " << c.n;
    EXPECT_EQ(PitchOf(p), c.pitch) << int(c.keyFollow) << " " << c.n;
    if (c.n >= 0) {
      EXPECT_EQ(p.fine, 0) << int(c.keyFollow) << " " << c.n;
    }
  }
}

TEST(Sc55VoicePitch, FollowKeyBelowSixtyGivesAWholeSemitoneOfFine) {
  const auto partial = Partial(64, 64);
  // The second argument is the follow key. Key 59 with no key follow gives note 70 and a whole
  // 1000 of fine, the same 71000 as note 71 with fine 0.
  const PartialPitch below = PreparePartialPitch(70, 59, 70, partial.data(), FlatTuning());
  EXPECT_EQ(below.note, 70);
  EXPECT_EQ(below.fine, 1000);
  const PartialPitch oneUp = PreparePartialPitch(71, 60, 71, partial.data(), FlatTuning());
  EXPECT_EQ(oneUp.fine, 0);
  EXPECT_EQ(PitchOf(below), PitchOf(oneUp));
}

TEST(Sc55VoicePitch, CoarseTuneClampsTheKey) {
  // Coarse 76 is twelve up, so key 70 becomes 82. Coarse 0 is 64 down, and key 10 clamps at 0.
  const auto up = Partial(64 + 12, 64);
  EXPECT_EQ(PreparePartialPitch(70, 60, 70, up.data(), FlatTuning()).note, 82);
  const auto down = Partial(0, 64);
  EXPECT_EQ(PreparePartialPitch(10, 60, 10, down.data(), FlatTuning()).note, 0);
}

TEST(Sc55VoicePitch, ScaleTuningFollowsTheKeyFollow) {
  struct Case {
    uint8_t keyFollow, tuning;
    uint32_t pitch;
  };
  // The tuning byte's distance from 64 counts cents of 10 pitch units each, scaled by the key
  // follow. Byte 74 at follow 1.0 adds 100. Byte 0 at follow 2.0 takes 64 x 2 x 10 = 1280, giving
  // 58720, and byte 127 adds 1260.
  const Case cases[] = {
      {74, 64, 60000},  // 64 changes nothing
      {74, 74, 60100},  // +10 cents at follow 1.0
      {74, 54, 59900},  // -10 cents borrows from the note
      {64, 74, 60000},  // no key follow scales the tuning to nothing
      {84, 0, 58720},   // -64 cents at follow 2.0 is more than a semitone
      {84, 127, 61260}, // +63 cents at follow 2.0
  };
  for (const Case& c : cases) {
    auto tuning = FlatTuning();
    tuning[0] = c.tuning;
    const auto partial = Partial(64, c.keyFollow);
    const PartialPitch p = PreparePartialPitch(60, 60, 60, partial.data(), tuning);
    ASSERT_TRUE(p.valid) << int(c.tuning);
    EXPECT_EQ(PitchOf(p), c.pitch) << int(c.keyFollow) << " " << int(c.tuning);
    // A negative offset borrows from the note, so in each case fine stays within 0 to 999.
    EXPECT_LE(p.fine, 999) << int(c.tuning);
  }
}

TEST(Sc55VoicePitch, InvalidInputsRejectThePartial) {
  auto tuning = FlatTuning();
  // Tuning byte 0x80 is out of range for note class 0. The third argument picks the class: 72
  // lands on class 0 again, while 61 reads class 1, still at 64.
  tuning[0] = 0x80;
  const auto plain = Partial(64, 64);
  EXPECT_FALSE(PreparePartialPitch(60, 60, 60, plain.data(), tuning).valid);
  EXPECT_FALSE(PreparePartialPitch(60, 60, 60 + 12, plain.data(), tuning).valid);  // the note's class
  EXPECT_TRUE(PreparePartialPitch(61, 61, 61, plain.data(), tuning).valid);
  // A follow key of 128 is rejected, and so is a key follow of 85. Key follow 84 is the largest
  // that passes.
  EXPECT_FALSE(PreparePartialPitch(60, 128, 60, plain.data(), FlatTuning()).valid);
  const auto tooFar = Partial(64, 85);
  EXPECT_FALSE(PreparePartialPitch(60, 60, 60, tooFar.data(), FlatTuning()).valid);
  const PartialPitch p = PreparePartialPitch(60, 60, 60, Partial(64, 84).data(), FlatTuning());
  // packed() puts note 60 in the low 32 bits and holds 1 in the upper half here, where fine is 0.
  EXPECT_EQ(p.packed(), uint64_t(60) | uint64_t(1) << 32);
}

// Pitch units run 12000 to the octave. 0 gives 32768, each octave up doubles and each octave down
// halves, so 16 octaves down shifts 32768 to 0. Results can exceed 16 bits, for example 65536 one
// octave up.
TEST(Sc55VoicePitch, ConversionDoublesPerOctave) {
  const PitchConversion conv;
  EXPECT_EQ(conv.convert(0), 32768u);
  EXPECT_EQ(conv.convert(256), 33256u);
  EXPECT_EQ(conv.convert(384), 33502u);
  EXPECT_EQ(conv.convert(-12000), 16384u);
  EXPECT_EQ(conv.convert(-24000), 8192u);
  EXPECT_EQ(conv.convert(-12000 + 256), 33256u / 2);
  EXPECT_EQ(conv.convert(-15 * 12000), 1u);
  EXPECT_EQ(conv.convert(-16 * 12000), 0u);  // the 16th octave is still 32768 >> 16
  EXPECT_EQ(conv.convert(-16 * 12000 - 1), 0u);
  EXPECT_EQ(conv.convert(12000), 65536u);
  EXPECT_EQ(conv.convert(24000 + 256), 33256u * 4);
  uint64_t sum = conv.convert(0);
  // Within the octave the output never falls from one step to the next.
  for (int32_t x = 1; x < 12000; ++x) {
    ASSERT_GE(conv.convert(x), conv.convert(x - 1)) << x;
    sum += conv.convert(x);
  }
  // The whole octave, as an independent model of the two rounded tables
  // gives it: the tables must come out the same on every machine.
  EXPECT_EQ(sum, 567268642u);
}

TEST(Sc55VoicePitch, PitchWordAgainstTheReference) {
  const PitchConversion conv;
  // With offset byte 128, the word is the conversion of (pitch - reference - 12000). An equal
  // pitch gives 16384 and one octave above gives 32768. Two octaves above would be 65536, which
  // saturates to 0xFFFF.
  const uint32_t ref = 81000;
  struct Case {
    int32_t above;  // pitch - reference
    uint16_t word;
  };
  const Case cases[] = {
      {12000, 32768}, {0, 16384}, {24000, 0xFFFF}, {23999, 65532}, {-12000, 8192},
      {-180000 + 12000, 1}, {-180001 + 12000, 0},
  };
  for (const Case& c : cases) {
    VoicePitch vp;
    // Pitches are 24-bit, so a negative distance is masked to 24 bits.
    const uint32_t p = uint32_t(int32_t(ref) + c.above) & 0xFFFFFF;
    EXPECT_EQ(vp.advance(p, 0, ref, 128, conv), c.word) << c.above;
  }
  // The glide offset adds to the modulated pitch; the sum is kept.
  VoicePitch vp;
  // A glide of -12000, masked to 24 bits, brings ref + 24000 down to ref + 12000, hence the word
  // 32768. That sum is what currentPitch keeps.
  EXPECT_EQ(vp.advance(ref + 24000, uint32_t(-12000) & 0xFFFFFF, ref, 128, conv), 32768);
  EXPECT_EQ(vp.currentPitch, ref + 12000);
}

TEST(Sc55VoicePitch, FrequencyOffsetIsRecomputedOnlyWhenItsByteChanges) {
  const PitchConversion conv;
  VoicePitch vp;
  const uint32_t ref = 81000;  // the offset's own divisor: conv(0) = 32768
  // Byte 128 adds nothing and caches 0. Byte 129 is one step up, and at divisor 32768 one step is
  // worth 2.
  EXPECT_EQ(vp.advance(ref + 12000, 0, ref, 128, conv), 32768);
  EXPECT_EQ(vp.cachedOffset, 0);
  EXPECT_EQ(vp.advance(ref + 12000, 0, ref, 129, conv), 32768 + 2);
  // A new reference alone keeps the cached offset.
  EXPECT_EQ(vp.advance(ref, 0, ref - 12000, 129, conv), 32768 + 2);
  // With the reference an octave lower the divisor is 16384, so each step is worth 4. Byte 127
  // gives -4, and byte 0, 128 steps down, gives -512.
  EXPECT_EQ(vp.advance(ref, 0, ref - 12000, 127, conv), 32768 - 4);  // divisor 16384 now
  EXPECT_EQ(vp.advance(ref, 0, ref - 12000, 0, conv), 32768 - 512);
  // A sample rooted an octave above the divisor's octave halves the offset.
  VoicePitch high;
  // Reference ref + 12000 with byte 132 gives +4 for four steps, so one per step.
  EXPECT_EQ(high.advance(ref + 24000, 0, ref + 12000, 132, conv), 32768 + 4);
}

TEST(Sc55VoicePitch, GlideEndsExactlyAtZero) {
  const uint32_t minus1000 = uint32_t(-1000) & 0xFFFFFF;
  // The glide moves toward zero by step times ticks and stops exactly at zero. 1000 less 4 x 300
  // ends at 0, not -200, and a 24-bit -1000 rises to -700, or to 0 with a step of 5000.
  EXPECT_EQ(AdvanceGlide(1000, 300, 1), 700u);
  EXPECT_EQ(AdvanceGlide(1000, 300, 4), 0u);
  EXPECT_EQ(AdvanceGlide(1000, 1000, 1), 0u);
  EXPECT_EQ(AdvanceGlide(minus1000, 300, 1), uint32_t(-700) & 0xFFFFFF);
  EXPECT_EQ(AdvanceGlide(minus1000, 5000, 1), 0u);
  EXPECT_EQ(AdvanceGlide(0, 300, 1), 0u);
}

TEST(Sc55VoicePitch, ModulationTerms) {
  struct Case {
    uint32_t envelope;
    PitchModulationInputs in;
    uint32_t pitch;
  };
  // Pitch control adds to the envelope pitch, with a ceiling of 127000 and a floor of 0. An LFO at
  // full value adds its depth. Depth plus depth control is capped at 6000, and 5000 - 8000 gives
  // -3000. A negative LFO2 depth inverts the LFO. Master tune counts from 1024 and fine tune adds
  // to it, so 50 - 100 gives -50.
  const Case cases[] = {
      {60000, {}, 60000},
      {60000, {.pitchControl = 24000}, 84000},
      {120000, {.pitchControl = 24000}, 127000},  // a raised pitch stops at 127000
      {1000, {.pitchControl = -24000}, 0},
      {60000, {.lfo1Depth = 6000, .lfo1Value = 32767}, 66000},
      {60000, {.lfo1Depth = 6000, .lfo1Value = -32767}, 54000},
      {60000, {.lfo1Depth = 5000, .lfo1DepthControl = 5000, .lfo1Value = 32767}, 66000},  // capped at 6000
      {60000, {.lfo1Depth = 5000, .lfo1DepthControl = -8000, .lfo1Value = 32767}, 57000},
      {60000, {.lfo2Depth = -6000, .lfo2Value = -32767}, 66000},
      {1000, {.lfo2Depth = 6000, .lfo2Value = -32767}, 0},
      {60000, {.masterTune = 1024 + 50, .fineTune = -100}, 59950},
      {30, {.masterTune = 1024 - 50}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(PrepareModulatedPitch(cases[i].envelope, cases[i].in), cases[i].pitch) << "case " << i;
}

// A runner mid-segment at stage 2, going from 1000 to 2000 at rate 0x1000, so 16 ticks reach
// 0x10000. The stage targets and rates feed the stages that follow, and the release pair feeds the
// release.
PitchEnvelopeRunner Runner() {
  PitchEnvelopeRunner r;
  r.stage = 2;
  r.start = 1000;
  r.target = 2000;
  r.rate = 0x1000;  // 16 ticks a segment
  r.stageTargets = {500, 700, 600};
  r.stageRates = {0x800, 0xFFFF, 0xFFFF};
  r.releaseTarget = 100;
  r.releaseRate = 0x1000;
  r.envelopePitch = 1000;
  return r;
}

TEST(Sc55VoicePitch, EnvelopeSegmentsCarryLeftoverTicks) {
  PitchEnvelopeRunner r = Runner();
  // Eight ticks reach progress 0x8000, half way, so the pitch is 1500.
  ASSERT_EQ(r.advance(8), 2);
  EXPECT_EQ(r.envelopePitch, 1500u);
  // Twelve more ticks make 20 of the 16 needed. Progress saturates at 0xFFFF, and the surplus
  // waits in carry.
  ASSERT_EQ(r.advance(12), 2);  // 4 ticks past the end
  EXPECT_EQ(r.progress, 0xFFFF);
  EXPECT_EQ(r.carry, 4);
  ASSERT_EQ(r.advance(0), 2);  // stage 4 runs the carried ticks
  EXPECT_EQ(r.stage, 4);
  EXPECT_EQ(r.direction, 2);
  // Stage 4 falls from 2000 toward the first stage target, 500, at 0x800 per tick. The 4 carried
  // ticks give progress 0x2000 and a pitch of 2000 - (1500 x 8192 >> 16) = 2000 - 187 = 1813.
  EXPECT_EQ(r.progress, 4 * 0x800);
  EXPECT_EQ(r.envelopePitch, 2000u - (1500u * 4 * 0x800 >> 16));
  // These calls finish stage 4 and the one-tick stages at 0xFFFF, ending in sustain stage 10 at
  // the last stage target, 600.
  r.advance(100);
  r.advance(1);
  r.advance(1);
  r.advance(1);
  r.advance(1);
  EXPECT_EQ(r.stage, 10);
  EXPECT_EQ(r.envelopePitch, 600u);  // sustain holds the note pitch
  // In sustain, any tick count keeps stage 10 and still returns 2.
  EXPECT_EQ(r.advance(1000), 2);
  EXPECT_EQ(r.stage, 10);
}

// With rate 0, progress never grows, so stage, progress and pitch stay put however many ticks
// pass.
TEST(Sc55VoicePitch, RateZeroNeverCompletes) {
  PitchEnvelopeRunner r = Runner();
  r.rate = 0;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.advance(0xFFFF), 2);
  EXPECT_EQ(r.stage, 2);
  EXPECT_EQ(r.progress, 0);
  EXPECT_EQ(r.envelopePitch, 1000u);
}

TEST(Sc55VoicePitch, EnvelopeStagesOutsideTheRunReportNoChangeOrFail) {
  PitchEnvelopeRunner r = Runner();
  // Stage 0 returns 1 and changes nothing. Odd stage 3 and stage 24 return 0.
  r.stage = 0;
  EXPECT_EQ(r.advance(1), 1);
  r.stage = 3;
  EXPECT_EQ(r.advance(1), 0);
  r.stage = 24;
  EXPECT_EQ(r.advance(1), 0);
  // The release ends in the finished stage, holding its target.
  r = Runner();
  r.stage = 12;
  r.start = 600;
  r.target = 100;
  r.direction = 2;
  r.rate = 0xFFFF;
  // The release runs from 600 toward 100. Two ticks at 0xFFFF saturate its progress, and the
  // following call with no ticks enters stage 22.
  EXPECT_EQ(r.advance(2), 2);
  EXPECT_EQ(r.advance(0), 2);
  EXPECT_EQ(r.stage, 22);
  EXPECT_EQ(r.envelopePitch, 100u);
}

}  // namespace

namespace {

using namespace sc55;

// A factor table that maps each index to itself, so the scaled results show the raw curve values
// 200 and 50.
std::array<uint16_t, 256> IdentityFactors() {
  std::array<uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = uint16_t(i);
  return t;
}

// Every byte at 64, except key-scale bytes 30 and 31 at 0, the five time bytes 23 to 27 at 10, and
// random depth byte 17 at 0.
std::array<uint8_t, 92> EnvelopePartial() {
  std::array<uint8_t, 92> p{};
  p.fill(64);
  p[30] = p[31] = 0;
  for (int i = 23; i <= 27; ++i) p[i] = 10;
  p[17] = 0;
  return p;
}

TEST(Sc55PitchEnvelopePreparation, KeyScalesReadTheirOwnCurves) {
  PitchEnvelopeKeyCurves curves{};
  curves.firstCurves[2][60] = 200;
  curves.secondCurves[3][60] = 50;
  auto p = EnvelopePartial();
  // The neutral partial reads as a factor of 256 on both key scales.
  auto neutral = PreparePitchEnvelopeKeyScales(p.data(), 60, curves, IdentityFactors());
  ASSERT_TRUE(neutral);
  EXPECT_EQ(neutral->factor1, 256);
  EXPECT_EQ(neutral->factor2, 256);
  // Bytes 30 = 0x12 and 31 = 3, with depth bytes 32 and 33 at 84, select the tables holding 200
  // and 50 at key 60.
  p[30] = 0x12, p[31] = 3, p[32] = 84, p[33] = 84;
  auto scaled = PreparePitchEnvelopeKeyScales(p.data(), 60, curves, IdentityFactors());
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->factor1, 200);
  EXPECT_EQ(scaled->factor2, 50);
  // Byte 31 at 16, byte 32 at 85 and byte 33 at 43 are each rejected with an empty result.
  for (auto [index, value] : {std::pair{31, 16}, std::pair{32, 85}, std::pair{33, 43}}) {
    auto bad = EnvelopePartial();
    bad[index] = uint8_t(value);
    EXPECT_FALSE(PreparePitchEnvelopeKeyScales(bad.data(), 60, curves, IdentityFactors())) << index;
  }
}

TEST(Sc55PitchEnvelopePreparation, RatesFromScaledTimes) {
  PitchEnvelopeKeyCurves curves{};
  curves.secondCurves[0][60] = 200;
  std::array<uint16_t, 128> times{};
  times[10] = 1000;
  auto p = EnvelopePartial();
  p[23] = 0;  // time 0: ends at once
  p[33] = 84;  // T5 scaled by 200 / 256
  // Time 1000 becomes rate 524288 / 1000 = 524, and time byte 0 gives 0xFFFF. T5 scales to 1000 x
  // 200 / 256 = 781, giving rate 671.
  auto timing = PreparePitchEnvelopeTiming(p.data(), 60, 100, curves, IdentityFactors(), times);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->rates, (std::array<uint16_t, 5>{0xFFFF, 524, 524, 524, 524288 / 781}));
  p[35] = 84;  // velocity 64 at full sensitivity: 32512 / 256 slower, saturating
  // At velocity 64 with sensitivity 84 the factor is 32512. Then 1000 x 127 passes 0xFFFF, so the
  // time saturates and the rate drops to 8.
  timing = PreparePitchEnvelopeTiming(p.data(), 60, 64, curves, IdentityFactors(), times);
  EXPECT_EQ(timing->velocityFactor, 32512);
  EXPECT_EQ(timing->rates[1], 524288 / 0xFFFF);
  p[35] = 43;
  // Sensitivity byte 43 is rejected.
  EXPECT_FALSE(PreparePitchEnvelopeTiming(p.data(), 60, 64, curves, IdentityFactors(), times));
}

PitchEnvelopeDepthTables Depths() {
  PitchEnvelopeDepthTables t{};
  t.wordTable[64] = 256;
  t.first[10] = 0x8000;  // half depth at sensitivity 10, whatever the velocity
  return t;
}

std::array<uint8_t, 256> LinearLevels() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
  return t;
}

TEST(Sc55PitchEnvelopePreparation, TargetsAroundTheNotePitch) {
  auto p = EnvelopePartial();
  // Level bytes 74, 54, 64, 0 and 127 sit +10, -10, 0, -64 and +63 from the centre.
  p[18] = 74, p[19] = 54, p[20] = 64, p[21] = 0, p[22] = 127;
  struct Case {
    uint8_t sensitivity, random, randomDepth;
    std::array<uint32_t, 5> pitches;
    uint8_t direction;
  };
  // At sensitivity 64 each target is the note pitch plus twice its level offset. Sensitivity 54
  // halves and mirrors them. Random 10 at depth 128 adds 50 to the first target only, and random
  // 246 takes 50 from it. The first direction is 2 when that target lies above the note and 0
  // below.
  const Case cases[] = {
      {64, 0, 0, {60020, 59980, 60000, 59872, 60126}, 2},
      {54, 0, 0, {59990, 60010, 60000, 60064, 59937}, 0},  // negative sensitivity: half depth, mirrored
      {64, 10, 128, {60070, 59980, 60000, 59872, 60126}, 2},
      {64, 246, 128, {59970, 59980, 60000, 59872, 60126}, 0},
  };
  for (const Case& c : cases) {
    p[34] = c.sensitivity;
    p[17] = c.randomDepth;
    const PitchEnvelopeTargets t = PreparePitchEnvelopeTargets(60000, p.data(), 100, c.random, Depths(), LinearLevels());
    EXPECT_EQ(t.pitches, c.pitches) << int(c.sensitivity) << " " << int(c.random);
    EXPECT_EQ(t.firstDirection, c.direction) << int(c.sensitivity) << " " << int(c.random);
  }
  p[34] = 64;
  // At note pitch 100 the fourth target, 100 - 128, floors at 0.
  const PitchEnvelopeTargets low = PreparePitchEnvelopeTargets(100, p.data(), 100, 0, Depths(), LinearLevels());
  EXPECT_EQ(low.pitches[3], 0u);  // floored
}

TEST(Sc55PitchEnvelopePreparation, ARunnerStartsAtItsFirstSegment) {
  PitchEnvelopeTargets t;
  t.pitches = {100, 200, 300, 400, 50};
  t.firstDirection = 0;
  // Rates of 0xFFFF finish each segment in one tick, one unit short of its target: 100 + (100 x
  // 0xFFFF >> 16) = 199. The pitch starts at the first target and climbs through the next three.
  // It then falls from 400 toward the note pitch 250 (400 - 149 = 251) and holds 250.
  PitchEnvelopeRunner r = PitchEnvelopeRunner::begin(250, t, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF});
  EXPECT_EQ(r.envelopePitch, 100u);
  const uint32_t expected[] = {199, 299, 399, 251, 250, 250};
  for (uint32_t e : expected) {
    ASSERT_EQ(r.advance(1), 2);
    EXPECT_EQ(r.envelopePitch, e) << "stage " << r.stage;
  }
}

}  // namespace

namespace {

using namespace sc55;

// Key 60 with fine 250, root key 60 with fine 100, and loop tuning 500.
PartPitchInputs Plain() {
  PartPitchInputs in;
  in.key = 60;
  in.fine = 250;
  in.rootKey = 60;
  in.rootFine = 100;
  in.loopTuning = 500;
  return in;
}

TEST(Sc55PartPitch, NotePitchReferenceAndLoopReference) {
  PreparedPartPitch p;
  // The note pitch is key x 1000 + fine. The reference is root x 1000 - root fine + 1024, and the
  // loop reference also subtracts the loop tuning and adds another 1024. With no noise the random
  // byte is 0.
  ASSERT_TRUE(p.prepare(Plain(), nullptr, 0x0000));
  EXPECT_EQ(p.notePitch, 60250u);
  EXPECT_EQ(p.referencePitch, 60000u - 100 + 1024);
  EXPECT_EQ(p.loopReference, 60000u - 100 + 1024 - 500 + 1024);
  EXPECT_EQ(p.randomByte, 0);
}

TEST(Sc55PartPitch, TablesFineTuneAndRandomPitch) {
  // The tables live on the heap. An entry's distance from 0x8000 is added to the note pitch: +50
  // from entry 3 and -100 from entry 4 here.
  auto tables = std::make_unique<PartPitchTables>();
  (*tables)[3][60] = 0x8000 + 50;
  (*tables)[4][60] = 0x8000 - 100;
  (*tables)[5][0] = 0x0000;
  struct Case {
    uint8_t key, tableIndex, fineTune, randomDepth;
    uint16_t noise;
    uint32_t pitch;
  };
  // Fine tune counts 10 units a step from 64, so 74 adds 100 and 0 takes 640. With random depth
  // 128, noise 0x1000 adds 80 and noise 0xF000 takes 80. With depth 0 the noise changes nothing.
  const Case cases[] = {
      {60, 3, 64, 0, 0, 60300},      {60, 4, 64, 0, 0, 60150},
      {0, 5, 64, 0, 0, 0},           // a table entry below 0x8000 floors at 0
      {60, 0, 74, 0, 0, 60350},      {60, 0, 0, 0, 0, 59610},  {0, 0, 0, 0, 0, 0},
      {60, 0, 64, 128, 0x1000, 60330},  // (16 x 128 + 128) >> 8 = 8, times 10
      {60, 0, 64, 128, 0xF000, 60170},
      {60, 0, 64, 0, 0xF000, 60250},
  };
  for (const Case& c : cases) {
    PartPitchInputs in = Plain();
    in.key = c.key;
    in.fine = c.key == 0 ? 0 : 250;
    in.pitchTableIndex = c.tableIndex;
    in.fineTune = c.fineTune;
    in.randomDepth = c.randomDepth;
    PreparedPartPitch p;
    ASSERT_TRUE(p.prepare(in, tables.get(), c.noise)) << int(c.tableIndex);
    EXPECT_EQ(p.notePitch, c.pitch) << int(c.key) << " " << int(c.tableIndex) << " " << int(c.fineTune) << " "
                                    << std::hex << c.noise;
    // The random byte is the high byte of the noise, whatever the depth.
    EXPECT_EQ(p.randomByte, c.noise >> 8);
  }
  PartPitchInputs in = Plain();
  PreparedPartPitch p;
  // Table index 40 is rejected, and so is a nonzero index with no tables.
  in.pitchTableIndex = 40;
  EXPECT_FALSE(p.prepare(in, tables.get(), 0));
  in.pitchTableIndex = 1;
  EXPECT_FALSE(p.prepare(in, nullptr, 0));
}

TEST(Sc55PartPitch, PortamentoGlidesFromThePreviousNote) {
  struct Case {
    uint8_t flags, sourceKey;
    uint32_t glide, base;
  };
  // The previous note was 62000, with 500 of glide left and a portamento base of 100000. The new
  // key is 60 with fine 0.
  const uint32_t startBase = 100000;
  // A new note from source key 255 glides from the old pitch, 62000 - 60000 = 2000, and lowers the
  // base by the same amount. Source key 64 glides 4000 and keeps the base. Keep-base on a new note
  // clears the glide. Without kNewNote, the 2000 adds to the leftover 500.
  const Case cases[] = {
      {PartPitchInputs::kNewNote, 255, 2000, startBase - 2000},
      {PartPitchInputs::kNewNote, 64, 4000, startBase},  // from a given key
      {PartPitchInputs::kNewNote | PartPitchInputs::kKeepPortamentoBase, 255, 0, startBase},
      {0, 255, 500 + 2000, startBase - 2000},  // legato: the glide grows
      {PartPitchInputs::kKeepPortamentoBase, 255, 500 + 2000, startBase},
  };
  for (const Case& c : cases) {
    PreparedPartPitch p;
    p.notePitch = 62000;
    p.portamentoBase = startBase;
    p.glideOffset = 500;
    PartPitchInputs in = Plain();
    in.flags = c.flags;
    in.sourceKey = c.sourceKey;
    in.fine = 0;
    ASSERT_TRUE(p.prepare(in, nullptr, 0));
    EXPECT_EQ(p.glideOffset, c.glide) << int(c.flags) << " " << int(c.sourceKey);
    EXPECT_EQ(p.portamentoBase, c.base) << int(c.flags) << " " << int(c.sourceKey);
  }
}

}  // namespace

namespace {

using namespace sc55;

TEST(Sc55VoicePitchRunner, GlideThenHoldAtTheNote) {
  const PitchConversion conv;
  std::array<uint16_t, 128> steps{};
  // Portamento time 5 steps the glide by 3000 a tick.
  steps[5] = 3000;
  const uint32_t ref = 81000;
  VoicePitchRunner r;
  r.envelope.stage = 10;
  r.envelope.target = ref + 12000;
  r.envelope.envelopePitch = ref + 12000;
  r.glideOffset = 12000;
  // Envelope pitch ref + 12000 alone gives a word of 32768, so the word tracks the glide.
  // initialize() takes one step, from 12000 to 9000, giving conv(9000).
  ASSERT_EQ(r.initialize({}, 5, steps, ref, 128, conv), 2);
  EXPECT_EQ(r.glideOffset, 9000u);
  EXPECT_EQ(r.pitchWord, conv.convert(9000));
  // Three more ticks remove the remaining 9000.
  ASSERT_EQ(r.advance(3, false, {}, 5, steps, ref, 128, conv), 2);
  EXPECT_EQ(r.glideOffset, 0u);
  EXPECT_EQ(r.pitchWord, 32768);
  ASSERT_EQ(r.advance(3, false, {}, 5, steps, ref, 128, conv), 2);
  EXPECT_EQ(r.glideOffset, 0u);
  // Without a portamento time a glide may not be left over.
  r.glideOffset = 100;
  // Time byte 0x80 with glide still left returns 0. With no glide left it returns 2.
  EXPECT_EQ(r.advance(1, false, {}, 0x80, steps, ref, 128, conv), 0);
  r.glideOffset = 0;
  EXPECT_EQ(r.advance(1, false, {}, 0x80, steps, ref, 128, conv), 2);
  // An idle envelope leaves the pitch word alone.
  r.envelope.stage = 0;
  // Stage 0 returns 1 and leaves the pitch word as it was.
  r.pitchWord = 1234;
  EXPECT_EQ(r.advance(1, false, {}, 5, steps, ref, 128, conv), 1);
  EXPECT_EQ(r.pitchWord, 1234);
}

TEST(Sc55VoicePitchRunner, RetargetRebuildsTheCurrentSegment) {
  PitchEnvelopeTargets first;
  first.pitches = {1000, 2000, 3000, 4000, 500};
  PitchEnvelopeRunner r = PitchEnvelopeRunner::begin(5000, first, {0x1000, 0x1000, 0x1000, 0x1000, 0x1000});
  // Mid-segment at stage 6, half way from 3000 to 4000.
  r.stage = 6;
  r.start = 3000;
  r.target = 4000;
  r.progress = 0x8000;
  PitchEnvelopeTargets second;
  second.pitches = {0, 0, 6000, 8000, 100};
  // New note pitch 7000 and new targets. retarget(0) rebuilds stage 6 from the new 6000 to 8000
  // and keeps progress 0x8000, giving 7000.
  r.installTargets(7000, second, {0, 0x1000, 0x1000, 0x2000, 0x800});
  ASSERT_EQ(r.retarget(0), 2);
  EXPECT_EQ(r.stage, 6);
  EXPECT_EQ(r.start, 6000u);
  EXPECT_EQ(r.target, 8000u);
  EXPECT_EQ(r.envelopePitch, 7000u);  // half way, kept
  r.stage = 10;
  ASSERT_EQ(r.retarget(5), 2);
  EXPECT_EQ(r.envelopePitch, 7000u);  // sustain holds the new note pitch
  // In release stage 12, going from 7000 toward 100 at release rate 0x800, one tick gives 7000 -
  // (6900 x 2048 >> 16) = 7000 - 215 = 6785.
  r.stage = 12;
  r.progress = 0;
  ASSERT_EQ(r.retarget(1), 2);
  EXPECT_EQ(r.rate, 0x800);
  EXPECT_EQ(r.envelopePitch, 7000u - (6900u * 0x800 >> 16));
  // Odd stage 7 returns 0.
  r.stage = 7;
  EXPECT_EQ(r.retarget(1), 0);
}

}  // namespace
