// The 32 kHz to 48 kHz converter of the sound-module fronts: unity gain in
// every phase, the order of its phases and history, its 16-bit rounding and
// the exact taps every machine must agree on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/resample/resampler_3to2.h"
#include "support/fnv1a.h"

namespace audio {
namespace {

constexpr int kTaps = Resampler3to2::kTaps;

float coefficient(const Resampler3to2& r, int phase, int tap) { return r.coefficients()[phase * kTaps + tap]; }

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

TEST(Resampler3to2, ConstantInputSettlesToItsValueTimes32767InEveryPhase) {
  struct Case {
    float left, right;
    int16_t expected_left, expected_right;
  };
  const Case cases[] = {
      {0.25f, -0.75f, 8192, -24575},   // 8191.75, -24575.25
      {0.1f, -0.1f, 3277, -3277},      // 3276.7
      {1.0f, -1.0f, 32767, -32767},
      {0.0f, 0.0f, 0, 0},
  };
  for (const Case& c : cases) {
    Resampler3to2 r;
    const std::vector<float> left(64, c.left), right(64, c.right);
    std::vector<int16_t> out(2 * 96);
    ASSERT_EQ(r.process(left.data(), right.data(), 64, out.data()), 96);
    // After 32 inputs the history holds only the constant.
    for (int frame = 48; frame < 96; ++frame) {
      EXPECT_EQ(out[2 * frame], c.expected_left) << c.left << " phase frame " << frame % 3;
      EXPECT_EQ(out[2 * frame + 1], c.expected_right) << c.right << " phase frame " << frame % 3;
    }
  }
}

TEST(Resampler3to2, AnImpulseShowsThePhaseOrderAndTheHistoryDirection) {
  Resampler3to2 r;
  const float x = 1.0f;
  const float left[4] = {x, 0.0f, 0.0f, 0.0f};
  const float right[4] = {-x, 0.0f, 0.0f, 0.0f};
  int16_t out[12];
  ASSERT_EQ(r.process(left, right, 4, out), 6);
  // Frames A and B see the impulse as the newest input, frame C one input older.
  const int16_t expected[6] = {
      Resampler3to2::to_sample(coefficient(r, 0, 0) * x), Resampler3to2::to_sample(coefficient(r, 2, 0) * x),
      Resampler3to2::to_sample(coefficient(r, 1, 1) * x), Resampler3to2::to_sample(coefficient(r, 0, 2) * x),
      Resampler3to2::to_sample(coefficient(r, 2, 2) * x), Resampler3to2::to_sample(coefficient(r, 1, 3) * x)};
  for (int frame = 0; frame < 6; ++frame) {
    EXPECT_EQ(out[2 * frame], expected[frame]) << "frame " << frame;
    EXPECT_EQ(out[2 * frame + 1], -expected[frame]) << "frame " << frame;
  }
  // Distinct, so a swapped phase would show.
  EXPECT_NE(expected[0], expected[1]);
  EXPECT_NE(expected[1], expected[2]);
  EXPECT_NE(expected[0], expected[2]);
}

TEST(Resampler3to2, AnOddLastFrameIsIgnoredAndHistoryCarriesAcrossCalls) {
  std::vector<float> left(40), right(40);
  for (int i = 0; i < 40; ++i) {
    left[i] = std::sin(0.3f * i) * 0.8f;
    right[i] = std::cos(0.17f * i) * 0.6f;
  }
  Resampler3to2 whole, pieces;
  std::vector<int16_t> a(2 * 60), b(2 * 60);
  EXPECT_EQ(whole.process(left.data(), right.data(), 40, a.data()), 60);
  int32_t done = 0;
  EXPECT_EQ(pieces.process(left.data(), right.data(), 1, b.data()), 0);
  for (int32_t at = 0; at < 40; at += 10) {
    // 11 frames offered, the eleventh ignored.
    done += pieces.process(&left[at], &right[at], at + 11 <= 40 ? 11 : 10, &b[2 * done]);
  }
  EXPECT_EQ(done, 60);
  EXPECT_EQ(a, b);
}

TEST(Resampler3to2, SamplesSaturateAndRoundHalfwayToEven) {
  // A float whose product with 32767 is exactly the wanted half-way value.
  auto halfway = [](float v) {
    float y = v / 32767.0f;
    for (int i = 0; i < 8 && y * 32767.0f != v; ++i) y = std::nextafter(y, y * 32767.0f < v ? 2.0f : -2.0f);
    EXPECT_EQ(y * 32767.0f, v) << "no float gives " << v;
    return y;
  };
  struct Case {
    float y;
    int16_t sample;
  };
  const Case cases[] = {
      {halfway(2.5f), 2},     {halfway(3.5f), 4},     {halfway(-2.5f), -2},  {halfway(-3.5f), -4},
      {halfway(0.5f), 0},     {halfway(-0.5f), 0},    {0.5f, 16384},         // 16383.5
      {1.0f, 32767},          {1.5f, 32767},          {-1.0f, -32767},       {-1.1f, -32768},
      {halfway(-32767.5f), -32768}, {halfway(32766.5f), 32766},
  };
  for (const Case& c : cases) EXPECT_EQ(Resampler3to2::to_sample(c.y), c.sample) << c.y * 32767.0f;
}

TEST(Resampler3to2, EachPhaseHasUnityGainAndTheWindowIsSymmetric) {
  const Resampler3to2 r;
  for (int p = 0; p < 3; ++p) {
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) sum += coefficient(r, p, k);
    EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
  }
  // h[i] = h[95 - i]: phase 1 is its own mirror, phases 0 and 2 mirror each other.
  for (int k = 0; k < kTaps; ++k) {
    EXPECT_EQ(coefficient(r, 1, k), coefficient(r, 1, kTaps - 1 - k)) << "tap " << k;
    EXPECT_FLOAT_EQ(coefficient(r, 0, k), coefficient(r, 2, kTaps - 1 - k)) << "tap " << k;
  }
}

TEST(Resampler3to2, TapsFollowTheWindowedSincToTheLastBit) {
  const Resampler3to2 r;
  // Written again from the design with the C library's functions: equal
  // within an ulp of float.
  double h[96];
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 96; ++i) {
    const double t = i - 47.5;
    h[i] = std::sin(0.3125 * pi * t) / (pi * t) * (0.54 - 0.46 * std::cos(2 * pi * i / 95));
  }
  for (int p = 0; p < 3; ++p) {
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) sum += h[p + 3 * k];
    for (int k = 0; k < kTaps; ++k) {
      const float expected = static_cast<float>(h[p + 3 * k] / sum);
      EXPECT_LE(std::fabs(coefficient(r, p, k) - expected), std::fabs(expected) * 1.2e-7f) << p << "/" << k;
    }
  }
  // The exact bits, the same on every machine.
  struct Pin {
    int phase, tap;
    uint32_t bits;
  };
  const Pin pins[] = {
      {0, 0, 0x3A46922E},   // 0.000757488306
      {0, 16, 0x3F6637F2},  // 0.899291158, the peak of phase 0
      {1, 15, 0x3F219246},  // 0.631138206
      {2, 5, 0xBC2E210E},   // -0.010627998
  };
  for (const Pin& pin : pins) EXPECT_EQ(bits(coefficient(r, pin.phase, pin.tap)), pin.bits) << pin.phase << "/" << pin.tap;
  uint64_t hash = fnv1a::kOffsetBasis;
  for (float c : r.coefficients()) fnv1a::add_float(hash, c);
  EXPECT_EQ(hash, 0x9EAE9CC91BDA84ADull);
}


