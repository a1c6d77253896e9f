// DSP kind 22: settlement of handler 53 on a planted record, and processing
// against a frame-by-frame model, on the fused path, with short and
// non-positive base delays.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synth/mu2000/effects/dyna_flanger.h"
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
using native_fx::dyna_flanger_params;

// Expected entry i of the planted ramp (step 150, start -7000) as a Q15 fraction.
float coef(int i) { return float(150 * i - 7000) / 32768.0f; }

class Mu2000DynaFlangerSettle : public mu2000_fx_settles::SettleTest<dyna_flanger_params> {
 protected:
  Mu2000DynaFlangerSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(150, -7000);
    std::vector<uint16_t> words(32, 0);
    // These words set the record's delays, settled to 40 and 65532, which is -4 taken modulo
    // 65536.
    words[23] = 10, words[25] = 50, words[24] = 7, words[27] = 3;
    for (int v = 0; v < 4; ++v) program.effect_record(mu2000_roms::kInsertionKind22, v, 0, coefs, words, {1, 2, 3, 4, 5});
    // Entry 33 holds 100, picked by parameter 2 = 33. The delay becomes (100 * 18063 >> 12) + 1 =
    // 440 + 1 = 441.
    program.word(0x18AF9E + 2 * 33, 100);
  }
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    return kind_request(22, 1, handler, values);
  }
};

