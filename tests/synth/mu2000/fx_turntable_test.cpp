// DSP kind 31: settlement of handler 63 (clicks, noise, the staircase
// curve, the dry low-pass) and processing against a frame-by-frame model
// on both paths, with the generators' own facts: the first noise value,
// the click lag's limits and each channel's noise delay.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/turntable.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::turntable_params;

// The float value of entry i of the fixture's coefficient ramp, 130i - 6000 scaled by 1 / 32768.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }
// Keeps the low 16 bits of v as a signed word scaled by 1 / 32768, so out-of-range products wrap
// the way a 16-bit store would; for example, 65534 becomes -2 / 32768.
float word16(int64_t v) { return float(int16_t(uint16_t(uint64_t(v)))) / 32768.0f; }
// Raw IEEE bits of f, for exact checks of settled constants.
uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Plants the same kind-31 record for both the insertion and the variation slot, with chosen words
// and five LFO words, so either request path settles from identical data.
class Mu2000TurntableSettle : public mu2000_fx_settles::SettleTest<turntable_params> {
 protected:
  Mu2000TurntableSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words(32, 0);
    words[0] = 3, words[4] = 5, words[14] = 9, words[15] = 4, words[16] = 2, words[12] = 7, words[26] = 1;
    words[13] = 40, words[27] = 8;
    program.effect_record(mu2000_roms::kInsertionKind31, 1, 0, coefs, words, {0x1111, 0x2AEE, 0x3333, 0x4FDD, 0x5ECC});
    program.effect_record(mu2000_roms::kVariationKind31, 1, 0, coefs, words, {0x1111, 0x2AEE, 0x3333, 0x4FDD, 0x5ECC});
  }
  // Handler 63 with all sixteen parameter values set to 40 unless a test overrides them.
  fx_settings::effect_request request(bool variation) {
    fx_settings::effect_request r = kind_request(31, 1, 63);
    r.is_variation = variation;
    for (int i = 0; i < 16; ++i) r.values[i] = 40;
    return r;
  }
};

TEST_F(Mu2000TurntableSettle, RecordForOtherHandlers) {
  fx_settings::effect_request r = request(false);
  r.handler = 0;
  // Handler 0 loads the record as stored: the lag is word 0 minus word 4 in 16 bits, and no curve
  // entries are written to extras.
  const turntable_params p = settle_fresh(r);
  EXPECT_EQ(p.click_lag, 65534) << "3 - 5 wraps in 16 bits";
  EXPECT_EQ(p.noise_delay[0], 7);
  EXPECT_EQ(p.noise_delay[1], 2);
  EXPECT_EQ(p.click_delay[0], 6);
  EXPECT_EQ(p.click_delay[1], 32);
  EXPECT_EQ(p.input_gain[1], coef(13));
  EXPECT_EQ(p.post_b0[1], 2 * coef(84));
  EXPECT_EQ(p.click_b1, 2 * coef(34));
  EXPECT_EQ(p.noise_add, 16 * coef(19));
  EXPECT_EQ(p.gate_offset[1], coef(72));
  EXPECT_EQ(p.curve_centre[1], 32768 * coef(60));
  EXPECT_EQ(extras->present[0], 0);
}

// The curve as its rule states it: the entry of the nearest index at or
// before j that is a multiple of the step or within 15 of the middle.
std::vector<int32_t> expected_curve(int step) {
  std::vector<int32_t> curve(8192);
  for (int j = 0; j < 8192; ++j) {
    int i = j;
    while (std::abs(i - 4096) >= 16 && i % step != 0) --i;
    // The entry is 8i - 32768 kept in 16 bits and moved to the top half. For example, i = 0 gives
    // 0x80000000, and i = 4096 gives 0.
    curve[size_t(j)] = int32_t(uint32_t(uint16_t(8 * i - 32768)) << 16);
  }
  return curve;
}

TEST_F(Mu2000TurntableSettle, CurveForEveryStep) {
  // The step is 64 << min(p3, 7), so 7 and every larger value (30, 40000) give 8192. Then only
  // index 0 and the middle band are kept.
  for (int p3 : {0, 1, 2, 3, 4, 5, 6, 7, 8, 30, 40000}) {
    fx_settings::effect_request r = request(true);
    r.values[2] = uint16_t(p3);
    const turntable_params p = settle_fresh(r);
    const std::vector<int32_t> want = expected_curve(64 << std::min(p3, 7));
    for (int j = 0; j < 8192; ++j) {
      ASSERT_EQ(extras->present[j], 1) << p3 << " " << j;
      ASSERT_EQ(extras->window[j], want[size_t(j)]) << p3 << " " << j;
    }
    // Exactly 8192 entries are written; the next one stays absent.
    EXPECT_EQ(extras->present[8192], 0);
    // 20480 - 2048 × p3 wraps through word16, which covers p3 = 40000 as well.
    EXPECT_EQ(p.curve_gain[1], word16(20480 - 2048 * int64_t(p3)));
  }
}

