// DSP kind 20, V-flanger: settlement of handler 51 on a planted record and
// planted LFO, gain and waveform tables (the waveform window, LFO modes,
// feedback and damping from the gain table, the fixed high-pass gain's
// offset, the wet polarity), the saturating line write, and processing
// against a frame-by-frame model written from the rules on both paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/v_flanger.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::v_flanger_params;

float coef(int i) { return float(80 * i - 3500) / 32768.0f; }

// The planted LFO and gain tables: every word from 0x18E0E4 on is a
// function of its address, so overlapping tables agree.
constexpr uint32_t kTables = 0x18E0E4;
// Each word is a function of its address alone: 1234 at 0x18E0E4 and 1847 two bytes on. This makes
// every table that overlaps another read the same values.
int16_t table_word(uint32_t at) { return int16_t(uint16_t((at - kTables) * 613 + 1234)); }
float over32768(int32_t v) { return float(v) / 32768.0f; }
// Keeps the low 16 bits as a signed value: 120 + 8 × 5000 = 40120 becomes −25416.
int32_t wrap16(int64_t v) { return int16_t(uint16_t(uint64_t(v))); }

class Mu2000VFlangerSettle : public mu2000_fx_settles::SettleTest<v_flanger_params> {
 protected:
  Mu2000VFlangerSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(80, -3500);
    std::vector<uint16_t> words(32, 0);
    // Words 20 and 23 become the record's waveform bases when no handler overrides them.
    words[20] = 700, words[23] = 900;
    program.effect_record(mu2000_roms::kInsertionKind20, 1, 0, coefs, words, {0x0A11});
    program.effect_record(mu2000_roms::kVariationKind20, 1, 0, coefs, words, {0x0A11});
    // Fills the LFO and gain tables. The 2144 waveform words 3i + 1 are planted separately at
    // 0x1932EA.
    for (uint32_t at = kTables; at < 0x18EC10; at += 2) program.word(at, uint16_t(table_word(at)));
    for (uint32_t i = 0; i < 2144; ++i) program.word(0x1932EA + 2 * i, uint16_t(3 * i + 1));
    // Different gain values at the two offsets the fixed high-pass could read.
    program.float32(0x18A6FC, 0.5f).float32(0x18A71C, 0.25f);
  }
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    fx_settings::effect_request r = kind_request(20, 1, handler, values);
    // A latched value of 100 is the case that gives a positive wet gain.
    r.latched_param14 = 100;
    return r;
  }
  int present() const {
    int n = 0;
    for (uint8_t b : extras->present) n += b;
    return n;
  }
};

TEST_F(Mu2000VFlangerSettle, RecordAloneAndNoWaveformForOtherHandlers) {
  // Handler 0 takes everything from the record, scaled by powers of two, and marks no window entry
  // present.
  const v_flanger_params p = settle_fresh(request(0, {{5, 120}}));
  EXPECT_EQ(p.in_gain[1], coef(17));
  EXPECT_EQ(p.low_b0[1], 2 * coef(20));
  EXPECT_EQ(p.peak_a2[0], 4 * coef(12));
  EXPECT_EQ(p.high_a1[1], 16 * coef(26));
  EXPECT_EQ(p.wave_base[0], 700);
  EXPECT_EQ(p.wave_base[1], 900);
  EXPECT_EQ(p.delay_scale[1], float(80 * 1 - 3500));
  EXPECT_EQ(p.fb_gain[1], coef(63));
  EXPECT_EQ(p.hp_b1[1], coef(78));
  EXPECT_EQ(p.dry, 4 * coef(92));
  EXPECT_EQ(present(), 0);
}

TEST_F(Mu2000VFlangerSettle, WaveformWindowOfTheBlock) {
  for (bool variation : {false, true}) {
    fx_settings::effect_request r = request(51, {});
    r.is_variation = variation;
    const v_flanger_params p = settle_fresh(r);
    // Handler 51 puts the waveform window at 0 for insertions and 16384 for the variation. It
    // fills all 2144 entries as (3i + 1) << 16 without overflow.
    const int32_t base = variation ? 16384 : 0;
    EXPECT_EQ(p.wave_base[0], base);
    EXPECT_EQ(p.wave_base[1], base);
    EXPECT_EQ(extras->memory_base, uint32_t(base));
    EXPECT_EQ(present(), 2144);
    EXPECT_EQ(extras->present[2143], 1);
    EXPECT_EQ(extras->window[0], 1 << 16);
    EXPECT_EQ(extras->window[2143], (3 * 2143 + 1) << 16);
    EXPECT_FALSE(extras->overflow);
  }
}

