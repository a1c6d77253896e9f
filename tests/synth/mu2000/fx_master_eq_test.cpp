// The master equaliser: 24-bit conversion, Q15 bands with truncating
// rounding, flat bands skipped and an all-flat mix passed untouched.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "synth/mu2000/effects/master_eq.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::master_eq_flow;
using native_fx::master_eq_params;

// configure treats these bands as flat: b0 = 1, with b1 and a1 equal in size and opposite in sign.
// The tests change a band's floats or force flat[] off to make it filter.
master_eq_params flat() {
  master_eq_params p{};
  for (int b = 0; b < 5; ++b) p.eq_b0[b] = 1.0f, p.eq_b1[b] = 0.5f, p.eq_a1[b] = -0.5f;
  return p;
}

TEST(Mu2000MasterEq, ConvertsTo24BitsAndBack) {
  master_eq_params p = flat();
  // Band 3 a plain unit gain in Q15, but not flat by its floats.
  p.eq_b1[2] = 0.0f;
  p.eq_a1[2] = 1e-9f;
  master_eq_flow eq;
  eq.configure(p);
  EXPECT_FALSE(eq.all_flat);
  // 1.0 and 2.0 cap at 8388607 steps and −2.0 caps at −1.0, while −1.0 is exact. 0.3 truncates
  // toward zero, 1e-9 is 0.0084 of a step and gives 0, and NaN gives 0.
  float left[4] = {1.0f, -1.0f, 0.3f, -2.0f}, right[4] = {2.0f, 1e-9f, -0.3f, NAN};
  eq.process(left, right, 4);
  const float step = 1.0f / 8388608.0f;
  EXPECT_EQ(left[0], 8388607 * step);
  EXPECT_EQ(left[1], -1.0f);
  EXPECT_EQ(left[2], float(int32_t(0.3f * 8388608.0f)) * step);
  EXPECT_EQ(left[3], -1.0f);
  EXPECT_EQ(right[0], 8388607 * step);
  EXPECT_EQ(right[1], 0.0f);
  EXPECT_EQ(right[3], 0.0f);
}

TEST(Mu2000MasterEq, NegativeAccumulatorsRoundTowardZero) {
  master_eq_flow eq;
  eq.configure(flat());
  // One active band of b0 = 1/32768 (word 1): acc = x.
  for (int32_t& c : eq.coef[0]) c = 0;
  eq.coef[0][0] = 1;
  eq.flat[0] = false;
  eq.all_flat = false;
  struct Case {
    int32_t x, y;
  } cases[] = {{-1, 0}, {-32768, -1}, {-32769, -1}, {-65536, -2}, {32767, 0}, {32768, 1}, {-65537, -2}};
  for (const Case& c : cases) {
    int32_t frame[2] = {c.x, c.x};
    eq.run_band(0, frame, 1);
    EXPECT_EQ(frame[0], c.y) << c.x;
  }
}

TEST(Mu2000MasterEq, AllFlatPassesTheFloatsUntouched) {
  const mu2000_roms::Program rom = [] {
    mu2000_roms::Program p;
    p.effect_tables();
    return p;
  }();
  fx_settings::system_request r;
  r.rom = rom.image().data();
  const uint8_t frequencies[5] = {12, 28, 34, 46, 52};
  for (int b = 0; b < 5; ++b) r.eq[b][0] = 64, r.eq[b][1] = frequencies[b], r.eq[b][2] = 7, r.eq[b][3] = 1;
  master_eq_params p;
  fx_settings::settle_master_eq(r, p);
  // out_gain[0] is pinned by its exact bits.
  EXPECT_EQ(std::bit_cast<uint32_t>(p.out_gain[0]), 0xC0350800u);
  master_eq_flow eq;
  eq.configure(p);
  EXPECT_TRUE(eq.all_flat) << "0 dB peaking bands are flat";
  const mu2000_fx_signals::Signals s(64, 3);
  std::vector<float> l = s.left, rr = s.right;
  // Two calls of 32 frames. With every band flat, the output must equal the input floats exactly,
  // with no 24-bit rounding.
  eq.process(l.data(), rr.data(), 32);
  eq.process(l.data() + 32, rr.data() + 32, 32);
  EXPECT_EQ(l, s.left);
  EXPECT_EQ(rr, s.right);

  // A boost on band 3 filters, starting from the last two input frames.
  r.eq[2][0] = 70;
  // Raising band 3 to 70 makes only that band active. configure seeds its history from the latest
  // left inputs, truncated to 24 bits: entries 0 and 4 hold frame 63, and entry 2 holds frame 62.
  fx_settings::settle_master_eq(r, p);
  eq.configure(p);
  EXPECT_FALSE(eq.all_flat);
  EXPECT_TRUE(eq.flat[0]);
  EXPECT_FALSE(eq.flat[2]);
  EXPECT_EQ(eq.history[2][0], int32_t(s.left[63] * 8388608.0f));
  EXPECT_EQ(eq.history[2][2], int32_t(s.left[62] * 8388608.0f));
  EXPECT_EQ(eq.history[2][4], int32_t(s.left[63] * 8388608.0f));
}

TEST(Mu2000MasterEq, ConfigureRoundsHalvesAwayFromZero) {
  master_eq_params p = flat();
  // Halves round away from zero: 1.5 words gives 2 and −2.5 gives −3, where rounding to even gives
  // 2 and −2. b0 = 1.0 becomes the word 32768, past the int16 range.
  p.eq_b2[1] = 1.5f / 32768.0f;
  p.eq_a2[1] = -2.5f / 32768.0f;
  master_eq_flow eq;
  eq.configure(p);
  EXPECT_EQ(eq.coef[1][2], 2);
  EXPECT_EQ(eq.coef[1][4], -3);
  EXPECT_EQ(eq.coef[1][0], 32768);
  EXPECT_FALSE(eq.flat[1]);
}

}  // namespace