TEST_F(Mu2000TurntableSettle, ClicksNoiseAndLevels) {
  fx_settings::effect_request r = request(true);
  // values[7] = 0x107 and values[1] = 100 feed the LFO rate and click checks below.
  r.values[1] = 100, r.values[3] = 21, r.values[4] = 50, r.values[5] = 30, r.values[6] = 80, r.values[7] = 0x107;
  r.values[8] = 90, r.values[10] = 70;
  const turntable_params p = settle_fresh(r);
  EXPECT_EQ(p.click_x_gain, 1.0f);
  EXPECT_EQ(p.click_x_step, 42.0f / 16384);
  EXPECT_EQ(p.click_y_step, 1.0f / 4096);
  EXPECT_EQ(p.gate_depth[1], 32767.0f / 32768);
  EXPECT_EQ(p.gate_offset[0], 0.125f);
  EXPECT_EQ(p.click_level[0], 4 * word16(100 * 64));
  EXPECT_EQ(extras->lfo_words[3], 0x4310) << "rate entry 16";
  EXPECT_EQ(extras->lfo_words[4], 0x530C) << "rate entry 12";
  // The stored 0x2AEE keeps its high byte 0x2A, and its low byte becomes 0x15, the 21 in
  // values[3].
  EXPECT_EQ(extras->lfo_words[1], 0x2A15) << "only the rate byte of the noise LFO changes";
  // Bit-exact checks on the noise generator's multiplier and offset.
  EXPECT_EQ(bits_of(p.noise_mul), 0x4166DE00u);
  EXPECT_EQ(bits_of(p.noise_add), 0x41367200u);
  EXPECT_EQ(p.noise_mul, 14.42919921875f);
  EXPECT_EQ(p.noise_lfo_depth, word16(500));
  EXPECT_EQ(p.noise_lfo_offset, word16(500 ^ 0x7FFF));
  // The post section must equal what filt2_coefs builds for these arguments.
  const fx_settings::section_coefs post = fx_settings::filt2_coefs(r.rom, 4, 1, 80, 64, 7);
  EXPECT_EQ(p.post_a1[1], post.a1);
  EXPECT_EQ(p.post_b2[0], post.b2);
  EXPECT_EQ(p.drive[1], 480.0f / 16384);
  EXPECT_EQ(p.drive_prev[0], 480.0f / 16384);
  EXPECT_EQ(p.noise_mix[1], 1.0f / 128);
  // Settlement replaces the record's noise delays of 7 and 2 with 1 and 3.
  EXPECT_EQ(p.noise_delay[0], 1);
  EXPECT_EQ(p.noise_delay[1], 3);
  EXPECT_EQ(p.curve_centre[0], 16384 + 32768 * coef(45)) << "record byte 90";
  EXPECT_EQ(p.curve_centre[1], 16384 + 32768 * coef(60)) << "record byte 120";
  EXPECT_EQ(p.wet[0], 4 * word16((129 * 90 * 64) >> 6));
  EXPECT_EQ(p.dry[1], 4 * word16(129 * 70));
  EXPECT_EQ(p.click_delay[1], 32) << "the record's";

  // 0x3FF read as a signed 10-bit value is -1, which × 64 gives the -64 word.
  r.values[1] = 0x3FF;
  EXPECT_EQ(settle_fresh(r).click_level[1], 4 * word16(-64)) << "parameter 2 is a signed 10-bit number";

  // The builder's frequency entry 42 is 43/128 and gain entry 17 is
  // 2^(5/8): b0 = round(16384 G / (N + 1)), a1 = round(16384 (1 - N) / (1 + N)).
  const double N = 43.0 / 128, G = double(std::exp2(5.0f / 8.0f));
  EXPECT_EQ(p.click_b0, float(std::round(16384 * float(G / (N + 1)))) / 16384);
  EXPECT_EQ(p.click_b1, -p.click_b0);
  EXPECT_EQ(p.click_a1, float(std::round(16384 * float((1 - N) / (1 + N)))) / 16384);
}

