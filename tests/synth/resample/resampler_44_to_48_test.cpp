// The 44.1 kHz to 48 kHz converter of the MU2000: rate, full-scale
// behaviour, per-phase DC gain, and the same samples on every machine.
#include "synth/resample/resampler_44_to_48.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/fnv1a.h"

namespace {

using audio::Resampler44to48;

TEST(Resampler44to48, TakesFortyFourThousandOneHundredFramesPerFortyEightThousand) {
  auto resampler = std::make_unique<Resampler44to48>();
  int pushed = 0;
  float frame[2];
  for (int i = 0; i < 48000; ++i) {
    while (resampler->needs_input()) {
      resampler->push(0.0f, 0.0f);
      ++pushed;
    }
    resampler->output(frame);
  }
  EXPECT_EQ(pushed, 44100);
  // Back at phase 0, with the next input frame due.
  EXPECT_EQ(resampler->phase, 0);
  EXPECT_EQ(resampler->pending, 1);
}

TEST(Resampler44to48, SteadyInputSaturatesAtTheSixteenBitLimits) {
  struct Case {
    float level;
    int16_t sample;
  };
  const Case cases[] = {{1.0f, 32767}, {-1.0f, -32767}, {-1.001f, -32768}, {1.001f, 32767}, {0.0f, 0}};
  for (const Case& c : cases) {
    auto resampler = std::make_unique<Resampler44to48>();
    int16_t frame[2] = {};
    for (int i = 0; i < 200; ++i) {
      while (resampler->needs_input()) resampler->push(c.level, c.level);
      resampler->output(frame);
      if (i >= 40) {  // once the history holds only the steady level
        ASSERT_EQ(frame[0], c.sample) << "level " << c.level << " frame " << i;
        ASSERT_EQ(frame[1], c.sample) << "level " << c.level << " frame " << i;
      }
    }
  }
}

TEST(Resampler44to48, EveryPhaseHasUnitDcGain) {
  auto resampler = std::make_unique<Resampler44to48>();
  for (int p = 0; p < Resampler44to48::kPhases; ++p) {
    double sum = 0.0;
    for (float tap : resampler->coefficients[p]) sum += tap;
    EXPECT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
  }
}

TEST(Resampler44to48, ToSixteenBitsRoundsTiesToEven) {
  struct Case {
    float sum;
    int16_t sample;
  };
  // 32767 x 2^-16 and friends give exact halves after scaling.
  const Case cases[] = {
      {0.5f / 32767.0f, 0},   {1.5f / 32767.0f, 2},    {-2.5f / 32767.0f, -2},
      {32766.5f / 32767.0f, 32766}, {-32767.9f / 32767.0f, -32768}, {2.0f, 32767},
  };
  for (const Case& c : cases) EXPECT_EQ(audio::to_sample16(c.sum), c.sample) << c.sum;
}

// Every quarter step of the 16-bit range, and the neighbours of each half
// step, round as the library's round-to-nearest-even does.
TEST(Resampler44to48, ToSixteenBitsEqualsNearestEvenEverywhere) {
  auto rule = [](float sum) {
    const float scaled = sum * 32767.0f;
    if (scaled >= 32767.0f) return int16_t(32767);
    if (scaled <= -32768.0f) return int16_t(-32768);
    return int16_t(std::nearbyint(scaled));
  };
  for (int quarter = -4 * 32769; quarter <= 4 * 32768; ++quarter) {
    const float sum = float(quarter) / 4.0f / 32767.0f;
    for (float s : {sum, std::nextafter(sum, -1.0f), std::nextafter(sum, 1.0f)}) {
      ASSERT_EQ(audio::to_sample16(s), rule(s)) << s;
    }
  }
}

// The taps and a stretch of output over a fixed input, by their bit
// patterns: x86-64 and AArch64 must agree.
TEST(Resampler44to48, SameSamplesOnEveryMachine) {
  auto resampler = std::make_unique<Resampler44to48>();
  uint64_t taps = fnv1a::kOffsetBasis;
  for (const auto& row : resampler->coefficients) {
    for (float tap : row) fnv1a::add_float(taps, tap);
  }
  uint64_t output = fnv1a::kOffsetBasis;
  uint32_t noise = 1;
  float frame[2];
  for (int i = 0; i < 4800; ++i) {
    while (resampler->needs_input()) {
      noise = noise * 1664525u + 1013904223u;
      const float left = float(int32_t(noise) >> 8) / 8388608.0f;
      resampler->push(left, -0.5f * left);
    }
    resampler->output(frame);
    fnv1a::add_float(output, frame[0]);
    fnv1a::add_float(output, frame[1]);
  }
  EXPECT_EQ(taps, 0xB4B5595449DC2CC1ull);
  EXPECT_EQ(output, 0xA142AC7C24849910ull);
}

// Silent stretches are not filtered; their output must still be what the
// whole filter gives, also while a burst leaves the history and when the
// silence is made of negative zeros.
TEST(Resampler44to48, SilenceSkippingGivesTheFilteredOutput) {
  auto resampler = std::make_unique<Resampler44to48>();
  float left_in[Resampler44to48::kTaps] = {}, right_in[Resampler44to48::kTaps] = {};  // newest first
  uint32_t noise = 7;
  int pushed = 0;
  for (int i = 0; i < 9600; ++i) {
    while (resampler->needs_input()) {
      // 40 frames of noise in every 200, the rest zeros of either sign.
      noise = noise * 1664525u + 1013904223u;
      const bool burst = pushed % 200 < 40;
      const float left = burst ? float(int32_t(noise) >> 8) / 8388608.0f : (pushed % 3 ? 0.0f : -0.0f);
      const float right = burst ? -0.25f * left : -0.0f;
      for (int k = Resampler44to48::kTaps - 1; k > 0; --k) left_in[k] = left_in[k - 1], right_in[k] = right_in[k - 1];
      left_in[0] = left, right_in[0] = right;
      resampler->push(left, right);
      ++pushed;
    }
    const float* row = resampler->coefficients[resampler->phase];
    float left = 0.0f, right = 0.0f;
    for (int k = 0; k < Resampler44to48::kTaps; ++k) {
      left = std::fma(row[k], left_in[k], left);
      right = std::fma(row[k], right_in[k], right);
    }
    float frame[2];
    resampler->output(frame);
    ASSERT_EQ(std::bit_cast<uint32_t>(frame[0]), std::bit_cast<uint32_t>(left)) << "frame " << i;
    ASSERT_EQ(std::bit_cast<uint32_t>(frame[1]), std::bit_cast<uint32_t>(right)) << "frame " << i;
  }
}

// Several outputs at once give the frame-by-frame samples and leave the
// same state, whatever the call sizes and the input at hand: noise, bursts
// and silences of either sign's zeros, so that outputs of one run are
// filtered, skipped or both.
TEST(Resampler44to48, SeveralOutputsAtOnceEqualFrameByFrame) {
  auto single = std::make_unique<Resampler44to48>();
  auto several = std::make_unique<Resampler44to48>();
  uint32_t noise = 11;
  auto next = [&noise] {
    noise = noise * 1664525u + 1013904223u;
    return noise;
  };
  std::vector<float> left(20000), right(20000);
  for (size_t i = 0; i < left.size(); ++i) {
    const bool burst = i % 300 < 90;
    left[i] = burst ? float(int32_t(next()) >> 8) / 8388608.0f : (i % 3 ? 0.0f : -0.0f);
    right[i] = burst ? -0.75f * left[i] : -0.0f;
  }
  size_t single_in = 0, several_in = 0;
  int outputs = 0;
  while (several_in + 200 < left.size()) {
    const int frames = int(next() % 90);
    const int available = int(next() % 120);
    std::vector<int16_t> expected(2 * size_t(frames)), got(2 * size_t(frames));
    int used = 0;
    const int done = several->output_run(left.data() + several_in, right.data() + several_in, available, got.data(),
                                         frames, used);
    several_in += size_t(used);
    ASSERT_LE(used, available);
    ASSERT_TRUE(done == frames || (used == available && several->needs_input())) << "stops only for input";
    for (int i = 0; i < done; ++i) {
      while (single->needs_input()) {
        single->push(left[single_in], right[single_in]);
        ++single_in;
      }
      single->output(expected.data() + 2 * i);
    }
    ASSERT_EQ(single_in, several_in) << "after output " << outputs;
    for (int i = 0; i < 2 * done; ++i) ASSERT_EQ(got[size_t(i)], expected[size_t(i)]) << "output " << outputs + i / 2;
    ASSERT_EQ(std::memcmp(single->history_left, several->history_left, sizeof single->history_left), 0);
    ASSERT_EQ(std::memcmp(single->history_right, several->history_right, sizeof single->history_right), 0);
    ASSERT_EQ(single->write_index, several->write_index);
    ASSERT_EQ(single->phase, several->phase);
    ASSERT_EQ(single->pending, several->pending);
    ASSERT_EQ(single->zero_run, several->zero_run);
    outputs += done;
  }
  EXPECT_GT(outputs, 15000);
}

}  // namespace
