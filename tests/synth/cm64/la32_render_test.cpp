// The LA32's partial renderers: the synthesised partial's worked values, the
// index dispatch, and every block-length and flag variant (and the per-run
// path of a moving cutoff) against a per-sample model of the rules; the PCM
// renderer likewise; a ramp plan's levels in vector lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

#include "support/la32_reference.h"
#include "synth/cm64/la/la32.h"

namespace {

using cm64sim::La32;

struct Worked {
  const char* what;
  int index;  // 4 x saw + 2 x resonance
  uint32_t P;
  int fine, coarse, resAmp;
  int32_t expected;
};

// Each case renders a single sample and checks it against both the block renderer and the
// per-sample reference model, with the pulse width and cutoff fields left at zero.
TEST(La32Synth, WorkedValues) {
  const Worked cases[] = {
      {"pulse rise", 0, 65536, 0, 1, 0, 5789},
      {"pulse crest", 0, 131072, 0, 1, 0, 8175},
      {"pulse second half", 0, 320000, 0, 1, 0, -5233},
      {"saw rise", 4, 65536, 0, 1, 0, 4088},
      {"saw crest", 4, 131072, 0, 1, 0, -32},
      {"resonance", 2, 65536, 0, 1, 7937, 5802},
      {"steep 256 res", 2, 256, 116, 127, 16128, 4594},
      {"steep 256", 0, 256, 116, 127, 0, 3116},
      {"steep 1024 res", 2, 1024, 116, 127, 16128, 11803},
      {"steep 1024", 0, 1024, 116, 127, 0, 8175},
      {"steep 4096 res", 2, 4096, 116, 127, 16128, 8175},
      {"steep 4096", 0, 4096, 116, 127, 0, 8175},
      {"past pulse point res", 2, 262200, 116, 127, 16128, -2016},
      {"past pulse point", 0, 262200, 116, 127, 0, -1582},
  };
  // One chip serves every case, since each case only reads from it through its own job.
  static La32 chip;
  int32_t amp[32];
  // The amplitude line holds 16383 on every sample, so each expected value depends only on the
  // phase, slopes and resonance.
  std::fill(amp, amp + 32, 16383);
  for (const Worked& c : cases) {
    La32::SynthJob job{};
    // Starting one below P with a step of 1 puts P exactly one step after the start phase.
    job.phase = c.P - 1;
    job.step = 1;
    job.threshold = 32760;
    job.slopeFine = c.fine;
    job.slopeCoarse = c.coarse;
    job.baseLevel = -2;
    job.resDecay = 127;
    job.resAmp = c.resAmp;
    job.ampLevel = amp;
    int32_t out[32];
    // With N = 0 the count of 1 limits the output to out[0].
    chip.synthSel<0>(c.index, job, 1, out);
    EXPECT_EQ(out[0], c.expected) << c.what;
    // The reference takes the saw and resonance bits straight from the index and runs with the
    // cutoff not moving.
    EXPECT_EQ(la32_reference::synthSample(chip, job, 0, c.index & 4, c.index & 2, false), c.expected)
        << c.what << " (reference)";
  }
}

// A random job whose phase, lines and levels reach every branch of the rules.
struct RandomJob {
  La32::SynthJob job{};
  uint16_t pw[32], cut[32], lvl[32];
  int32_t cutoffLevel[32], ampLevel[32];

