// The 62500 Hz to 48000 Hz converter the OPM uses: its reduced ratio and
// stepping, unit-gain rows, pass band and stop band, the vector dot
// product against its reference, and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include "synth/resample/min_phase_resampler.h"
#include "synth/resample/same_math.h"
#include "synth/resample/stereo_dot.h"
#include "support/fnv1a.h"

namespace audio {
namespace {

// Designed once; each test works on its own copy.
const MinPhaseResampler& opm_resampler() {
  static const MinPhaseResampler resampler(62500, 48000);
  return resampler;
}

TEST(MinPhaseResampler, ReducedRatioAndTaps) {
  struct Case {
    unsigned in_hz, out_hz;
    uint32_t step, period;
    int32_t taps;
  };
  // 62500/48000 reduces by their common factor 500 to 125/96, giving step 125 and period 96;
  // 32000/48000 reduces to 2/3; equal rates reduce to 1/1.
  const Case cases[] = {{62500, 48000, 125, 96, 190}, {32000, 48000, 2, 3, 145}, {48000, 48000, 1, 1, 148}};
  for (const Case& c : cases) {
    // The OPM case copies the shared instance instead of designing it again.
    const MinPhaseResampler r = c.in_hz == 62500 ? opm_resampler() : MinPhaseResampler(c.in_hz, c.out_hz);
    EXPECT_EQ(r.step(), c.step) << c.in_hz << " to " << c.out_hz;
    EXPECT_EQ(r.period(), c.period) << c.in_hz << " to " << c.out_hz;
    EXPECT_EQ(r.taps(), c.taps) << c.in_hz << " to " << c.out_hz;
    // The table holds one row of taps per phase: 96 × 190 coefficients for the OPM ratio.
    EXPECT_EQ(r.coefficients().size(), static_cast<size_t>(c.period) * c.taps) << c.in_hz << " to " << c.out_hz;
  }
}

TEST(MinPhaseResampler, EachRatioIsDesignedOnce) {
  const MinPhaseResampler again(62500, 48000);
  // A copy or a fresh object with the same rates points at the same coefficient storage rather
  // than designing its own.
  EXPECT_EQ(again.coefficients().data(), opm_resampler().coefficients().data());
  const MinPhaseResampler doubled(125000, 96000);
  // 125000/96000 also reduces to 125/96, so it shares the same design.
  EXPECT_EQ(doubled.coefficients().data(), opm_resampler().coefficients().data()) << "same reduced ratio";
  const MinPhaseResampler other(32000, 48000);
  EXPECT_NE(other.coefficients().data(), opm_resampler().coefficients().data());
}

TEST(MinPhaseResampler, EveryPhaseRowSumsToOne) {
  const MinPhaseResampler& r = opm_resampler();
  for (uint32_t p = 0; p < r.period(); ++p) {
    double sum = 0.0;
    for (int32_t t = 0; t < r.taps(); ++t) sum += r.coefficients()[p * r.taps() + t];
    // Each of the 96 rows must sum to 1 within 1e-5, so a constant input keeps its level in every
    // phase.
    EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
  }
}

TEST(MinPhaseResampler, FirstOutputUsesOnlyTheFirstInput) {
  MinPhaseResampler r = opm_resampler();
  EXPECT_TRUE(r.needs_input());
  r.push(0.75f, -0.5f);
  EXPECT_FALSE(r.needs_input());
  float frame[2];
  r.output(frame);
  // Before the first push the history is all zero, so phase 0's first output is tap 0 times the
  // single input, exactly.
  EXPECT_EQ(frame[0], r.coefficients()[0] * 0.75f);
  EXPECT_EQ(frame[1], r.coefficients()[0] * -0.5f);
}

TEST(MinPhaseResampler, NeededInputAdvancesByOneOrTwo) {
  MinPhaseResampler r = opm_resampler();
  float frame[2];
  // 960 outputs make ten periods of 96, which is why the phase ends back at 0.
  for (uint64_t n = 1; n <= 960; ++n) {
    const uint64_t before = r.input_count();
    while (r.needs_input()) r.push(0.0f, 0.0f);
    const uint64_t pushed = r.input_count() - before;
    if (n > 1) {
      // 125/96 is about 1.3 inputs per output, so between outputs either one or two inputs are
      // needed.
      ASSERT_TRUE(pushed == 1 || pushed == 2) << "output " << n;
    }
    r.output(frame);
    // Output n - 1 lies at input time (n - 1) x 125 / 96; the next needs the pair after.
    ASSERT_EQ(r.needed(), n * 125 / 96) << "output " << n;
  }
  EXPECT_EQ(r.phase(), 0u);
}

TEST(MinPhaseResampler, ConstantInGivesTheSameConstantOut) {
  MinPhaseResampler r = opm_resampler();
  float frame[2];
  for (int n = 0; n < 2000; ++n) {
    while (r.needs_input()) r.push(0.5f, -1000.0f);
    r.output(frame);
    // The tolerance on the right channel scales with its magnitude of 1000.
    if (n < 200) continue;  // history not yet full
    ASSERT_NEAR(frame[0], 0.5f, 1e-5f) << "output " << n;
    ASSERT_NEAR(frame[1], -1000.0f, 1e-2f) << "output " << n;
  }
}

// RMS gain in dB of a sine through the converter, after it settled.
double gain_db(double frequency_hz) {
  MinPhaseResampler r = opm_resampler();
  double sum = 0.0;
  int count = 0;
  uint64_t in = 0;
  float frame[2];
  // Outputs before 500 are left out so that the 190-tap history holds only sine when measuring.
  for (int n = 0; n < 12000; ++n) {
    while (r.needs_input()) {
      // The phase is computed from the input index in double, so it does not drift over the run.
      const float x = static_cast<float>(std::sin(2.0 * M_PI * frequency_hz * static_cast<double>(in++) / 62500.0));
      r.push(x, x);
    }
    r.output(frame);
    if (n >= 500) sum += static_cast<double>(frame[0]) * frame[0], ++count;
  }
  // The mean square is divided by 0.5, the mean square of a unit sine, so 0 dB is unit gain.
  return 10.0 * std::log10(sum / count / 0.5);
}

TEST(MinPhaseResampler, PassesTheAudioBandAndStopsWhatWouldAlias) {
  struct Case {
    double hz;
    double min_db, max_db;
  };
  // Output Nyquist is 24 kHz; inputs at and above it must fall at least 90 dB, and the -400 floor
  // also fails a log of zero, which is -infinity.
  const Case cases[] = {
      {1000.0, -0.01, 0.01}, {10000.0, -0.01, 0.01}, {19000.0, -0.05, 0.05},
      {24000.0, -400.0, -90.0}, {26000.0, -400.0, -90.0}, {30000.0, -400.0, -90.0},
  };
  for (const Case& c : cases) {
    const double db = gain_db(c.hz);
    EXPECT_GE(db, c.min_db) << c.hz << " Hz";
    EXPECT_LE(db, c.max_db) << c.hz << " Hz";
  }
}

TEST(MinPhaseResampler, AddsAlmostNoDelay) {
  MinPhaseResampler r = opm_resampler();
  float frame[2];
  int peak_at = -1;
  float peak = 0.0f;
  for (int n = 0; n < 200; ++n) {
    while (r.needs_input()) r.push(r.input_count() == 0 ? 1.0f : 0.0f, 0.0f);
    r.output(frame);
    if (std::fabs(frame[0]) > peak) peak = std::fabs(frame[0]), peak_at = n;
  }
  // The impulse response must peak within the first seven outputs.
  EXPECT_LE(peak_at, 6) << "impulse peak at output " << peak_at;
}

TEST(MinPhaseResampler, ZeroRatesDoNotStopIt) {
  // A zero input rate or a zero output rate must still give finite output after ten frames.
  for (const auto& rates : {std::pair{0u, 48000u}, std::pair{62500u, 0u}}) {
    MinPhaseResampler r(rates.first, rates.second);
    float frame[2];
    for (int n = 0; n < 10; ++n) {
      while (r.needs_input()) r.push(1.0f, 1.0f);
      r.output(frame);
    }
    EXPECT_TRUE(std::isfinite(frame[0])) << rates.first << " to " << rates.second;
  }
}

TEST(MinPhaseResampler, SameOutputOnEveryMachine) {
  // FNV-1a of the float bits of 4800 output frames of a two-tone signal, as
  // computed on x86-64.
  MinPhaseResampler r = opm_resampler();
  uint64_t hash = fnv1a::kOffsetBasis;
  uint64_t in = 0;
  float frame[2];
  for (int n = 0; n < 4800; ++n) {
    while (r.needs_input()) {
      const double t = static_cast<double>(in++) / 62500.0;
      // same_math::sin is used so that the input bits do not depend on the C library; only then
      // can the pinned hash compare outputs.
      r.push(static_cast<float>(0.5 * patchsrc::same_math::sin(2.0 * M_PI * 440.0 * t)),
             static_cast<float>(0.25 * patchsrc::same_math::sin(2.0 * M_PI * 15000.0 * t)));
    }
    r.output(frame);
    for (float f : frame) fnv1a::add_float(hash, f);
  }
  // The hash pins every output bit, so any change to the design or the arithmetic shows here.
  EXPECT_EQ(hash, 0x1CEDB79316DE22BDULL);
}

TEST(StereoDot, VectorFormEqualsTheReference) {
  uint32_t seed = 12345;
  const auto next = [&seed] {
    // A linear congruential step with the widely used constants 1664525 and 1013904223.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits, centred and divided by 2^20, give a value in [-8, 8).
    return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 20);
  };
  // The tap counts cover every remainder modulo 4, both real designs (145 and 190) and one odd
  // length above them.
  for (int taps : {1, 3, 4, 7, 145, 190, 193}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<float> c(taps), h(2 * taps);
      for (float& v : c) v = next() * 1e-2f;
      for (float& v : h) v = next();
      float a[2], b[2];
      stereo_dot(c.data(), h.data(), taps, a);
      stereo_dot_portable(c.data(), h.data(), taps, b);
      // Floats are compared with ASSERT_EQ, so the vector form must match the reference bit for
      // bit, summation order included.
      ASSERT_EQ(a[0], b[0]) << "taps " << taps << " trial " << trial;
      ASSERT_EQ(a[1], b[1]) << "taps " << taps << " trial " << trial;
    }
  }
}

