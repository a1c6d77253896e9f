// DSP kind 26 (auto pan 2): settlement of handler 57 (wave copies and
// centres, LFO rate, phase layouts, gain curve, depths, tone section and
// input mode), the block processor against a frame-by-frame model on both
// paths, the silent first frame, a golden hash, and records whose centres
// and spans point outside the memory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/auto_pan2.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::auto_pan2_params;
using native_fx::q24;

// coef(i) is ramp coefficient i read as Q15. For example, coef(46) = (5980 - 6000) / 32768.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }
// kAlmostOne is the largest Q15 value, 32767 / 32768, which the saturations below clamp to.
constexpr float kAlmostOne = 32767.0f / 32768.0f;

class Mu2000AutoPan2Settle : public mu2000_fx_settles::SettleTest<auto_pan2_params> {
 protected:
  // The words ramp as 37 i + 1000, with words 23 and 29 lowered so the record delays differ. Every
  // records row gets versions 1 and 2.
  Mu2000AutoPan2Settle() {
    program.effect_tables().auto_pan_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(37, 1000);
    words[23] = 990, words[29] = 900;
    for (const auto& row : {mu2000_roms::kInsertionKind26, mu2000_roms::kVariationKind26, mu2000_roms::kExtraKind26})
      for (int v : {1, 2}) program.effect_record(row, v, 0, coefs, words, {});
  }
  fx_settings::effect_request request(int handler, std::initializer_list<std::pair<int, int>> set = {}) {
    fx_settings::effect_request r = kind_request(26, handler == 57 ? 1 : 2, handler);
    const uint16_t values[16] = {20, 64, 127, 3, 10, 30, 70, 90, 58, 0, 40, 70, 10, 0, 0, 0};
    mu2000_fx_settles::set_parameters(r, values, set);
    return r;
  }
  // A fresh extras for each settlement means present and window show only this request. settle_own
  // gets true only for handler 57.
  auto_pan2_params settled(const fx_settings::effect_request& r) {
    extras = std::make_unique<fx_settings::effect_extras>();
    return settle_own(r, r.handler == 57);
  }
};

TEST_F(Mu2000AutoPan2Settle, OtherHandlersKeepTheRecord) {
  const auto_pan2_params p = settled(request(0));
  EXPECT_EQ(p.input_gain[1], 2 * coef(19));
  EXPECT_EQ(p.low_b0[0], 2 * coef(6));
  EXPECT_EQ(p.peak_a2[1], 4 * coef(28));
  EXPECT_EQ(p.high_b1[0], 16 * coef(12));
  EXPECT_EQ(p.sweep_depth[1], 32768 * coef(18));
  EXPECT_EQ(p.rate_fine, coef(58) / 32768.0f);
  EXPECT_EQ(p.wave_phase[3], coef(53));
  EXPECT_EQ(p.wave_centre[2], 1000 + 37 * 18);
  EXPECT_EQ(p.ring1_weight[0], coef(66));
  EXPECT_EQ(p.gain_drive, 16 * coef(78));
  // w1 - w23 = 47; w7 - w29 = 359 against w7 - w23 = 269.
  EXPECT_EQ(p.delay[0], 47);
  EXPECT_EQ(p.delay[1], 269);
  EXPECT_EQ(p.right_from_ring2, 0);
  // Entry 512 stays absent: a handler other than 57 preloads no wave copies.
  EXPECT_EQ(extras->present[512], 0);
}

TEST_F(Mu2000AutoPan2Settle, WavesAndCentresFollowTheBlock) {
  const struct {
    bool variation;
    int extra;
    int32_t e;
  } cases[] = {{false, 0, 0}, {true, 0, 16384}, {false, 3, 20480}};
  for (const auto& c : cases) {
    fx_settings::effect_request r = request(57);
    r.is_variation = c.variation, r.extra = c.extra;
    const auto_pan2_params p = settled(r);
    const int32_t want[4] = {c.e + 512, c.e + 1540, c.e + 2568, c.e + 3596};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p.wave_centre[k], want[k]) << c.e;
    EXPECT_FALSE(extras->overflow);
    // Copies 0 and 1 are wave B (32767 at its ends), 2 and 3 wave A (0).
    const int starts[4] = {0, 1028, 2056, 3084};
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(extras->window[starts[k]], k < 2 ? 32767 << 16 : 0) << k;
      EXPECT_EQ(extras->window[starts[k] + 512], k < 2 ? 0 : 32767 << 16) << k;
      // Each copy holds 1025 entries: offsets 0 to 1024 are present and 1025 is not.
      EXPECT_EQ(extras->present[starts[k] + 1024], 1);
      EXPECT_EQ(extras->present[starts[k] + 1025], 0);
    }
  }
}

