// DSP kind 9: settlement of handlers 42 and 43 on planted records (depths,
// clamps, rate and phase codes, balance), and processing against a model
// written from the rules, the fused path, block lengths and the two-frame
// lag of the tap mix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/mu2000/effects/dual_rotary.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/modulation_helpers.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::dual_rotary_params;

// Expected entry i of the planted ramp as a Q15 fraction, built from the same step 120 and start
// -5000 given to coefficient_ramp, so coef(39) is (4680 - 5000) / 32768 = -320 / 32768.
float coef(int i) { return float(120 * i - 5000) / 32768.0f; }

// The fixture plants one kind-9 record for each of the four insertion and four variation slots,
// plus the rate and phase byte tables. The tests settle requests against that image and read the
// result and its extras.
class Mu2000DualRotarySettle : public mu2000_fx_settles::SettleTest<dual_rotary_params> {
 protected:
  Mu2000DualRotarySettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(120, -5000);
    std::vector<uint16_t> words(32, 0);
    // These words feed the settled tap lengths checked in RecordAloneForOtherHandlers, two of
    // which come out below zero and wrap: 65446 is 65536 - 90, and 65535 is -1.
    words[2] = 300, words[4] = 10, words[21] = 100, words[11] = 5000, words[27] = 4000, words[24] = 3999;
    for (int v = 0; v < 4; ++v) {
      // Each LFO word has its own high byte, 0x0A to 0x0E, so the tests can tell which bits a
      // settlement rewrites and which it keeps.
      program.effect_record(mu2000_roms::kInsertionKind9, v, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
      program.effect_record(mu2000_roms::kVariationKind9, v, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
    }
    // The rate codes run straight into the phase codes, 128 bytes on.
    for (int i = 0; i < 128; ++i) program.byte(0x18989C + i, uint8_t(255 - i)).byte(0x18991C + i, uint8_t(i));
  }
  // Values are (parameter number, value) pairs for the kind-9 request given to the handler.
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    return kind_request(9, 1, handler, values);
  }
};

// Handler 0 is neither 42 nor 43, so every field must come straight from the planted record.
TEST_F(Mu2000DualRotarySettle, RecordAloneForOtherHandlers) {
  // Parameters 7 and 9 are set on purpose: a handler that does not own the kind must ignore them.
  const dual_rotary_params p = settle(request(0, {{7, 100}, {9, 3}}));
  EXPECT_EQ(p.in_gain_r, 2 * coef(39));
  EXPECT_EQ(p.low_shelf[0], 16 * coef(52));
  EXPECT_EQ(p.high_lp[4], 2 * coef(70));
  EXPECT_EQ(p.tap_length[0], 200);
  EXPECT_EQ(p.tap_length[1], 65446) << "lengths are taken modulo 65536";
  EXPECT_EQ(p.tap_length[4], 1000);
  EXPECT_EQ(p.tap_length[7], 65535);
  // The excursion keeps the raw ramp integer, 120 * 36 - 5000 = -680, with no division by 32768.
  EXPECT_EQ(p.tap_excursion[5], float(120 * 36 - 5000));
  EXPECT_EQ(p.tap_am_depth[2], coef(82));
  EXPECT_EQ(p.mod_scale[4], coef(53));
  EXPECT_EQ(p.out_mix[11], coef(24));
  EXPECT_EQ(p.out_level_r, 4 * coef(91));
  EXPECT_EQ(p.lfo_offset_b, coef(29));
  // The LFO word keeps its planted value because no handler wrote a rate or phase code into it.
  EXPECT_EQ(extras->lfo_words[1], 0x0B22);
}

