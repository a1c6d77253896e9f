// The amplitude envelope's run: start and delay, the segments, the sustain
// and the release, as the control words ramp 1 receives.
#include <gtest/gtest.h>

#include "synth/sc55/amplitude_envelope.h"

namespace {

using namespace sc55;

EnvelopeTimeTable Times() {
  EnvelopeTimeTable t{};
  t[1] = 2;     // a delay too short to count
  t[10] = 1000;
  t[20] = 256;  // 2048 progress a tick
  t[30] = 512;  // 1024 progress a tick
  return t;
}

EnvelopeRunner Runner(std::array<uint8_t, 4> levels, uint16_t timeIndex = 0) {
  EnvelopeRunner r;
  r.levels = levels;
  r.times.fill(timeIndex);
  return r;
}

constexpr std::array<uint8_t, 3> kNoOffsets = {64, 64, 64};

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
  const Step steps[] = {{2, 0x96AF}, {3, 0x64AF}, {4, 0x32AF}, {5, kKeepRamp}, {5, kKeepRamp}};
  for (const Step& s : steps) {
    ASSERT_EQ(r.tick(1, kNoOffsets, table), 1);
    EXPECT_EQ(r.stage, s.stage);
    EXPECT_EQ(r.controlWord, s.word) << int(s.stage);
  }
  EXPECT_EQ(r.currentLevel, 50 << 8);
  EXPECT_EQ(r.stageWord(), 10);
}

TEST(Sc55AmplitudeEnvelope, ZeroSustainEndsOnEnteringSustain) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({200, 150, 100, 0});
  ASSERT_TRUE(r.start(1, 64, table));
  for (int i = 0; i < 4; ++i) r.tick(1, kNoOffsets, table);
  EXPECT_EQ(r.stage, kEnvelopeFinished);
  EXPECT_EQ(r.stageWord(), 22);
  EXPECT_EQ(r.tick(1, kNoOffsets, table), 1);
}

TEST(Sc55AmplitudeEnvelope, DelayRunsOncePerTickCall) {
  const EnvelopeTimeTable table = Times();
  EnvelopeRunner r = Runner({200, 150, 100, 50});
  ASSERT_TRUE(r.start(10, 64, table));  // 1004 >> 3 = 125 calls
  EXPECT_EQ(r.delayRate, 0xFFFF / 125);
  EXPECT_EQ(r.levels[3], 0);  // a delayed envelope does not sustain
  r.stage = kEnvelopeDelay;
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

}  // namespace
