// DSP kind 11 (lo-fi): settlement of handler 17 from a planted ROM, the
// block processor against a frame-by-frame model on both paths, the hold
// and the one-frame lag on a transparent chain, a golden hash, and a
// program ROM of random bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/lo_fi.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::lo_fi_params;
using native_fx::q24;

// The same ramp that coefficient_ramp(130, -6000) plants: coef(16) = (2080 - 6000) / 32768 = -3920
// / 32768.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }

// Plants a ramp record with a rising hold phase for both variants and a table of 150 gain words.
// `settled` then builds a kind-11 request and returns the lo_fi_params that the settlement
// produced.
class Mu2000LoFiSettle : public mu2000_fx_settles::SettleTest<lo_fi_params> {
 protected:
  Mu2000LoFiSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    coefs[0] = 3000;  // a rising hold phase, so that the hold takes samples
    program.effect_record(mu2000_roms::kInsertionKind11, 1, 0, coefs, std::vector<uint16_t>(32), {});
    program.effect_record(mu2000_roms::kInsertionKind11, 2, 0, coefs, std::vector<uint16_t>(32), {});
    // Entry e holds 100e + 7, so the expected gain_1 below can be worked back from the index of
    // the entry that was read.
    for (int e = 0; e < 150; ++e) program.word(0x190534 + 2 * e, uint16_t(100 * e + 7));
  }
  lo_fi_params settled(int handler, std::initializer_list<std::pair<int, int>> set = {}) {
    // Handler 17 takes variant 1 and any other handler takes variant 2.
    fx_settings::effect_request r = kind_request(11, handler == 17 ? 1 : 2, handler);
    // Parameter n sits at index n - 1; parameter 10 at 90 selects the mix entry, and parameters 7
    // and 8 at 1 are what the attenuation and emphasis tests change.
    const uint16_t values[16] = {20, 40, 10, 30, 2, 12, 1, 1, 0, 90, 0, 0, 0, 0, 0, 0};
    mu2000_fx_settles::set_parameters(r, values, set);
    return settle_own(r, handler == 17);
  }
};

TEST_F(Mu2000LoFiSettle, OtherHandlersKeepTheRecord) {
  // Handler 0 is not 17, so each field is the record word times a fixed factor of 1, 2, 4 or 16:
  // pre_b0 = 4 x (2470 - 6000) / 32768.
  const lo_fi_params p = settled(0);
  EXPECT_EQ(p.in_right_only, coef(16));
  EXPECT_EQ(p.pre_b0[1], 4 * coef(19));
  EXPECT_EQ(p.lp_a2[0], 2 * coef(15));
  EXPECT_EQ(p.hold_period, coef(2));
  EXPECT_EQ(p.slew_low, coef(43));
  EXPECT_EQ(p.gain_2, 16 * coef(63));
  EXPECT_EQ(p.tone2_a1[1], 4 * coef(88));
  EXPECT_EQ(p.de_b1[0], 4 * coef(79));
  EXPECT_EQ(p.dry[1], 4 * coef(34));
  EXPECT_EQ(p.wet_cross, 4 * coef(36));
}

TEST_F(Mu2000LoFiSettle, WordLengthGivesTheSlewStep) {
  const struct {
    int p2, word;
  } cases[] = {{0, 15}, {47, 62}, {48, 64}, {63, 94}, {64, 98}, {80, 166}, {126, 1022}, {127, 32767}};
  for (const auto& c : cases) EXPECT_EQ(settled(17, {{2, c.p2}}).slew_step, float(c.word) / 32768.0f) << c.p2;
}

