// The drive kernels: the knee against a frame-by-frame model written from
// its rules and across block splits, the eight-stage clip chain at its
// limits, and the amp-shape design's error feedback.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synth/mu2000/effects/drive_kernels.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::drive_detail::knee_coef;
using native_fx::drive_detail::knee_state;
using native_fx::drive_detail::run_knee;

constexpr float kTop = 1.0f - 1.0f / 8388608.0f;

// Clamps to [−1, kTop] and truncates toward zero on the 2^−23 grid. For example, −1.5 becomes −1.
float reg(float v) {  // the 24-bit register, again from its rule
  v = v > kTop ? kTop : (v < -1.0f ? -1.0f : v);
  return std::trunc(v * 8388608.0f) / 8388608.0f;
}
// Clamps to [0, kTop] without moving the value onto the grid.
float unsigned_reg(float v) { return v > kTop ? kTop : (v < 0.0f ? 0.0f : v); }

// One frame of the knee: segments, clamp, two taps a frame late, feedback.
struct KneeModel {
  knee_coef k;
  float c1 = 0, c2 = 0, out = 0;
  float step(float x) {
    float level = k.knee_base;
    // Adds each of the eight segments: slope times the clamped input plus offset, on top of the
    // base level.
    for (int s = 0; s < 8; ++s) level = std::fma(k.knee_slope[s], unsigned_reg(x + k.knee_offset[s]), level);
    const float c = unsigned_reg(level);
    // Uses only the clamped levels from one and two frames back, so the current frame's level
    // reaches the output a frame later.
    const float y = std::fma(k.knee_b0, c1, k.knee_b1 * c2);
    out = reg(std::fma(k.knee_a1, out, y));
    // The shift runs c2 before c1; the other order would lose the older level.
    c2 = c1;
    c1 = c;
    return out;
  }
};

knee_coef random_knee(mu2000_fx_signals::Noise& noise) {
  knee_coef k;
  for (int s = 0; s < 8; ++s) {
    k.knee_offset[s] = noise.next(1.0f);
    k.knee_slope[s] = noise.next(4.0f);
  }
  k.knee_base = noise.next(0.5f);
  // b0 and b1 share one random value.
  k.knee_b0 = k.knee_b1 = noise.next(0.5f);
  // Keeps the feedback below 0.99 in magnitude, so the output stays bounded.
  k.knee_a1 = noise.next(0.99f);
  return k;
}

TEST(Mu2000DriveKnee, FollowsItsRulesFrameByFrameAndAcrossBlockSplits) {
  mu2000_fx_signals::Noise noise(5);
  for (int trial = 0; trial < 20; ++trial) {
    const knee_coef k = random_knee(noise);
    std::vector<float> in(96);
    for (float& x : in) x = noise.next(1.0f);
    // The model runs all 96 frames at once, and each split below must match it frame by frame.
    KneeModel model{k};
    std::vector<float> expected;
    for (float x : in) expected.push_back(model.step(x));

    // Both splits total 96 frames; the second one mixes one-frame and odd-sized blocks.
    for (const std::vector<int>& split : {std::vector<int>{32, 32, 32}, {1, 7, 24, 1, 7, 24, 32}}) {
      knee_state state{};
      std::vector<float> out(in.size());
      size_t at = 0;
      for (int n : split) {
        run_knee(k, state, in.data() + at, out.data() + at, n);
        at += size_t(n);
      }
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], expected[i]) << "trial " << trial << " frame " << i << " split of " << split.size();
      // The state must end where the model does: knee_out is out, knee_last is c1 and knee_prev is
      // c2.
      EXPECT_EQ(state.knee_out, model.out);
      EXPECT_EQ(state.knee_last, model.c1);
      EXPECT_EQ(state.knee_prev, model.c2);
    }
  }
}