TEST_F(Mu2000AutoPan2Settle, RateDepthsAndLayouts) {
  const auto_pan2_params p = settled(request(57));
  // For R = 126000: 126000 >> 15 = 3, so the coarse rate is 3 / 32768. The low 15 bits, 126000 -
  // 98304 = 27696, give the fine rate over 2^30.
  const uint32_t R = 6000 * 21;
  EXPECT_EQ(p.rate_coarse, float(int16_t(uint16_t(R >> 15))) / 32768.0f);
  EXPECT_EQ(p.rate_fine, float(R & 0x7FFF) / 1073741824.0f);
  const struct {
    int p2;
    float am;
  } depths[] = {{0, 0.0f}, {64, -16513.0f / 32768.0f}, {127, -1.0f}, {1, -258.0f / 32768.0f}, {200, 14448.0f / 32768.0f}};
  for (const auto& d : depths) EXPECT_EQ(settled(request(57, {{2, d.p2}})).am_depth[1], d.am) << d.p2;
  const struct {
    int p4, p3;
    float sweep;
    float a, b;
  } layouts[] = {
      {0, 127, 0, kAlmostOne, 0},
      {1, 127, 0, 21844.0f / 32768.0f, kAlmostOne},
      {2, 127, 0, kAlmostOne, 21844.0f / 32768.0f},
      {3, 127, 124, 16383.0f / 32768.0f, kAlmostOne},
      {4, 64, 64, kAlmostOne, 16383.0f / 32768.0f},
      {5, 127, 0, kAlmostOne, 0},
  };
  // Parameter 4 picks the phase layout: the wave phases alternate a, b across the four copies.
  // Only layouts 3 and 4 sweep the delay, by 124 and by parameter 3's value 64.
  for (const auto& l : layouts) {
    const auto_pan2_params q = settled(request(57, {{4, l.p4}, {3, l.p3}}));
    EXPECT_EQ(q.sweep_depth[0], l.sweep) << l.p4;
    EXPECT_EQ(q.sweep_depth[1], l.sweep) << l.p4;
    const float want[4] = {l.a, l.b, l.a, l.b};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(q.wave_phase[k], want[k]) << l.p4;
  }
  // Parameter 4 up to 4: the drive from parameter 5 (10), a wave-A curve.
  EXPECT_EQ(p.gain_drive, float(10 * 16 + 2048) / 2048.0f);
  EXPECT_EQ(p.wave_a_weight, 16383.0f / 32768.0f);
  EXPECT_EQ(p.wave_b_weight, 0.0f);
  EXPECT_EQ(p.gain_scale[1], 2 * kAlmostOne);
  // From 5: the drive word (10 + 3 x 10), a wave-B curve in the main block.
  const auto_pan2_params wide = settled(request(57, {{4, 6}}));
  // From parameter 4 = 6, the drive word is 40 * 32 + 2730 = 4010, so the drive is 4010 / 2048.
  EXPECT_EQ(wide.gain_drive, float(40 * 32 + 2730) / 2048.0f);
  EXPECT_EQ(wide.gain_offset[0], -0.4375f);
  EXPECT_EQ(wide.wave_b_weight, kAlmostOne);
  EXPECT_EQ(wide.wave_a_weight, 0.0f);
  fx_settings::effect_request extra = request(57, {{4, 6}});
  extra.extra = 1;
  // In an extra block the wave-B weight is kept from the record. Setting low_param4 brings back
  // the wave-A curve.
  EXPECT_EQ(settled(extra).wave_b_weight, coef(69)) << "kept from the record";
  extra.low_param4 = true;
  EXPECT_EQ(settled(extra).wave_a_weight, 16383.0f / 32768.0f);
  // The level byte of the plain ROM is 64: (64 x 16383) >> 6 = 16383.
  EXPECT_EQ(p.output_level[0], 4.0f * 16383.0f / 32768.0f);
  EXPECT_EQ(p.delay[1], 1);
  EXPECT_EQ(p.ring1_weight[1], 0.5f);
  EXPECT_EQ(p.right_from_ring2, 0);
  // Parameter 15 sends the right channel to ring 2 at full weight, and ring 1 then takes the left
  // channel only.
  const auto_pan2_params split = settled(request(57, {{15, 1}}));
  EXPECT_EQ(split.right_from_ring2, 1);
  EXPECT_EQ(split.ring1_weight[1], 0.0f);
  EXPECT_EQ(split.ring2_weight, kAlmostOne);
  const fx_settings::section_coefs peak = fx_settings::filt2_coefs(program.image().data(), 10, 2, 40, 70, 10);
  EXPECT_EQ(p.peak_b2[1], peak.b2);
  const fx_settings::section_coefs high = fx_settings::filt2_coefs(program.image().data(), 3, 4, 90, 58, 0);
  EXPECT_EQ(p.high_a1[0], high.a1);
}