// Silence after sound: once the whole history is zero the output is not
// computed; it must still be what the filter gives, through the tail and
// into the next sound.
TEST(Resampler3to2, SilenceAfterTheTailMatchesTheFullFilter) {
  std::vector<float> left(200, 0.0f), right(200, 0.0f);
  for (int i = 0; i < 20; ++i) {
    left[size_t(i)] = std::sin(0.4f * float(i)) * 0.9f;
    right[size_t(150 + i)] = std::cos(0.2f * float(i)) * 0.7f;
  }
  right[60] = -0.0f;
  Resampler3to2 r;
  std::vector<int16_t> out(2 * 300);
  ASSERT_EQ(r.process(left.data(), right.data(), 200, out.data()), 300);
  // The filter written out: newest input first, one fused step per tap.
  auto filtered = [&r](const std::vector<float>& x, int newest, int phase) {
    float y = 0.0f;
    for (int k = 0; k < Resampler3to2::kTaps; ++k) {
      const float v = newest - k >= 0 ? x[size_t(newest - k)] : 0.0f;
      y = std::fma(r.coefficients()[size_t(phase * Resampler3to2::kTaps + k)], v, y);
    }
    return Resampler3to2::to_sample(y);
  };
  for (int j = 0; j < 200; j += 2) {
    const int base = 3 * (j / 2);
    const int newest[3] = {j, j, j + 1}, phase[3] = {0, 2, 1};
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(out[size_t(2 * (base + f))], filtered(left, newest[f], phase[f])) << "frame " << base + f;
      EXPECT_EQ(out[size_t(2 * (base + f) + 1)], filtered(right, newest[f], phase[f])) << "frame " << base + f;
    }
  }
}

// The form that filters several pairs side by side gives the reference's
// samples: loud, clipping and quiet stretches, silences long enough to be
// skipped, calls of every size (whole groups, ragged ends, odd frames).
TEST(Resampler3to2, PairsFilteredSideBySideEqualTheReference) {
  std::vector<float> left(6000), right(6000);
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(int32_t(seed) >> 8) / 8388608.0f;
  };
  for (size_t i = 0; i < left.size(); ++i) {
    const size_t stretch = i / 500;
    const float gain = stretch % 4 == 0 ? 1.6f : stretch % 4 == 1 ? 0.3f : stretch % 4 == 2 ? 0.0f : 1e-5f;
    left[i] = noise() * gain;
    right[i] = stretch == 6 ? -0.0f : noise() * gain;
  }
  const int32_t calls[] = {64, 16, 17, 130, 2, 1, 48, 200, 15, 3, 96, 33};
  Resampler3to2 fast, reference;
  reference.force_scalar(true);
  std::vector<int16_t> a(2 * 9000), b(2 * 9000);
  size_t at = 0, written = 0;
  for (size_t call = 0; at < left.size(); ++call) {
    const int32_t n = std::min<int32_t>(calls[call % std::size(calls)], int32_t(left.size() - at));
    const int32_t got = fast.process(&left[at], &right[at], n, &a[2 * written]);
    ASSERT_EQ(reference.process(&left[at], &right[at], n, &b[2 * written]), got);
    for (int32_t f = 0; f < 2 * got; ++f)
      ASSERT_EQ(a[2 * written + size_t(f)], b[2 * written + size_t(f)]) << "call " << call << " word " << f;
    written += size_t(got);
    at += size_t(n);
  }
}

}  // namespace
}  // namespace audio