TEST_F(Mu2000DualRotarySettle, DepthsByHandlerAndClamps) {
  using native_fx::depth_of;
  // The depth that the second low pair of taps settles to whenever handler 42 runs with s = 1.
  constexpr float kPin = -21157.0f / 32768;
  // a, c and s are parameters 7, 8 and 16. Each depth array holds one value per pair of taps, and
  // each excursion is shared by a half of four taps.
  const struct {
    int handler, a, c, s;
    float low_depth[2], high_depth[2], low_excursion, high_excursion;
  } cases[] = {
      // The second speed pair clamps 15a/2 at 127 like the first does.
      {42, 20, 0, 1, {-1.0f, kPin}, {0, 0}, float(4096 * 20 / 127), 0},
      {42, 40, 0, 1, {-1.0f, kPin}, {0, 0}, float(4096 * 40 / 127), 0},
      {42, 10, 30, 0, {depth_of(71), depth_of(46)}, {depth_of(70), depth_of(55)}, float(5120 * 10 / 127),
       float(14336 * 30 / 381)},
      {42, 18, 60, 1, {-1.0f, kPin}, {depth_of(64), depth_of(110)}, float(4096 * 18 / 127), float(4096 * 60 / 127)},
      {43, 43, 32, 0, {-1.0f, -1.0f}, {depth_of(64), depth_of(64)}, float(4096 * 43 / 127), float(4096 * 32 / 127)},
      {43, 90, 31, 0, {-1.0f, -1.0f}, {depth_of(62), depth_of(62)}, float(4096 * 90 / 127), float(4096 * 31 / 127)},
      {43, 42, 100, 0, {depth_of(126), depth_of(126)}, {depth_of(64), depth_of(64)}, float(4096 * 42 / 127),
       float(4096 * 100 / 127)},
  };
  // Every case settles from scratch. Taps 0 to 3 are the low half and 4 to 7 the high half, and i
  // / 2 maps taps 0-1 and 2-3 to pairs 0 and 1. The expected excursions use integer division, so
  // 4096 * 20 / 127 is 645.
  for (const auto& k : cases) {
    const dual_rotary_params p = settle(request(k.handler, {{7, k.a}, {8, k.c}, {16, k.s}}));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.tap_am_depth[i], k.low_depth[i / 2]) << k.handler << " a " << k.a << " tap " << i;
      EXPECT_EQ(p.tap_am_depth[4 + i], k.high_depth[i / 2]) << k.handler << " c " << k.c << " tap " << 4 + i;
      EXPECT_EQ(p.tap_excursion[i], k.low_excursion);
      EXPECT_EQ(p.tap_excursion[4 + i], k.high_excursion);
    }
  }
  // depth_of flips the sign: 127 gives exactly -1 and -127 gives 32767/32768, not +1.
  EXPECT_EQ(native_fx::depth_of(127), -1.0f);
  EXPECT_EQ(native_fx::depth_of(-127), 32767.0f / 32768);
}

TEST_F(Mu2000DualRotarySettle, RatesPhasesLevelAndBalance) {
  // Puts -3001 and 20000 at entries 28 and 100 of a word table. They come back below as B and D in
  // the expected out_mix balance.
  program.word(0x18AD18 + 2 * 28, uint16_t(-3001)).word(0x18AD18 + 2 * 100, 20000);
  // A byte of 0xF0, read as signed -16, reappears as out_level_l = -16 / 32.
  program.byte(0x18B780 + 35 * 9 + 1, 0xF0);
  // Parameter 16 (s) decides which parameters feed the low and high rate codes.
  for (int s : {0, 1}) {
    const dual_rotary_params p =
        settle(request(43, {{1, 10}, {2, 20}, {3, 0x130}, {4, 40}, {9, 100}, {15, 21}, {16, s}}));
    // The rate table holds 255 - i at index i, so a rate code shows which index was used. With s =
    // 0 the low words use parameter 1 (10 gives 245) and the high words use parameter 2. With s =
    // 1 they use the low byte 0x30 of parameter 3 and parameter 4.
    const int low = s ? 255 - 0x30 : 255 - 10, high = s ? 255 - 40 : 255 - 20;
    // Words 0 to 2 take the high rate, while words 3 and 4 and the extra word take the low rate.
    // The planted middle bytes 0x0A to 0x0E are carried along.
    const uint16_t expect[6] = {uint16_t(0x0A00 | high), uint16_t(0x0B00 | high), uint16_t(0x0C00 | high),
                                uint16_t(0x0D00 | low), uint16_t(0x0E00 | low), uint16_t(low)};
    // Phases: h = 10, indexes 54, 74, 84 and 104 into words 1, 2, 4 and the extra word.
    const int phase[6] = {0, 54 & 15, 74 & 15, 0, 84 & 15, 104 & 15};
    // Index 5 stands for the extra word; indexes 0 to 4 are the five LFO words.
    for (int k = 0; k < 6; ++k) {
      const uint16_t w = k < 5 ? extras->lfo_words[k] : extras->extra_word;
      // Only the low byte carries the rate code.
      EXPECT_EQ(w & 0x00FF, expect[k] & 0x00FF) << "rate of word " << k << " s " << s;
      // Words 0 and 3 get no phase code, so their top nibble must keep the planted 0; the other
      // words are checked against their phase.
      if (phase[k] || k == 0 || k == 3) {
        const int want = phase[k] ? phase[k] : (expect[k] >> 12);
        EXPECT_EQ(w >> 12, want) << "phase of word " << k;
      }
      // The extra word has no planted middle byte, so only the five LFO words are checked for kept
      // bits 8 to 11.
      if (k < 5) {
        EXPECT_EQ(w & 0x0F00, expect[k] & 0x0F00) << "the rest of word " << k << " stays";
      }
    }
    EXPECT_EQ(p.out_level_l, -16.0f / 32);
    // The expected values use integer division truncating toward zero: B / 4 is -750, so the first
    // entry is 3 * -750 = -2250, and -(B / 8) is 375.
    const int B = -3001, D = 20000;
    const float mix[6] = {float(3 * (B / 4)), float(-(B / 8)), float(B), float(9 * (D / 20)), float(-9 * (D / 80)),
                          float(9 * (D / 10))};
    // Both halves of out_mix, entries 0 to 5 and 6 to 11, must get the same six values.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(p.out_mix[k], mix[k % 6] / 32768) << k;
  }
}

