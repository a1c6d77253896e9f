// DSP kind 21 (multiband compressor): settlement of handler 52 (curves in
// the window, band records, spans, levels, splits), the block processor
// against a frame-by-frame model on both paths, the one-frame lag, a
// golden hash, and records that point the curves outside the memory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/multi_comp.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::multi_comp_params;
using native_fx::q24;

// Mirrors the coefficient_ramp(130, -6000) that the fixture plants, as a Q15 float, so an
// expectation can name a record entry by its index. For example, coef(5) is (650 - 6000) / 32768 =
// -5350/32768.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }

class Mu2000MultiCompSettle : public mu2000_fx_settles::SettleTest<multi_comp_params> {
 protected:
  // Plants identical records for the insertion and variation rows of kind 21, variants 1 and 2, so
  // both paths read the same numbers. The nonzero words reappear in the tests: words[4] = 400
  // shows up as shaper_centre[1], and words[24] = 3000 is added into curve_base[2].
  Mu2000MultiCompSettle() {
    program.effect_tables().dynamics_tables().multi_comp_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words(32);
    words[1] = 300, words[4] = 400, words[18] = 1000, words[22] = 2000, words[24] = 3000;
    for (const auto& row : {mu2000_roms::kInsertionKind21, mu2000_roms::kVariationKind21})
      for (int v : {1, 2}) program.effect_record(row, v, 0, coefs, words, {});
  }
  fx_settings::effect_request request(int handler, std::initializer_list<std::pair<int, int>> set = {}) {
    // Handler 52 settles variant 1 and any other handler settles variant 2. Each pair in set
    // replaces one of the sixteen default values.
    fx_settings::effect_request r = kind_request(21, handler == 52 ? 1 : 2, handler);
    const uint16_t values[16] = {1, 70, 64, 64, 64, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0};
    mu2000_fx_settles::set_parameters(r, values, set);
    return r;
  }
  multi_comp_params settled(const fx_settings::effect_request& r) {
    extras = std::make_unique<fx_settings::effect_extras>();
    // A fresh extras for each settlement keeps window and present entries from an earlier case out
    // of the next one. The flag passed to settle_own is true only for handler 52.
    return settle_own(r, r.handler == 52);
  }
  // Reads the big-endian signed 16-bit word at byte address at in the ROM image; bytes 0xFF 0x38
  // give -200.
  int s16(uint32_t at) const { return int16_t(program.image()[at] << 8 | program.image()[at + 1]); }
};

TEST_F(Mu2000MultiCompSettle, OtherHandlersKeepTheRecordAndWriteNoCurves) {
  // Handler 0 takes variant 2 with plain record scaling: each field is one record coefficient
  // times a fixed factor of 2, 4, 16 or 32768. present[0] staying 0 shows that no curve reached
  // the window.
  const multi_comp_params p = settled(request(0));
  EXPECT_EQ(p.input_gain[1], 4 * coef(5));
  EXPECT_EQ(p.dc_a1[0], 2 * coef(2));
  EXPECT_EQ(p.split2_keep[1], 2 * coef(85));
  EXPECT_EQ(p.band_detect_gain[1][1], 16 * coef(18));
  EXPECT_EQ(p.band_level[1][0], 16 * coef(93));
  EXPECT_EQ(p.shaper_centre[1], 400);
  EXPECT_EQ(p.curve_base[2], 32768 * coef(68) + 3000);
  EXPECT_EQ(p.control_keep[1], 2 * coef(56));
  EXPECT_EQ(extras->present[0], 0);
}

TEST_F(Mu2000MultiCompSettle, CurvesGoToTheBlockBase) {
  const struct {
    bool variation;
    int extra;
    uint32_t base;
  } cases[] = {{false, 0, 0}, {true, 0, 16384}, {false, 2, 9472}};
  // The curve block base follows the path and extra: 0 for an insertion, 16384 for a variation,
  // and 9472 for an insertion with extra 2.
  for (const auto& c : cases) {
    fx_settings::effect_request r = request(52);
    r.is_variation = c.variation, r.extra = c.extra;
    const multi_comp_params p = settled(r);
    EXPECT_EQ(extras->memory_base, c.base);
    EXPECT_FALSE(extras->overflow);
    // The first 4096 window slots copy the ROM words from 0x1943AA into the upper 16 bits of each
    // entry.
    for (int i : {0, 511, 4095}) {
      ASSERT_EQ(extras->present[i], 1);
      EXPECT_EQ(extras->window[i], int32_t(uint32_t(uint16_t(s16(0x1943AA + 2 * i))) << 16)) << i;
    }
    // The next 4097 slots hold a linear ramp 16 j - 32768 in the upper half, so j = 2048 holds 0.
    // Slot 8193 lies past the ramp and stays absent.
    for (int j : {0, 2048, 4096}) {
      ASSERT_EQ(extras->present[4096 + j], 1);
      EXPECT_EQ(extras->window[4096 + j], int32_t(uint32_t(uint16_t(16 * j - 32768)) << 16)) << j;
    }
    EXPECT_EQ(extras->present[8193], 0);
    // 6144 is 4096 + 2048, the centre of that ramp, offset from the block base.
    EXPECT_EQ(p.shaper_centre[0], int32_t(c.base + 6144));
    // Band record 1: regions 1, 2, 3.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.curve_base[k], float(c.base + 512 * (k + 1))) << k;
  }
}