auto_pan2_params lively(int sweep, bool split) {
  // The hand-set parameters run both ring layouts, with delays of 1 and 4 frames. sweep 0 reads
  // whole samples, while any other sweep interpolates the delay.
  auto_pan2_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f;
    p.low_b0[c] = 1.1f, p.low_b1[c] = -0.4f, p.low_a1[c] = 0.3f;
    p.peak_b0[c] = 0.9f, p.peak_b1[c] = -0.5f, p.peak_b2[c] = 0.2f, p.peak_a1[c] = 0.6f, p.peak_a2[c] = -0.3f;
    p.high_b0[c] = 0.8f, p.high_b1[c] = 0.1f, p.high_a1[c] = 0.2f;
    p.gain_scale[c] = 0.9375f, p.gain_offset[c] = -0.4375f + 0.5f * float(c);
    p.sweep_depth[c] = float(sweep);
    p.am_depth[c] = -0.6f;
    p.delay[c] = 1 + 3 * c;
    p.output_level[c] = 1.9f;
  }
  p.rate_coarse = 0.0003f, p.rate_fine = 0.0000001f;
  p.wave_phase[0] = kAlmostOne, p.wave_phase[1] = 0.5f, p.wave_phase[2] = 0.25f, p.wave_phase[3] = 0.0f;
  p.wave_span = 512.0f;
  p.wave_centre[0] = 16384 + 512, p.wave_centre[1] = 16384 + 1540;
  p.wave_centre[2] = 16384 + 2568, p.wave_centre[3] = 16384 + 3596;
  p.wave_b_weight = 0.6f, p.wave_a_weight = 0.4f;
  p.gain_drive = 1.7f;
  p.right_from_ring2 = split;
  p.ring1_weight[0] = split ? kAlmostOne : 0.5f, p.ring1_weight[1] = split ? 0.0f : 0.5f;
  p.ring2_weight = split ? kAlmostOne : 0.0f;
  return p;
}

// Effect memory holds four triangle copies at variation offset 16384, 1028 apart. up rises by 64
// per entry to the clamp 32767 at n = 512. Copies 0 and 1 are inverted, so their ends hold
// kAlmostOne, as the settlement expects.
std::vector<float> wave_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  const int starts[4] = {0, 1028, 2056, 3084};
  for (int k = 0; k < 4; ++k)
    for (int n = 0; n <= 1024; ++n) {
      const float up = float(std::min(32767, 64 * (512 - std::abs(n - 512)))) / 32768.0f;
      m[16384 + starts[k] + n] = k < 2 ? kAlmostOne - up : up;
    }
  return m;
}

