// The second envelope: filter modes, time scaling, the segment steps and
// the all-or-nothing step together with the filter command.
#include <gtest/gtest.h>

#include <memory>

#include "synth/sc55/second_envelope.h"

namespace {

using namespace sc55;

// The time table is zero except at indices 5, 10, 20 and 30, so each time byte below, once its
// offset is added, has to land on one of these four entries to give a nonzero length.
std::array<uint16_t, 128> Times() {
  std::array<uint16_t, 128> t{};
  t[5] = 6;
  t[10] = 1000;
  t[20] = 256;  // 2048 progress a tick
  t[30] = 512;
  return t;
}

// Types 0 and 1 each give an envelope with their own mode word, while 2 and 255 (the lowest and
// highest refused types) give mode 0x0301, no envelope and resonance 64.
TEST(Sc55SecondEnvelope, FilterTypeTwoOrMorePreparesNoEnvelope) {
  struct Case {
    uint8_t type;
    uint16_t mode;
    bool envelope;
  };
  const Case cases[] = {{0, 0x0100, true}, {1, 0x0300, true}, {2, 0x0301, false}, {255, 0x0301, false}};
  for (const Case& c : cases) {
    const FilterMode m = PrepareFilterMode(c.type);
    EXPECT_EQ(m.modeWord, c.mode) << int(c.type);
    EXPECT_EQ(m.hasEnvelope, c.envelope) << int(c.type);
    if (!c.envelope) {
      EXPECT_EQ(m.resonance, 64);
    }
  }
}

// The expected values fit an index shift of twice the offset byte's distance from 64: 69 adds 10
// for the attack, 59 takes 10 off for the decay and 74 adds 20 for the release.
TEST(Sc55SecondEnvelope, DurationsByInterval) {
  const auto table = Times();
  SecondEnvelopeTiming t;
  t.offsets = {69, 59, 74};
  EXPECT_EQ(t.duration(10, SecondEnvelopeInterval::kAttack, table), 1000);  // attack offset not enabled
  t.attackOffsetEnabled = 1;
  EXPECT_EQ(t.duration(10, SecondEnvelopeInterval::kAttack, table), 256);  // 10 + 10
  // 15 - 10 gives index 5, whose entry is 6, while 10 - 10 reaches index 0, which is zero in the
  // table.
  EXPECT_EQ(t.duration(10, SecondEnvelopeInterval::kDecay, table), 0);     // 10 - 10: index 0
  EXPECT_EQ(t.duration(15, SecondEnvelopeInterval::kDecay, table), 6);
  // Setting keyFactor2 to 512 doubles the release entry, so index 30 (512) becomes 1024.
  t.keyFactor2 = 512;
  EXPECT_EQ(t.duration(10, SecondEnvelopeInterval::kRelease, table), 1024);  // index 30, doubled
  // Time byte 128 is past the 128-entry table, and a decay offset of 128 shifts index 10 far past
  // it, so both lookups fail.
  EXPECT_FALSE(t.duration(128, SecondEnvelopeInterval::kDecay, table));
  t.offsets[1] = 128;
  EXPECT_FALSE(t.duration(10, SecondEnvelopeInterval::kDecay, table));
}

TEST(Sc55SecondEnvelope, TimingNeedsSensitivitiesAndCurvesInRange) {
  // Every byte starts at the centre value 64, and bytes 57 and 58 start at 0, which the timing
  // accepts.
  std::array<uint8_t, 92> partial{};
  partial.fill(64);
  partial[57] = partial[58] = 0;
  SecondEnvelopeTimingKeyCurves curves{};
  std::array<uint16_t, 256> factors{};
  auto ok = PrepareSecondEnvelopeTiming(partial.data(), 60, 64, curves, factors);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->keyFactor1, 256);
  EXPECT_EQ(ok->velocityFactor2, 256);
  // A sensitivity of 84 at byte 62 is still accepted and gives velocityFactor1 32512.
  partial[62] = 84;
  EXPECT_EQ(PrepareSecondEnvelopeTiming(partial.data(), 60, 64, curves, factors)->velocityFactor1, 32512);
  // Each of the four sensitivity bytes is refused at 85, one above the highest accepted value.
  for (int i : {59, 60, 62, 63}) {
    auto bad = partial;
    bad[i] = 85;
    EXPECT_FALSE(PrepareSecondEnvelopeTiming(bad.data(), 60, 64, curves, factors)) << i;
  }
  // Byte 58 is accepted at 0 but refused at 16.
  partial[58] = 16;
  EXPECT_FALSE(PrepareSecondEnvelopeTiming(partial.data(), 60, 64, curves, factors));
}

