// DSP kind 24: settlement of handler 55 (heard node, bend, resonance,
// unscaled levels) and processing against a frame-by-frame model, on the
// fused path, and with silence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/mu2000/effects/dyna_filter.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::dyna_filter_params;

// Expected entry i of the planted ramp (step 140, start -6500) as a Q15 fraction, so coef(56) is
// 1340 / 32768.
float coef(int i) { return float(140 * i - 6500) / 32768.0f; }

// The fixture plants kind-24 records with no words, plus single words that the handler-55 tests
// read back.
class Mu2000DynaFilterSettle : public mu2000_fx_settles::SettleTest<dyna_filter_params> {
 protected:
  Mu2000DynaFilterSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(140, -6500);
    for (int v = 0; v < 4; ++v) program.effect_record(mu2000_roms::kInsertionKind24, v, 0, coefs, {}, {1, 2, 3, 4, 5});
    // This word comes back as p.resonance = -12345 / 32768 when parameter 4 is 50.
    program.word(0x18D3D4 + 2 * 50, uint16_t(-12345));
    // Entries 90 and 38 of this table give the dry and wet levels that parameter 10 = 90 selects.
    program.word(0x18AD18 + 2 * 90, 0x4000).word(0x18AD18 + 2 * 38, 0x2000);
  }
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    return kind_request(24, 1, handler, values);
  }
};

// For a handler other than 55, settle reports false, but the record's coefficients still fill p.
TEST_F(Mu2000DynaFilterSettle, RecordForOtherHandlers) {
  dyna_filter_params p{};
  EXPECT_FALSE(fx_settings::settle(request(0, {{1, 2}}), p, *extras));
  EXPECT_EQ(p.front.rise_weight, coef(56));
  EXPECT_EQ(p.front.fall_weight, coef(57));
  EXPECT_EQ(p.front.fall_ref, coef(53));
  EXPECT_EQ(p.bend, coef(60));
  // band_decay is the record value scaled by 4.
  EXPECT_EQ(p.band_decay, 4 * coef(81));
  EXPECT_EQ(p.dry[1], coef(76));
  EXPECT_EQ(p.wet_low2[1], coef(69));
  EXPECT_EQ(p.wet_low3[0], coef(66));
}

// Parameter 1 chooses the one wet pair that gets the wet level; the other five stay zero. Node 7
// falls back to the low pair, and nodes 3 and 5 leave bend at 0.
TEST_F(Mu2000DynaFilterSettle, ParameterOnePicksTheHeardNode) {
  const float minus_bend = -3277.0f / 32768;
  const struct {
    int node;
    int heard;  // 0 low, 1 low2, 2 low3, 3 high, 4 band, 5 input
    float bend;
  } cases[] = {{0, 0, minus_bend}, {1, 1, minus_bend}, {2, 2, minus_bend}, {3, 3, 0.0f},
               {4, 4, minus_bend}, {5, 5, 0.0f},       {7, 0, minus_bend}};
  for (const auto& k : cases) {
    dyna_filter_params p{};
    ASSERT_TRUE(fx_settings::settle(request(55, {{1, k.node}, {4, 50}, {10, 90}}), p, *extras));
    const float* wets[6] = {p.wet_low, p.wet_low2, p.wet_low3, p.wet_high, p.wet_band, p.wet_input};
    // The wet level is computed on its own by dyna_dry_wet from the same parameter 10, so the
    // settle must agree with it.
    const fx_settings::dry_wet levels = fx_settings::dyna_dry_wet(request(55, {{10, 90}}), fx_settings::dyna_kind::filter);
    for (int w = 0; w < 6; ++w) {
      EXPECT_EQ(wets[w][0], w == k.heard ? levels.wet : 0.0f) << "node " << k.node << " pair " << w;
      EXPECT_EQ(wets[w][1], wets[w][0]);
    }
    EXPECT_EQ(p.dry[0], float(0x1000) / 32768) << "not scaled by 4";
    EXPECT_EQ(p.bend, k.bend) << k.node;
    EXPECT_EQ(p.resonance, -12345.0f / 32768);
  }
}

dyna_filter_params lively() {
  dyna_filter_params p{};
  p.front = mu2000_fx_reference::lively_front(1.5f, 0.05f);
  p.bend = -3277.0f / 32768, p.resonance = 0.4f, p.damping_base = 0.3f, p.damping_scale = 0.6f;
  p.band_decay = 0.95f, p.smooth_scale = 0.3f;
  p.dry[0] = 0.1f, p.dry[1] = 0.05f;
  const float wets[6] = {0.1f, 0.05f, 0.08f, 0.06f, 0.07f, 0.09f};
  for (int s = 0; s < 2; ++s) {
    p.wet_input[s] = wets[0], p.wet_high[s] = wets[1], p.wet_band[s] = wets[2];
    // wet_low3 doubles on the right side (0.09 and 0.18) so the two channels differ.
    p.wet_low[s] = wets[3], p.wet_low2[s] = wets[4], p.wet_low3[s] = wets[5] * float(s + 1);
  }
  return p;
}

