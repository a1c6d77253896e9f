// Idle skipping of the system effects: skipped stretches must leave the
// processor where computed frames would have, and the handshake's parts
// (quiet tracking, the rest checks, the blocker text) do what the synth
// relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "synth/sc88pro/effects/effect_arithmetic.h"
#include "synth/sc88pro/effects/effect_processor.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/sc88pro_effects.h"

namespace {

using gs88::EffectOutput;
using gs88::EffectParameterSet;
using gs88::EffectProcessor;
using gs88::EffectProcessorProbe;
using gs88::LineTap;
using gs88::StereoWord;
using sc88pro_effects::Cells;
using sc88pro_effects::cellsWith;

using sc88pro_effects::activeSet;
using sc88pro_effects::kLoopLevelSlot;

size_t anyLevelSlotButTheLoops(int pick) { return size_t(pick) >= kLoopLevelSlot ? size_t(pick) + 1 : size_t(pick); }

// Feeds one stream to a processor that skips every silent stretch it may
// and to one that computes every frame, comparing every output word.
class Differential {
 public:
  // A little above unity, so with the level just short of unity the line
  // settles at one saturated value.
  static constexpr int32_t kHoldingFeedback = 8200;

  Differential(bool doubleModule, uint32_t seed) : m_set(activeSet(doubleModule)), m_rng(seed) {
    m_full.setIdleSkipping(false);
  }

  // Rounds of bursts, register changes and silences of every length; every
  // third round also holds a DC level in the delay line through a silence.
  void run(uint64_t totalFrames) {
    for (int round = 0; m_frames < totalFrames && !::testing::Test::HasFailure(); ++round) {
      for (int burst = pick(1, 4); burst > 0; --burst) {
        noiseBurst(pick(50, 4000));
        if (pick(0, 1)) silence(pick(10, 3000));
      }
      if (pick(0, 1)) changeRegisters();
      if (round % 3 == 0) heldDc();
      silence(pick(2000, 150000));
    }
  }

  uint64_t skippedFrames() const { return m_skipped; }
  uint64_t heldFrames() const { return m_held; }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }

  void step(const Cells& cells, StereoWord insertion) {
    const EffectOutput a = m_skip.processFrame(m_set, cells, insertion);
    const EffectOutput b = m_full.processFrame(m_set, cells, insertion);
    ASSERT_EQ(a, b) << "frame " << m_frames;
    ++m_frames;
  }

  void noiseBurst(int frames) {
    const int density = pick(1, 6);
    for (int i = 0; i < frames && !::testing::Test::HasFailure(); ++i) {
      Cells cells{};
      for (int k = 0; k < density; ++k) cells[size_t(pick(8, 53))] = pick(-3000000, 3000000);
      const StereoWord insertion =
          pick(0, 3) == 0 ? StereoWord::pack(pick(-2000000, 2000000), pick(-2000000, 2000000)) : StereoWord{};
      step(cells, insertion);
    }
  }

  // A steady delay send that a feedback above unity holds at saturation
  // through a silence, until the feedback drops and the line dies away.
  void heldDc() {
    m_set.delay.feedback = kHoldingFeedback;
    m_set.levelTargets[9] = 256;  // the line's input level, just short of unity
    // Large enough that the line, adding it every pass, saturates within the burst.
    const int32_t level = pick(0, 1) ? pick(-3000000, -900000) : pick(900000, 3000000);
    const int frames = pick(3500, 6000);
    for (int i = 0; i < frames && !::testing::Test::HasFailure(); ++i) step(cellsWith({{12, level}}), {});
    silence(pick(10000, 40000));
    m_set.delay.feedback = 4096;
  }

  void changeRegisters() {
    switch (pick(0, 4)) {
      case 0:
        m_set.delay.leftTapToLeft = pick(-8192, 8192);
        m_set.delay.rightTapToRight = pick(-8192, 8192);
        break;
      case 1:
        m_set.levelTargets[anyLevelSlotButTheLoops(pick(0, 10))] = int16_t(pick(0, 300));
        break;
      case 2:
        m_set.moduleBLevelTargets[anyLevelSlotButTheLoops(pick(0, 10))] = int16_t(pick(0, 300));
        m_set.moduleBMasterLevelTarget = int16_t(pick(100, 300));
        break;
      case 3:
        m_set.reverb.sendGain = pick(0, 12000);
        m_set.chorus.lfoRate = pick(0, 20000);
        break;
      default:
        m_set.mainLeft.eqLowFeedback = pick(-4000, 4000);
        m_set.mainRight.eqHighFeedback = pick(-4000, 4000);
        m_set.out2.leftOffset = pick(0, 64);
        break;
    }
  }