// Builds a state in attack stage 2 whose current value starts at the segment's start, followed by
// stages with times 5, 20 and 5 and a release to -500 that takes time byte 5.
SecondEnvelopeReleaseState Attack(uint8_t timeByte, int16_t start, int16_t target) {
  SecondEnvelopeReleaseState s;
  s.stage = 2;
  s.timeByte = timeByte;
  s.startValue = start;
  s.value = start;
  s.targetValue = target;
  s.stageTimes = {5, 20, 5};
  s.stageTargets = {1000, 2000, 3000};
  s.releaseTimeByte = 5;
  s.releaseTarget = -500;
  return s;
}

// Time byte 5 maps to 6 ticks, so a one-tick step lands on the target at once, sets progress to
// its maximum and hands the filter ramp 6 ticks; the next step does the same for stage 4, reaching
// 1000. Stage 6 uses time byte 20 (2048 progress a tick), so 16 ticks give half of 65536, which is
// halfway from 1000 to 2000. None of these steps writes the cutoff.
TEST(Sc55SecondEnvelope, ShortSegmentsEndAtOnce) {
  const auto table = Times();
  const SecondEnvelopeTiming timing;
  uint16_t cutoff = 0x1234;
  SecondEnvelopeReleaseState s = Attack(5, 0, 4000);
  ASSERT_EQ(s.advance(false, 1, timing, table, cutoff), 2);
  EXPECT_EQ(s.value, 4000);
  EXPECT_EQ(s.progress, 0xFFFF);
  EXPECT_EQ(s.ticksToTarget, 6);  // the filter ramp gets the segment's own ticks
  ASSERT_EQ(s.advance(false, 1, timing, table, cutoff), 2);
  EXPECT_EQ(s.stage, 4);
  EXPECT_EQ(s.value, 1000);
  s.advance(false, 16, timing, table, cutoff);  // stage 6: 256 ticks long
  EXPECT_EQ(s.stage, 6);
  EXPECT_EQ(s.value, 1000 + 500);
  EXPECT_EQ(s.ticksToTarget, 8);
  EXPECT_EQ(cutoff, 0x1234);
}

// From -30000 to 30000 the distance exceeds 0x7FFF and is capped, so after half the progress the
// value has moved 0x7FFF / 2. The segment ends after 65536 / 2048 = 32 ticks; 16 + 20 = 36 ticks
// land on the real target and keep 4 ticks as carry.
TEST(Sc55SecondEnvelope, LongSegmentsAcrossZeroCapTheirDistance) {
  const auto table = Times();
  const SecondEnvelopeTiming timing;
  uint16_t cutoff = 0;
  SecondEnvelopeReleaseState s = Attack(20, -30000, 30000);
  ASSERT_EQ(s.advance(false, 16, timing, table, cutoff), 2);
  EXPECT_EQ(s.value, -30000 + 0x7FFF / 2);
  s.advance(false, 20, timing, table, cutoff);  // 4 ticks past the end
  EXPECT_EQ(s.value, 30000);
  EXPECT_EQ(s.carry, 4);
}

TEST(Sc55SecondEnvelope, HoldStageZeroAndRelease) {
  const auto table = Times();
  const SecondEnvelopeTiming timing;
  uint16_t cutoff = 0x4000;
  SecondEnvelopeReleaseState s = Attack(20, 700, 4000);
  // A held step returns 1 and leaves the value where it was.
  EXPECT_EQ(s.advance(true, 16, timing, table, cutoff), 1);
  EXPECT_EQ(s.value, 700);
  // In stage 0 the step returns 2, keeps the value, reports no ticks to the target and writes a
  // cutoff of 0.
  s.stage = 0;
  EXPECT_EQ(s.advance(false, 16, timing, table, cutoff), 2);
  EXPECT_EQ(s.value, 700);
  EXPECT_EQ(s.ticksToTarget, 0);
  EXPECT_EQ(cutoff, 0);
  s.stage = 2;
  s.advance(false, 16, timing, table, cutoff);
  const int16_t before = s.value;
  // Release jumps to stage 12 and starts its segment from the value the attack had reached.
  s.release();
  EXPECT_EQ(s.stage, 12);
  EXPECT_EQ(s.startValue, before);
  // The release time byte 5 means 6 ticks, so one tick reaches -500, and the next step moves on to
  // stage 22 with the value still at the release target.
  s.advance(false, 1, timing, table, cutoff);
  EXPECT_EQ(s.value, -500);
  s.advance(false, 1, timing, table, cutoff);
  EXPECT_EQ(s.stage, 22);
  EXPECT_EQ(s.value, -500);
  // Stage 16 returns 1 and stage 5 returns 0.
  s.stage = 16;
  EXPECT_EQ(s.advance(false, 1, timing, table, cutoff), 1);
  s.stage = 5;
  EXPECT_EQ(s.advance(false, 1, timing, table, cutoff), 0);
}

