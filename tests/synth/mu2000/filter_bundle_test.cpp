// The vector filter bundles (fused multiply-add on x86-64, NEON on
// AArch64), alone, in pairs and in fours, give the scalar reference's
// floats bit for bit, for every variant, on random states, coefficients and
// samples.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "synth/mu2000/tone_generator/filter_bundle.h"

namespace {

using native_voice::filter_lanes;

// Each of the four lanes gets its own coefficients from fixed ranges: coef and hcoef in [0, 1),
// damping in [-1.5, -0.1), the six eq words in ±1.2, and the eight state words in ±0.6. The
// built-in comma operator sequences the draws left to right, so one seed always gives the same
// lanes. The struct is returned by value, so callers copy it to give the reference and the vector
// form identical starts.
filter_lanes random_lanes(std::mt19937& rng) {
  std::uniform_real_distribution<float> small(-0.6f, 0.6f), coef(0.0f, 1.0f), damping(-1.5f, -0.1f), eq(-1.2f, 1.2f);
  filter_lanes f;
  for (int l = 0; l < 4; ++l) {
    f.coef[l] = coef(rng), f.damping[l] = damping(rng), f.hcoef[l] = coef(rng);
    f.a1[l] = eq(rng), f.b1[l] = eq(rng), f.c1[l] = eq(rng);
    f.a2[l] = eq(rng), f.b2[l] = eq(rng), f.c2[l] = eq(rng);
    f.low[l] = small(rng), f.band[l] = small(rng), f.hlow[l] = small(rng), f.hband[l] = small(rng);
    f.yprev[l] = small(rng), f.y1prev[l] = small(rng), f.y2prev[l] = small(rng), f.last_y[l] = small(rng);
  }
  return f;
}

template <bool highpass, bool eq>
void check_variant(std::mt19937& rng) {
  std::uniform_real_distribution<float> sample(-0.26f, 0.26f), gain(0.0f, 1.0f);
  // Blocks run from 1 to 32 frames while every buffer holds 128 floats. Each memcmp covers the
  // whole buffer, so a form that wrote past `frames` where the other did not would fail the round.
  std::uniform_int_distribution<int> length(1, 32);
  for (int round = 0; round < 300; ++round) {
    filter_lanes reference = random_lanes(rng);
    // The vector form starts from a byte copy of the reference state. The two calls below must
    // then leave equal samples and equal state.
    filter_lanes fast = reference;
    float samples[128], gains[128];
    for (int i = 0; i < 128; ++i) samples[i] = sample(rng), gains[i] = gain(rng);
    float fast_samples[128];
    // The bundles filter their samples in place, so each form needs its own copy of the same
    // input.
    std::memcpy(fast_samples, samples, sizeof samples);
    const int frames = length(rng);
    native_voice::filter_bundle_reference<highpass, eq>(reference, samples, gains, frames);
    native_voice::filter_bundle<highpass, eq>(fast, fast_samples, gains, frames);
    ASSERT_EQ(std::memcmp(samples, fast_samples, sizeof samples), 0) << "samples, round " << round;
    // The whole state struct must match as well as the output, since the next block starts from
    // it.
    ASSERT_EQ(std::memcmp(&reference, &fast, sizeof reference), 0) << "state, round " << round;

    // The pair form runs a second bundle alongside: each gives what the
    // reference gives it.
    filter_lanes second_reference = random_lanes(rng), second_fast = second_reference;
    float second[128], second_fast_samples[128], second_gains[128];
    for (int i = 0; i < 128; ++i) second[i] = second_fast_samples[i] = sample(rng), second_gains[i] = gain(rng);
    filter_lanes first_fast = reference;
    std::memcpy(fast_samples, samples, sizeof samples);
    // The reference advances its first bundle a second block. The second bundle gets fresh random
    // state, samples and gains, then runs alone as well.
    native_voice::filter_bundle_reference<highpass, eq>(reference, samples, gains, frames);
    native_voice::filter_bundle_reference<highpass, eq>(second_reference, second, second_gains, frames);
    native_voice::filter_bundle_pair<highpass, eq>(first_fast, fast_samples, gains, second_fast, second_fast_samples,
                                                   second_gains, frames);
    ASSERT_EQ(std::memcmp(samples, fast_samples, sizeof samples), 0) << "pair, first, round " << round;
    ASSERT_EQ(std::memcmp(&reference, &first_fast, sizeof reference), 0) << "pair state, first, round " << round;
    ASSERT_EQ(std::memcmp(second, second_fast_samples, sizeof second), 0) << "pair, second, round " << round;
    ASSERT_EQ(std::memcmp(&second_reference, &second_fast, sizeof second_reference), 0)
        << "pair state, second, round " << round;

    // The quad form: four bundles, each with its own state, samples and
    // gains (two of them in one vector on some machines).
    filter_lanes quad_reference[4], quad_fast[4];
    float quad_samples[4][128], quad_fast_samples[4][128], quad_gains[4][128];
    for (int b = 0; b < 4; ++b) {
      // The chained assignment gives each quad bundle identical reference and vector starts.
      quad_reference[b] = quad_fast[b] = random_lanes(rng);
      for (int i = 0; i < 128; ++i) {
        quad_samples[b][i] = quad_fast_samples[b][i] = sample(rng), quad_gains[b][i] = gain(rng);
      }
      // Each reference bundle runs on its own before the quad call, so the quad call must keep the
      // four bundles apart.
      native_voice::filter_bundle_reference<highpass, eq>(quad_reference[b], quad_samples[b], quad_gains[b], frames);
    }
    // The quad form takes one pointer per bundle for state, samples and gains. The gains are read
    // only.
    filter_lanes* const lanes[4] = {&quad_fast[0], &quad_fast[1], &quad_fast[2], &quad_fast[3]};
    float* const samples_of[4] = {quad_fast_samples[0], quad_fast_samples[1], quad_fast_samples[2],
                                  quad_fast_samples[3]};
    const float* const gains_of[4] = {quad_gains[0], quad_gains[1], quad_gains[2], quad_gains[3]};
    native_voice::filter_bundle_quad<highpass, eq>(lanes, samples_of, gains_of, frames);
    for (int b = 0; b < 4; ++b) {
      ASSERT_EQ(std::memcmp(quad_samples[b], quad_fast_samples[b], sizeof quad_samples[b]), 0)
          << "quad, bundle " << b << ", round " << round;
      ASSERT_EQ(std::memcmp(&quad_reference[b], &quad_fast[b], sizeof quad_reference[b]), 0)
          << "quad state, bundle " << b << ", round " << round;
    }
  }
}

// The four variants share one generator in a fixed order. To reproduce a failing round of a later
// variant, the earlier variants must run first.
TEST(FilterBundle, VectorFormsEqualTheReference) {
  std::mt19937 rng(52);
  check_variant<false, false>(rng);
  check_variant<true, false>(rng);
  check_variant<false, true>(rng);
  check_variant<true, true>(rng);
}

TEST(FilterBundle, RouteMixingEqualsTheReference) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  // Every length from 1 to 32 is tried, and all 32 floats of the row are compared. This includes
  // the frames past `frames`, which both rows start with equal.
  for (int frames = 1; frames <= 32; ++frames) {
    float row[32], fast_row[32], in[32];
    for (int i = 0; i < 32; ++i) row[i] = fast_row[i] = value(rng), in[i] = value(rng);
    const float gain = value(rng);
    native_voice::mix_route_reference(row, gain, in, frames);
    native_voice::mix_route(fast_row, gain, in, frames);
    ASSERT_EQ(std::memcmp(row, fast_row, sizeof row), 0) << frames;
  }
}