  void silence(int frames) {
    const Cells zero{};
    int left = frames;
    while (left > 0 && !::testing::Test::HasFailure()) {
      if (m_skip.restsInSilence(m_set, {})) {
        const int n = std::min(left, pick(1, 70000));
        const EffectOutput held = m_skip.advanceSilentSamples(m_set, n);
        for (int i = 0; i < n; ++i) {
          const EffectOutput b = m_full.processFrame(m_set, zero, {});
          ASSERT_EQ(held, b) << "skipped frame " << m_frames;
          ++m_frames;
        }
        m_skipped += uint64_t(n);
        left -= n;
      } else {
        if (m_set.delay.feedback == kHoldingFeedback) ++m_held;
        step(zero, {});
        --left;
      }
    }
  }

  EffectProcessor m_skip;
  EffectProcessor m_full;
  EffectParameterSet m_set;
  std::mt19937 m_rng;
  uint64_t m_frames = 0;
  uint64_t m_skipped = 0;
  uint64_t m_held = 0;
};

TEST(IdleSkipping, SkippedStretchesMatchComputedFramesInBothLayouts) {
  for (bool doubleModule : {false, true}) {
    SCOPED_TRACE(doubleModule ? "double module" : "single module");
    Differential d(doubleModule, doubleModule ? 88u : 55u);
    d.run(1'200'000);
    EXPECT_GT(d.skippedFrames(), 100'000u);
    if (!doubleModule) {
      EXPECT_GT(d.heldFrames(), 10'000u);
    }
  }
}

TEST(IdleSkipping, AWanderOf64RestartsTheQuietCount) {
  // The left equaliser's high section integrates (feedback 8192), so after
  // one input it holds a DC level with zero input; lowering the feedback
  // moves that level while the input stays zero.
  struct Case {
    int32_t feedback;
    int32_t newLevel;
    bool restarts;
  };
  // 63 wide keeps counting, 64 wide restarts.
  for (const Case& c : {Case{5734, 69, false}, Case{3032, 37, false}, Case{2950, 36, true}, Case{2458, 30, true}}) {
    EffectProcessor p;
    EffectParameterSet set = sc88pro_effects::closedSet();
    sc88pro_effects::holdLevels(set);
    set.mainLeft.dryGain = 8192;
    set.mainLeft.eqHighFeedback = 8192;
    std::vector<Cells> frames(12);
    frames[0][8] = 100;
    sc88pro_effects::run(p, set, frames);
    const auto& track = EffectProcessorProbe::quiet(p, EffectProcessor::equaliserLeft);
    ASSERT_EQ(track.high[0], 100);
    const uint32_t before = track.count;
    ASSERT_GE(before, 8u);
    set.mainLeft.eqHighFeedback = c.feedback;
    // The pair tracked in a frame is the level the frame starts from.
    p.processFrame(set, Cells{}, {});
    EXPECT_EQ(track.count, before + 1);
    set.mainLeft.eqHighFeedback = 8192;  // hold the new level
    p.processFrame(set, Cells{}, {});
    ASSERT_EQ(track.low[0], c.newLevel);  // the feedback rounded toward zero
    EXPECT_EQ(track.count, c.restarts ? 1u : before + 2) << "feedback " << c.feedback;
  }
}

TEST(IdleSkipping, AdvanceCountsQuietFramesAndWrapsTheLfoPhase) {
  EffectProcessor p;
  EffectParameterSet set;
  set.chorus.lfoRate = 8128;
  p.advanceSilentSamples(set, 100000);
  for (int b = 0; b < EffectProcessor::kQuietBlockCount; ++b)
    EXPECT_EQ(EffectProcessorProbe::quiet(p, EffectProcessor::QuietBlock(b)).count, 4096u) << b;
  EXPECT_EQ(EffectProcessorProbe::memory(p, 0).frameCounter, 100000u);
  EXPECT_EQ(EffectProcessorProbe::memory(p, 1).frameCounter, 0u);  // single layout
  EXPECT_EQ(EffectProcessorProbe::frameCount(p), 100000u);

  p.advanceSilentSamples(set, 0);
  for (int b = 0; b < EffectProcessor::kQuietBlockCount; ++b)
    EXPECT_EQ(EffectProcessorProbe::quiet(p, EffectProcessor::QuietBlock(b)).count, 4095u) << b;

  // The phase after n frames is n x rate modulo 2^24, read as signed.
  for (int n : {1, 264000, 2147483647, 2147480000}) {
    EffectProcessor q;
    set.doubleModule = true;
    set.moduleBChorus.lfoRate = 8128;
    set.chorus.rightCenter = 4096 * 100;
    set.chorus.rightDepth = 8;
    q.advanceSilentSamples(set, n);
    const uint64_t wrapped = uint64_t(n) * 8128 % (uint64_t(1) << 24);
    const int32_t expected = wrapped >= (1u << 23) ? int32_t(wrapped) - (1 << 24) : int32_t(wrapped);
    for (int module : {0, 1}) EXPECT_EQ(EffectProcessorProbe::chorus(q, module).lfoPhase, expected) << n;
    const int32_t tri = expected < 0 ? ~expected : expected;
    EXPECT_EQ(EffectProcessorProbe::chorus(q, 0).rightTapDelay, 4096 * 100 + int64_t(tri) * 8 / 8192) << n;
    EXPECT_EQ(EffectProcessorProbe::memory(q, 1).frameCounter, uint32_t(n));
  }
}

// Settles a power-on processor into silence.
void settle(EffectProcessor& p, const EffectParameterSet& set) {
  for (int i = 0; i < 20000 && !p.restsInSilence(set, {}); ++i) p.processFrame(set, Cells{}, {});
}

TEST(IdleSkipping, RestsOnlyWhenLevelsAndInsertionAreStill) {
  EffectParameterSet set;
  EffectProcessor p;
  EXPECT_FALSE(p.restsInSilence(set, {}));  // levels still at 0, far from their aims
  const std::string fresh = p.silenceBlocker(set, {});
  EXPECT_NE(fresh.find("level ramp; "), std::string::npos) << fresh;
  settle(p, set);
  ASSERT_TRUE(p.restsInSilence(set, {}));
  EXPECT_EQ(p.silenceBlocker(set, {}), nullptr);
  for (size_t i = 0; i < 12; ++i)
    EXPECT_LE(std::abs(EffectProcessorProbe::levels(p)[i] - set.levelTargets[i] * 64), 5) << i;

  // Insertion output now, or a non-zero return still stored.
  EXPECT_FALSE(p.restsInSilence(set, StereoWord::pack(1, 0)));
  EXPECT_STREQ(p.silenceBlocker(set, StereoWord::pack(1, 0)), "insertion return; ");
  p.processFrame(set, Cells{}, StereoWord::pack(0, 1));
  EXPECT_FALSE(p.restsInSilence(set, {}));

  // A new level target more than 4 away.
  EffectProcessor q;
  settle(q, set);
  EffectParameterSet louder = set;
  louder.levelTargets[3] = 226;
  EXPECT_FALSE(q.restsInSilence(louder, {}));
  EXPECT_STREQ(q.silenceBlocker(louder, {}), "level ramp; ");

  q.setIdleSkipping(false);
  EXPECT_FALSE(q.restsInSilence(set, {}));
  EXPECT_STREQ(q.silenceBlocker(set, {}), "idle skipping off; ");
}

TEST(IdleSkipping, BlockerNamesEveryReasonWithin511Characters) {
  EffectParameterSet set = activeSet(false);
  EffectProcessor p;
  for (int i = 0; i < 3000; ++i)
    p.processFrame(set, cellsWith({{8, 2000000}, {10, -3000000}, {11, 1000000}, {12, 3000000}}), {});
  p.processFrame(set, cellsWith({{8, 2000000}}), StereoWord::pack(5, 5));
  p.setIdleSkipping(false);
  const char* text = p.silenceBlocker(set, StereoWord::pack(5, 5));
  ASSERT_NE(text, nullptr);
  const std::string reasons = text;
  EXPECT_LE(std::strlen(text), 511u);
  for (const char* reason : {"idle skipping off; ", "insertion return; ", "held out1 ", "mix cells; ",
                             "reverb state; ", "reverb taps; ", "chorus; ", "delay state; ", "delay taps; ",
                             "eq state; "})
    EXPECT_NE(reasons.find(reason), std::string::npos) << reason << " in " << reasons;
  // The numbers are the pending record's main words.
  EffectProcessor q;
  settle(q, set);
  EffectParameterSet moved = set;
  moved.mainLeft.outputOffset = 40;
  EXPECT_STREQ(q.silenceBlocker(moved, {}), "held out1 32 32; ");
}

TEST(IdleSkipping, TheFramePathAndTheHandshakeAllocateNothing) {
  for (bool doubleModule : {false, true}) {
    EffectParameterSet set = activeSet(doubleModule);
    EffectProcessor p;
    const Cells loud = cellsWith({{8, 1000000}, {10, 2000000}, {12, 3000000}, {13, 500000}, {20, 7}});
    allocation_counter::Scope scope;
    for (int i = 0; i < 5000; ++i) p.processFrame(set, i % 100 < 50 ? loud : Cells{}, StereoWord::pack(i, -i));
    bool rests = false;
    for (int i = 0; i < 200000 && !rests; ++i) {
      p.processFrame(set, Cells{}, {});
      rests = p.restsInSilence(set, {});
    }
    EXPECT_TRUE(rests);
    p.advanceSilentSamples(set, 100000);
    EXPECT_EQ(scope.allocations(), 0u);
  }
}

}  // namespace