TEST_F(Mu2000VFlangerSettle, LfoModes) {
  auto word = [](uint32_t at) { return table_word(at); };
  // For parameter 1 = 100 the mask gives (152 × 27) & 0x7F8 = 8 and the shift is (76 × 27) >> 10 =
  // 2. So the curve is the word at 0x18E418 shifted right by 2.
  const int32_t curve = word(0x18E410 + ((152 * 27) & 0x7F8)) >> ((76 * 27) >> 10);
  int32_t glide_100 = wrap16(int64_t(std::trunc(412.0 * curve / 32768.0)));
  // A glide of 0 is replaced by 1, so the LFO never stops moving toward its target.
  if (glide_100 == 0) glide_100 = 1;
  const struct {
    int p1, p3;
    float scale, tri, glide;
  } cases[] = {
      {40, 0, 64.0f / 32768, 32767.0f / 32768, 32767.0f / 32768},
      {40, 1, 64.0f / 32768, 32767.0f / 32768, over32768(word(0x18E2E4 + 80))},
      {127, 2, 512.0f / 32768, 0.0f, 412.0f / 32768},
      {100, 2, 512.0f / 32768, 0.0f, over32768(glide_100)},
      {40, 3, 0.0f, 0.0f, over32768(word(0x18E2E4 + 80))},
  };
  for (const auto& k : cases) {
    const v_flanger_params p = settle_fresh(request(51, {{1, k.p1}, {3, k.p3}, {14, 20}}));
    // The rate comes from the table at 0x18E1E4, indexed by parameter 1. Mode 2 raises the scale
    // to 512 and clears the triangle gain, and mode 3 also clears the scale.
    EXPECT_EQ(p.lfo_rate, over32768(word(0x18E1E4 + 2 * k.p1))) << k.p1 << " " << k.p3;
    EXPECT_EQ(p.lfo_scale, k.scale) << k.p1 << " " << k.p3;
    EXPECT_EQ(p.tri_gain[0], k.tri) << k.p1 << " " << k.p3;
    EXPECT_EQ(p.tri_gain[1], k.tri) << k.p1 << " " << k.p3;
    EXPECT_EQ(p.lfo_glide, k.glide) << k.p1 << " " << k.p3;
    EXPECT_EQ(p.lfo_phase_b, over32768(word(0x18E0E4 + 40)));
  }
}

TEST_F(Mu2000VFlangerSettle, LoopGainsFromTheGainTable) {
  auto Q = [](int k) { return int32_t(table_word(0x18E106 + 2 * k)); };
  const struct {
    int p5;
    float feedback;
  } cases[] = {{100, over32768(Q(0))}, {99, over32768(wrap16(-int64_t(Q(1))))}, {127, over32768(Q(27))},
               {0, over32768(wrap16(-int64_t(Q(100))))}};
  for (const auto& k : cases) {
    const v_flanger_params p = settle_fresh(request(51, {{2, 30}, {4, 5000}, {5, k.p5}, {15, 10}, {16, 3}}));
    EXPECT_EQ(p.fb_gain[0], k.feedback) << "parameter 5 " << k.p5;
    EXPECT_EQ(p.fb_gain[1], k.feedback) << "parameter 5 " << k.p5;
    EXPECT_EQ(p.damping[0], over32768(Q(110)));
    // The depth is Q(30) for parameter 2 = 30, times the word at 0x18E3FA + 2 × 3 for parameter
    // 16, shifted down by 15 bits and wrapped.
    const int32_t depth = wrap16((int64_t(Q(30)) * table_word(0x18E3FA + 6)) >> 15);
    EXPECT_EQ(p.allpass_depth[1], over32768(depth));
    EXPECT_EQ(p.allpass_center, over32768(table_word(0x18E3E4 + 6)));
    EXPECT_EQ(p.wave_depth, 120.0f);
    // 120 + 8 × 5000 exceeds 16 bits and wraps to −25416.
    EXPECT_EQ(p.wave_offset, float(wrap16(120 + 8 * 5000)));
  }
}

TEST_F(Mu2000VFlangerSettle, FixedHighPassReadsTheGainAt0x18A6FC) {
  // F = 11/128 (frequency index 10), G = 0.5: b0 = G / (1 + F) at 32768
  // is 15087.42 and a1 27581.70; 0.25 (the other offset) would give 7544.
  const v_flanger_params p = settle_fresh(request(51, {}));
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(p.hp_b0[ch], 15087.0f / 32768);
    EXPECT_EQ(p.hp_b1[ch], -15087.0f / 32768);
    EXPECT_EQ(p.hp_a1[ch], 27582.0f / 32768);
  }
}