// G up to 137 keeps the top span 511. From 138 the span is T[(G - 138) % 6] >> (6 + (G - 138) /
// 6), so G = 155 gives T[5] >> 8. From 185 on the span stays at T[5] >> 13.
TEST_F(Mu2000MultiCompSettle, SpanHalvesEverySixSteps) {
  // The record's span offset is 60, so parameter 2 = G - 60.
  const int T[6] = {24000, 22000, 20000, 18000, 16000, 14000};
  const struct {
    int G, span;
  } cases[] = {{61, 511},         {136, 511},        {137, 511},         {138, T[0] >> 6}, {143, T[5] >> 6},
               {144, T[0] >> 7},  {150, T[0] >> 8},  {155, T[5] >> 8},   {185, T[5] >> 13}, {186, T[5] >> 13},
               {187, T[5] >> 13}};
  for (const auto& c : cases) {
    const multi_comp_params p = settled(request(52, {{2, c.G - 60}}));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(p.curve_span[k], float(c.span)) << "G " << c.G;
  }
}

// The table entry is 20 + parameter, held to 64..119: parameters 0 to 44 give 64, 45 gives 65, 80
// gives 100, and 99 or more give 119.
TEST_F(Mu2000MultiCompSettle, LevelSumsAreHeldToTheTable) {
  // The record's level offset is 20, so H = 20 + parameter 3, 4 or 5.
  const struct {
    int p, entry;
  } cases[] = {{0, 64}, {43, 64}, {44, 64}, {45, 65}, {80, 100}, {99, 119}, {100, 119}, {127, 119}};
  for (const auto& c : cases) {
    const multi_comp_params p = settled(request(52, {{3, c.p}, {4, c.p}, {5, c.p}}));
    // The plain ROM's wet scale byte is 64: bits 6-21 of T x 64 are T.
    const float want = 16.0f * float(s16(0x18DE08 + 2 * c.entry) >> 1) / 32768.0f;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(p.band_level[0][k], want) << "parameter " << c.p;
      EXPECT_EQ(p.band_level[1][k], want);
    }
  }
  const multi_comp_params p = settled(request(52));
  // Record 1, band k: rise rate k + 1, fall factor k.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(p.rise_rate[k], float(2000 + 500 * (k + 1)) / 32768.0f);
    EXPECT_EQ(p.fall_rate[k], float(16000 + 300 * k) / 32768.0f);
  }
  // Split pair 1 reads the level floats 21/128 and 41/128.
  EXPECT_EQ(p.split1_gain[1], float(int(21 / 128.0 * 16384)) / 32768.0f);
  EXPECT_EQ(p.split2_gain[0], float(int(41 / 128.0 * 16384)) / 32768.0f);
  // post_gain2 carries a further factor of 4, so 96/128 gives 4 x 12288 / 32768 = 1.5.
  EXPECT_EQ(p.post_gain2[0], 4.0f * float(int(96 / 128.0 * 16384)) / 32768.0f);
  EXPECT_EQ(p.band_detect_gain[2][1], 2.0f);
  EXPECT_NE(p.dc_b0[0], 0.0f);
  // The DC blocker's feed-forward pair is b0 and -b0, so a constant input is removed.
  EXPECT_EQ(p.dc_b1[0], -p.dc_b0[0]);
}

// Hand-set parameters with every gain nonzero and unequal across bands and channels. curve_base
// and shaper_centre point into the curves that curve_memory lays out from entry 16384.
multi_comp_params lively() {
  multi_comp_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 1.5f;
    p.dc_b0[c] = 0.98f, p.dc_b1[c] = -0.98f, p.dc_a1[c] = 0.96f;
    p.split1_gain[c] = 0.15f, p.split1_keep[c] = 0.85f;
    p.split2_gain[c] = 0.4f, p.split2_keep[c] = 0.6f;
    for (int k = 0; k < 3; ++k) {
      p.band_detect_gain[k][c] = 2.0f;
      p.band_level[c][k] = 0.6f + 0.2f * float(k) + 0.1f * float(c);
    }
    p.shaper_span[c] = 2000.0f + 48.0f * float(c);
    p.shaper_centre[c] = 16384 + 6144;
    p.post_gain1[c] = 1.2f, p.post_gain2[c] = 0.9f;
  }
  p.release_factor = 0.01f;
  for (int k = 0; k < 3; ++k) {
    p.level_weight[k] = 0.5f, p.hold_weight[k] = 0.25f + 0.1f * float(k);
    p.attack_step[k] = 0.001f, p.attack_factor[k] = 0.02f;
    p.fall_rate[k] = 0.3f, p.rise_rate[k] = 0.2f + 0.1f * float(k);
    p.control_keep[k] = 0.9f;
    p.curve_span[k] = 511.0f;
    p.curve_base[k] = float(16384 + 512 * k);
  }
  return p;
}

