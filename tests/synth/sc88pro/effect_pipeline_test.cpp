// The system-effect frame pipeline: the register set's starting values, the
// level ramps, the two-frame lag, the equaliser and the output stage.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/effects/part_send_sum.h"
#include "tests/support/sc88pro_effects.h"

namespace {

using gs88::EffectOutput;
using gs88::EffectParameterSet;
using gs88::EffectProcessor;
using gs88::EffectProcessorProbe;
using gs88::StereoWord;
using sc88pro_effects::Cells;
using sc88pro_effects::cellsWith;
using sc88pro_effects::closedSet;
using sc88pro_effects::holdLevels;

TEST(EffectRegisterSet, FreshSetHoldsThePowerOnValues) {
  const EffectParameterSet set;
  EXPECT_EQ(set.levelTargets, (std::array<int16_t, 12>{256, 32, 256, 225, 256, 256, 256, 0, 0, 256, 256, 0}));
  EXPECT_EQ(set.moduleBLevelTargets, set.levelTargets);
  EXPECT_EQ(set.moduleBMasterLevelTarget, 256);
  EXPECT_EQ(set.reverb.sendGain, -131072);
  EXPECT_EQ(set.reverb.inputFilter, (gs88::InputFilterParameters{8176, -32, 8192, 0}));
  EXPECT_EQ(set.reverb.firstLoop.secondAllpassDelayedGain, 8192);
  EXPECT_EQ(set.reverb.leftTapGains, (std::array<int32_t, 4>{8192, 8192, 8192, 8192}));
  EXPECT_EQ(set.chorus.leftPhaseOffset, 0x800000);
  EXPECT_EQ(set.delay.centerTap, (gs88::LineTap{14, 0}));
  EXPECT_EQ(set.mainLeft, (gs88::MainSideParameters{0, -131072, 8192, 0, 0, 8192, 0, 0, -131072, 8192, 0, 32}));
  EXPECT_EQ(set.out2, (gs88::Out2Parameters{-131072, -131072, 32, 32}));
  EXPECT_EQ(set.insertion, (gs88::InsertionParameters{-131072, -131072, 32768, 32768, 32, -131072,
                                                      -131072, 16384, 16384}));
  EXPECT_EQ(set.moduleBReverb, set.reverb);
  EXPECT_EQ(set.moduleBChorus, set.chorus);
  EXPECT_EQ(set.moduleBToMainLeft, 8192);
  EXPECT_EQ(set.moduleBToOut2Right, 0);
  EXPECT_EQ(set.insertionToMainRight, 32768);
  EXPECT_FALSE(set.doubleModule);
}

// Runs `frames` frames of silence with level slot 0 aiming at `code` from
// `start`; returns the level after each frame.
std::vector<int32_t> rampSlot0(int32_t start, int16_t code, int frames, bool idleSkipping) {
  EffectProcessor p;
  p.setIdleSkipping(idleSkipping);
  EffectParameterSet set = closedSet();
  holdLevels(set);
  set.levelTargets[0] = code;
  EffectProcessorProbe::levels(p)[0] = start;
  std::vector<int32_t> trace;
  const Cells silence{};
  for (int i = 0; i < frames; ++i) {
    p.processFrame(set, silence, {});
    trace.push_back(EffectProcessorProbe::levels(p)[0]);
  }
  return trace;
}

TEST(LevelRamp, StopsFourShortOfItsAim) {
  struct Case {
    int32_t start;
    int16_t code;
    int32_t settles;
  };
  const Case cases[] = {
      {0, 256, 16381},        {16385, 128, 8197},      {16384, 0, 4},
      {0, -256, -16380},      {0, 511, 32700},         {12345, -512, 12345},
      {0, 32767, 2097084},    {0, -32768, -2097148},   {-2097152, 32767, 2097084},
      {2097088, -32768, -2097148}, {0, 0, 0},
  };
  for (bool skipping : {true, false}) {
    for (const Case& c : cases) {
      const auto trace = rampSlot0(c.start, c.code, 12000, skipping);
      EXPECT_EQ(trace.back(), c.settles) << "from " << c.start << " toward " << c.code;
      EXPECT_EQ(trace[trace.size() - 2000], c.settles) << "still moving: " << c.start << " -> " << c.code;
      // Monotone toward the aim, never past it.
      for (size_t i = 1; i < trace.size(); ++i) {
        if (c.settles >= c.start) {
          ASSERT_GE(trace[i], trace[i - 1]) << c.start << " -> " << c.code << " frame " << i;
        } else {
          ASSERT_LE(trace[i], trace[i - 1]) << c.start << " -> " << c.code << " frame " << i;
        }
      }
      EXPECT_TRUE(gs88::levelRampAtRest(trace.back(), c.code));
    }
  }
}

TEST(LevelRamp, MovesEverySecondFrameAndTakesAbout2100FramesToCode256) {
  const auto trace = rampSlot0(0, 256, 4000, true);
  EXPECT_EQ(trace[0], 0);  // frame 0 is even: no ramp yet
  EXPECT_GT(trace[1], 0);
  for (size_t i = 2; i < 200; i += 2) EXPECT_EQ(trace[i], trace[i - 1]) << "frame " << i;
  const size_t settled = size_t(std::find(trace.begin(), trace.end(), 16381) - trace.begin());
  EXPECT_GT(settled, 1800u);
  EXPECT_LT(settled, 2400u);
}

TEST(LevelRamp, RestIsWithinFourOfTheAim) {
  EXPECT_TRUE(gs88::levelRampAtRest(16381, 256));
  EXPECT_FALSE(gs88::levelRampAtRest(16380, 256));
  EXPECT_TRUE(gs88::levelRampAtRest(16384, 256));
  EXPECT_TRUE(gs88::levelRampAtRest(-4, 0));
  EXPECT_FALSE(gs88::levelRampAtRest(-5, 0));
  EXPECT_TRUE(gs88::levelRampAtRest(999999, -512));
}

// The main path with unity everywhere: dry left through the identity
// equaliser at level 0 = `level`.
struct DryPath {
  EffectProcessor p;
  EffectParameterSet set = closedSet();
  explicit DryPath(int32_t level) {
    holdLevels(set);
    set.mainLeft.dryGain = set.mainRight.dryGain = 8192;
    EffectProcessorProbe::levels(p)[0] = level;
  }
};

TEST(FramePipeline, ACellReachesTheOutputTwoCallsLater) {
  for (bool skipping : {true, false}) {
    DryPath d(8192);
    d.p.setIdleSkipping(skipping);
    const auto out = sc88pro_effects::run(d.p, d.set, {cellsWith({{8, 1000}}), {}, {}, {}});
    EXPECT_EQ(out[0].mainLeft, 0);
    EXPECT_EQ(out[1].mainLeft, 0);
    EXPECT_EQ(out[2].mainLeft, 1000);
    EXPECT_EQ(out[3].mainLeft, 0);
  }
}

TEST(FramePipeline, Level16384DoublesAndSaturates) {
  struct Case {
    int32_t dry, expected;
  };
  for (const Case& c : {Case{3000000, 6000000}, Case{-3000000, -6000000}, Case{5000000, 8388607},
                        Case{-5000000, -8388608}}) {
    DryPath d(16384);
    const auto out = sc88pro_effects::run(d.p, d.set, {cellsWith({{8, c.dry}}), {}, {}});
    EXPECT_EQ(out[2].mainLeft, c.expected) << c.dry;
  }
}

// Every word leaves a mix clamped to the 24-bit range, whether the value
// comes as a 64-bit sum or as a 32-bit wrapped one, and however far out it
// lies (a 32-bit value near its own limits included).
TEST(EffectArithmetic, SaturationClampsToThe24BitRange) {
  constexpr int64_t kMax = 8388607, kMin = -8388608;
  const auto rule = [](int64_t v) { return v > kMax ? kMax : v < kMin ? kMin : v; };
  std::vector<int64_t> values{INT64_MIN, INT64_MAX, int64_t(INT32_MIN) - 1, int64_t(INT32_MAX) + 1,
                              int64_t(1) << 40, -(int64_t(1) << 40), INT32_MIN, INT32_MAX};
  for (int64_t edge : {kMin, kMax, int64_t(0), int64_t(1) << 28, -(int64_t(1) << 28)})
    for (int64_t d = -300; d <= 300; ++d) values.push_back(edge + d);
  for (int64_t v : values) {
    EXPECT_EQ(gs88::fx::sat24(v), rule(v)) << "64-bit " << v;
    if (v >= INT32_MIN && v <= INT32_MAX) {
      EXPECT_EQ(gs88::fx::sat24(int32_t(v)), rule(v)) << "32-bit " << v;
    }
  }
}

TEST(FramePipeline, Out2LeftSaturatesBeforeItsOffsetAndRightAfter) {
  struct Case {
    int32_t level, source, left, right;
  };
  const Case cases[] = {
      {16384, -8388608, -8388576, -8388608},
      {16384, 8388607, 8388607, 8388607},
      {16384, -1000, -1968, -1968},
      {8192, -8388608, -8388576, -8388576},
  };
  for (const Case& c : cases) {
    DryPath d(c.level);
    d.set.out2 = {8192, 8192, 32, 32};
    const auto out = sc88pro_effects::run(d.p, d.set, {cellsWith({{48, c.source}, {49, c.source}}), {}, {}});
    EXPECT_EQ(out[2].out2Left, c.left) << "level " << c.level << " source " << c.source;
    EXPECT_EQ(out[2].out2Right, c.right) << "level " << c.level << " source " << c.source;
  }
}

TEST(FramePipeline, EqualiserSectionsFollowTheirCoefficients) {
  struct Case {
    const char* name;
    std::array<int32_t, 6> eq;  // low gain, low previous, low feedback, high gain, high previous, high feedback
    std::vector<int32_t> response;  // to an impulse of 8192
  };
  const Case cases[] = {
      {"identity", {8192, 0, 0, 8192, 0, 0}, {8192, 0, 0, 0}},
      {"low section halves its feedback", {8192, 0, 4096, 8192, 0, 0}, {8192, 4096, 2048, 1024}},
      {"low section averages", {4096, 4096, 0, 8192, 0, 0}, {4096, 4096, 0, 0}},
      {"high section differences", {8192, 0, 0, 8192, -8192, 0}, {8192, -8192, 0, 0}},
      {"high section integrates", {8192, 0, 0, 8192, 0, 8192}, {8192, 8192, 8192, 8192}},
  };
  for (const Case& c : cases) {
    DryPath d(8192);
    auto& side = d.set.mainLeft;
    side.eqLowGain = c.eq[0];
    side.eqLowPreviousGain = c.eq[1];
    side.eqLowFeedback = c.eq[2];
    side.eqHighGain = c.eq[3];
    side.eqHighPreviousGain = c.eq[4];
    side.eqHighFeedback = c.eq[5];
    std::vector<Cells> frames(c.response.size() + 2);
    frames[0][8] = 8192;
    const auto out = sc88pro_effects::run(d.p, d.set, frames);
    for (size_t i = 0; i < c.response.size(); ++i)
      EXPECT_EQ(out[i + 2].mainLeft, c.response[i]) << c.name << " sample " << i;
  }
}

TEST(FramePipeline, InsertionSendAndReturnUseTheirGains) {
  DryPath d(8192);
  d.set.insertion = {8192, 4096, 16384, 16384, 32, 8192, 8192, 0, 0};
  d.set.mainLeft.insertionDirectGain = 8192;
  d.set.mainRight.insertionDirectGain = 4096;
  Cells sendCells = cellsWith({{50, 1000}, {51, 1000}});
  std::vector<EffectOutput> out;
  out.push_back(d.p.processFrame(d.set, sendCells, StereoWord::pack(-3000, 3000)));
  out.push_back(d.p.processFrame(d.set, Cells{}, {}));
  out.push_back(d.p.processFrame(d.set, Cells{}, {}));
  // Send: cell x gain, then x send level (16384 doubles), then the offset.
  EXPECT_EQ(out[2].insertionSend, StereoWord::pack(2032, 1032));
  EXPECT_EQ(out[2].mainLeft, -3000);
  EXPECT_EQ(out[2].mainRight, 1500);
}

// After a reset the pending record and the stored inputs are zero: the first
// record is all zero, the second is computed from silence, so it carries no
// signal (only the offsets, zero here) even though loud cells were passed
// just before the reset.
TEST(FramePipeline, ResetLeavesTwoRecordsWithoutSignal) {
  for (bool offsets : {false, true}) {
    DryPath d(16384);
    d.set.out2 = {8192, 8192, 0, 0};
    if (offsets) d.set.mainLeft.outputOffset = d.set.mainRight.outputOffset = d.set.out2.leftOffset = 32;
    const Cells loud = cellsWith({{8, 100000}, {48, 5000}, {50, 7000}});
    for (int i = 0; i < 50; ++i) d.p.processFrame(d.set, loud, StereoWord::pack(9, 9));
    d.p.setIdleSkipping(false);
    d.p.reset();
    EXPECT_EQ(EffectProcessorProbe::levels(d.p)[0], 0);
    EXPECT_EQ(EffectProcessorProbe::frameCount(d.p), 0u);
    EXPECT_FALSE(d.p.restsInSilence(d.set, {}));  // the switch survives a reset
    EffectProcessorProbe::levels(d.p)[0] = 16384;
    const auto out = sc88pro_effects::run(d.p, d.set, {loud, {}, {}});
    const int32_t o = offsets ? 32 : 0;
    EXPECT_EQ(out[0], EffectOutput{});
    EXPECT_EQ(out[1], (EffectOutput{o, o, o, 0, StereoWord{}}));
    EXPECT_EQ(out[2].mainLeft, 200000 + o);
  }
}

// The part sends' gather, however the host forms it, is 32 products each
// truncated toward zero before the sum: checked against the rule written
// out here, with the extremes of both operands and every sign mix, for the
// single sum and for the chorus and delay pair formed in one pass.
TEST(EffectPartSends, GatherTruncatesEveryProductLikeTheRule) {
  std::mt19937 rng(31);
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -8388608, -8193, -8192, -8191, -1, 0, 1,
                              8191, 8192, 8193, 8388607, INT32_MAX};
  std::uniform_int_distribution<size_t> pickExtreme(0, std::size(extremes) - 1);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::uniform_int_distribution<int32_t> sample(-8388608, 8388607);
  std::uniform_int_distribution<int32_t> level(-32768, 32767);
  const auto rule = [](const int32_t* cells, const int32_t* levels) {
    int64_t sum = 0;
    for (int p = 0; p < 32; ++p) {
      const int64_t product = int64_t(cells[p]) * levels[p];
      const int64_t magnitude = (product < 0 ? -product : product) >> 13;
      sum += product < 0 ? -magnitude : magnitude;
    }
    return sum;
  };
  for (int round = 0; round < 20000; ++round) {
    int32_t cells[32];
    int32_t levels[2][32];
    for (int p = 0; p < 32; ++p) {
      for (int32_t* l : {levels[0], levels[1]}) {
        switch (round % 3) {
          case 0: cells[p] = sample(rng), l[p] = level(rng); break;
          case 1: cells[p] = extremes[pickExtreme(rng)], l[p] = extremes[pickExtreme(rng)]; break;
          default: cells[p] = any(rng), l[p] = any(rng); break;
        }
      }
    }
    const int64_t expected = rule(cells, levels[0]);
    ASSERT_EQ(gs88::fx::partSendSum(cells, levels[0]), expected) << "round " << round;
    ASSERT_EQ(gs88::fx::partSendSumScalar(cells, levels[0]), expected) << "round " << round;
    int64_t pair[2] = {};
    gs88::fx::partSendSumPair(cells, levels[0], levels[1], pair);
    ASSERT_EQ(pair[0], expected) << "round " << round;
    ASSERT_EQ(pair[1], rule(cells, levels[1])) << "round " << round;
  }
}