TEST_F(Mu2000VFlangerSettle, WetPolarityFollowsTheLatchedParameter14) {
  const struct {
    int latched, p14;
    float sign;
  } cases[] = {{99, 120, -1.0f}, {100, 0, 1.0f}, {0, 127, -1.0f}};
  // Only these three pairs are checked. Latched 99 or 0 with a high parameter 14 gives a negative
  // wet gain, and latched 100 with 0 gives a positive one.
  for (const auto& k : cases) {
    fx_settings::effect_request r = request(51, {{10, 90}, {14, k.p14}});
    r.latched_param14 = uint16_t(k.latched);
    const v_flanger_params p = settle_fresh(r);
    // Magnitudes: wet 4 × 11520 / 32768 = 1.40625 and dry 4 × 4864 / 32768 = 0.59375.
    EXPECT_EQ(p.wet, k.sign * 4.0f * float((256 * 90) >> 1) / 32768) << "latched " << k.latched;
    EXPECT_EQ(p.dry, 4.0f * float((256 * 38) >> 1) / 32768);
  }
}

// Effect memory of positive values, so that every delay is non-negative.
std::vector<float> memory() {
  std::vector<float> m(262144);
  // The values run from 0 to 999/4096, so every waveform read gives a delay of zero or more.
  for (size_t i = 0; i < m.size(); ++i) m[i] = float((i * 37) % 1000) / 4096.0f;
  return m;
}

// The two channels get different values throughout, so a swapped or shared channel state shows up
// as a mismatch.
v_flanger_params lively() {
  v_flanger_params p{};
  for (int c = 0; c < 2; ++c) {
    p.in_gain[c] = c ? 0.8f : 0.9f;
    mu2000_fx_reference::stable_tone_chain(p, c);
    p.tri_offset[c] = c ? -0.5f : -0.25f;
    p.tri_gain[c] = 32767.0f / 32768;
    p.wave_base[c] = c ? 5000 : 100;
    p.delay_scale[c] = c ? 90.0f : 120.0f;
    p.read_gain[c] = 0.95f;
    p.damping[c] = c ? 0.6f : 0.4f;
    p.allpass_depth[c] = c ? -0.3f : 0.35f;
    p.fb_gain[c] = c ? -0.5f : 0.45f;
    p.line_send[c] = 0.7f;
    p.hp_b0[c] = 0.9f, p.hp_b1[c] = -0.9f, p.hp_a1[c] = 0.8f;
  }
  p.lfo_rate = 0.25f, p.lfo_scale = 64.0f / 32768, p.lfo_phase_b = 0.375f;
  p.lfo_glide = 0.125f;
  p.wave_offset = 9000, p.wave_depth = 6000;
  p.allpass_center = 0.2f;
  p.wet = 0.8f, p.dry = 0.5f;
  return p;
}

void model(const v_flanger_params& p, const std::vector<float>& mem, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  const int N = s.frames();
  L.assign(N, 0), R.assign(N, 0);
  std::vector<float> line[2] = {std::vector<float>(8192), std::vector<float>(8192)};
  struct st {
    mu2000_fx_reference::tone_chain tone;
    float lfo = 0, wave = 0, damp = 0, ap = 0, hp = 0;
  } ch[2];
  int64_t phase = 0;
  // With lively(), r = 64/32768 × 0.25, so the phase advances 4096 steps of 2^-23 per frame.
  const double r = double(p.lfo_scale) * double(p.lfo_rate);
  for (int g = 0; g < N; ++g) {
    const int64_t next = int64_t(std::trunc(double(phase) + r * 8388608.0));
    // Shifting left by 8 and arithmetically back wraps the phase into signed 24 bits, [−1, 1).
    phase = int64_t(int32_t(uint32_t(uint64_t(next)) << 8) >> 8);
    const float pa = float(double(phase) / 8388608.0);
    float pb = pa + p.lfo_phase_b;
    // The second LFO is offset by lfo_phase_b and folded back into [−1, 1).
    pb = pb - 2.0f * std::floor((pb + 1.0f) * 0.5f);
    const float ph[2] = {pa, pb};
    for (int c = 0; c < 2; ++c) {
      st& z = ch[c];
      const float in = c ? s.right[g] : s.left[g];
      const float X = z.tone(p, c, in);

      const float target = q(p.tri_gain[c] * q(2.0f * (std::fabs(ph[c]) + p.tri_offset[c])));
      z.lfo = q(std::fma(target - z.lfo, p.lfo_glide, z.lfo));
      const float M = z.lfo;
      float swing = std::fma(p.wave_depth, M, p.wave_offset) / 32768.0f;
      // The swing is clamped just under 1, so the interpolation's second sample never reads past
      // base + 32768.
      swing = std::min(std::max(swing, 0.0f), 1.0f - 1.0f / 8388608);
      const float pos = swing * 32768.0f + float(p.wave_base[c]);
      const float j = std::floor(pos);
      const float a0 = mem[size_t(j)], a1 = mem[size_t(j) + 1];
      const float W = q(std::fma(pos - j, a1 - a0, a0));
      // The all-pass coefficient is floored to a multiple of 1/32768 before use.
      const float D = std::floor(q(std::fma(p.allpass_depth[c], M, p.allpass_center)) * 32768.0f) / 32768.0f;
      // The delay uses the waveform value from the previous frame. On the first frame it is 0, so
      // that frame reads the slot it is about to write.
      const float P = p.delay_scale[c] * z.wave;
      z.wave = W;
      const int k = int(P);
      const float f = P - float(k);
      // The line has 8192 slots. The read interpolates between g − k and one slot older.
      const float ra = line[c][size_t((g - k) & 8191)], rb = line[c][size_t((g - k - 1) & 8191)];
      const float Rd = q(std::fma(f, rb - ra, ra));
      const float s1 = z.damp, s2 = z.ap, s3 = z.hp;
      const float u = q(std::fma(p.damping[c], q(std::fma(p.read_gain[c], Rd, -s1)), s1));
      const float e = q(std::fma(D, u, D * s2) - s1);
      const float h = q(std::fma(p.hp_a1[c], s3, std::fma(p.hp_b0[c], e, p.hp_b1[c] * s2)));
      z.damp = u, z.ap = e, z.hp = h;
      // The feedback takes the high-pass output from the previous frame, s3, not this frame's h.
      const float v = q(std::fma(p.fb_gain[c], s3, p.line_send[c] * X));
      // v is stored as |v|·v − 2v through mem12. For 0.5 that is 0.25 − 1 = −0.75.
      line[c][size_t(g & 8191)] = native_fx::mem12(q(std::fma(std::fabs(v), v, -2.0f * v)));
      (c ? R : L)[g] = q(std::fma(p.dry, X, p.wet * h));
    }
  }
}

