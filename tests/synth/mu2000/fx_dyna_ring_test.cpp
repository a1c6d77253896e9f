// DSP kind 25: settlement of handler 56 (the wave in the extras window, its
// centre, levels and sections) and processing against a frame-by-frame
// model, on the fused path, and with a frozen oscillator.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/dyna_ring.h"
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
using native_fx::dyna_ring_params;

// Ramp 130*i - 6000 in Q15. For example coef(57) = 1410/32768, so wave_span = 32768*coef(57) =
// 1410.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }

class Mu2000DynaRingSettle : public mu2000_fx_settles::SettleTest<dyna_ring_params> {
 protected:
  Mu2000DynaRingSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words(32, 0);
    // Word 20 = 777 is what wave_centre takes when the handler does not run.
    words[20] = 777;
    for (int v = 0; v < 4; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind25, v, 0, coefs, words, {1, 2, 3, 4, 5});
      program.effect_record(mu2000_roms::kVariationKind25, v, 0, coefs, words, {1, 2, 3, 4, 5});
    }
    // 257 wave words, each 100*i - 12800 wrapped to 16 bits. Entry 0 is 52736, entry 128 is 0 and
    // entry 256 is 12800.
    for (int i = 0; i < 257; ++i) program.word(0x1985AE + 2 * i, uint16_t(100 * i - 12800));
  }
  fx_settings::effect_request request(int handler, bool variation) {
    fx_settings::effect_request r = kind_request(25, 1, handler);
    r.is_variation = variation;
    // All 16 request values are 40.
    for (int i = 0; i < 16; ++i) r.values[i] = 40;
    return r;
  }
};

// With handler 0, settle returns false and the fields come straight from the record. No wave word
// is copied into the extras window.
TEST_F(Mu2000DynaRingSettle, RecordForOtherHandlers) {
  dyna_ring_params p{};
  EXPECT_FALSE(fx_settings::settle(request(0, false), p, *extras));
  EXPECT_EQ(p.wave_centre, 777);
  EXPECT_EQ(p.wave_span, 32768 * coef(57));
  EXPECT_EQ(p.lp_b0[1], 2 * coef(81));
  EXPECT_EQ(p.hp_a2[0], 2 * coef(67));
  EXPECT_EQ(p.front.fall_weight, coef(56));
  EXPECT_EQ(p.dry[1], 4 * coef(95));
  EXPECT_EQ(extras->present[0], 0) << "no wave without the handler";
}

// A fresh extras is used per pass so one pass's window cannot satisfy the next. An insertion
// places the wave at base 0 and a variation at 16384. The centre is base + 128, the middle of the
// 257 entries.
TEST_F(Mu2000DynaRingSettle, WaveGoesToTheBlockBase) {
  for (bool variation : {false, true}) {
    extras = std::make_unique<fx_settings::effect_extras>();
    dyna_ring_params p{};
    ASSERT_TRUE(fx_settings::settle(request(56, variation), p, *extras));
    const uint32_t base = variation ? 16384 : 0;
    EXPECT_EQ(extras->memory_base, base);
    EXPECT_EQ(p.wave_centre, int32_t(base + 128));
    for (int i : {0, 128, 256}) {
      EXPECT_EQ(extras->present[i], 1);
      // Each window entry holds the 16-bit word in its top half. Entry 0, for example, is 52736 <<
      // 16.
      EXPECT_EQ(extras->window[i], int32_t(uint32_t(uint16_t(100 * i - 12800)) << 16)) << i;
    }
    EXPECT_EQ(extras->present[257], 0);
    EXPECT_FALSE(extras->overflow);
    const fx_settings::section_coefs lp = fx_settings::filt2_coefs(program.image().data(), 4, 1, 40, 64, 7);
    EXPECT_EQ(p.lp_a1[1], lp.a1);
  }
}

// With centre 16512 and span 128, a phase in [-2^23, 2^23) maps the read address a into [16384,
// 16640). That range is exactly the sine table from wave_memory.
dyna_ring_params lively() {
  dyna_ring_params p{};
  p.front = mu2000_fx_reference::lively_front(0.2f, 0.01f);
  p.wave_span = 128.0f, p.wave_centre = 16384 + 128, p.osc_level = 0.9f;
  for (int s = 0; s < 2; ++s) {
    p.filter_in_gain[s] = 0.8f;
    p.lp_b0[s] = 0.3f, p.lp_b1[s] = 0.4f, p.lp_b2[s] = 0.1f, p.lp_a1[s] = 0.3f, p.lp_a2[s] = -0.2f;
    p.hp_b0[s] = 0.7f, p.hp_b1[s] = -0.9f, p.hp_b2[s] = 0.2f, p.hp_a1[s] = 0.4f, p.hp_a2[s] = -0.1f;
    p.dry[s] = 0.5f * float(s + 1), p.wet[s] = 1.5f;
  }
  return p;
}