// Parts that send nothing to either effect add nothing, and the pair is
// still formed in full when a single level anywhere among the 64 is set.
TEST(EffectPartSends, ThePairSkipsTheProductsOnlyWhenEveryLevelIsZero) {
  int32_t cells[32];
  for (int p = 0; p < 32; ++p) cells[p] = (p + 1) * 100003 * (p % 2 ? -1 : 1);
  int32_t levels[2][32] = {};
  int64_t pair[2] = {-1, -1};
  gs88::fx::partSendSumPair(cells, levels[0], levels[1], pair);
  EXPECT_EQ(pair[0], 0);
  EXPECT_EQ(pair[1], 0);
  for (int side = 0; side < 2; ++side) {
    for (int p = 0; p < 32; ++p) {
      levels[side][p] = 8192;
      gs88::fx::partSendSumPair(cells, levels[0], levels[1], pair);
      EXPECT_EQ(pair[side], cells[p]) << "side " << side << " part " << p;
      EXPECT_EQ(pair[1 - side], 0) << "side " << side << " part " << p;
      levels[side][p] = 0;
    }
  }
}

// Idle skipping's shortcut takes the part cells as silent only when every
// one of the 32 is 0, wherever a lone nonzero word sits.
TEST(EffectPartSends, SilenceNeedsEveryPartCellAtZero) {
  int32_t cells[32] = {};
  EXPECT_TRUE(gs88::fx::partCellsSilent(cells));
  for (int p = 0; p < 32; ++p) {
    for (const int32_t word : {1, -1, INT32_MIN}) {
      cells[p] = word;
      EXPECT_FALSE(gs88::fx::partCellsSilent(cells)) << "part " << p << " word " << word;
      cells[p] = 0;
    }
  }
}

}  // namespace
