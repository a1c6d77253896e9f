// The amplitude envelope's run: start and delay, the segments, the sustain
// and the release, as the control words ramp 1 receives.
#include <gtest/gtest.h>

#include "synth/sc55/amplitude_envelope.h"

namespace {

using namespace sc55;

// Every index not set here holds time 0. Entries 20 and 30 show progress per tick as 524288
// divided by the time: 524288 / 256 = 2048 and 524288 / 512 = 1024.
EnvelopeTimeTable Times() {
  EnvelopeTimeTable t{};
  t[1] = 2;     // a delay too short to count
  t[10] = 1000;
  t[20] = 256;  // 2048 progress a tick
  t[30] = 512;  // 1024 progress a tick
  return t;
}

// All five time slots get the same table index, so every segment and the release share one time
// unless a test overrides a slot.
EnvelopeRunner Runner(std::array<uint8_t, 4> levels, uint16_t timeIndex = 0) {
  EnvelopeRunner r;
  r.levels = levels;
  r.times.fill(timeIndex);
  return r;
}

// 64 is the neutral offset; a later test reads 69 as +5 and treats 128 as out of range.
constexpr std::array<uint8_t, 3> kNoOffsets = {64, 64, 64};

// With time index 0 every segment's table time is 0, so each tick finishes one segment. The high
// byte of each control word is the stage's target level: 0xC8 = 200, 0x96 = 150, 0x64 = 100, 0x32
// = 50.
TEST(Sc55AmplitudeEnvelope, ShortSegmentsWalkToSustain) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({200, 150, 100, 50});
  ASSERT_TRUE(r.start(1, 64, table));
  EXPECT_EQ(r.controlWord, 0xC8BA);  // a first jump uses the first-ramp code
  EXPECT_EQ(r.delayRate, 0);
  struct Step {
    uint8_t stage;
    uint16_t word;
  };
  // Once in stage 5, further ticks keep the stage and return kKeepRamp instead of a new ramp.
  const Step steps[] = {{2, 0x96AF}, {3, 0x64AF}, {4, 0x32AF}, {5, kKeepRamp}, {5, kKeepRamp}};
  for (const Step& s : steps) {
    ASSERT_EQ(r.tick(1, kNoOffsets, table), 1);
    EXPECT_EQ(r.stage, s.stage);
    EXPECT_EQ(r.controlWord, s.word) << int(s.stage);
  }
  // currentLevel carries the level in its high byte, so level 50 is 50 << 8 = 12800.
  EXPECT_EQ(r.currentLevel, 50 << 8);
  EXPECT_EQ(r.stageWord(), 10);
}

// With a zero sustain level, the fourth tick goes straight to finished and stageWord() reads 22.
// Ticking a finished envelope still returns 1.
TEST(Sc55AmplitudeEnvelope, ZeroSustainEndsOnEnteringSustain) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({200, 150, 100, 0});
  ASSERT_TRUE(r.start(1, 64, table));
  for (int i = 0; i < 4; ++i) r.tick(1, kNoOffsets, table);
  EXPECT_EQ(r.stage, kEnvelopeFinished);
  EXPECT_EQ(r.stageWord(), 22);
  EXPECT_EQ(r.tick(1, kNoOffsets, table), 1);
}

// Table time 1000 gives a 125-call delay, so delayRate = 0xFFFF / 125 = 524. The test puts the
// runner in its delay stage itself before ticking.
TEST(Sc55AmplitudeEnvelope, DelayRunsOncePerTickCall) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({200, 150, 100, 50});
  ASSERT_TRUE(r.start(10, 64, table));  // 1004 >> 3 = 125 calls
  EXPECT_EQ(r.delayRate, 0xFFFF / 125);
  EXPECT_EQ(r.levels[3], 0);  // a delayed envelope does not sustain
  r.stage = kEnvelopeDelay;
  // Each call steps the delay once however many ticks it is given, so 125 calls of 1000 ticks
  // still leave it waiting; the 126th call enters the attack.
  for (int i = 0; i < 125; ++i) ASSERT_EQ(r.tick(1000, kNoOffsets, table), 1);
  EXPECT_EQ(r.stage, kEnvelopeDelay);
  r.tick(1, kNoOffsets, table);
  EXPECT_EQ(r.stage, kEnvelopeAttack);
  // No delay at all: index 128 or more.
  EnvelopeRunner none = Runner({200, 150, 100, 50});
  ASSERT_TRUE(none.start(200, 64, table));
  EXPECT_EQ(none.delayRate, 0);
  EXPECT_EQ(none.levels[3], 0);
}