TEST(Mu2000DriveKnee, FlatSlopesGiveTheClampedBaseAFrameLate) {
  for (float base : {0.25f, -0.5f, 3.0f}) {
    knee_coef k{};
    k.knee_base = base;
    k.knee_b0 = 1.0f;
    knee_state state{};
    float in[4] = {0.9f, -0.9f, 0.1f, 0.0f}, out[4];
    run_knee(k, state, in, out, 4);
    // The clamp keeps the base in range: 0.25 stays, −0.5 becomes 0 and 3.0 becomes kTop.
    const float c = base < 0 ? 0.0f : std::min(base, kTop);
    // The previous level starts at zero, so frame 0 is silent.
    EXPECT_EQ(out[0], 0.0f) << base;
    for (int i = 1; i < 4; ++i) EXPECT_EQ(out[i], reg(c)) << base << " frame " << i;
  }
}

TEST(Mu2000DriveKnee, OneFrameMovesTheLevelsAndZeroFramesNothing) {
  knee_coef k{};
  k.knee_base = 0.5f;
  // Fills knee_last, knee_prev and knee_out in that order.
  knee_state state{0.25f, 0.125f, 0.0625f};
  float x = 0.0f, y = 7.0f;
  // A zero-frame call must touch neither the state nor the output.
  run_knee(k, state, &x, &y, 0);
  EXPECT_EQ(state.knee_last, 0.25f);
  EXPECT_EQ(state.knee_prev, 0.125f);
  EXPECT_EQ(state.knee_out, 0.0625f);
  EXPECT_EQ(y, 7.0f);
  run_knee(k, state, &x, &y, 1);
  // With every slope zero, the new level is the base, 0.5. The old last level moves to prev.
  EXPECT_EQ(state.knee_last, 0.5f);
  EXPECT_EQ(state.knee_prev, 0.25f);
}

TEST(Mu2000DriveClip, GainSixteenDrivesEveryStageToTheRails) {
  const float gains[8] = {16, 16, 16, 16, 16, 16, 16, 16};
  const float last_tap[5] = {0, 0, 0, 0, 1};
  float in[32], out[32];
  mu2000_fx_signals::Noise noise(9);
  for (float& x : in) {
    x = noise.next(1.0f);
    // Pushes inputs near zero out to ±0.07, so the first stage already passes the rail: 16 × 0.07
    // = 1.12.
    if (std::fabs(x) <= 1.0f / 16.0f) x = x < 0 ? -0.07f : 0.07f;
  }
  native_fx::drive_detail::run_clip<8>(gains, last_tap, in, out, 32);
  // Only the last tap is weighted, so the output is the rail on the input's side.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[i], in[i] < 0 ? -1.0f : kTop) << "frame " << i << " in " << in[i];
}