// Every route of one slot at once, for each block length and route count,
// into rows picked in any order: the frames of the block are the
// reference's, and the vector forms, which run on to a whole vector, stay
// inside the block's 32 frames and the rows of the routes.
TEST(FilterBundle, SlotRoutesEqualTheReference) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  constexpr int kGuard = 8;
  // The sentinel fills the guard, and any write into the guard shows as a changed value.
  constexpr float kUntouched = 12345.0f;
  // The guard is declared right after the 16 rows of 32, so a run past the end of row 15 lands in
  // it.
  struct Rows {
    float rows[16][32];
    float guard[kGuard];
  };
  for (int frames = 1; frames <= 32; ++frames) {
    for (int count = 1; count <= 8; ++count) {
      Rows reference, fast;
      for (int row = 0; row < 16; ++row) {
        for (int i = 0; i < 32; ++i) reference.rows[row][i] = fast.rows[row][i] = value(rng);
      }
      for (int i = 0; i < kGuard; ++i) reference.guard[i] = fast.guard[i] = kUntouched;
      float in[32], gains[8];
      uint8_t route_rows[8];
      for (float& v : in) v = value(rng);
      for (int r = 0; r < 8; ++r) gains[r] = value(rng), route_rows[r] = uint8_t((r * 5 + count) % 16);
      route_rows[count - 1] = 15;  // the last row, next to the guard
      for (int r = 0; r < count; ++r) {
        native_voice::mix_route_reference(reference.rows[route_rows[r]], gains[r], in, frames);
      }
      native_voice::mix_routes(fast.rows, route_rows, gains, count, in, frames);
      for (int row = 0; row < 16; ++row) {
        bool routed = false;
        for (int r = 0; r < count; ++r) routed |= route_rows[r] == row;
        // Routed rows are compared only over the block's frames, because the vector forms may run
        // on to a whole vector within the row. Rows no route names must keep all 32 floats.
        const size_t bytes = routed ? sizeof(float) * size_t(frames) : sizeof reference.rows[row];
        ASSERT_EQ(std::memcmp(reference.rows[row], fast.rows[row], bytes), 0)
            << frames << " frames, " << count << " routes, row " << row;
      }
      // The guard must still hold the sentinel after the last routed row, 15, has been mixed.
      for (int i = 0; i < kGuard; ++i) ASSERT_EQ(fast.guard[i], kUntouched) << frames << " frames";
    }
  }
}

}  // namespace