// Index 20 gives 2048 per tick, and start has already taken one step. Setting velocityFactor1 to
// 512 halves the step to 1024, and two ticks add 4096 + 2 * 1024 = 6144. An attack offset of 128
// makes tick return 0 and start return false.
TEST(Sc55AmplitudeEnvelope, LongSegmentsUseTheirOffsetsAndFactors) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({0x80, 0x80, 0x80, 0x80}, 10);
  ASSERT_TRUE(r.start(1, 69, table));  // attack offset +5: index 20, 256 ticks
  EXPECT_EQ(r.progress.progress, 2048);
  r.tick(1, {69, 64, 64}, table);
  EXPECT_EQ(r.progress.progress, 4096);
  r.velocityFactor1 = 512;  // doubles the time
  r.tick(2, {69, 64, 64}, table);
  EXPECT_EQ(r.progress.progress, 4096 + 2 * 1024);
  EXPECT_EQ(r.tick(1, {128, 64, 64}, table), 0);
  EnvelopeRunner bad = Runner({1, 1, 1, 1}, 10);
  EXPECT_FALSE(bad.start(1, 128, table));
}

// Release slot index 30 gives 1024 per tick, so 64 ticks cover the full 65536. The release starts
// from the high byte 0x96 of 0x9680, dropping the low 0x80, and 32 ticks reach half of 0x9600.
TEST(Sc55AmplitudeEnvelope, ReleaseStartsFromTheCurrentLevelByte) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({200, 150, 100, 50});
  r.times[4] = 30;  // 64 ticks
  ASSERT_TRUE(r.start(1, 64, table));
  r.tick(1, kNoOffsets, table);
  r.currentLevel = 0x9680;
  r.release();
  EXPECT_EQ(r.stage, kEnvelopeRelease);
  EXPECT_EQ(r.segmentLevels, 0x0096);
  r.tick(32, kNoOffsets, table);
  EXPECT_EQ(r.currentLevel, 0x9600 / 2);
  r.release();  // a second note-off changes nothing
  EXPECT_EQ(r.stage, kEnvelopeRelease);
  r.tick(1000, kNoOffsets, table);
  r.tick(1, kNoOffsets, table);
  EXPECT_EQ(r.stage, kEnvelopeFinished);
  // Released during the delay: over when it had one, else straight to attack.
  EnvelopeRunner delayed = Runner({1, 1, 1, 1});
  delayed.stage = kEnvelopeDelay;
  delayed.delayRate = 10;
  delayed.release();
  EXPECT_EQ(delayed.stage, kEnvelopeFinished);
  delayed.stage = kEnvelopeDelay;
  delayed.delayRate = 0;
  delayed.release();
  EXPECT_EQ(delayed.stage, kEnvelopeAttack);
}

// levelMap doubles the index, except that 127 maps to 255 instead of 254; levelCurve is the
// identity.
EnvelopeLevelTables LevelTables() {
  EnvelopeLevelTables t{};
  for (int i = 0; i < 128; ++i) t.levelMap[i] = uint8_t(i * 2);
  t.levelMap[127] = 255;
  for (int i = 0; i < 256; ++i) t.levelCurve[i] = uint8_t(i);
  return t;
}