// The lag is 16 - p1 kept in 16 bits: 0 gives 16, 17 gives 65535 (-1), and 100 gives 65452 (-84).
TEST_F(Mu2000TurntableSettle, ClickLagLimits) {
  const struct {
    int p1;
    int32_t lag;
  } cases[] = {{0, 16}, {15, 1}, {16, 0}, {17, 65535}, {100, 65452}};
  for (const auto& c : cases) {
    fx_settings::effect_request r = request(false);
    r.values[0] = uint16_t(c.p1);
    EXPECT_EQ(settle_fresh(r).click_lag, c.lag) << c.p1;
  }
}

// The dry low-pass's two equal numerator words, whose rounding errors the
// designer balances: a term of 1000.3 or 1000.7 becomes 1001 and 1000.
TEST_F(Mu2000TurntableSettle, DryLowPassBalancesItsRounding) {
  // 1000.1 is not balanced, so both numerator words round to 1000.
  for (double term : {1000.3, 1000.7, 1000.1}) {
    const double x = term / 16384;  // F / (F + 1) with the gain entry at 1
    // Solves F / (F + 1) = x for F, so that the designer's term comes out at exactly the chosen
    // value.
    const float F = float(x / (1 - x));
    // Plants F as entry 20 of the float table, which values[11] = 20 selects.
    program.float32(0x18A5E8 + 4 * 20, F);
    fx_settings::effect_request r = request(false);
    r.values[11] = 20, r.values[10] = 127;
    const turntable_params p = settle_fresh(r);
    const bool balanced = term != 1000.1;
    EXPECT_EQ(p.dry_b0[0], (balanced ? 1001.0f : 1000.0f) / 16384) << term;
    EXPECT_EQ(p.dry_b1[1], 1000.0f / 16384) << term;
    EXPECT_EQ(p.dry_a1[0], float(std::round(16384 * float((1 - double(F)) / (1 + double(F))))) / 16384);
    EXPECT_EQ(p.dry[0], 4 * word16(129 * 127));
  }
}

// ---- processing ----

turntable_params lively(int32_t click_lag) {
  turntable_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f;
    p.drive[c] = 0.8f, p.drive_prev[c] = 0.3f, p.noise_mix[c] = 0.25f;
    p.dry_b0[c] = 0.2f, p.dry_b1[c] = 0.2f, p.dry_a1[c] = 0.6f;
    p.curve_drive[c] = 1.5f, p.curve_span[c] = 3000.0f, p.curve_centre[c] = 16384 + 4096;
    p.curve_gain[c] = 0.9f;
    p.post_b0[c] = 0.3f, p.post_b1[c] = 0.4f, p.post_b2[c] = 0.1f, p.post_a1[c] = 0.3f, p.post_a2[c] = -0.2f;
    p.dry[c] = 0.4f, p.click_level[c] = 0.7f, p.wet[c] = c ? -0.8f : 0.9f;
    p.gate_depth[c] = 0.99f, p.gate_offset[c] = 0.125f;
    p.noise_gain[c] = 1.5f;
    p.output_level[c] = 0.95f;
  }
  p.click_x_gain = 1.0f, p.click_x_step = 0.01f, p.click_y_gain = 0.9f, p.click_y_step = 0.003f;
  p.click_lag = click_lag;
  p.click_x_weight = 0.6f, p.click_y_weight = 0.5f;
  p.click_b0 = 0.9f, p.click_b1 = -0.9f, p.click_a1 = 0.8f;
  p.noise_mul = 14.42919921875f, p.noise_add = 11.40283203125f, p.noise_level = 0.7f;
  p.noise_lfo_depth = 0.5f, p.noise_lfo_offset = 0.4f;
  p.noise_delay[0] = 1, p.noise_delay[1] = 3;
  p.click_delay[0] = 5, p.click_delay[1] = 40;
  return p;
}

std::vector<float> curve_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  // A staircase of 64-entry steps at memory 16384 to 24575, valued (j / 64 × 64 - 4096) / 4096,
  // which spans -1 up to just under 1.
  for (int j = 0; j < 8192; ++j) m[size_t(16384 + j)] = float(j / 64 * 64 - 4096) / 4096.0f;
  return m;
}

// Folds x into [-1, 1) by whole periods of 2; for example, 1.5 becomes -0.5.
float wrap(float x) { return x - 2.0f * std::floor((x + 1.0f) / 2.0f); }
// Clamps a delay to 1 to 31 frames, so a lag of 0 acts as 1 and 65535 as 31.
int held(int32_t v) { return v < 1 ? 1 : (v > 31 ? 31 : v); }