// Floors to the Q15 grid toward minus infinity, so f15(-1/65536) is -1/32768.
float f15(float x) { return float(std::floor(double(x) * 32768.0) / 32768.0); }
// Clamps to [0, 1 - 2^-23], the largest register value below 1.
float hold(float x) { return std::min(std::max(x, 0.0f), float(1.0 - 1.0 / 8388608)); }

void model(const dyna_filter_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  const native_fx::dyna_front_coef c = native_fx::front_coef_of(p.front);
  native_fx::dyna_front_state st{};
  // Per channel: xp is the previous equalised input, read by the dry term. C, B, As and v are the
  // filter nodes, and u and w are two one-pole smoothers after v.
  float xp[2] = {}, C[2] = {}, B[2] = {}, As[2] = {}, v[2] = {}, u[2] = {}, w[2] = {};
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int g = 0; g < s.frames(); ++g) {
    float e[2], o;
    // The shared front end, run one frame at a time, gives the equalised pair e and the control o.
    native_fx::phase_detail::dyna_front_run<false>(c, st, &s.left[g], &s.right[g], &e[0], &e[1], &o, 1);
    // The damping A follows the control through bend: resonance * (1 + bend * o) + damping_base.
    const float A = q(std::fma(p.resonance, q(std::fma(p.bend, o, 1.0f)), p.damping_base));
    const float H = q(o * f15(o));
    const float sv = hold(std::fma(f15(q(p.damping_scale * q(-2.0f * A))), H, o));
    // kf tunes the band and low nodes, ki feeds As back into C, and ks is the smoothers'
    // coefficient. Each is floored to Q15.
    const float kf = f15(sv), ki = f15(q(sv + q(A - sv))), ks = f15(hold(4.0f * std::fma(p.smooth_scale, H, o)));
    for (int k = 0; k < 2; ++k) {
      // The output is built from the node values of the previous frame, before this frame's
      // update, so even the dry term is one frame late.
      float gg = q(p.dry[k] * xp[k]);
      const float terms[5][2] = {{p.wet_input[k], C[k]}, {p.wet_high[k], B[k]}, {p.wet_band[k], As[k]},
                                 {p.wet_low[k], v[k]},   {p.wet_low2[k], u[k]}};
      for (const auto& t : terms) gg = q(std::fma(t[0], t[1], gg));
      (k ? R : L)[g] = q(4.0f * std::fma(p.wet_low3[k], w[k], gg));
      // The update order matters: each node uses the value just updated before it, C to B to As to
      // v, then u and w.
      C[k] = q(std::fma(ki, As[k], e[k]));
      B[k] = q(C[k] - v[k]);
      As[k] = q(std::fma(4.0f * kf, B[k], p.band_decay * As[k]));
      v[k] = q(std::fma(kf, As[k], v[k]));
      // u and w are not rounded with q, unlike the nodes above them.
      u[k] = std::fma(ks, v[k] - u[k], u[k]);
      w[k] = std::fma(ks, u[k] - w[k], w[k]);
      xp[k] = e[k];
    }
  }
}

// The input alternates 700-frame spans at full level and at 0.02 so the control sweeps.
TEST(Mu2000DynaFilterFlow, MatchesTheModelOnBothPaths) {
  Signals s(4000, 21);
  for (int i = 0; i < s.frames(); ++i) {
    const float gate = (i / 700) % 2 ? 0.02f : 1.0f;
    s.left[i] *= gate, s.right[i] *= gate;
  }
  const dyna_filter_params p = lively();
  std::vector<float> wantL, wantR;
  model(p, s, wantL, wantR);
  for (bool fused : {false, true}) {
    native_fx::dyna_filter_flow flow;
    flow.configure(p);
    // Call lengths of 32, 5 and 17 break the signal off the 32-frame grid.
    mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 5, 17}, nullptr, wantL, wantR);
  }
}

// All-zero input gives all-zero output. With every wet pair zeroed, only the dry term remains, and
// an impulse at frame 0 appears at frame 1.
TEST(Mu2000DynaFilterFlow, SilenceLeavesOnlyTheLateDryTerm) {
  dyna_filter_params p = lively();
  native_fx::dyna_filter_flow flow;
  flow.configure(p);
  // One frame of signal, then silence: the filter nodes are fed too, so a
  // frame of a single value shows the dry path one frame late.
  std::vector<float> in(32, 0.0f), L(32), R(32);
  const float* lfo[6] = {};
  flow.process(in.data(), in.data(), lfo, nullptr, L.data(), R.data(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(L[i], 0.0f);
  // Zeroes both channels of every wet pair, leaving only dry.
  for (auto* w : {&p.wet_input, &p.wet_high, &p.wet_band, &p.wet_low, &p.wet_low2, &p.wet_low3})
    (*w)[0] = (*w)[1] = 0.0f;
  // After reset, configure runs again so the zeroed wet levels take effect.
  flow.reset();
  flow.configure(p);
  in[0] = 0.5f;
  flow.process(in.data(), in.data(), lfo, nullptr, L.data(), R.data(), 32);
  EXPECT_EQ(L[0], 0.0f);
  EXPECT_NE(L[1], 0.0f);
  EXPECT_NE(native_fx::make_variation_effect(24), nullptr);
}

}  // namespace