// Stable sections and a modest, non-negative modulation, for the model.
dual_rotary_params lively() {
  dual_rotary_params p{};
  p.in_gain_l = 0.5f, p.in_gain_r = 0.375f;
  const float fo[3] = {0.5f, 0.25f, 0.25f}, so[5] = {0.4f, -0.3f, 0.1f, 0.5f, -0.2f};
  std::copy(fo, fo + 3, p.low_a), std::copy(fo, fo + 3, p.low_b), std::copy(fo, fo + 3, p.low_shelf);
  std::copy(fo, fo + 3, p.high_shelf);
  std::copy(so, so + 5, p.high_hp), std::copy(so, so + 5, p.high_lp);
  p.low_send = 0.9f, p.high_send = 1.1f;
  // Lengths 0 and 1 both end up as one frame of delay in the model, and 8191 reaches the limit of
  // the 8192-entry rings.
  const int32_t lengths[8] = {0, 1, 40, 300, 2, 77, 1000, 8191};
  for (int i = 0; i < 8; ++i) {
    p.tap_length[i] = lengths[i];
    // Tap 3 gets no excursion, so the model's plain-read branch is exercised next to the
    // interpolated one.
    p.tap_excursion[i] = i == 3 ? 0.0f : float(13 * i + 5);
    p.tap_am_depth[i] = -0.1f * float(i);
    p.mod_scale[i] = 0.05f * float(i + 1);
  }
  // The mix values cycle through -0.15, -0.05, 0.05, 0.15 and 0.25, so no entry is zero.
  for (int i = 0; i < 12; ++i) p.out_mix[i] = 0.1f * float(i % 5) - 0.15f;
  p.out_level_l = 1.5f, p.out_level_r = 0.75f;
  p.lfo_scale_a = 0.5f, p.lfo_offset_a = 0.25f, p.lfo_scale_b = 0.75f, p.lfo_offset_b = 0.125f;
  return p;
}