// Frame-by-frame reference. The first pass builds the gated noise and two wrapped phase ramps: x
// reads itself 5 frames back and y reads itself lag frames back. Their weighted sum is filtered
// and ringed by LFO 3 and LFO 4. The second pass runs each channel's dry low-pass, noise-driven
// curve lookup with linear interpolation, post biquad and final mix.
void model(const turntable_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  const int n = s.frames();
  const size_t count = static_cast<size_t>(n);
  L.assign(count, 0), R.assign(count, 0);
  std::vector<float> noise(count), ring_b(count), ring_c(count), xs(count), ys(count);
  float state = 0, h1 = 0, k1 = 0;
  const int lag = held(p.click_lag);
  for (int i = 0; i < n; ++i) {
    state = wrap(std::fma(p.noise_mul, state, p.noise_add));
    const float gate = q(std::fma(p.noise_lfo_depth, s.lfo[1][size_t(i)], p.noise_lfo_offset));
    noise[size_t(i)] = native_fx::m12(state * p.noise_level * gate);
    const float x5 = i >= 5 ? xs[size_t(i - 5)] : 0.0f, yl = i >= lag ? ys[size_t(i - lag)] : 0.0f;
    const float x = wrap(std::fma(p.click_x_gain, x5, p.click_x_step));
    const float y = wrap(std::fma(p.click_y_gain, yl, p.click_y_step));
    xs[size_t(i)] = x, ys[size_t(i)] = y;
    const float h = q(std::fma(p.click_x_weight, x, p.click_y_weight * y));
    const float k = q(std::fma(p.click_a1, k1, std::fma(p.click_b0, h, p.click_b1 * h1)));
    h1 = h, k1 = k;
    ring_b[size_t(i)] = native_fx::m12(k * q(std::fma(p.gate_depth[0], s.lfo[3][size_t(i)], p.gate_offset[0])));
    ring_c[size_t(i)] = native_fx::m12(k * q(std::fma(p.gate_depth[1], s.lfo[4][size_t(i)], p.gate_offset[1])));
  }
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& clicks = c ? ring_c : ring_b;
    const int D = held(p.noise_delay[c]), D2 = held(p.click_delay[c]);
    float u1 = 0, d1 = 0, s1 = 0, s2 = 0, o1 = 0, o2 = 0, z = 0;
    for (int i = 0; i < n; ++i) {
      const float u = (c ? s.right : s.left)[size_t(i)] * p.input_gain[c];
      const float d = q(std::fma(p.dry_a1[c], d1, std::fma(p.dry_b0[c], u, p.dry_b1[c] * u1)));
      // The noise reaches a channel D + 1 frames late.
      const float r = i - D - 1 >= 0 ? noise[size_t(i - D - 1)] : 0.0f;
      const float w =
          q(std::fma(p.noise_mix[c], p.noise_gain[c] * r, std::fma(p.drive[c], u, p.drive_prev[c] * u1)));
      const float at = std::fma(p.curve_span[c], q(p.curve_drive[c] * w), p.curve_centre[c]);
      const int j = int(std::floor(at));
      const float f = at - float(j);
      const float sh = p.curve_gain[c] * q(std::fma(f, m[size_t(j) + 1] - m[size_t(j)], m[size_t(j)]));
      const float o = q(std::fma(p.post_a2[c], o2, std::fma(p.post_a1[c], o1, std::fma(p.post_b2[c], s2,
                                                                                 std::fma(p.post_b0[c], sh, p.post_b1[c] * s1)))));
      const float K = i - D2 >= 0 ? clicks[size_t(i - D2)] : 0.0f;
      // The wet term uses z, the previous frame's post output, so the shaped path adds one more
      // frame of lag.
      const float mix = q(std::fma(p.wet[c], z, std::fma(p.dry[c], d, p.click_level[c] * K)));
      (c ? R : L)[size_t(i)] = q(p.output_level[c] * mix);
      // The shift order keeps the one-frame histories of every filter and of z.
      u1 = u, d1 = d, s2 = s1, s1 = sh, o2 = o1, o1 = o, z = o;
    }
  }
}