TEST_F(Mu2000LoFiSettle, AttenuationAndItsMakeUp) {
  const struct {
    int p7, p15;
    float in_left, in_right, in_right_only, gain_3;
    int gain_entry;  // in words: parameter 3 (10) plus 6 or 12 words at shifts 5 and 6
  } cases[] = {
      {0, 0, 16383 / 32768.0f, 16383 / 32768.0f, 32767 / 32768.0f, 1.0f, 10},
      {3, 0, 2047 / 32768.0f, 2047 / 32768.0f, 4095 / 32768.0f, 8.0f, 10},
      {5, 1, 1023 / 32768.0f, 0.0f, 1023 / 32768.0f, 16 * 32767 / 32768.0f, 16},
      {6, 0, 255 / 32768.0f, 255 / 32768.0f, 511 / 32768.0f, 16 * 32767 / 32768.0f, 22},
      {16, 1, 0.0f, 0.0f, 0.0f, 16 * 32767 / 32768.0f, 10},
      {40, 0, 0.0f, 0.0f, 0.0f, 16 * 32767 / 32768.0f, 10},
  };
  for (const auto& c : cases) {
    const lo_fi_params p = settled(17, {{7, c.p7}, {15, c.p15}});
    EXPECT_EQ(p.in_left, c.in_left) << c.p7;
    EXPECT_EQ(p.in_right, c.in_right) << c.p7;
    EXPECT_EQ(p.in_right_only, c.in_right_only) << c.p7;
    EXPECT_EQ(p.gain_3, c.gain_3) << c.p7;
    EXPECT_EQ(p.gain_1, 16.0f * float(100 * c.gain_entry + 7) / 32768.0f) << c.p7;
    // The mix table of the plain ROM, at parameter 10 = 90.
    EXPECT_EQ(p.wet_right, c.p15 == 1 ? p.wet_left : 0.0f);
    EXPECT_EQ(p.wet_cross, c.p15 == 1 ? 0.0f : p.wet_left);
    EXPECT_NE(p.wet_left, 0.0f);
  }
  EXPECT_EQ(settled(17, {{1, 0}}).hold_period, 0.0f);
  // 0xC000 read as a signed word is -16384, so the hold period is -0.5.
  EXPECT_EQ(settled(17, {{1, 0xC000}}).hold_period, -0.5f);
}

TEST_F(Mu2000LoFiSettle, FilterSetAndEmphasis) {
  // Filter set 2: a first-order low-pass, a peaking section, a first-order
  // high shelf.
  program.bytes(0x1905A2 + 20, {0, 30, 64, 10, 40, 70, 10, 3, 50, 76});
  const lo_fi_params plain = settled(17, {{8, 0}});
  for (int c = 0; c < 2; ++c) {
    // Parameter 8 at 0 turns emphasis off, which leaves pre and de as pass-through sections.
    EXPECT_EQ(plain.pre_b0[c], 1.0f) << "without emphasis a unity gain";
    EXPECT_EQ(plain.pre_b1[c], 0.0f);
    EXPECT_EQ(plain.pre_a1[c], 0.0f);
    EXPECT_EQ(plain.de_b0[c], 1.0f);
  }
  const auto t1 = fx_settings::drive_parts::first_order_design(program.image().data(), 0, 30, 64, 1);
  const fx_settings::section_coefs t2 = fx_settings::filt2_coefs(program.image().data(), 10, 2, 40, 70, 10);
  const auto t3 = fx_settings::drive_parts::first_order_design(program.image().data(), 3, 50, 76, 2);
  EXPECT_EQ(plain.tone_b0[1], t1.b0);
  EXPECT_EQ(plain.tone_a1[0], t1.a1);
  EXPECT_EQ(plain.tone2_b2[1], t2.b2);
  EXPECT_EQ(plain.tone2_a2[0], t2.a2);
  EXPECT_EQ(plain.tone3_b1[1], t3.b1);
  const fx_settings::section_coefs lp = fx_settings::filt2_coefs(program.image().data(), 4, 1, 30, 64, 12);
  EXPECT_EQ(plain.lp_a1[1], lp.a1);

  // With emphasis on, pre and de come from designs that differ only in one argument (76 against
  // 52), so their coefficients must differ.
  const lo_fi_params emphasis = settled(17, {{8, 1}});
  const auto pre = fx_settings::drive_parts::first_order_design(program.image().data(), 3, 44, 76, 2);
  const auto de = fx_settings::drive_parts::first_order_design(program.image().data(), 3, 44, 52, 2);
  EXPECT_EQ(emphasis.pre_b0[0], pre.b0);
  EXPECT_EQ(emphasis.pre_a1[1], pre.a1);
  EXPECT_EQ(emphasis.de_b1[0], de.b1);
  EXPECT_NE(emphasis.pre_b0[0], emphasis.de_b0[0]);
}