TEST(Mu2000VFlangerFlow, PiecesMatchTheFrameModelOnBothPaths) {
  const v_flanger_params p = lively();
  const std::vector<float> mem = memory();
  const Signals s(7000, 23);
  std::vector<float> wantL, wantR;
  model(p, mem, s, wantL, wantR);
  float peak = 0;
  for (float x : wantL) peak = std::max(peak, std::fabs(x));
  // Guards against a silent model, which any flow would match.
  ASSERT_GT(peak, 0.01f);
  // Block lengths of 32 and of 5, 27, 1 and 32 are each run in place and fused. Every pattern must
  // give the model's output.
  for (std::vector<int> lengths : {std::vector<int>{32}, {5, 27, 1, 32}}) {
    for (bool fused : {false, true}) {
      native_fx::v_flanger_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, lengths, mem.data(), wantL, wantR);
    }
  }
}

TEST(Mu2000VFlangerFlow, LineStoresTheInvertedSaturatedSignal) {
  // Unit tone chain, a steady delay of 10 frames (after the first frame,
  // which reads the slot it is about to write), damping and read gain 1,
  // no all-pass: the stored value comes out negated one frame later.
  v_flanger_params p{};
  p.in_gain[0] = 1.0f;
  p.low_b0[0] = p.peak_b0[0] = p.high_b0[0] = 1.0f;
  // 80 × 0.125, the memory's value, gives a delay of 10 frames from the second frame on.
  p.delay_scale[0] = 80.0f;
  p.read_gain[0] = p.damping[0] = 1.0f;
  p.line_send[0] = 1.0f;
  p.hp_b0[0] = 1.0f;
  p.wet = 1.0f;
  std::vector<float> mem(262144, 0.125f);
  const struct {
    float in, out;
  } cases[] = {{0.5f, 0.75f}, {-0.5f, -0.75f}};
  for (const auto& k : cases) {
    // The variation factory wraps the flow. The typed cast reaches the inner flow so that the
    // hand-made parameters can be configured.
    auto flow = native_fx::make_variation_effect(20);
    ASSERT_TRUE(flow);
    using kind20 = native_fx::effect_flow_of<native_fx::v_flanger_flow, v_flanger_params>;
    auto* typed = dynamic_cast<kind20*>(flow.get());
    ASSERT_NE(typed, nullptr);
    typed->flow().configure(p);
    std::vector<float> in(32, 0.0f), zero(32, 0.0f), L(32), R(32);
    in[0] = k.in;
    flow->process(in.data(), zero.data(), nullptr, mem.data(), L.data(), R.data(), 32);
    for (int t = 0; t < 32; ++t) EXPECT_EQ(L[t], t == 11 ? k.out : 0.0f) << "input " << k.in << " frame " << t;
    // After reset the line must be empty: silence in gives silence out, with no echo of the
    // earlier impulse.
    flow->reset();
    flow->process(zero.data(), zero.data(), nullptr, mem.data(), L.data(), R.data(), 32);
    for (int t = 0; t < 32; ++t) EXPECT_EQ(L[t], 0.0f) << "after reset, frame " << t;
  }
}

}  // namespace