TEST(StereoDot, FourAtOnceEqualEachAlone) {
  uint32_t seed = 777;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 20);
  };
  for (int taps : {1, 3, 4, 7, 145, 190, 193}) {
    for (int trial = 0; trial < 30; ++trial) {
      std::vector<float> c[4], h[4];
      const float* rows[4];
      const float* histories[4];
      for (int k = 0; k < 4; ++k) {
        c[k].resize(size_t(taps));
        h[k].resize(size_t(2 * taps));
        for (float& v : c[k]) v = next() * 1e-2f;
        for (float& v : h[k]) v = next();
        rows[k] = c[k].data();
        histories[k] = h[k].data();
      }
      float four[8];
      stereo_dot_x4(rows, histories, taps, four);
      for (int k = 0; k < 4; ++k) {
        float one[2];
        stereo_dot_portable(rows[k], histories[k], taps, one);
        // Product k's left and right results land at four[2k] and four[2k+1].
        ASSERT_EQ(four[2 * k], one[0]) << "taps " << taps << " trial " << trial << " product " << k;
        ASSERT_EQ(four[2 * k + 1], one[1]) << "taps " << taps << " trial " << trial << " product " << k;
      }
    }
  }
}

// The batch (needed_for, reserve, output_ready) against one output() after
// each input run, over batches of every size across many moves of the
// history, and a batch that finds its window gone stops short.
TEST(MinPhaseResampler, BatchesEqualOneOutputAtATime) {
  for (unsigned in_hz : {62500u, 32000u, 48000u}) {
    MinPhaseResampler one(in_hz, 48000);
    MinPhaseResampler batch(in_hz, 48000);
    uint32_t noise = 99;
    std::vector<std::pair<float, float>> inputs;
    // Inputs are generated lazily and kept, so both converters read the same sequence by index
    // however far ahead either is.
    const auto input = [&](uint64_t i) {
      while (inputs.size() <= i) {
        noise = noise * 1664525u + 1013904223u;
        const float x = static_cast<float>(static_cast<int32_t>(noise)) * (1.0f / 2147483648.0f);
        inputs.emplace_back(x, -0.5f * x);
      }
      return inputs[i];
    };
    std::vector<float> expected, got;
    uint32_t size = 1;
    while (got.size() < 2 * 20000) {
      // The batch sizes wander: 1 gives 2, 3 and so on; 299 gives 342, and 342 then gives 91.
      size = size % 300 + 1 + size / 7;
      // needed_for(k) is the index of the last input that output k of the coming batch needs.
      const uint64_t last = batch.needed_for(size - 1);
      // The reserve is the count of inputs still to be pushed, clamped at zero when enough are
      // already held.
      batch.reserve(static_cast<int>(last + 1 - std::min(last + 1, batch.input_count())));
      while (batch.input_count() <= last) {
        const auto p = input(batch.input_count());
        batch.push(p.first, p.second);
      }
      std::vector<float> frames(2 * size);
      ASSERT_EQ(batch.output_ready(frames.data(), int(size)), int(size)) << in_hz;
      // Once inputs run out, output_ready must produce no frame.
      ASSERT_FALSE(batch.needs_input() && batch.output_ready(frames.data(), 1) != 0) << in_hz;
      got.insert(got.end(), frames.begin(), frames.end());
      for (uint32_t k = 0; k < size; ++k) {
        while (one.needs_input()) {
          const auto p = input(one.input_count());
          one.push(p.first, p.second);
        }
        float frame[2];
        one.output(frame);
        expected.push_back(frame[0]);
        expected.push_back(frame[1]);
      }
      // After each batch the batch converter's position and phase must equal those of the
      // single-step one.
      ASSERT_EQ(batch.needed(), one.needed()) << in_hz;
      ASSERT_EQ(batch.phase(), one.phase()) << in_hz;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << in_hz << " value " << i;
  }

  // Pushing far ahead without a reserve moves the history past the window
  // of the next output: output_ready gives nothing rather than a wrong value.
  MinPhaseResampler r(62500, 48000);
  // kReserveMax plus two windows of pushes with no reserve and no output leave the next output's
  // window no longer held.
  for (int i = 0; i < MinPhaseResampler::kReserveMax + 2 * r.taps(); ++i) r.push(0.25f, 0.5f);
  float frame[2];
  EXPECT_EQ(r.output_ready(frame, 1), 0);
}

// A source that falls silent: each output, single or in a batch, is still
// the dot product of its phase's row with its window of inputs (written out
// here with the portable product), through silences shorter than a window,
// exactly one window long and longer, zeros of both signs, the first outputs
// over the zeros before the first input, and sound starting again.
TEST(MinPhaseResampler, SilenceGivesWhatTheProductsGive) {
  std::vector<std::pair<float, float>> inputs;
  const auto add = [&inputs](int count, float left, float right) {
    for (int i = 0; i < count; ++i) inputs.emplace_back(left, right);
  };
  const int taps = opm_resampler().taps();
  uint32_t noise = 5;
  const auto sound = [&](int count) {
    for (int i = 0; i < count; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const float x = static_cast<float>(static_cast<int32_t>(noise)) * (1.0f / 2147483648.0f);
      inputs.emplace_back(x, x * -0.25f);
    }
  };
  add(3 * taps, 0.0f, 0.0f);
  sound(7);
  add(taps - 1, 0.0f, 0.0f);
  sound(1);
  // The silences are one short of a window, exactly one window and one past it, with negative
  // zeros mixed in.
  add(taps, -0.0f, 0.0f);
  sound(1);
  add(taps + 1, 0.0f, -0.0f);
  // 1e-40 is below the smallest normal float, so it tests that subnormals are not treated as
  // silence.
  add(1, 1e-40f, 0.0f);  // a subnormal is sound, not silence
  add(2 * taps, 0.0f, 0.0f);
  add(1, 0.0f, -1e-40f);
  add(5 * taps, -0.0f, -0.0f);
  sound(taps);
  add(2 * taps + 3, 0.0f, 0.0f);
  const auto input = [&inputs](int64_t i) {
    // Indices below zero stand for the zero history before the first input.
    return i < 0 ? std::pair<float, float>(0.0f, 0.0f) : inputs[static_cast<size_t>(i)];
  };

  MinPhaseResampler one = opm_resampler();
  MinPhaseResampler batch = opm_resampler();
  std::vector<float> expected;
  std::vector<float> window(2 * static_cast<size_t>(taps));
  int silent = 0;
  while (true) {
    // Inputs are pushed only while some remain; a need that cannot be met ends the loop.
    while (one.needs_input() && one.input_count() < inputs.size()) {
      const auto p = input(static_cast<int64_t>(one.input_count()));
      one.push(p.first, p.second);
    }
    if (one.needs_input()) break;
    for (int t = 0; t < taps; ++t) {
      // The window is built newest first: tap t reads input needed() - t, which is why the loop
      // fills the window from the end of the history backward.
      const auto p = input(static_cast<int64_t>(one.needed()) - t);
      window[2 * static_cast<size_t>(t)] = p.first;
      window[2 * static_cast<size_t>(t) + 1] = p.second;
    }
    float want[2], got[2];
    stereo_dot_portable(&one.coefficients()[static_cast<size_t>(one.phase()) * static_cast<size_t>(taps)],
                        window.data(), taps, want);
    one.output(got);
    const size_t n = expected.size() / 2;
    // Comparing the bits tells +0 from -0, so skipping the work in silence must keep the sign the
    // products give.
    ASSERT_EQ(std::bit_cast<uint32_t>(got[0]), std::bit_cast<uint32_t>(want[0])) << "output " << n;
    ASSERT_EQ(std::bit_cast<uint32_t>(got[1]), std::bit_cast<uint32_t>(want[1])) << "output " << n;
    if (want[0] == 0.0f && want[1] == 0.0f) ++silent;
    expected.push_back(want[0]);
    expected.push_back(want[1]);
  }
  // Fewer silent outputs would mean the long zero runs never reached the all-zero path.
  EXPECT_GT(silent, 4 * taps);

  // The same outputs in batches of sizes from 1 to 19.
  std::vector<float> got;
  uint32_t size = 0;
  while (got.size() < expected.size()) {
    size = size % 19 + 1;
    // Each batch is clamped to the outputs that remain; it is at least 1, since the loop runs only
    // while pairs remain and expected always holds whole pairs.
    const uint32_t count = std::min<uint32_t>(size, static_cast<uint32_t>((expected.size() - got.size()) / 2));
    const uint64_t last = batch.needed_for(count - 1);
    batch.reserve(static_cast<int>(last + 1 - std::min(last + 1, batch.input_count())));
    while (batch.input_count() <= last) {
      const auto p = input(static_cast<int64_t>(batch.input_count()));
      batch.push(p.first, p.second);
    }
    std::vector<float> frames(2 * count);
    // Every batch must deliver its full count once the inputs it reserved are pushed.
    ASSERT_EQ(batch.output_ready(frames.data(), static_cast<int>(count)), static_cast<int>(count));
    got.insert(got.end(), frames.begin(), frames.end());
  }
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(expected[i])) << "batch value " << i;
}

}  // namespace
}  // namespace audio
