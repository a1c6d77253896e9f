// DSP kind 23: settlement of handler 54 (stage selection, feedback, levels,
// the signed weights) and processing against a frame-by-frame model, on
// the fused path, and with no stage selected.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synth/mu2000/effects/dyna_phaser.h"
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
using native_fx::dyna_phaser_params;

// The planted ramp gives coefficient i the Q15 value 125*i - 5500, so coef(54) is 1250/32768 and
// coef(76) is 4000/32768.
float coef(int i) { return float(125 * i - 5500) / 32768.0f; }

class Mu2000DynaPhaserSettle : public mu2000_fx_settles::SettleTest<dyna_phaser_params> {
 protected:
  Mu2000DynaPhaserSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(125, -5500);
    // Variants 0 to 3 of the kind 23 insertion record all get the same ramp, so the expectations
    // hold whichever of these variants the request names.
    for (int v = 0; v < 4; ++v) program.effect_record(mu2000_roms::kInsertionKind23, v, 0, coefs, {}, {1, 2, 3, 4, 5});
  }
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    return kind_request(23, 1, handler, values);
  }
};

// Settle returns false for a handler it does not serve, but the record is still copied into p.
// Some fields carry a fixed scale: chain_in_gain[1] is 2*coef(76) = 8000/32768 and wet[1] is
// 4*coef(53).
TEST_F(Mu2000DynaPhaserSettle, RecordForOtherHandlers) {
  dyna_phaser_params p{};
  EXPECT_FALSE(fx_settings::settle(request(0, {{11, 5}}), p, *extras));
  EXPECT_EQ(p.front.rise_weight, coef(54));
  EXPECT_EQ(p.front.fall_ref, coef(52));
  EXPECT_EQ(p.tap5_select[1], 2 * coef(41));
  EXPECT_EQ(p.tap6_select[1], 2 * coef(45));
  EXPECT_EQ(p.chain_in_gain[1], 2 * coef(76));
  EXPECT_EQ(p.wet[1], 4 * coef(53));
}

// Value 11 picks the stage. 4, 5 and 6 set exactly one tap select to 1, while 3 and 7 leave all
// three at 0. Value 3 at 0 gives feedback 127/128 on both sides. The low bit of value 7 chooses
// between a negative rise weight and a near-unity fall weight.
TEST_F(Mu2000DynaPhaserSettle, StageFeedbackAndWeights) {
  for (int stage : {3, 4, 5, 6, 7}) {
    dyna_phaser_params p{};
    ASSERT_TRUE(fx_settings::settle(request(54, {{11, stage}, {3, 0}, {7, stage & 1}}), p, *extras));
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(p.tap4_select[s], stage == 4 ? 1.0f : 0.0f);
      EXPECT_EQ(p.tap5_select[s], stage == 5 ? 1.0f : 0.0f);
      EXPECT_EQ(p.tap6_select[s], stage == 6 ? 1.0f : 0.0f);
      EXPECT_EQ(p.feedback[s], 0.9921875f);
    }
    EXPECT_EQ(p.front.rise_weight, stage & 1 ? -0.9970703125f : 0.0f);
    EXPECT_EQ(p.front.fall_weight, stage & 1 ? 0.0f : 32767.0f / 32768);
    // The handler does not write chain_in_gain[0], so the record value 2*coef(56) survives.
    EXPECT_EQ(p.chain_in_gain[0], 2 * coef(56)) << "kept from the record";
  }
}

// Tap selects are bools stored as 0 or 1. A stage outside 4..6 (0 or 7 below) selects nothing.
// Feedback differs in sign per side so both signs are exercised.
dyna_phaser_params lively(int stage) {
  dyna_phaser_params p{};
  p.front = mu2000_fx_reference::lively_front(1.5f, -0.3f);
  p.front.rise_weight = -0.9970703125f, p.front.fall_ref = 0.2f;
  for (int s = 0; s < 2; ++s) {
    p.tap4_select[s] = stage == 4, p.tap5_select[s] = stage == 5, p.tap6_select[s] = stage == 6;
    p.chain_in_gain[s] = 0.7f, p.feedback[s] = s ? -0.5f : 0.6f;
    p.dry[s] = 0.9f, p.wet[s] = 1.2f;
  }
  return p;
}