// The lags cover the clamp edges: 0 acts as 1, and 65535 and 31 both act as 31. The block list
// includes a zero-length call.
TEST(Mu2000TurntableFlow, MatchesTheModelOnBothPathsForEveryLag) {
  const std::vector<float> memory = curve_memory();
  const Signals s(3000, 41);
  for (int32_t lag : {16, 1, 0, 65535, 31}) {
    const turntable_params p = lively(lag);
    std::vector<float> wantL, wantR;
    model(p, memory, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::turntable_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 7, 0, 1, 19}, memory.data(), wantL, wantR,
                                             "lag " + std::to_string(lag));
    }
  }
}

// Only the noise reaches the output, through a linear curve and the
// one-frame-late post filter: the left channel first hears the noise of
// frame 0 at frame 3, the right at frame 5, and the right repeats the left
// two frames later.
TEST(Mu2000TurntableFlow, EachChannelHearsTheNoiseWithItsOwnDelay) {
  turntable_params p{};
  for (int c = 0; c < 2; ++c) {
    // Everything except the noise path stays zero, so the output is the delayed noise alone.
    p.noise_mix[c] = p.noise_gain[c] = p.curve_drive[c] = p.curve_gain[c] = 1.0f;
    p.curve_span[c] = 4096.0f, p.curve_centre[c] = 16384;
    p.post_b0[c] = p.wet[c] = p.output_level[c] = 1.0f;
  }
  p.noise_mul = 14.42919921875f, p.noise_add = 11.40283203125f, p.noise_level = 0.9f;
  // With zero LFO depth the gate is a constant 0.9.
  p.noise_lfo_offset = 0.9f;
  p.noise_delay[0] = 1, p.noise_delay[1] = 3;
  std::vector<float> memory(native_fx::kEffectMemoryEntries);
  // A linear curve around 16384, so the lookup passes its input through.
  for (int j = 16384 - 4096; j <= 16384 + 4096; ++j) memory[size_t(j)] = float(j - 16384) / 4096.0f;
  const Signals s(200, 1);
  std::vector<float> silence(200, 0.0f), L(200), R(200);
  native_fx::turntable_flow flow;
  flow.configure(p);
  const float* lfo[6];
  for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data();
  // A one-frame first call makes the generator's state after frame 0 visible.
  flow.process(silence.data(), silence.data(), lfo, memory.data(), L.data(), R.data(), 1);
  EXPECT_EQ(flow.noise_state(), -0.59716796875f) << "the first noise value from reset";
  for (int at = 1; at < 200; at += 32) {
    const float* block[6];
    // The LFO pointers are advanced with each block so that every frame sees its own LFO samples.
    for (int k = 0; k < 6; ++k) block[k] = lfo[k] + at;
    flow.process(silence.data() + at, silence.data() + at, block, memory.data(), L.data() + at, R.data() + at,
                 std::min(32, 200 - at));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(L[size_t(i)], 0.0f) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(R[size_t(i)], 0.0f) << i;
  EXPECT_NE(L[3], 0.0f);
  // Delays of 1 and 3 put the right channel exactly two frames behind the left.
  for (int i = 0; i + 2 < 200; ++i) ASSERT_EQ(R[size_t(i + 2)], L[size_t(i)]) << i;
}

TEST(Mu2000TurntableFlow, OutsideCurveCentresStayInTheMemory) {
  const std::vector<float> memory = curve_memory();
  const Signals s(300, 6);
  // Centres far out of range, just past the memory, and NaN, together with a huge span on the
  // right channel, must still give finite output.
  for (float centre : {-3.0e9f, -1.0f, 262143.5f, 4.0e9f, std::nanf("")}) {
    turntable_params p = lively(16);
    p.curve_centre[0] = centre, p.curve_centre[1] = -centre;
    p.curve_span[1] = 1.0e12f;
    mu2000_fx_flow_runs::expect_finite_output<native_fx::turntable_flow>(p, s, memory.data());
  }
}

// Through the factory on a fixed ROM and input: the same floats on every
// machine, and a reset that restarts the generators.
TEST_F(Mu2000TurntableSettle, GoldenOutputAndReset) {
  fx_settings::effect_request r = request(true);
  // The sixteen parameter values for the golden run; the expected 64-bit value must match on every
  // machine, including after the reset.
  mu2000_fx_settles::set_parameters(r, {3, 100, 2, 30, 60, 40, 90, 7, 100, 0, 90, 40, 0, 0, 0, 0});
  mu2000_fx_flow_runs::expect_golden_and_reset(31, r, *extras, 1000, 0x6A6BD6D0332A9D5Cull);
}

}  // namespace