std::vector<float> wave_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  // 257 entries, not 256, so the interpolation's m[i + 1] stays in range when i is 16639.
  for (int i = 0; i <= 256; ++i) m[16384 + i] = float(std::sin(double(i) * 6.283185307179586 / 256.0) * 0.9);
  return m;
}

void model(const dyna_ring_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  const native_fx::dyna_front_coef c = native_fx::front_coef_of(p.front);
  native_fx::dyna_front_state st{};
  int32_t phase = 0;
  float lp[2][4] = {}, hp[2][4] = {};  // x1, x2, y1, y2
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int g = 0; g < s.frames(); ++g) {
    float e[2], ctl;
    native_fx::phase_detail::dyna_front_run<false>(c, st, &s.left[g], &s.right[g], &e[0], &e[1], &ctl, 1);
    // phase / 2^23 lies in [-1, 1). For example phase -8388608 gives a = 16512 - 128 = 16384.
    const float a = std::fma(p.wave_span, float(phase) / 8388608.0f, float(p.wave_centre));
    const int i = int(std::floor(a));
    const float f = a - float(i);
    const float w = q(std::fma(f, m[i + 1] - m[i], m[i]));
    // The oscillator value is floored onto the Q15 grid before it scales the filter output.
    const float osc = float(std::floor(double(q(p.osc_level * w)) * 32768.0) / 32768.0);
    const int64_t next = int64_t(std::trunc(double(ctl) * 8388608.0 + double(phase)));
    // The phase advances by ctl * 2^23 and then wraps to signed 24 bits. Shifting left 8 and
    // arithmetically right 8 turns next = 8388608 into -8388608.
    phase = int32_t(uint32_t(next) << 8) >> 8;
    for (int k = 0; k < 2; ++k) {
      const float x = q(p.filter_in_gain[k] * e[k]);
      // A biquad in direct form. cf holds b0, b1, b2, a1, a2 and the a terms are added, not
      // subtracted. The flow is compared against this, and a different fma order would round
      // differently.
      auto section = [](float* st4, const float* cf, float in) {
        float acc = cf[1] * st4[0];
        acc = std::fma(cf[0], in, acc);
        acc = std::fma(cf[2], st4[1], acc);
        acc = std::fma(cf[3], st4[2], acc);
        const float out = q(std::fma(cf[4], st4[3], acc));
        // The history shifts only after the output is formed, so x1 and y1 still hold the previous
        // frame during the sum.
        st4[1] = st4[0], st4[0] = in, st4[3] = st4[2], st4[2] = out;
        return out;
      };
      const float lc[5] = {p.lp_b0[k], p.lp_b1[k], p.lp_b2[k], p.lp_a1[k], p.lp_a2[k]};
      const float hc[5] = {p.hp_b0[k], p.hp_b1[k], p.hp_b2[k], p.hp_a1[k], p.hp_a2[k]};
      const float y = section(lp[k], lc, x);
      const float z = section(hp[k], hc, y);
      // The ring product multiplies the floored oscillator by the high-pass output. The dry term
      // below uses the filter input x, not the front output e.
      const float prod = osc * z;
      (k ? R : L)[g] = q(std::fma(p.dry[k], x, p.wet[k] * prod));
    }
  }
}

TEST(Mu2000DynaRingFlow, MatchesTheModelOnBothPaths) {
  const dyna_ring_params p = lively();
  const std::vector<float> memory = wave_memory();
  const Signals s(4000, 31);
  std::vector<float> wantL, wantR;
  model(p, memory, s, wantL, wantR);
  for (bool fused : {false, true}) {
    native_fx::dyna_ring_flow flow;
    flow.configure(p);
    mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 11}, memory.data(), wantL, wantR);
    // A lively control must have moved the phase away from 0 by the end.
    EXPECT_NE(flow.phase(), 0);
  }
}

TEST(Mu2000DynaRingFlow, ControlZeroFreezesThePhase) {
  dyna_ring_params p = lively();
  p.front.rise_weight = p.front.fall_weight = 0.0f;  // the control is 0 whatever the input
  // With dry at 0, any sound would have to come from the oscillator path.
  p.dry[0] = p.dry[1] = 0.0f;
  const std::vector<float> memory = wave_memory();
  native_fx::dyna_ring_flow flow;
  flow.configure(p);
  const Signals s(256, 4);
  std::vector<float> L(256), R(256);
  const float* lfo[6] = {};
  flow.process(s.left.data(), s.right.data(), lfo, memory.data(), L.data(), R.data(), 256);
  // Zero control adds nothing to the phase, so it stays at 0 for all 256 frames.
  EXPECT_EQ(flow.phase(), 0);
  bool sound = false;
  for (float v : L) sound |= v != 0.0f;
  // At phase 0 the address is exactly 16512 with f = 0. The sine there is tiny, and the floor onto
  // the Q15 grid takes the oscillator to 0.
  EXPECT_FALSE(sound) << "the frozen phase sits at the wave's centre, where the wave is 0";
  EXPECT_NE(native_fx::make_variation_effect(25), nullptr);
}

}  // namespace