// Per frame the front runs on a single frame. Each side then forms sel from the previous frame's
// stage outputs, feeds it back into the chain input x, and runs six first-order allpass stages
// with coefficient k.
void model(const dyna_phaser_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  const native_fx::dyna_front_coef c = native_fx::front_coef_of(p.front);
  native_fx::dyna_front_state st{};
  float xp[2] = {}, y[2][7] = {};  // y[k][1..6]
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int g = 0; g < s.frames(); ++g) {
    float e[2], ctl;
    native_fx::phase_detail::dyna_front_run<true>(c, st, &s.left[g], &s.right[g], &e[0], &e[1], &ctl, 1);
    // Rounds the control down to the Q15 grid. For example ctl = 0.50001 gives
    // floor(16384.33)/32768 = 0.5.
    const float k = float(std::floor(double(ctl) * 32768.0) / 32768.0);
    for (int ch = 0; ch < 2; ++ch) {
      float* Y = y[ch];
      // sel reads Y before this frame's stages are written, so the feedback is one frame late.
      const float sel = q(std::fma(p.tap6_select[ch], Y[6], std::fma(p.tap4_select[ch], Y[4], p.tap5_select[ch] * Y[5])));
      const float x = q(std::fma(p.chain_in_gain[ch], e[ch], p.feedback[ch] * sel));
      float o[7];
      // Stage 1's previous input is the previous x, kept in xp. Later stages use the previous
      // output of the stage before them.
      o[1] = q(xp[ch] + std::fma(k, x, -(k * Y[1])));
      for (int n = 2; n <= 6; ++n) o[n] = q(Y[n - 1] + std::fma(k, o[n - 1], -(k * Y[n])));
      // The new outputs are copied only after all six are computed, because stage n needs the old
      // Y[n-1] and the new o[n-1] together.
      for (int n = 1; n <= 6; ++n) Y[n] = o[n];
      xp[ch] = x;
      (ch ? R : L)[g] = q(std::fma(p.dry[ch], e[ch], p.wet[ch] * sel));
    }
  }
}

TEST(Mu2000DynaPhaserFlow, MatchesTheModelOnBothPaths) {
  // The gate switches every 400 frames between full level and 0.03, so the front's rise and fall
  // both get used within the 3000 frames.
  Signals s(3000, 41);
  for (int i = 0; i < s.frames(); ++i) {
    const float gate = (i / 400) % 2 ? 0.03f : 1.0f;
    s.left[i] *= gate, s.right[i] *= gate;
  }
  for (int stage : {4, 5, 6, 0}) {
    const dyna_phaser_params p = lively(stage);
    std::vector<float> wantL, wantR;
    model(p, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::dyna_phaser_flow flow;
      flow.configure(p);
      // Both the plain and the fused path must reproduce the model for the same block lengths. No
      // effect memory is passed.
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 9}, nullptr, wantL, wantR,
                                             "stage " + std::to_string(stage));
    }
  }
}

// Stage 7 sets no tap select, so sel is 0 and each output reduces to dry times the front output.
TEST(Mu2000DynaPhaserFlow, NoStageGivesTheDrySignalOnly) {
  const dyna_phaser_params p = lively(7);
  native_fx::dyna_phaser_flow flow;
  flow.configure(p);
  const Signals s(128, 2);
  std::vector<float> L(128), R(128), eqL(128), eqR(128), ctl(128);
  const float* lfo[6] = {};
  flow.process(s.left.data(), s.right.data(), lfo, nullptr, L.data(), R.data(), 128);
  const native_fx::dyna_front_coef c = native_fx::front_coef_of(p.front);
  native_fx::dyna_front_state st{};
  // The reference front runs in four 32-frame pieces, with st carrying its state from one piece to
  // the next.
  for (int at = 0; at < 128; at += 32)
    native_fx::phase_detail::dyna_front_run<true>(c, st, &s.left[at], &s.right[at], &eqL[at], &eqR[at], &ctl[at], 32);
  for (int i = 0; i < 128; ++i) {
    ASSERT_EQ(L[i], q(p.dry[0] * eqL[i])) << i;
    ASSERT_EQ(R[i], q(p.dry[1] * eqR[i])) << i;
  }
  // Kind 23 must also be constructible as a variation effect.
  EXPECT_NE(native_fx::make_variation_effect(23), nullptr);
}

}  // namespace