// The rules, block by block of 32 frames over the whole signal.
void model(const dual_rotary_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  const int N = s.frames();
  L.assign(N, 0), R.assign(N, 0);
  // The two delay rings are indexed with g & 8191, so a length above 8191 would alias onto a
  // nearer frame.
  std::vector<float> low(8192), high(8192);
  float sx[4] = {}, sy[4] = {};              // low_a, low_b, low_shelf, high_shelf
  float hx[2][2] = {}, hy[2][2] = {};        // high_hp, high_lp: [section][1 back, 2 back]
  // Reads LFO k at frame g, or 0 before the first frame. This gives the lagged LFO values at
  // start-up.
  auto l = [&](int k, int g) { return g >= 0 ? s.lfo[k][g] : 0.0f; };
  // First-order section y = c0*x + c1*x1 + c2*y1. The multiply-adds are nested in this fixed order
  // so the result matches the flow bit for bit.
  auto first = [&](const float* c, int st, float x) {
    const float y = q(std::fma(c[2], sy[st], std::fma(c[0], x, c[1] * sx[st])));
    sx[st] = x, sy[st] = y;
    return y;
  };
  // Second-order section, accumulated in the fixed order c1, c0, c2, c3, c4 over the previous
  // inputs and outputs, with one rounding at the end.
  auto second = [&](const float* c, int st, float x) {
    float acc = c[1] * hx[st][0];
    acc = std::fma(c[0], x, acc);
    acc = std::fma(c[2], hx[st][1], acc);
    acc = std::fma(c[3], hy[st][0], acc);
    const float y = q(std::fma(c[4], hy[st][1], acc));
    hx[st][1] = hx[st][0], hx[st][0] = x, hy[st][1] = hy[st][0], hy[st][0] = y;
    return y;
  };
  // u_prev holds the last frame's modulation, reused at each block start. O_prev holds the last
  // frame's tap outputs, which the mix reads, so the output trails the taps by one frame.
  float u_prev[8] = {}, O_prev[8] = {};
  // Each 32-frame block first writes all its frames into both rings, then reads the taps. This
  // order is why the flow must be driven in whole 32-frame blocks to match.
  for (int start = 0; start < N; start += 32) {
    const int n = std::min(32, N - start);
    for (int g = start; g < start + n; ++g) {
      const float m = q(std::fma(p.in_gain_l, s.left[g], p.in_gain_r * s.right[g]));
      // The low chain runs low_a, low_b and low_shelf in series, scaled by low_send and stored
      // through mem12. The high chain runs high_hp and high_lp, then high_shelf.
      low[g & 8191] = native_fx::mem12(q(p.low_send * first(p.low_shelf, 2, first(p.low_b, 1, first(p.low_a, 0, m)))));
      high[g & 8191] =
          native_fx::mem12(q(p.high_send * first(p.high_shelf, 3, second(p.high_lp, 1, second(p.high_hp, 0, m)))));
    }
    for (int g = start; g < start + n; ++g) {
      float u[8];
      const float* k = p.mod_scale;
      // On the first frame of every block the modulation is not recomputed; the previous frame's
      // values carry over, which ties the result to the block grid.
      if (g == start) {
        std::copy(u_prev, u_prev + 8, u);
      } else {
        // LFOs 3, 4 and 5 reach the modulation two frames late, and LFOs 0, 1 and 2 one frame
        // late. Taps 1 and 5 use the scaled-and-offset form.
        u[0] = k[0] * l(3, g - 2);
        u[1] = std::fma(k[1], std::fma(p.lfo_scale_a, l(3, g - 2), p.lfo_offset_a), u[0]);
        u[2] = k[2] * l(4, g - 2);
        u[3] = std::fma(k[3], l(5, g - 2), u[2]);
        u[4] = k[4] * l(0, g - 1);
        u[5] = k[5] * std::fma(p.lfo_scale_b, l(0, g - 1), p.lfo_offset_b);
        u[6] = k[6] * l(1, g - 1);
        u[7] = k[7] * l(2, g - 1);
      }
      // The AM signals use LFO 3 one frame late and the others at the current frame.
      const float v[8] = {l(3, g - 1), std::fma(p.lfo_scale_a, l(3, g - 1), p.lfo_offset_a), l(4, g), l(5, g),
                          l(0, g), std::fma(p.lfo_scale_b, l(0, g), p.lfo_offset_b), l(1, g), l(2, g)};
      const float* M = p.out_mix;
      // The mix reads the tap outputs of the previous frame. An impulse at frame 0 is read by the
      // taps at frame 1 (length 1) and reaches the output at frame 2.
      const float* O = O_prev;
      // The left sum mixes taps 0, 1, 2, 4, 5 and 6 with M0 to M5, starting from the M1 term.
      float a = M[1] * O[1];
      for (auto [mi, oi] : {std::pair{0, 0}, {2, 2}, {3, 4}, {4, 5}, {5, 6}}) a = std::fma(M[mi], O[oi], a);
      // The right sum mixes taps 0, 1, 3, 4, 5 and 7 with M6 to M11, starting from the M7 term.
      float b = M[7] * O[1];
      for (auto [mi, oi] : {std::pair{6, 0}, {8, 3}, {9, 4}, {10, 5}, {11, 7}}) b = std::fma(M[mi], O[oi], b);
      L[g] = q(p.out_level_l * q(a));
      R[g] = q(p.out_level_r * q(b));
      for (int i = 0; i < 8; ++i) {
        const std::vector<float>& line = i < 4 ? low : high;
        // A length of 0 or less reads as a delay of one frame.
        const int pos = g - std::max(p.tap_length[i], 1);
        float r;
        if (p.tap_excursion[i] == 0) {
          r = q(line[pos & 8191]);
        } else {
          // The excursion times the modulation gives a fractional extra delay. For P = 2.5, kk is
          // 2 and f is 0.5, so the read lies halfway between pos - 2 and pos - 3.
          const float P = p.tap_excursion[i] * u[i];
          const int kk = int(std::floor(P));
          const float f = P - float(kk);
          const float x0 = line[(pos - kk) & 8191], x1 = line[(pos - kk - 1) & 8191];
          r = q(std::fma(f, x1 - x0, x0));
        }
        // The tap is amplitude-modulated as r * (1 + depth * v), done as a single fused add.
        O_prev[i] = std::fma(r, p.tap_am_depth[i] * v[i], r);
      }
      // Kept so the next block's first frame can reuse it.
      std::copy(u, u + 8, u_prev);
    }
  }
}

