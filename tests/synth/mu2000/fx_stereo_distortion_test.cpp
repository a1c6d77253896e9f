// DSP kind 16: settlement of handlers 44 and 45 on a planted record and
// the amp records, and the processor's two separate channels, block splits
// and fused path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/stereo_distortion.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::stereo_distortion_params;

// Every insertion and variation variant 0-7 of kind 16 gets the same ramp (91 i - 3900) and the
// same single extra word.
class Mu2000StereoDistortionSettle : public mu2000_fx_settles::SettleTest<stereo_distortion_params> {
 protected:
  Mu2000StereoDistortionSettle() {
    program.effect_tables().dynamics_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(91, -3900);
    for (int v = 0; v < 8; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind16, v, 0, coefs, {}, {0x0A11});
      program.effect_record(mu2000_roms::kVariationKind16, v, 0, coefs, {}, {0x0A11});
    }
  }
  fx_settings::effect_request request(int handler, int variant, std::vector<uint16_t> values = {}) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 16, variant, handler);
    mu2000_fx_settles::set_parameters(r, values);
    return r;
  }
};

// Variant 9 with handler 0 is reported unknown, but the record's coefficients still load, scaled
// by 2, 4 or 16 per field.
TEST_F(Mu2000StereoDistortionSettle, RecordLoads) {
  bool known = true;
  const stereo_distortion_params p = settle(request(0, 9), &known);
  EXPECT_FALSE(known);
  auto c = [](int i) { return float(91 * i - 3900) / 32768.0f; };
  EXPECT_EQ(p.input_gain[1], c(8));
  EXPECT_EQ(p.input_shelf_b0[0], 2 * c(4));
  EXPECT_EQ(p.input_tone_a1[1], 2 * c(14));
  EXPECT_EQ(p.clip_stage_gain[0][7], 16 * c(38));
  EXPECT_EQ(p.clip_stage_gain[1][0], 16 * c(18));
  EXPECT_EQ(p.clip_tap_gain[1][4], c(51));
  EXPECT_EQ(p.post_level[1], c(68));
  EXPECT_EQ(p.cut_eq[0][2], 2 * c(53));
  EXPECT_EQ(p.mid_eq[1][3], 2 * c(77));
  EXPECT_EQ(p.shelf_eq[1][0], 16 * c(83));
  EXPECT_EQ(p.dry[1], 4 * c(86));
  EXPECT_EQ(p.wet[0], 4 * c(85));
}

// Edge 0 sets clip stage 4 to 255/128 and edge 127 sets it to 1.0, the same on both sides and for
// both handlers. Drive 40 gives 40 * 32063 / 127 = 10098 + 704 = 10802. Level 100 gives dry 128 -
// 100 = 28.
TEST_F(Mu2000StereoDistortionSettle, EdgeDriveAndBalance) {
  struct Case {
    int handler, variant;
    uint16_t edge;
    float x;
  } cases[] = {{44, 1, 0, 1.9921875f}, {44, 2, 127, 1.0f}, {45, 3, 0, 1.9921875f}, {45, 4, 127, 1.0f}};
  for (const Case& c : cases) {
    std::vector<uint16_t> v(16, 64);
    v[0] = 40, v[1] = 1, v[3] = 60, v[4] = 90, v[9] = 100, v[10] = c.edge;
    const fx_settings::effect_request r = request(c.handler, c.variant, v);
    const stereo_distortion_params p = settle(r);
    const std::string name = "handler " + std::to_string(c.handler) + " edge " + std::to_string(c.edge);
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(p.clip_stage_gain[side][4], c.x) << name;
      EXPECT_EQ(p.clip_stage_gain[side][1], float(40 * 32063 / 127 + 704) / 2048.0f) << name;
      EXPECT_EQ(p.clip_tap_gain[side][0], 0.199981689453125f) << name;
      // effect_tables' crossfade T[k] = 256 k, level byte 64.
      EXPECT_EQ(p.dry[side], float(128 * 28) / 8192.0f) << name;
      EXPECT_EQ(p.wet[side], float((128 * 100 * 64) >> 6) / 8192.0f) << name;
    }
    // The post level uses parameter 5 (90) for handler 44 and parameter 4 (60) for handler 45.
    EXPECT_EQ(p.post_level[0], fx_settings::drive_parts::clip_level(r, 40, c.handler == 44 ? 90 : 60)) << name;
  }
}

TEST_F(Mu2000StereoDistortionSettle, SystemSendUsesFullWetAndNoRootTwo) {
  std::vector<uint16_t> v(16, 64);
  v[0] = 5, v[4] = 100, v[9] = 30;
  fx_settings::effect_request r = request(44, 1, v);
  const stereo_distortion_params alone = settle(r);
  // Wired to the system send, the variation ignores parameter 10 = 30 and uses wet 127 and dry 1.
  r.is_variation = true, r.mix[9] = 1;
  const stereo_distortion_params wired = settle(r);
  EXPECT_EQ(wired.wet[0], float((128 * 127 * 64) >> 6) / 8192.0f);
  EXPECT_EQ(wired.dry[1], float(128 * 1) / 8192.0f);
  EXPECT_EQ(alone.wet[0], float((128 * 30 * 64) >> 6) / 8192.0f);
  // Drive 5 and level 100: (100/128 * 8192) / (gd^2 / 495616) / 2, times
  // sqrt(2) only when alone.
  const int gd = 5 * 32063 / 127 + 704;
  const float y = float(double(100.0f / 128.0f * 8192.0f) / double(float(double(gd) * gd) / 495616.0f)) * 0.5f;
  EXPECT_EQ(wired.post_level[0], std::trunc(y) / 32768.0f);
  EXPECT_EQ(alone.post_level[0], std::trunc(float(double(y) * 1.414213562373095)) / 32768.0f);
}