// Per channel, the model runs a first-order low section, a peak biquad and a first-order high
// section. The filtered sides feed two 8192-frame rings. A 24-bit LFO reads the four wave copies,
// and their mix sets a gain that drives both the delay sweep and the AM depth.
void model(const auto_pan2_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  std::vector<float> ring[2] = {std::vector<float>(8192), std::vector<float>(8192)};
  float t[2][8] = {};  // low x1 y1, peak x1 x2 y1 y2, high x1 y1
  float last_gain[2] = {};
  int32_t phase = 0;
  uint32_t pos = 0;
  // The phase step in 24-bit units, where 2^23 stands for a phase of 1.0.
  const double inc = (double(p.rate_coarse) + double(p.rate_fine)) * 8388608.0;
  auto sat = [](float v) { return std::max(0.0f, std::min(v, kAlmostOne)); };
  auto lerp = [&](float a) {
    const float j = std::floor(a);
    const float f = a - j;
    const int i = int(j);
    // Linear interpolation between entries i and i + 1 of the effect memory, quantised like the
    // flow.
    return q24(std::fma(f, m[i + 1] - m[i], m[i]));
  };
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int i = 0; i < s.frames(); ++i) {
    float y[2];
    for (int c = 0; c < 2; ++c) {
      float* st = t[c];
      const float x = q24((c ? s.right[i] : s.left[i]) * p.input_gain[c]);
      const float l = q24(std::fma(p.low_a1[c], st[1], std::fma(p.low_b0[c], x, p.low_b1[c] * st[0])));
      st[0] = x, st[1] = l;
      float acc = p.peak_b1[c] * st[2];
      acc = std::fma(p.peak_b0[c], l, acc);
      acc = std::fma(p.peak_b2[c], st[3], acc);
      acc = std::fma(p.peak_a1[c], st[4], acc);
      const float k = q24(std::fma(p.peak_a2[c], st[5], acc));
      st[3] = st[2], st[2] = l, st[5] = st[4], st[4] = k;
      y[c] = q24(std::fma(p.high_a1[c], st[7], std::fma(p.high_b0[c], k, p.high_b1[c] * st[6])));
      st[6] = k, st[7] = y[c];
    }
    // Ring 1 mixes both sides by ring1_weight, and ring 2 takes the right side alone.
    ring[0][pos & 8191] = native_fx::m12(q24(std::fma(p.ring1_weight[0], y[0], p.ring1_weight[1] * y[1])));
    ring[1][pos & 8191] = native_fx::m12(q24(p.ring2_weight * y[1]));
    // The waves read the phase as it was before this frame's step.
    const float ph = float(phase) / 8388608.0f;
    const int64_t next = int64_t(std::trunc(double(phase) + inc));
    // Shifting left 8 and back wraps the phase to signed 24 bits, so 2^23 becomes -2^23.
    phase = int32_t(uint32_t(next) << 8) >> 8;
    float W[4];
    for (int k = 0; k < 4; ++k) {
      float x = ph - p.wave_phase[k];
      // This wraps the phase difference into [-1, 1) before it is scaled by the span around the
      // copy's centre.
      x = x - 2.0f * std::floor((x + 1.0f) / 2.0f);
      W[k] = lerp(std::fma(p.wave_span, x, float(p.wave_centre[k])));
    }
    const float u[2] = {q24(std::fma(p.wave_b_weight, W[0], p.wave_a_weight * W[2])),
                        q24(std::fma(p.wave_b_weight, W[1], p.wave_a_weight * W[3]))};
    for (int c = 0; c < 2; ++c) {
      // The right channel reads ring 2 only when split is set. The left channel always reads ring
      // 1.
      const std::vector<float>& r = ring[c == 1 && p.right_from_ring2 ? 1 : 0];
      // g is last frame's gain, so the sweep and AM depth lag the waves by one frame. On frame 0
      // the gain is 0 and the ring is still empty, so the output is silent.
      const float g = last_gain[c];
      // A delay below 1 is read as 1, so the read never lands on the slot just written.
      const uint32_t D = uint32_t(std::max(p.delay[c], 1));
      float d;
      if (p.sweep_depth[c] == 0) {
        d = q24(r[(pos - D) & 8191]);
      } else {
        const float mm = p.sweep_depth[c] * g;
        const float n = std::floor(mm);
        // The read goes D + n frames back, interpolating toward one frame further back by the
        // fraction of depth times gain.
        const float a = r[(pos - D - uint32_t(n)) & 8191], b = r[(pos - D - uint32_t(n) - 1) & 8191];
        d = q24(std::fma(mm - n, b - a, a));
      }
      (c ? R : L)[i] = q24(p.output_level[c] * q24(std::fma(d, g * p.am_depth[c], d)));
      // The raw gain is clamped to [0, largest float below 1]. The drive is then applied twice,
      // with a clamp to [0, kAlmostOne] after each step.
      float ng = std::min(std::max(std::fma(p.gain_scale[c], u[c], p.gain_offset[c]), 0.0f), 0.99999988079071044921875f);
      ng = sat(ng * p.gain_drive);
      last_gain[c] = sat(ng * p.gain_drive);
    }
    ++pos;
  }
}

TEST(Mu2000AutoPan2Flow, MatchesTheModelOnBothPaths) {
  // Both sweep settings and both ring layouts are tried on the plain and fused paths. Blocks of
  // 32, 3 and 17 frames check that cuts change nothing.
  const std::vector<float> memory = wave_memory();
  const Signals s(6000, 41);
  for (int sweep : {0, 124}) {
    for (bool split : {false, true}) {
      const auto_pan2_params p = lively(sweep, split);
      std::vector<float> wantL, wantR;
      model(p, memory, s, wantL, wantR);
      for (bool fused : {false, true}) {
        native_fx::auto_pan2_flow flow;
        flow.configure(p);
        mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 3, 17}, memory.data(), wantL, wantR,
                                               "sweep " + std::to_string(sweep) + " split " + std::to_string(split));
        EXPECT_NE(flow.lfo_phase(), 0);
      }
    }
  }
}