// The PCM tables map a cutoff index i to the word i × 256; byte tables hold 127 and tail tables
// hold 0xF0.
TEST(Sc55SecondEnvelope, AFailedStepLeavesBothStates) {
  const auto table = Times();
  const SecondEnvelopeTiming timing;
  SecondEnvelopePcmTables pcmTables{};
  pcmTables.byteTable.fill(127);
  for (int i = 0; i <= 128; ++i) pcmTables.wordTable[i] = uint16_t(i * 256);
  pcmTables.tailTable.fill(0xF0);
  FilterVoiceInputs inputs;
  inputs.output.cutoff = 32;
  inputs.resonance = 20;
  SecondEnvelopeReleaseState s = Attack(5, 0, 256);
  SecondEnvelopePcmState pcm;
  pcm.resonance = 10;
  // The first step lands its short attack, moves the cutoff to 33 × 512 and moves the resonance
  // one step from 10 towards the input's 20.
  ASSERT_EQ(AdvanceSecondEnvelope(s, pcm, false, 1, timing, table, inputs, pcmTables), 2);
  EXPECT_EQ(pcm.currentCutoff, 33 * 512);
  EXPECT_EQ(pcm.resonance, 11);
  // Input cutoff 128 makes the step return 0, and neither the envelope state nor the PCM state may
  // change.
  inputs.output.cutoff = 128;
  const SecondEnvelopeReleaseState sBefore = s;
  const SecondEnvelopePcmState pcmBefore = pcm;
  EXPECT_EQ(AdvanceSecondEnvelope(s, pcm, false, 1, timing, table, inputs, pcmTables), 0);
  EXPECT_EQ(s.stage, sBefore.stage);
  EXPECT_EQ(s.value, sBefore.value);
  EXPECT_EQ(pcm.currentCutoff, pcmBefore.currentCutoff);
  EXPECT_EQ(pcm.resonance, pcmBefore.resonance);
}