// Lays out eight 512-entry falling curves from 16384, each 4 steeper than the last starting at
// slope 20. A 4097-entry ramp follows from 20480, and its j % 7 ripple makes interpolation errors
// visible.
std::vector<float> curve_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  for (int i = 0; i < 4096; ++i) m[16384 + i] = float(32767 - (i % 512) * (20 + 4 * (i / 512))) / 32768.0f;
  for (int j = 0; j <= 4096; ++j) m[16384 + 4096 + j] = float(j * 16 - 32768) / 32768.0f + float(j % 7) / 65536.0f;
  return m;
}

// Rounds down to a multiple of 1/32768, so -0.00001 becomes -1/32768.
float floor15(float v) { return float(std::floor(double(v) * 32768.0) / 32768.0); }

// Linear interpolation at position a between m[i] and m[i + 1], held to 24 bits. For example, a =
// 3.25 gives m[3] + 0.25 (m[4] - m[3]).
float curve(const std::vector<float>& m, float a) {
  const int i = int(std::floor(a));
  const float f = a - float(i);
  return q24(std::fma(f, m[i + 1] - m[i], m[i]));
}

// A frame-by-frame reference for the block processor. It applies input gain, a DC blocker, and two
// one-pole splits into three bands. A per-band envelope shared by both channels drives a curve
// lookup for gain. The output is the shaped mix from the previous frame.
void model(const multi_comp_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  // The value is 1 - 2^-23; detector readings are held at or below it.
  const float top = 0.99999988079071044921875f;
  float x1[2] = {}, y1[2] = {}, l1[2] = {}, l2[2] = {}, C[3] = {}, A[3] = {}, previous[2] = {};
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int j = 0; j < s.frames(); ++j) {
    float bands[2][3];
    for (int c = 0; c < 2; ++c) {
      const float x = q24(p.input_gain[c] * (c ? s.right[j] : s.left[j]));
      const float y = q24(std::fma(p.dc_a1[c], y1[c], std::fma(p.dc_b0[c], x, p.dc_b1[c] * x1[c])));
      x1[c] = x, y1[c] = y;
      // Bands use the split states from before this frame's update: low is l1, mid is l2, and high
      // is what remains after both are subtracted.
      const float h1 = q24(y - l1[c]), h2 = q24(h1 - l2[c]);
      bands[c][0] = l1[c], bands[c][1] = l2[c], bands[c][2] = h2;
      l1[c] = q24(std::fma(p.split1_gain[c], h1, p.split1_keep[c] * l1[c]));
      l2[c] = q24(std::fma(p.split2_gain[c], h2, p.split2_keep[c] * l2[c]));
    }
    float g[3];
    for (int k = 0; k < 3; ++k) {
      // One detector level per band drives a gain that both channels share. The level is the
      // louder channel after clamping.
      const float D = std::max(std::min(std::fabs(p.band_detect_gain[k][0] * bands[0][k]), top),
                               std::min(std::fabs(p.band_detect_gain[k][1] * bands[1][k]), top));
      const float e = std::fma(p.level_weight[k], D, -(p.hold_weight[k] * C[k]));
      // A negative error falls at fall_rate times the attack state, floored to Q15; otherwise it
      // rises at rise_rate. The attack state grows by attack_step plus attack_factor of itself
      // while rising, and by release_factor of itself while falling.
      const float rate = e < 0 ? floor15(p.fall_rate[k] * A[k]) : p.rise_rate[k];
      A[k] = e < 0 ? q24(std::fma(p.release_factor, A[k], A[k])) : q24(A[k] + std::fma(p.attack_factor[k], A[k], p.attack_step[k]));
      C[k] = q24(std::fma(e, rate, p.control_keep[k] * C[k]));
      g[k] = floor15(curve(m, std::fma(C[k], p.curve_span[k], p.curve_base[k])));
    }
    for (int c = 0; c < 2; ++c) {
      // The output reads the mix stored last frame, which is why every output lags its input by
      // one frame.
      const float shaped = curve(m, std::fma(previous[c], p.shaper_span[c], float(p.shaper_centre[c])));
      (c ? R : L)[j] = q24(p.post_gain2[c] * q24(p.post_gain1[c] * shaped));
      // The sum order fixes the rounding the flow is compared against: band 1 first, then band 0
      // and band 2 fused in.
      float sum = (p.band_level[c][1] * g[1]) * bands[c][1];
      sum = std::fma(p.band_level[c][0] * g[0], bands[c][0], sum);
      previous[c] = q24(std::fma(p.band_level[c][2] * g[2], bands[c][2], sum));
    }
  }
}