// In these cases the base is 255 less levelMap[level], e.g. 255 - 20 = 235 for level 10. The key
// term is the curve's entry at key 60 less 128: 200 gives +72 and 50 gives -78. It is added above
// sensitivity 64 and subtracted below it, and the result is clamped to 1..255.
TEST(Sc55AmplitudeEnvelope, NoteLevelFollowsTheKeyCurve) {
  EnvelopeKeyLevelTables keyLevels{};
  for (int d = 0; d < 129; ++d) keyLevels.head[d] = uint8_t(d);
  keyLevels.curves[1][60] = 200;
  keyLevels.curves[2][60] = 50;
  struct Case {
    uint8_t level, curve, sensitivity;
    uint8_t result;
  };
  const Case cases[] = {
      {10, 1, 64, 235},   // no key sensitivity
      {10, 1, 84, 255},   // 235 + 72, capped
      {10, 2, 84, 157},   // 235 - 78
      {10, 2, 44, 255},   // a negative sensitivity turns the curve over
      {10, 1, 44, 163},
      {127, 0, 64, 1},    // full attenuation
      {100, 2, 84, 1},    // 55 - 78 is raised to 1
  };
  // Only bytes 69 to 71 of the 92-byte partial are set: level, curve and sensitivity.
  std::array<uint8_t, 92> p{};
  for (const Case& c : cases) {
    p[69] = c.level, p[70] = c.curve, p[71] = c.sensitivity;
    EXPECT_EQ(PrepareNoteLevel(p.data(), 60, LevelTables(), keyLevels), c.result)
        << int(c.level) << " " << int(c.curve) << " " << int(c.sensitivity);
  }
  // Any one of level 128, curve 16 or sensitivity 85 alone makes PrepareNoteLevel fail.
  for (auto [index, value] : {std::pair{69, 128}, std::pair{70, 16}, std::pair{71, 85}}) {
    std::array<uint8_t, 92> bad{};
    bad[69] = 10, bad[70] = 1, bad[71] = 64;
    bad[index] = uint8_t(value);
    EXPECT_FALSE(PrepareNoteLevel(bad.data(), 60, LevelTables(), keyLevels)) << index;
  }
}

TEST(Sc55AmplitudeEnvelope, StageLevelsAndTimesFromThePartial) {
  std::array<uint8_t, 92> p{};
  // Bytes 87 to 90 at 64 are neutral, which shows up below as factors of 256. 256 is unit scale,
  // since 512 doubled a segment's time in an earlier test.
  p[87] = p[88] = p[89] = p[90] = 64;
  p[74] = 0, p[75] = 10, p[76] = 100, p[77] = 127;
  // In these cases the low seven bits of each byte give the time index, and 1024 is set exactly
  // when bit 7 is clear: 0x85 gives 5, 5 gives 5 | 1024, 0 gives 1024.
  p[78] = 0x85, p[79] = 5, p[80] = 0xFF, p[81] = 0, p[82] = 127;
  EnvelopeKeyTables keyTables{};
  EnvelopeLevelInputs in{200, 10, 100, 5, 0};
  auto r = PreparePartialEnvelope(p.data(), 60, in, LevelTables(), keyTables);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->levels, (std::array<uint8_t, 4>{170, 150, 0, 0}));  // 200 - 20 - 10 - 0, then each stage's own
  EXPECT_EQ(r->times, (std::array<uint16_t, 5>{5, 5 | 1024, 127, 1024, 127 | 1024}));
  EXPECT_EQ(r->keyFactor1, 256);
  EXPECT_EQ(r->velocityFactor2, 256);
  in.noteLevel = 15;  // 15 - 20 floors at 1 and stays there
  r = PreparePartialEnvelope(p.data(), 60, in, LevelTables(), keyTables);
  EXPECT_EQ(r->levels[0], 1);
  // Moving byte 89 off 64 makes velocityFactor1 come from VelocityTimeFactor with the input's 100.
  p[89] = 84;
  EXPECT_EQ(PreparePartialEnvelope(p.data(), 60, in, LevelTables(), keyTables)->velocityFactor1,
            VelocityTimeFactor(84, 100));
  // Each of these bytes alone, and a patch level of 128, makes preparation fail.
  for (auto [index, value] : {std::pair{77, 128}, std::pair{85, 16}, std::pair{90, 43}}) {
    auto bad = p;
    bad[index] = uint8_t(value);
    EXPECT_FALSE(PreparePartialEnvelope(bad.data(), 60, in, LevelTables(), keyTables)) << index;
  }
  in.patchLevel = 128;
  EXPECT_FALSE(PreparePartialEnvelope(p.data(), 60, in, LevelTables(), keyTables));
}

}  // namespace