TEST(Mu2000DriveClip, UnityStagesFeedTheSameValueToEveryTap) {
  const float gains[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  // The taps sum to about 1.175, so input 0.999 drives the sum past kTop. Input −1.5 is clamped to
  // −1 before any tap.
  const float taps[5] = {0.199981689453125f, -0.3f, 0.45f, 0.125f, 0.7f};
  float in[5] = {0.3f, -0.77f, 0.999f, -1.5f, 0.0000001f}, out[5];
  native_fx::drive_detail::run_clip8(gains, taps, in, out, 5);
  for (int i = 0; i < 5; ++i) {
    const float t = reg(in[i]);
    float acc = 0;
    for (float w : taps) acc = std::fma(w, t, acc);
    EXPECT_EQ(out[i], reg(acc)) << "frame " << i;
  }
}

TEST(Mu2000DriveAmpShape, ErrorFeedbackMovesAtMostOneStep) {
  mu2000_roms::Program program;
  program.effect_tables();
  struct Spec {
    uint8_t type, gain, frequency;
  };
  const Spec specs[] = {{0, 64, 10}, {1, 64, 30}, {2, 70, 20}, {2, 52, 44}, {3, 60, 8},
                        {3, 70, 50}, {1, 64, 3},  {0, 64, 60}, {2, 64, 33}, {3, 58, 12}};
  for (int a = 0; a < int(std::size(specs)); ++a)
    program.bytes(mu2000_roms::kAmpRecords + 14 * a, {0, 0, 0, specs[a].type, specs[a].gain, specs[a].frequency});
  fx_settings::effect_request request;
  request.rom = program.image().data();
  for (int a = 0; a < int(std::size(specs)); ++a) {
    const auto d = xg::effect_tables::detail::filt_coefs(request.rom, specs[a].type, specs[a].frequency,
                                                         specs[a].gain, 0);
    const fx_settings::drive_parts::first_order_section s = fx_settings::drive_parts::amp_shape(request, a);
    const std::string name = "amp " + std::to_string(a);
    double error_sum = 0;
    for (int k = 0; k < 2; ++k) {
      // The reference coefficient on the 2^−14 grid.
      const double exact = d.c[k] * 16384.0;
      // Rounds half away from zero.
      const double nearest = exact < 0 ? std::ceil(exact - 0.5) : std::floor(exact + 0.5);
      const double got = double(k == 0 ? s.b0 : s.b1) * 16384.0;
      EXPECT_EQ(got, std::trunc(got)) << name << " on the grid";
      // The error feedback may move each coefficient at most one step from its plain rounding.
      EXPECT_LE(std::fabs(got - nearest), 1.0) << name << " coefficient " << k;
      error_sum += nearest - exact;
    }
    // When the combined rounding error of b0 and b1 stays within half a step, b0 is expected at
    // its plain rounding.
    if (std::fabs(error_sum) <= 0.5) {
      EXPECT_EQ(double(s.b0) * 16384.0, d.c[0] < 0 ? std::ceil(d.c[0] * 16384 - 0.5) : std::floor(d.c[0] * 16384 + 0.5))
          << name;
    }
    const double a1 = d.c[2] * 16384.0;
    // The feedback coefficient always takes its plain rounding.
    EXPECT_EQ(double(s.a1) * 16384.0, a1 < 0 ? std::ceil(a1 - 0.5) : std::floor(a1 + 0.5)) << name;
  }
}

}  // namespace

namespace {

// The two-stage follower by hand: the peak decays by c2 and takes c1 of
// the input; the hold takes c3 of the peak and keeps c5 of itself; the
// floor u() stops both from going negative, and the state carries over.
TEST(Mu2000DriveFollower, PeakAndHoldByHand) {
  using zar2000::native_fx::drive_detail::follower_state;
  using zar2000::native_fx::drive_detail::run_follower;
  // With these weights, frame 0 gives peak 0.25 and hold 0.25·0.25 = 0.0625. Frame 1 gives peak
  // 0.125 and hold 0.25·0.125 + 0.5·0.0625 = 0.0625. Frame 2 gives peak 0.0625 and hold 0.015625 +
  // 0.03125 = 0.046875.
  const float weights[6] = {0.5f, 0.5f, 0.25f, 0.0f, 0.5f, 0.0f};
  const float in[3] = {0.5f, 0.0f, 0.0f};
  float out[3];
  follower_state whole{};
  run_follower(weights, whole, in, out, 3);
  EXPECT_EQ(out[0], 0.0625f);
  EXPECT_EQ(out[1], 0.0625f);
  EXPECT_EQ(out[2], 0.046875f);
  EXPECT_EQ(whole.peak, 0.0625f);
  follower_state split{};
  float a[1], b[2];
  run_follower(weights, split, in, a, 1);
  // Splitting 3 frames into 1 + 2 must give the same outputs through the carried state.
  run_follower(weights, split, in + 1, b, 2);
  EXPECT_TRUE(a[0] == out[0] && b[0] == out[1] && b[1] == out[2]);
  // A loud input saturates the peak; a large c4 floors the hold's sum at
  // zero, leaving only c6 of the input.
  const float loud[6] = {2.0f, 0.5f, 0.25f, 4.0f, 0.5f, 0.125f};
  const float x[1] = {0.75f};
  follower_state s{};
  run_follower(loud, s, x, out, 1);
  // A peak of 2 × 0.75 = 1.5 is clamped to kTop.
  EXPECT_EQ(s.peak, 1.0f - 1.0f / 8388608.0f);
  // Only c6 of the input is left: 0.125 × 0.75 = 0.09375.
  EXPECT_EQ(out[0], 0.09375f);
}

}  // namespace