  // With steadyLines, the pulse-width, cutoff and level lines hold one value across the block.
  // With fewRuns, the cutoff level is redrawn on only about one sample in eight, which gives runs
  // of equal values.
  RandomJob(std::mt19937& rng, bool steadyLines, bool fewRuns) {
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    job.phase = uint32_t(rng());
    // Half the jobs step slowly (1 to 300). The rest may step up to 262080, the step the tables
    // test expects for pitch EFFFh.
    job.step = uint32_t(any(0, 1) ? any(1, 300) : any(1, 262080));
    job.invert = any(0, 1);
    const int decays[8] = {127, 64, 48, 32, 20, 12, 8, 4};
    job.resDecay = decays[any(0, 7)];
    job.cutoff = any(0, 255);
    job.pulseWidth = any(0, 255);
    int r = any(0, 31);
    // The resonance level is either 0 or 8192 + 256r for r from 1 to 31, so 8448 to 16128. For
    // example, r = 31 gives 16128, the largest resAmp drawn below.
    job.resLevel = r ? r * 256 + 8192 : 0;
    job.fixedLevel = any(0, 1) ? 16382 : -1;
    job.threshold = any(2049, 32760);
    job.slopeFine = any(0, 127);
    job.slopeCoarse = any(0, 127);
    job.resAmp = any(0, 16128);
    job.baseLevel = any(-32766, -2);
    // Masking with 0x3FFE clears bit 0, so every line value is even and below 0x4000. The level
    // line is also capped at 16382.
    uint16_t p0 = uint16_t(any(0, 0x3FFE) & 0x3FFE), c0 = uint16_t(any(0, 0x3FFE) & 0x3FFE),
             l0 = uint16_t(any(0, 16382) & 0x3FFE);
    int32_t level = any(0, 16383);
    for (int i = 0; i < 32; ++i) {
      pw[i] = steadyLines ? p0 : uint16_t(any(0, 0x3FFE) & 0x3FFE);
      cut[i] = steadyLines ? c0 : uint16_t(any(0, 0x3FFE) & 0x3FFE);
      lvl[i] = steadyLines ? l0 : uint16_t(any(0, 16382) & 0x3FFE);
      if (!fewRuns || any(0, 7) == 0) level = any(0, 16383);
      cutoffLevel[i] = level;
      // Three amplitude samples in four are drawn from the loud range 12000 to 16383, and the rest
      // from anywhere in 0 to 16383.
      ampLevel[i] = any(0, 3) ? any(12000, 16383) : any(0, 16383);
    }
    job.pwLine = pw;
    job.cutoffLine = cut;
    job.levelLine = lvl;
    job.cutoffLevel = cutoffLevel;
    job.ampLevel = ampLevel;
  }
};

// A ramp plan's levels four at a time against planLevel sample by sample:
// rising, falling and idle (masked, with or-bits) plans whose value wraps,
// counts before, inside and past the block, every length up to 32.
TEST(La32Plan, LevelsInVectorLanesEqualPlanLevel) {
  std::mt19937 rng(977);
  auto any = [&rng](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (int trial = 0; trial < 3000; ++trial) {
    La32::RampPlan plan{};
    plan.start = any(0, 0xFFFFFFFFu);
    // Every third trial draws an increment over the full 32-bit range, so the level wraps within a
    // few samples. The other trials keep it at 2^20 or less.
    plan.inc = trial % 3 == 0 ? any(0, 0xFFFFFFFFu) : any(0, 1u << 20);
    plan.target = any(0, 127) << 18;
    const bool idle = trial % 4 == 0;
    // Every fourth plan is idle, with its value masked to 16 bits and or-bits drawn into bits 22
    // to 25.
    plan.mask = idle ? 0xFFFFu : ~0u;
    plan.orBits = idle ? any(0, 15) << 22 : 0;
    // Counts run from -4 to 36, so they fall before, inside and past a block of 32.
    plan.count = int32_t(any(0, 40)) - 4;
    const int n = int(any(0, 32));
    for (bool wide : {true, false}) {
      int32_t out[32];
      // The sentinel 12345 shows any lane written at or beyond n.
      std::fill(std::begin(out), std::end(out), 12345);
      La32::planLevels(plan, n, out, wide);
      for (int k = 0; k < 32; ++k) {
        ASSERT_EQ(out[k], k < n ? La32::planLevel(plan, k) : 12345) << "trial " << trial << " k " << k << " wide " << wide;
      }
    }
  }
}

// Both the vector form (where the machine has one) and the scalar loop.
TEST(La32Synth, EveryVariantGivesThePerSampleValues) {
  // Both forms are run on the same shared chip, and the flag is set back to true at the end.
  static La32 chip;
  for (bool wide : {true, false}) {
    chip.wideForms = wide;
    SCOPED_TRACE(wide ? "wide forms" : "scalar loop");
    std::mt19937 rng(4311);
    for (int trial = 0; trial < 400; ++trial) {
      bool steady = trial % 2 == 0;
      RandomJob r(rng, steady, trial % 4 == 0);
      r.job.perRun = steady;  // the block renderer only offers runs on steady lines
      for (int index = 0; index < 8; ++index) {
        // The index bits choose saw (4), resonance (2) and a moving cutoff (1).
        bool saw = index & 4, res = index & 2, moving = index & 1;
        int32_t expected[32];
        for (int i = 0; i < 32; ++i) expected[i] = la32_reference::synthSample(chip, r.job, i, saw, res, moving);
        int32_t out32[32], out16[32], out0[32];
        // The fixed-length forms are given counts of 999 and -5, and their first N samples must
        // still match the model.
        chip.synthSel<32>(index, r.job, 999, out32);
        chip.synthSel<16>(index, r.job, -5, out16);
        // The count for the variable-length form cycles through 1 to 32 as the trial number grows.
        int count = 1 + trial % 32;
        chip.synthSel<0>(index, r.job, count, out0);
        for (int i = 0; i < 32; ++i) {
          ASSERT_EQ(out32[i], expected[i]) << "N=32 index " << index << " trial " << trial << " i " << i;
          if (i < 16) {
            ASSERT_EQ(out16[i], expected[i]) << "N=16 index " << index << " trial " << trial;
          }
          if (i < count) {
            ASSERT_EQ(out0[i], expected[i]) << "N=0 index " << index << " trial " << trial;
          }
        }
        // Only moving-cutoff jobs on steady lines ran with perRun set, so their output is checked
        // again against the same job with perRun cleared.
        if (moving && steady) {
          // The per-run path equals the per-sample constants.
          La32::SynthJob perSample = r.job;
          perSample.perRun = 0;
          int32_t plain[32];
          chip.synthSel<32>(index, perSample, 32, plain);
          for (int i = 0; i < 32; ++i) ASSERT_EQ(plain[i], out32[i]) << "per run, trial " << trial;
        }
      }
    }
  }
  chip.wideForms = true;
}

// Index 7 has all three feature bits set, and 9 and -1 must render exactly as 7 does. For the
// count, 0 and -3 write nothing and 1 writes only out[0].
TEST(La32Synth, IndexOutsideZeroToSixRunsEveryFeatureAndCountsBoundTheOutput) {
  static La32 chip;
  std::mt19937 rng(7);
  RandomJob r(rng, true, false);
  r.job.perRun = 0;
  int32_t all[32], high[32], low[32];
  chip.synthSel<32>(7, r.job, 32, all);
  chip.synthSel<32>(9, r.job, 32, high);
  chip.synthSel<32>(-1, r.job, 32, low);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(high[i], all[i]);
    EXPECT_EQ(low[i], all[i]);
  }
  for (int count : {0, -3, 1}) {
    int32_t out[32];
    std::fill(out, out + 32, 12345);
    chip.synthSel<0>(3, r.job, count, out);
    EXPECT_EQ(out[1], 12345) << count;
    EXPECT_EQ(out[0] != 12345, count == 1) << count;
  }
}

TEST(La32Pcm, EveryVariantGivesThePerSampleValues) {
  La32 chip;
  std::mt19937 rng(99);
  // The wave memory is 4096 random bytes.
  std::vector<uint8_t> wave(1 << 12);
  for (auto& b : wave) b = uint8_t(rng());
  chip.setPcm(wave);
  auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 500; ++trial) {
    int32_t levelA[32], levelB[32];
    for (int k = 0; k < 32; ++k) {
      levelA[k] = any(0, 16320);
      levelB[k] = any(0, 16320);
    }
    La32::PcmJob job{};
    // The phase is limited to 26 bits.
    job.phase = uint32_t(rng()) & 0x3FFFFFF;
    job.step = uint32_t(any(0, 262080));
    uint32_t sA = uint32_t(any(0, 7)), sB = uint32_t(any(0, 7));
    // The byte keeps bit 7 and its bits from s upward, so its low s bits are cleared and the base
    // is a multiple of 2048 << s, lying outside the mask. For example, s = 3 gives mask 0x3FFF and
    // keeps byte & 0xF8, shifted left by 11.
    job.baseA = (uint32_t(any(0, 255)) & ((0x7Fu << sA) | 0x80)) << 11;
    job.maskA = (2048u << sA) - 1;
    job.baseB = (uint32_t(any(0, 255)) & ((0x7Fu << sB) | 0x80)) << 11;
    job.maskB = (2048u << sB) - 1;
    job.invert = uint32_t(any(0, 1));
    job.lenA = any(0, 32);
    job.lenB = any(0, 32);
    job.levelA = levelA;
    job.levelB = levelB;
    for (bool interp : {false, true}) {
      int32_t out32[32], out16[32], out0[32];
      int count = 1 + trial % 32;
      // The interpolation flag is a template argument, so it must be a constant and each value
      // needs its own call.
      if (interp) {
        chip.pcmRun<true, 32>(job, 0, out32);
        chip.pcmRun<true, 16>(job, 0, out16);
        chip.pcmRun<true, 0>(job, count, out0);
      } else {
        chip.pcmRun<false, 32>(job, 0, out32);
        chip.pcmRun<false, 16>(job, 0, out16);
        chip.pcmRun<false, 0>(job, count, out0);
      }
      for (int k = 0; k < 32; ++k) {
        int32_t expected = la32_reference::pcmSample(chip, job, k, interp);
        ASSERT_EQ(out32[k], expected) << "interp " << interp << " trial " << trial << " k " << k;
        if (k < 16) {
          ASSERT_EQ(out16[k], expected);
        }
        if (k < count) {
          ASSERT_EQ(out0[k], expected);
        }
      }
    }
  }
}