// Runs both the unfused and fused paths against the model, with calls of 32, 9 and 1 frames.
TEST(Mu2000MultiCompFlow, MatchesTheModelOnBothPaths) {
  const multi_comp_params p = lively();
  const std::vector<float> memory = curve_memory();
  const Signals s(4000, 23);
  std::vector<float> wantL, wantR;
  model(p, memory, s, wantL, wantR);
  for (bool fused : {false, true}) {
    native_fx::multi_comp_flow flow;
    flow.configure(p);
    mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 9, 1}, memory.data(), wantL, wantR);
  }
}

// Frame 0's output depends only on the zero state, so the impulse first shows at frame 1.
TEST(Mu2000MultiCompFlow, OutputIsOneFrameLate) {
  const multi_comp_params p = lively();
  const std::vector<float> memory = curve_memory();
  const float zero[4] = {}, impulse[4] = {0.5f, 0, 0, 0};
  float quiet[2][4], loud[2][4];
  native_fx::multi_comp_flow a, b;
  a.configure(p), b.configure(p);
  a.process(zero, zero, nullptr, memory.data(), quiet[0], quiet[1], 4);
  b.process(impulse, impulse, nullptr, memory.data(), loud[0], loud[1], 4);
  EXPECT_EQ(loud[0][0], quiet[0][0]);
  EXPECT_EQ(loud[1][0], quiet[1][0]);
  EXPECT_NE(loud[0][1], quiet[0][1]);
  EXPECT_NE(loud[1][1], quiet[1][1]);
}

// Runs two parameter settings through the full settle-and-flow path. Requiring over 4000 changing
// frames keeps a hash of near silence from passing.
TEST_F(Mu2000MultiCompSettle, GoldenOutput) {
  const struct {
    int p1, p2;
    uint64_t hash;
  } cases[] = {{1, 70, 0xAEF3108FC2F9C1D1ull}, {3, 120, 0xECF343F9CE6E609Full}};
  for (const auto& c : cases) {
    extras = std::make_unique<fx_settings::effect_extras>();
    const auto flow = mu2000_fx_flow_runs::configured_flow(21, request(52, {{1, c.p1}, {2, c.p2}}), *extras);
    const mu2000_fx_flow_runs::golden_output out =
        mu2000_fx_flow_runs::golden_output_of(*flow, extras.get(), mu2000_fx_flow_runs::kShortOffsetBasis);
    const std::vector<float>& L = out.left;
    const std::vector<float>& R = out.right;
    int sounding = 0;
    for (size_t i = 0; i < L.size(); ++i) sounding += L[i] != L[0] || R[i] != R[0];
    EXPECT_GT(sounding, 4000) << c.p1;
    EXPECT_EQ(out.hash, c.hash) << c.p1 << std::hex << " 0x" << out.hash;
  }
}

// Curve bases far outside the memory, from records and from random ROMs:
// every read stays inside it and the output stays in range.
TEST(Mu2000MultiCompRandomRom, OutsideCurvesReadNothingOutside) {
  // Random ROM requests come first. Then curve bases and spans are hand-set far outside memory,
  // including NaN, with shaper centres near the int32 limits; every output must stay finite.
  mu2000_fx_signals::Noise noise(2121);
  const std::vector<uint8_t> rom = mu2000_fx_flow_runs::random_rom(noise);
  const std::vector<float> memory(native_fx::kEffectMemoryEntries, 0.25f);
  mu2000_fx_flow_runs::expect_random_requests_in_range(noise, rom, 21, 52, memory.data(), 32);
  const Signals s(64, 5);
  for (float base : {-1.0e9f, -40000.0f, 262143.5f, 1.0e12f, std::nanf("")}) {
    multi_comp_params p = lively();
    for (int k = 0; k < 3; ++k) p.curve_base[k] = base, p.curve_span[k] = 1.0e6f;
    p.shaper_centre[0] = -2000000000, p.shaper_centre[1] = 2000000000;
    native_fx::multi_comp_flow f;
    f.configure(p);
    float left[64], right[64];
    f.process(s.left.data(), s.right.data(), nullptr, memory.data(), left, right, 64);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << base;
  }
}

}  // namespace