// The model output must equal the flow's on both the plain and the fused path, for calls of 32, 96
// and 3000 frames.
TEST(Mu2000DualRotaryFlow, MatchesTheModelAndTheFusedPath) {
  const dual_rotary_params p = lively();
  const Signals s(3000, 9);
  std::vector<float> wantL, wantR;
  model(p, s, wantL, wantR);
  float peak = 0;
  for (float x : wantL) peak = std::max(peak, std::fabs(x));
  // Keeps the comparison from passing on a trivially silent model.
  ASSERT_GT(peak, 0.01f);
  // Whole calls are taken 32 frames at a time, the engine's block.
  for (std::vector<int> lengths : {std::vector<int>{32}, {96}, {3000}}) {
    for (bool fused : {false, true}) {
      native_fx::dual_rotary_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, lengths, nullptr, wantL, wantR);
    }
  }
}

// With no excursion and every length at 0, each tap is read one frame back. Frame 1 reads frame 0,
// and the mix lag pushes the impulse out at frame 2, so frames 0 and 1 stay silent.
TEST(Mu2000DualRotaryFlow, ImpulseNeedsTwoFramesAndResetForgets) {
  dual_rotary_params p = lively();
  for (int i = 0; i < 8; ++i) p.tap_excursion[i] = 0, p.tap_length[i] = 0;
  native_fx::dual_rotary_flow flow;
  flow.configure(p);
  std::vector<float> in(32, 0.0f), zero(32, 0.0f), L(32), R(32);
  in[0] = 0.5f;
  std::vector<float> lfo(32, 0.25f);
  // All six LFOs are a constant 0.25, so the AM terms do not vanish.
  const float* lfos[6] = {lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data()};
  flow.process(in.data(), in.data(), lfos, nullptr, L.data(), R.data(), 32);
  EXPECT_EQ(L[0], 0.0f);
  EXPECT_EQ(L[1], 0.0f);
  EXPECT_NE(L[2], 0.0f);
  EXPECT_NE(R[2], 0.0f);
  // An empty block changes nothing.
  flow.process(in.data(), in.data(), lfos, nullptr, L.data(), R.data(), 0);
  // After reset, silence in must give silence out: the impulse left in the rings and the held tap
  // outputs is gone.
  flow.reset();
  flow.process(zero.data(), zero.data(), lfos, nullptr, L.data(), R.data(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(L[i], 0.0f) << i;
}

// The variation factory for kind 9 must return the wrapper around dual_rotary_flow and
// dual_rotary_params.
TEST(Mu2000DualRotaryFlow, FactoryBuildsTheKind) {
  auto flow = native_fx::make_variation_effect(9);
  ASSERT_TRUE(flow);
  using kind9 = native_fx::effect_flow_of<native_fx::dual_rotary_flow, dual_rotary_params>;
  EXPECT_NE(dynamic_cast<kind9*>(flow.get()), nullptr);
}

}  // namespace