TEST(La32Pcm, FullScaleWordsPeakAndLowLevelsAreSilent) {
  // The one-word fallback memory reads 7FFFh: log 3FFFh, negative.
  La32 chip;
  chip.setPcm({});
  struct Case {
    int32_t level;
    uint32_t invert;
    bool interp;
    int32_t expected;
  };
  // The inverted peak is the bitwise complement of the plain one: ~(-23518) = 23517. At level 2048
  // the output is silent, with or without interpolation.
  const Case cases[] = {
      {16320, 0, false, -23518}, {16320, 1, false, 23517},
      {2048, 0, false, 0},       {2049, 1, false, 2},  // the smallest audible step, positive after inversion
      {2048, 0, true, 0},
  };
  for (const Case& c : cases) {
    int32_t level[32];
    std::fill(level, level + 32, c.level);
    La32::PcmJob job{0, 256, 0, 0x7FF, 0, 0x7FF, c.invert, 32, 32, level, level};
    int32_t out[32];
    if (c.interp) chip.pcmRun<true, 32>(job, 32, out);
    else chip.pcmRun<false, 32>(job, 32, out);
    // Only the first sample is checked.
    EXPECT_EQ(out[0], c.expected) << c.level << " invert " << c.invert << " interp " << c.interp;
  }
}

}  // namespace