lo_fi_params lively() {
  lo_fi_params p{};
  p.in_left = 0.4f, p.in_right = 0.35f, p.in_right_only = 0.7f;
  for (int c = 0; c < 2; ++c) {
    p.pre_b0[c] = 1.2f, p.pre_b1[c] = -0.3f, p.pre_a1[c] = 0.1f * float(c + 1);
    p.lp_b0[c] = 0.2f, p.lp_b1[c] = 0.4f, p.lp_b2[c] = 0.2f, p.lp_a1[c] = 0.5f, p.lp_a2[c] = -0.3f;
    p.tone_b0[c] = 0.9f, p.tone_b1[c] = 0.2f, p.tone_a1[c] = -0.1f;
    p.tone2_b0[c] = 1.1f, p.tone2_b1[c] = -0.6f, p.tone2_b2[c] = 0.2f, p.tone2_a1[c] = 0.4f, p.tone2_a2[c] = -0.2f;
    p.tone3_b0[c] = 0.8f, p.tone3_b1[c] = 0.1f, p.tone3_a1[c] = 0.05f;
    p.de_b0[c] = 0.7f, p.de_b1[c] = 0.2f, p.de_a1[c] = 0.3f;
    p.dry[c] = 0.3f + 0.2f * float(c);
  }
  // The phase steps 0.1, 0.2, 0.3 and is taken when it reaches 0.25, so the hold samples on every
  // third frame.
  p.hold_step = 0.1f, p.hold_period = 0.25f;
  // With slew_step 0.01: d = 0.5 steps 0.01, d = 0.004 steps 0.004, and d = -0.5 steps 0.01 x
  // slew_low.
  p.slew_step = 0.01f, p.slew_low = 0.8f, p.slew_feedback = -0.9f;
  p.gain_1 = 1.5f, p.gain_2 = 1.2f, p.gain_3 = 2.0f;
  p.late_gain = 1.3f;
  p.wet_left = 0.9f, p.wet_right = 0.6f, p.wet_cross = 0.4f;
  return p;
}

// The rules frame by frame.
void model(const lo_fi_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  using mu2000_fx_reference::biquad;
  using mu2000_fx_reference::section;
  section pre[2], tone[2], tone3[2], de[2];
  biquad lp[2], tone2[2];
  float phase = 0, held[2] = {}, o[2] = {}, last[2] = {};
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int j = 0; j < s.frames(); ++j) {
    // Lane 0 mixes both inputs; lane 1 carries only the right input.
    const float lane[2] = {q24(std::fma(p.in_left, s.left[j], p.in_right * s.right[j])), p.in_right_only * s.right[j]};
    float low[2], w[2];
    for (int c = 0; c < 2; ++c) {
      const float pc[3] = {p.pre_b0[c], p.pre_b1[c], p.pre_a1[c]};
      const float lc[5] = {p.lp_b0[c], p.lp_b1[c], p.lp_b2[c], p.lp_a1[c], p.lp_a2[c]};
      low[c] = lp[c](lc, pre[c](pc, lane[c]));
    }
    phase = q24(phase + p.hold_step);
    // With a period of 0, the phase after its step is always at least 0, so a new value is held
    // every frame.
    if (phase - p.hold_period >= 0) {
      phase = 0;
      held[0] = low[0], held[1] = low[1];
    }
    for (int c = 0; c < 2; ++c) {
      const float d = q24(std::fma(p.slew_feedback, o[c], held[c]));
      float step;
      // The step is slew_step above it, d itself down to -slew_step, and slew_step x slew_low
      // below that.
      if (d >= p.slew_step)
        step = p.slew_step;
      else if (d + p.slew_step >= 0)
        step = d;
      else
        step = p.slew_step * p.slew_low;
      o[c] = q24(o[c] + step);
      const float t1[3] = {p.tone_b0[c], p.tone_b1[c], p.tone_a1[c]};
      const float t2[5] = {p.tone2_b0[c], p.tone2_b1[c], p.tone2_b2[c], p.tone2_a1[c], p.tone2_a2[c]};
      const float t3[3] = {p.tone3_b0[c], p.tone3_b1[c], p.tone3_a1[c]};
      const float dc[3] = {p.de_b0[c], p.de_b1[c], p.de_a1[c]};
      const float made = q24(q24(q24(o[c] * p.gain_1) * p.gain_2) * p.gain_3);
      const float y = de[c](dc, tone3[c](t3, tone2[c](t2, tone[c](t1, made))));
      // w reads the previous frame's y before `last` is replaced, which makes the one-frame lag at
      // the output.
      w[c] = q24(p.late_gain * last[c]);
      last[c] = y;
    }
    L[j] = q24(std::fma(p.dry[0], s.left[j], p.wet_left * w[0]));
    // The right output adds the left wet signal through wet_cross to its own dry and wet terms.
    R[j] = q24(std::fma(p.wet_cross, w[0], std::fma(p.dry[1], s.right[j], p.wet_right * w[1])));
  }
}

TEST(Mu2000LoFiFlow, MatchesTheModelOnBothPaths) {
  const Signals s(3000, 17);
  // Period 0.25 holds on every third frame, and period 0 holds on every frame.
  for (float period : {0.25f, 0.0f}) {
    lo_fi_params p = lively();
    p.hold_period = period;
    std::vector<float> wantL, wantR;
    model(p, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::lo_fi_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 7, 1}, nullptr, wantL, wantR,
                                             "period " + std::to_string(period));
    }
  }
}