TEST(Sc55SecondEnvelope, TargetsAroundTheKeyFollowBase) {
  // The preparation tables are allocated on the heap.
  auto tables = std::make_unique<SecondEnvelopePreparationTables>();
  // Curve 1 holds 0x4000 + 512 at key 60 and 0x4000 at key 61.
  tables->curves[1][60] = 0x4000 + 512;
  tables->curves[1][61] = 0x4000;
  tables->targetTables.first[10] = 256;
  tables->targetTables.second[10] = 100;
  tables->targetTables.wordTable[10] = 0x100;
  std::array<uint8_t, 92> p{};
  p.fill(64);
  p[40] = 0x31;  // low nibble: curve 1
  p[41] = 74;
  // With byte 41 at 74, key 60 gives the curve's distance of 512 from 0x4000; key 61 gives 0. At
  // 54 the same distance comes out negated.
  EXPECT_EQ(SecondEnvelopeKeyFollowBase(p.data(), 60, *tables), 512);
  EXPECT_EQ(SecondEnvelopeKeyFollowBase(p.data(), 61, *tables), 0);
  p[41] = 54;
  EXPECT_EQ(SecondEnvelopeKeyFollowBase(p.data(), 60, *tables), -512);

  struct FactorCase {
    uint8_t sensitivity, velocity;
    int16_t factor;
  };
  // Sensitivity 64 gives the full 0x7FFF at any velocity, and so does 74 at velocity 127; at
  // velocity 0 the results for 74 and 54 are pinned as the given expressions of 12700.
  const FactorCase factors[] = {{64, 0, 0x7FFF}, {74, 127, 0x7FFF}, {74, 0, 12700 ^ 0x7FFF}, {54, 0, 12700 - 0x7FFF}};
  for (const FactorCase& c : factors) {
    p[61] = c.sensitivity;
    EXPECT_EQ(SecondEnvelopeDepthFactor(p.data(), c.velocity, tables->targetTables), c.factor)
        << int(c.sensitivity) << " " << int(c.velocity);
  }

  std::array<uint8_t, 256> levels{};
  for (int i = 0; i < 256; ++i) levels[i] = uint8_t(i);
  p[44] = 10;
  p[45] = 74, p[46] = 54, p[47] = 64, p[48] = 127, p[49] = 0;
  // Time bytes 50 to 54 carry the high bit, and only their low seven bits (10 to 14) come back as
  // times.
  for (int i = 50; i <= 54; ++i) p[i] = uint8_t(0x80 | (i - 40));
  SecondEnvelopeReleaseState s;
  // The levels table is the identity, so each level byte is used as it stands.
  InstallSecondEnvelopeTargets(s, p.data(), 100, 0x7FFF, tables->targetTables, levels);
  EXPECT_EQ(s.targetValue, 100 + 19);  // 255 x 10 >> 7
  EXPECT_EQ(s.stageTargets, (std::array<int16_t, 3>{100 - 19, 100, 100 + 125}));
  EXPECT_EQ(s.releaseTarget, 100 - 127);
  EXPECT_EQ(s.timeByte, 10);
  EXPECT_EQ(s.stageTimes, (std::array<uint8_t, 3>{11, 12, 13}));
  EXPECT_EQ(s.releaseTimeByte, 14);
  EXPECT_EQ(s.startValue, 100);
  InstallSecondEnvelopeTargets(s, p.data(), 100, -0x7FFF, tables->targetTables, levels);
  EXPECT_EQ(s.targetValue, 100 - 19);  // a negative factor turns the levels over
  // Base 0x7FC0 plus 125 would pass 0x7FFF, so that stage target is clamped there.
  InstallSecondEnvelopeTargets(s, p.data(), 0x7FC0, 0x7FFF, tables->targetTables, levels);
  EXPECT_EQ(s.stageTargets[2], 0x7FFF);
}

// Time byte 20 gives 2048 progress a tick. One step moves the value 2048 × 1000 >> 16 = 31, and
// the PCM cutoff moves from the jump target 0x4000 by twice that step.
TEST(Sc55SecondEnvelope, StartJumpsThenTakesTheFirstAttackStep) {
  const auto table = Times();
  SecondEnvelopePcmTables pcmTables{};
  pcmTables.byteTable.fill(127);
  for (int i = 0; i <= 128; ++i) pcmTables.wordTable[i] = uint16_t(i * 256);
  pcmTables.tailTable.fill(0xF0);
  FilterVoiceInputs inputs;
  inputs.output.cutoff = 32;
  inputs.resonance = 20;
  SecondEnvelopeReleaseState s = Attack(20, 0, 1000);
  SecondEnvelopePcmState pcm;
  pcm.resonance = 10;
  pcm.currentCutoff = 0x7000;  // forgotten: the jump starts from 0
  const auto ramp = InitializeSecondEnvelope(s, pcm, SecondEnvelopeTiming{}, table, inputs, pcmTables);
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->controlWord, 0x40BA);
  EXPECT_EQ(ramp->cutoff, 0x4000);
  EXPECT_EQ(s.value, 2048 * 1000 >> 16);
  EXPECT_EQ(s.progress, 2048);
  EXPECT_EQ(s.ticksToTarget, 8);
  EXPECT_EQ(pcm.currentCutoff, 0x4000 + 2 * (2048 * 1000 >> 16));
  // A short attack lands at once.
  SecondEnvelopeReleaseState quick = Attack(5, 0, 1000);
  SecondEnvelopePcmState quickPcm;
  // A time byte of 5 lands on 1000 in its first step, and the filter ramp gets 6 ticks.
  ASSERT_TRUE(InitializeSecondEnvelope(quick, quickPcm, SecondEnvelopeTiming{}, table, inputs, pcmTables));
  EXPECT_EQ(quick.value, 1000);
  EXPECT_EQ(quick.ticksToTarget, 6);
  // With cutoff 128 the start fails and leaves the attack value untouched.
  inputs.output.cutoff = 128;
  const SecondEnvelopeReleaseState before = quick;
  EXPECT_FALSE(InitializeSecondEnvelope(quick, quickPcm, SecondEnvelopeTiming{}, table, inputs, pcmTables));
  EXPECT_EQ(quick.value, before.value);
}

}  // namespace