// Handler 0 is not handled, yet p still carries the record. attack joins two ramp entries, the
// second as a high part and the first divided by another 32768.
TEST_F(Mu2000DynaFlangerSettle, RecordForOtherHandlers) {
  bool handled = true;
  const dyna_flanger_params p = settle(request(0, {{3, 100}}), &handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(p.front.in_gain[1], 2 * coef(7));
  EXPECT_EQ(p.front.high_b1[1], 4 * coef(11));
  EXPECT_EQ(p.front.detect_gain, 32 * coef(14));
  EXPECT_EQ(p.front.attack, float(double(coef(19)) / 32768 + double(coef(20))));
  EXPECT_EQ(p.front.fall_ref, coef(53));
  EXPECT_EQ(p.feedback[1], coef(70));
  EXPECT_EQ(p.depth[0], 32768 * coef(72));
  EXPECT_EQ(p.delay[0], 40);
  EXPECT_EQ(p.delay[1], 65532) << "taken modulo 65536";
  EXPECT_EQ(p.wet[1], 4 * coef(93));
}

// Parameter 3 sets both feedbacks: 64 gives zero, 127 and 1 give opposite values, and 0 is its own
// case. Depth and delay stay the same throughout.
TEST_F(Mu2000DynaFlangerSettle, FeedbackDepthAndDelay) {
  const struct {
    int p3;
    float feedback;
  } cases[] = {{64, 0.0f}, {127, 32508.0f / 32768}, {1, -32508.0f / 32768}, {0, 0.9921875f}};
  for (const auto& k : cases) {
    bool handled = false;
    const dyna_flanger_params p = settle(request(53, {{2, 33}, {3, k.p3}}), &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(p.feedback[0], k.feedback) << k.p3;
    EXPECT_EQ(p.feedback[1], k.feedback) << k.p3;
    EXPECT_EQ(p.depth[0], 112.0f);
    EXPECT_EQ(p.delay[0], ((100 * 18063) >> 12) + 1);
    EXPECT_EQ(p.delay[1], p.delay[0]);
    EXPECT_EQ(p.front.smoothing, coef(30)) << "the front keeps the record's smoothing";
  }
}

// The two base delays are the arguments, so MatchesTheModel can try short, zero and negative ones.
dyna_flanger_params lively(int32_t delay_left, int32_t delay_right) {
  dyna_flanger_params p{};
  p.front = mu2000_fx_reference::lively_front(1.5f, 0.05f);
  p.delay_in_gain[0] = 0.6f, p.delay_in_gain[1] = 0.7f;
  p.feedback[0] = 0.5f, p.feedback[1] = -0.6f;
  p.depth[0] = p.depth[1] = 112.0f;
  p.delay[0] = delay_left, p.delay[1] = delay_right;
  p.dry[0] = 0.9f, p.dry[1] = 1.1f, p.wet[0] = 1.3f, p.wet[1] = 0.8f;
  return p;
}

// Frame by frame, each ring read before its write; the front end is run
// one frame at a time (it is checked on its own).
void model(const dyna_flanger_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  const native_fx::dyna_front_coef c = native_fx::front_coef_of(p.front);
  native_fx::dyna_front_state st{};
  // Each side has a 4096-entry ring, indexed with & 4095.
  std::vector<float> ring[2] = {std::vector<float>(4096), std::vector<float>(4096)};
  float last[2] = {};
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int g = 0; g < s.frames(); ++g) {
    float e[2], ctl;
    native_fx::phase_detail::dyna_front_run<false>(c, st, &s.left[g], &s.right[g], &e[0], &e[1], &ctl, 1);
    for (int side = 0; side < 2; ++side) {
      // A delay of 0 or less acts as one frame, so the cases {0, -7} behave like {1, 1}.
      const int d = std::max(p.delay[side], 1);
      // int(P) truncates toward zero. For P = 3.75, n is 3 and f is 0.75, so the tap lies 3/4 of
      // the way from ring[r] to ring[r - 1].
      const float P = ctl * p.depth[side];
      const int n = int(P);
      const float f = P - float(n);
      const int r = g - d - n;
      // Both reads happen before this frame's write, so a delay of one frame reads the previous
      // frame.
      const float a = ring[side][r & 4095], b = ring[side][(r - 1) & 4095];
      const float tap = q(std::fma(f, b - a, a));
      // The ring takes the equalised input plus the previous tap times feedback, which closes the
      // flanger loop.
      const float v = q(std::fma(p.delay_in_gain[side], e[side], p.feedback[side] * last[side]));
      ring[side][g & 4095] = native_fx::mem12(v);
      (side ? R : L)[g] = q(std::fma(p.dry[side], e[side], p.wet[side] * tap));
      last[side] = tap;
    }
  }
}

// The delay pairs cover long, short, one-frame and non-positive values.
TEST(Mu2000DynaFlangerFlow, MatchesTheModel) {
  const struct {
    int32_t left, right;
  } delays[] = {{300, 500}, {5, 9}, {1, 40}, {0, -7}};
  Signals s(4000, 5);
  for (int i = 0; i < s.frames(); ++i) {
    // The input alternates 500-frame spans at full level and at 0.05 so the envelope rises and
    // falls.
    const float gate = (i / 500) % 2 ? 0.05f : 1.0f;
    s.left[i] *= gate, s.right[i] *= gate;
  }
  for (const auto& d : delays) {
    const dyna_flanger_params p = lively(d.left, d.right);
    std::vector<float> wantL, wantR;
    model(p, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::dyna_flanger_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32}, nullptr, wantL, wantR,
                                             "delay " + std::to_string(d.left) + " " + std::to_string(d.right));
    }
  }
}

TEST(Mu2000DynaFlangerFlow, ResetClearsRingsAndEnvelope) {
  const dyna_flanger_params p = lively(20, 20);
  native_fx::dyna_flanger_flow flow;
  flow.configure(p);
  const Signals s(256, 3);
  std::vector<float> L(256), R(256);
  const float* lfo[6] = {};
  flow.process(s.left.data(), s.right.data(), lfo, nullptr, L.data(), R.data(), 256);
  // After real signal the envelope must have risen, and reset must bring it back to zero.
  EXPECT_GT(flow.front_state().level, 0.0f);
  flow.reset();
  EXPECT_EQ(flow.front_state().level, 0.0f);
  std::vector<float> zero(64, 0.0f), out(64);
  // Silence after reset must give exact zeros, so nothing from the rings or the feedback remains.
  flow.process(zero.data(), zero.data(), lfo, nullptr, out.data(), out.data(), 64);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_NE(native_fx::make_variation_effect(22), nullptr);
}

}  // namespace