// Every stage transparent: the held value reaches the output one frame
// late, taken every frame, or every second frame at a period of 2 steps.
TEST(Mu2000LoFiFlow, HoldAndLagOnATransparentChain) {
  lo_fi_params p{};
  // 0.99996948 is 32767 / 32768, the largest gain below 1, so the output is that gain times the
  // held input.
  p.in_left = 0.99996948f, p.in_right_only = 0.99996948f;
  for (int c = 0; c < 2; ++c) p.pre_b0[c] = p.lp_b0[c] = p.tone_b0[c] = p.tone2_b0[c] = p.tone3_b0[c] = p.de_b0[c] = 1;
  // With feedback -1, d is held - o. Every step between these inputs stays under slew_step (at
  // most 0.75), so o reaches the held value in one frame.
  p.slew_step = 0.99996948f, p.slew_low = 1, p.slew_feedback = -1;
  p.gain_1 = p.gain_2 = p.gain_3 = p.late_gain = 1;
  p.wet_left = p.wet_right = 1;
  const float in[8] = {0.25f, -0.125f, 0.375f, 0.0625f, -0.25f, 0.5f, 0.125f, -0.0625f};
  const float gain = 0.99996948f;
  const struct {
    float step, period;
    float want[8];
  } cases[] = {
      {0.25f, 0.0f, {0, in[0], in[1], in[2], in[3], in[4], in[5], in[6]}},
      {0.25f, 0.5f, {0, 0, in[1], in[1], in[3], in[3], in[5], in[5]}},
  };
  for (const auto& c : cases) {
    p.hold_step = c.step, p.hold_period = c.period;
    native_fx::lo_fi_flow flow;
    flow.configure(p);
    float L[8], R[8];
    // Both inputs get the same signal; the two unused inputs are null.
    flow.process(in, in, nullptr, nullptr, L, R, 8);
    for (int j = 0; j < 8; ++j) {
      EXPECT_EQ(L[j], q24(gain * c.want[j])) << "frame " << j << " period " << c.period;
      EXPECT_EQ(R[j], q24(gain * c.want[j])) << "frame " << j << " period " << c.period;
    }
  }
}

TEST_F(Mu2000LoFiSettle, GoldenOutputAndDryOnlyAtFullAttenuation) {
  program.bytes(0x1905A2 + 20, {0, 30, 64, 10, 40, 70, 10, 3, 50, 76});
  const Signals s(8192, 11);
  const struct {
    int p7;
    uint64_t hash;
  } cases[] = {{1, 0x245F107E24EABF17ull}, {16, 0xC87158F2EB22160Eull}};
  for (const auto& c : cases) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 11, 1, 17);
    const uint16_t values[16] = {20, 60, 10, 30, 2, 12, uint16_t(c.p7), 1, 0, 90, 0, 0, 0, 0, 0, 0};
    std::copy(values, values + 16, r.values);
    const mu2000_fx_flow_runs::golden_output out = mu2000_fx_flow_runs::golden_output_of(
        *mu2000_fx_flow_runs::configured_flow(11, r, *extras), nullptr, mu2000_fx_flow_runs::kShortOffsetBasis);
    const std::vector<float>& L = out.left;
    const std::vector<float>& R = out.right;
    EXPECT_EQ(out.hash, c.hash) << c.p7 << std::hex << " 0x" << out.hash;
    lo_fi_params p{};
    // Settled directly to read the dry gains the flow used.
    fx_settings::settle(r, p, *extras);
    int differs = 0;
    for (int i = 0; i < s.frames(); ++i) {
      // Counts the left frames that are not the dry gain times the input.
      differs += L[i] != q24(p.dry[0] * s.left[i]);
      if (c.p7 >= 16) {
        ASSERT_EQ(R[i], q24(p.dry[1] * s.right[i])) << i;
      }
    }
    if (c.p7 >= 16)
      EXPECT_EQ(differs, 0) << "only the dry signal";
    else
      EXPECT_GT(differs, 4000) << "the effect is heard";
  }
}

TEST(Mu2000LoFiRandomRom, SettlesAndStaysInRange) {
  mu2000_fx_signals::Noise noise(1111);
  const std::vector<uint8_t> rom = mu2000_fx_flow_runs::random_rom(noise);
  // Requests for kind 11 with handler 17 on a random ROM must settle and produce output within
  // range.
  mu2000_fx_flow_runs::expect_random_requests_in_range(noise, rom, 11, 17, nullptr, 32);
}

}  // namespace
