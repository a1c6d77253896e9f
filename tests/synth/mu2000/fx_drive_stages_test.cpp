// The drive-delay stage and the tube: what the delay line stores, where
// the taps read, how lengths are held, block splits, and the tube's
// saturation and cross-fade.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/drive_stages.h"
#include "tests/support/mu2000_fx_signals.h"

namespace {

using namespace zar2000::native_fx::drive_detail;

constexpr float kTop = 1.0f - 1.0f / 8388608.0f;
// One step of the 24-bit register.
constexpr float k23 = 1.0f / 8388608.0f;

// All three lengths are equal, and only send A and tap A are at unity, so output A is the line
// read back at `length`.
delay_coef tap_a_only(int32_t length) {
  delay_coef c{};
  c.feedback_length = c.tap_a_length = c.tap_b_length = length;
  c.send_a = 1.0f;
  c.tap_a_gain = 1.0f, c.tap_a_level = 1.0f;
  return c;
}

TEST(Mu2000DelayStage, StoresTwelveBitMantissas) {
  struct Case {
    float written, stored;
  } cases[] = {
      {0.5f + k23, 0.5f},
      {std::ldexp(1.0f, -11) + k23, std::ldexp(1.0f, -11)},
      {-(std::ldexp(1.0f, -11) + k23), -(std::ldexp(1.0f, -11) + std::ldexp(1.0f, -22))},
      {-(std::ldexp(1.0f, -12) + k23), -(std::ldexp(1.0f, -12) + k23)},
  };
  for (const Case& c : cases) {
    auto stage = std::make_unique<delay_stage>();
    const delay_coef coef = tap_a_only(1);
    const float in_a[2] = {c.written, 0.0f}, in_b[2] = {};
    float out_a[2], out_b[2];
    // Runs two frames so the length-1 tap reads the stored value back at frame 1.
    stage->run(coef, in_a, in_b, out_a, out_b, 2);
    EXPECT_EQ(stage->at(0), c.stored) << c.written;
    EXPECT_EQ(out_a[1], c.stored) << "read back a frame later: " << c.written;
  }
}

TEST(Mu2000DelayStage, ZeroLengthsAreAPlainGainThatLeavesTheLineAlone) {
  auto stage = std::make_unique<delay_stage>();
  delay_coef plain = tap_a_only(0);
  plain.dry_a = 0.5f, plain.dry_b = -0.25f;
  const float in_a[4] = {0.3f, -0.6f, 0.9f, 1.5f}, in_b[4] = {0.1f, 0.2f, -0.3f, -2.0f};
  float out_a[4], out_b[4];
  stage->run(plain, in_a, in_b, out_a, out_b, 4);
  for (int t = 0; t < 4; ++t) {
    // With zero lengths, each output is its dry gain times the input, truncated to the grid.
    EXPECT_EQ(out_a[t], std::trunc(0.5f * in_a[t] * 8388608.0f) / 8388608.0f) << t;
    EXPECT_EQ(out_b[t], std::max(-1.0f, std::trunc(-0.25f * in_b[t] * 8388608.0f) / 8388608.0f)) << t;
  }
  // The write position still advances one per frame, but nothing is written to the line.
  EXPECT_EQ(stage->write_pos(), 4u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(stage->at(i), 0.0f);
  // Now with taps: what they read first is the untouched, silent line.
  const delay_coef tapped = tap_a_only(3);
  const float none[4] = {};
  stage->run(tapped, none, none, out_a, out_b, 4);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(out_a[t], 0.0f) << t;
}

TEST(Mu2000DelayStage, TapsReadEarlierFramesAndShortLengthsActAsOne) {
  auto stage = std::make_unique<delay_stage>();
  delay_coef c = tap_a_only(5);
  c.tap_b_length = 0;  // clamped to 1 since another length is positive
  c.tap_b_gain = 0.5f, c.tap_b_level = 1.0f;
  float in_a[8] = {0.5f}, in_b[8] = {}, out_a[8], out_b[8];
  stage->run(c, in_a, in_b, out_a, out_b, 8);
  for (int t = 0; t < 8; ++t) {
    // The impulse reaches tap A after its length of 5 frames. Tap B, clamped to 1, gives 0.5 × 0.5
    // = 0.25 at frame 1.
    EXPECT_EQ(out_a[t], t == 5 ? 0.5f : 0.0f) << "tap A, frame " << t;
    EXPECT_EQ(out_b[t], t == 1 ? 0.25f : 0.0f) << "tap B, frame " << t;
  }
}

TEST(Mu2000DelayStage, LengthsFrom65531OnActAs65531) {
  std::vector<float> reference;
  for (int32_t length : {65531, 65532, 65535, 200000}) {
    auto stage = std::make_unique<delay_stage>();
    delay_coef c = tap_a_only(length);
    c.tap_b_length = 1;
    float in_a[32] = {}, in_b[32] = {}, out_a[32], out_b[32];
    std::vector<float> heard;
    // 2049 blocks cover 65568 frames: enough to hear a 65535-frame delay, so its absence shows the
    // clamp at 65531.
    for (int block = 0; block < 65568 / 32; ++block) {
      in_a[0] = block == 0 ? 0.75f : 0.0f;
      stage->run(c, in_a, in_b, out_a, out_b, 32);
      for (int t = 0; t < 32; ++t)
        if (out_a[t] != 0.0f) heard.push_back(float(block * 32 + t));
    }
    ASSERT_EQ(heard.size(), 1u) << length;
    EXPECT_EQ(heard[0], 65531.0f) << length;
  }
}

TEST(Mu2000DelayStage, FeedbackLengthOneOverABlockEqualsSingleFrames) {
  mu2000_fx_signals::Noise noise(3);
  delay_coef c{};
  c.feedback_length = 1, c.tap_a_length = 3, c.tap_b_length = 7;
  c.fb_b0 = 0.6f, c.fb_b1 = 0.2f, c.fb_a1 = -0.3f, c.feedback = 0.7f;
  c.send_a = 0.5f, c.send_b = -0.4f;
  c.tap_a_gain = 0.9f, c.tap_b_gain = 0.8f, c.tap_a_level = 1.1f, c.tap_b_level = 0.7f;
  c.dry_a = 0.3f, c.dry_b = 0.2f;
  auto block = std::make_unique<delay_stage>(), single = std::make_unique<delay_stage>();
  for (int round = 0; round < 8; ++round) {
    float in_a[32], in_b[32], a1[32], b1[32], a2[32], b2[32];
    for (int t = 0; t < 32; ++t) in_a[t] = noise.next(), in_b[t] = noise.next();
    block->run(c, in_a, in_b, a1, b1, 32);
    // The single stage runs one frame per call, so feedback through the length-1 loop must match
    // the block result exactly.
    for (int t = 0; t < 32; ++t) single->run(c, in_a + t, in_b + t, a2 + t, b2 + t, 1);
    for (int t = 0; t < 32; ++t) {
      ASSERT_EQ(a1[t], a2[t]) << "round " << round << " frame " << t;
      ASSERT_EQ(b1[t], b2[t]) << "round " << round << " frame " << t;
    }
  }
  // Both stages must also have written the same number of frames.
  EXPECT_EQ(block->write_pos(), single->write_pos());
}

TEST(Mu2000Tube, SaturatesInThreeSteps) {
  tube_coef c{1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  float state = 0.0f;
  const float in[1] = {1.0f / 256.0f};
  float out[1];
  // Three steps saturate the input: 1/256 × 1 × 16 × 16 reaches 1.0, which clamps to kTop.
  run_tube(c, state, in, out, 1);
  EXPECT_EQ(out[0], kTop);
}

TEST(Mu2000Tube, BlendZeroIsTheSaturatedBranchWhileTheAverageFollows) {
  mu2000_fx_signals::Noise noise(7);
  float in[32], out[32], other[32];
  for (float& x : in) x = noise.next(0.01f);
  const tube_coef c{0.7f, 0.3f, 0.125f, 0.0f, 0.5f};
  const tube_coef different_bias{0.7f, -0.6f, 0.5f, 0.0f, 0.5f};
  float state = 0.0f, other_state = 0.25f;
  run_tube(c, state, in, out, 32);
  run_tube(different_bias, other_state, in, other, 32);
  float average = 0.0f;
  for (int i = 0; i < 32; ++i) {
    auto q = [](float v) { return std::trunc(std::clamp(v, -1.0f, kTop) * 8388608.0f) / 8388608.0f; };
    // The saturated branch is the input gain followed by two ×16 stages, each registered.
    const float d = q(16.0f * q(16.0f * q(0.7f * in[i])));
    EXPECT_EQ(out[i], q(0.5f * d)) << i;
    // With blend zero, neither the bias, the rate nor the starting state reaches the output.
    EXPECT_EQ(other[i], out[i]) << i;
    const float z = q(0.3f + d), s = q(z * z);
    // The average moves an eighth of the way toward the squared, biased value each frame, without
    // registering.
    average = average + 0.125f * (s - average);
  }
  EXPECT_EQ(state, average);
}

TEST(Mu2000Tube, InPlace) {
  const tube_coef c{0.9f, 0.1f, 0.2f, 0.6f, 0.8f};
  mu2000_fx_signals::Noise noise(11);
  float in[32], out[32];
  for (float& x : in) x = noise.next(0.05f);
  float s1 = 0.0f, s2 = 0.0f;
  run_tube(c, s1, in, out, 32);
  // With a nonzero fourth field, writing over the input must still match the separate output.
  run_tube(c, s2, in, in, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(in[i], out[i]) << i;
}

}  // namespace