// Amp types 1 and 3 keep the designed first-order section. Type 2 replaces it with b0 = 1, b1 = 0,
// and the tone section follows amp_shape for every type.
TEST_F(Mu2000StereoDistortionSettle, AmpTypeTwoHasAFlatFirstSection) {
  for (int t : {1, 2, 3}) {
    std::vector<uint16_t> v(16, 64);
    v[1] = uint16_t(t);
    const fx_settings::effect_request r = request(45, 5, v);
    const stereo_distortion_params p = settle(r);
    const std::string name = "amp " + std::to_string(t);
    const uint64_t w = xg::effect_tables::detail::filt1(r.rom, 1, 1, 8 + t, 64);  // dynamics_tables' record
    // The designed word packs b0 in its low 16 bits and b1 in the next 16, each scaled by 1/16384.
    const float designed = float(int16_t(uint16_t(w))) / 16384.0f;
    EXPECT_EQ(p.input_shelf_b0[0], t == 2 ? 1.0f : designed) << name;
    EXPECT_EQ(p.input_shelf_b1[1], t == 2 ? 0.0f : float(int16_t(uint16_t(w >> 16))) / 16384.0f) << name;
    const fx_settings::drive_parts::first_order_section shape = fx_settings::drive_parts::amp_shape(r, t);
    EXPECT_EQ(p.input_tone_b0[1], shape.b0) << name;
  }
}

// Every float in the params is filled with noise. The feedback terms, the equaliser's last two
// coefficients and the clip stage gains are then overwritten with narrower ranges.
stereo_distortion_params random_params(mu2000_fx_signals::Noise& noise) {
  stereo_distortion_params p{};
  float* f = &p.input_gain[0];
  for (size_t i = 0; i < sizeof p / sizeof(float); ++i) f[i] = noise.next(1.5f);
  for (int side = 0; side < 2; ++side) {
    p.input_shelf_a1[side] = noise.next(0.9f), p.input_tone_a1[side] = noise.next(0.9f);
    for (float* s : {p.cut_eq[side], p.mid_eq[side], p.shelf_eq[side]}) s[3] = noise.next(0.5f), s[4] = noise.next(0.2f);
    for (float& g : p.clip_stage_gain[side]) g = 1.0f + 3.0f * noise.unit();
  }
  return p;
}

// The right input is silent, so every right output must be exactly zero, while the left must sound
// in more than 200 of the 256 frames.
TEST(Mu2000StereoDistortionFlow, ALeftOnlyInputLeavesTheRightSilent) {
  mu2000_fx_signals::Noise noise(2);
  native_fx::stereo_distortion_flow flow;
  flow.configure(random_params(noise));
  const mu2000_fx_signals::Signals s(256, 4);
  std::vector<float> silent(256, 0.0f), l, r;
  mu2000_fx_signals::run_in_blocks(s, {32, 9}, l, r,
                                   [&](const float* il, const float*, const float* const* lfo, float* ol, float* orr,
                                       int n) { flow.process(il, silent.data(), lfo, nullptr, ol, orr, n); });
  int sounding = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    sounding += l[i] != 0.0f;
    ASSERT_EQ(r[i], 0.0f) << "frame " << i;
  }
  EXPECT_GT(sounding, 200);
}

// Twelve random settings must give identical floats across blocks of 32, blocks of 1, 6 and 25,
// and the non-fused path.
TEST(Mu2000StereoDistortionFlow, BlockSplitsAndTheFusedPathGiveTheSameFloats) {
  mu2000_fx_signals::Noise noise(31);
  const mu2000_fx_signals::Signals s(2048, 19);
  for (int trial = 0; trial < 12; ++trial) {
    const stereo_distortion_params p = random_params(noise);
    native_fx::stereo_distortion_flow whole, split, portable;
    whole.configure(p), split.configure(p), portable.configure(p);
    std::vector<float> wl, wr, sl, sr, pl, pr;
    mu2000_fx_flow_runs::run_flow(whole, s, {32}, wl, wr);
    mu2000_fx_flow_runs::run_flow(split, s, {1, 6, 25}, sl, sr);
    mu2000_fx_flow_runs::run_path(portable, false, s, {32}, pl, pr);
    for (size_t i = 0; i < wl.size(); ++i) {
      ASSERT_TRUE(sl[i] == wl[i] && sr[i] == wr[i]) << "trial " << trial << " frame " << i << ", split";
      ASSERT_TRUE(pl[i] == wl[i] && pr[i] == wr[i]) << "trial " << trial << " frame " << i << ", portable";
    }
  }
}

}  // namespace