// A zero-frame call must leave the LFO phase alone, and reset must return it to 0.
TEST(Mu2000AutoPan2Flow, FirstFrameAfterResetIsSilentAndNoFramesChangeNothing) {
  const std::vector<float> memory = wave_memory();
  native_fx::auto_pan2_flow flow;
  flow.configure(lively(0, false));
  const Signals s(96, 3);
  float L[96], R[96];
  flow.process(s.left.data(), s.right.data(), nullptr, memory.data(), L, R, 96);
  flow.process(s.left.data(), s.right.data(), nullptr, memory.data(), L, R, 0);
  const int32_t phase = flow.lfo_phase();
  flow.process(s.left.data(), s.right.data(), nullptr, memory.data(), L, R, 0);
  EXPECT_EQ(flow.lfo_phase(), phase);
  flow.reset();
  EXPECT_EQ(flow.lfo_phase(), 0);
  flow.process(s.left.data(), s.right.data(), nullptr, memory.data(), L, R, 32);
  // The first frame after reset reads an empty ring at gain 0, so it is silent. The next frame
  // already sounds.
  EXPECT_EQ(L[0], 0.0f);
  EXPECT_EQ(R[0], 0.0f);
  EXPECT_NE(L[1], 0.0f);
}

TEST_F(Mu2000AutoPan2Settle, GoldenOutput) {
  const struct {
    int p4, p15;
    uint64_t hash;
  } cases[] = {{3, 0, 0x57D7052B44D7AD6Eull}, {6, 1, 0x6815BCF7660C22C6ull}};
  for (const auto& c : cases) {
    extras = std::make_unique<fx_settings::effect_extras>();
    // Layout 3 with both sides on ring 1, and layout 6 with the right side on ring 2, are each
    // pinned by a hash of their output. More than 4000 nonzero left frames show the hash is taken
    // over sound.
    const auto flow = mu2000_fx_flow_runs::configured_flow(26, request(57, {{4, c.p4}, {15, c.p15}}), *extras);
    const mu2000_fx_flow_runs::golden_output out =
        mu2000_fx_flow_runs::golden_output_of(*flow, extras.get(), mu2000_fx_flow_runs::kShortOffsetBasis);
    int sounding = 0;
    for (float v : out.left) sounding += v != 0.0f;
    EXPECT_GT(sounding, 4000) << c.p4;
    EXPECT_EQ(out.hash, c.hash) << c.p4 << std::hex << " 0x" << out.hash;
  }
}

// Centres, spans and delays far outside the memory and the rings, from
// records and from random ROMs: nothing is read outside, the output stays
// finite and in range.
TEST(Mu2000AutoPan2RandomRom, OutsideCentresReadNothingOutside) {
  // Random ROMs must keep requested outputs in range. Then the hand-set cases push centres, spans,
  // sweeps and delays past the memory and the rings, and every output frame must stay finite.
  mu2000_fx_signals::Noise noise(2626);
  const std::vector<uint8_t> rom = mu2000_fx_flow_runs::random_rom(noise);
  const std::vector<float> memory(native_fx::kEffectMemoryEntries, 0.5f);
  mu2000_fx_flow_runs::expect_random_requests_in_range(noise, rom, 26, 57, memory.data(), 32, true);
  const Signals s(64, 5);
  const struct {
    int32_t centre;
    float span, sweep;
    int32_t delay;
  } wild[] = {{-2000000000, 1.0e9f, 32767.0f, 65535},
              {2000000000, -1.0e9f, 1.0e6f, -5},
              {262143, 1.0f, 8191.0f, 8192},
              {-1, 3.0e38f, 3.0e38f, 0}};
  for (const auto& w : wild) {
    auto_pan2_params p = lively(0, true);
    for (int k = 0; k < 4; ++k) p.wave_centre[k] = w.centre;
    p.wave_span = w.span;
    p.sweep_depth[0] = p.sweep_depth[1] = w.sweep;
    p.delay[0] = p.delay[1] = w.delay;
    native_fx::auto_pan2_flow f;
    f.configure(p);
    float left[64], right[64];
    f.process(s.left.data(), s.right.data(), nullptr, memory.data(), left, right, 64);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << w.centre;
  }
}

}  // namespace
