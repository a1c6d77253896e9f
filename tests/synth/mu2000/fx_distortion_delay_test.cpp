// DSP kind 14: settlement of handlers 1 and 2 on a planted record and the
// builder's dynamics tables, and the processor's lag and a frame-by-frame
// model of its chain whatever the cuts and on the fused path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/distortion_delay.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::distortion_delay_params;

// Plants kind-14 insertion records for variants 0 to 12 on top of the effect and dynamics tables,
// all with the same coefficient and word ramps.
class Mu2000DriveDelaySettle : public mu2000_fx_settles::SettleTest<distortion_delay_params> {
 protected:
  Mu2000DriveDelaySettle() {
    program.effect_tables().dynamics_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(83, -3900);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(29, 500);
    for (int v = 0; v < 13; ++v) program.effect_record(mu2000_roms::kInsertionKind14, v, 0, coefs, words, {});
  }
  fx_settings::effect_request request(int handler, int variant, std::vector<std::pair<int, uint16_t>> changes = {}) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 14, variant, handler);
    // Parameters are numbered from 1, and changes override these defaults. Parameters 1 to 3 are
    // the delay lengths 40, 70 and 90, parameter 10 is the balance of 80, and parameter 13 is the
    // threshold of 79.
    const uint16_t defaults[16] = {40, 70, 90, 50, 100, 70, 58, 66, 60, 80, 3, 5, 79, 2, 0, 0};
    mu2000_fx_settles::set_parameters(r, defaults, changes);
    return r;
  }
  // c(i) is record coefficient i, 83 i - 3900, as a Q15 fraction.
  static float c(int i) { return float(83 * i - 3900) / 32768.0f; }
};

// Handler 0 is reported as unknown through the flag, and every checked field is the record's
// coefficient or word.
TEST_F(Mu2000DriveDelaySettle, OtherHandlersPlayTheRecord) {
  bool known = true;
  const distortion_delay_params p = settle(request(0, 5), &known);
  EXPECT_FALSE(known);
  EXPECT_EQ(p.sum_gain[1], 2 * c(2));
  EXPECT_EQ(p.input_hp[2], 2 * c(6));
  EXPECT_EQ(p.follower[0], c(20));
  EXPECT_EQ(p.follower[5], c(34));
  EXPECT_EQ(p.knee.knee_slope[1], 16 * c(89));
  EXPECT_EQ(p.knee.knee_base, c(94));
  EXPECT_EQ(p.knee.knee_a1, c(14));
  EXPECT_EQ(p.clip_stage_gain[7], 16 * c(35));
  EXPECT_EQ(p.post_shelf[2], 16 * c(58));
  EXPECT_EQ(p.balance[3], 4 * c(66));
  // Lengths here are planted word differences wrapped by 65536: 29 x (0 - 25) + 65536 = 64811.
  EXPECT_EQ(p.delay.feedback_length, 29 * (0 - 25) + 65536);
  EXPECT_EQ(p.delay.tap_a_length, 29 * (3 - 25) + 65536);
  EXPECT_EQ(p.delay.tap_b_length, 29 * (1 - 25) + 65536);
  EXPECT_EQ(p.delay.tap_b_gain, c(70));
  EXPECT_EQ(p.delay.dry_a, 4 * c(74));
}

// Thresholds of 80 and above pick mantissa H[threshold - 80], so 85 gives H[5] = 14000. A
// threshold of 79 sits below the table and gives 32767 / 32768.
TEST_F(Mu2000DriveDelaySettle, EnvelopeGainOfTheCompressorThreshold) {
  // The builder's threshold mantissas H[j] = 24000 - 2000 j.
  const struct {
    uint16_t threshold;
    float gain;
  } cases[] = {{79, 0.999969482421875f}, {80, 24000.0f / 32768}, {85, 14000.0f / 32768}, {86, 12000.0f / 32768}};
  for (const auto& t : cases) EXPECT_EQ(settle(request(1, 1, {{13, t.threshold}})).env_gain, t.gain) << t.threshold;
  // Handler 2's fixed level: -(H[5] >> 2).
  EXPECT_EQ(settle(request(2, 3)).env_gain, -3500.0f / 32768.0f);
}

// Settles handler 1 on variant 1, then handler 2 on variant 3, then handler 2 connected, then
// handler 1 with parameter 10 given explicitly.
TEST_F(Mu2000DriveDelaySettle, HandlersSetTheirDelaysGainsAndDetectors) {
  distortion_delay_params p = settle(request(1, 1));
  // Lengths run at 4.4 frames per unit. Handler 1 sets all three from parameter 1, 40 x 4.4 = 176,
  // while handler 2 turns 40, 70 and 90 into 176, 308 and 396.
  EXPECT_EQ(p.delay.feedback_length, 176);
  EXPECT_EQ(p.delay.tap_a_length, 176);
  EXPECT_EQ(p.delay.tap_b_length, 176);
  EXPECT_EQ(p.dyn_gain, 2.828125f);
  EXPECT_EQ(p.sensitivity, 7.07080078125f);
  EXPECT_EQ(p.dry_gain, 16 * c(23));  // the record's
  // Attack 3 (30000 - 3000), release 5 (16000 + 5000), ratio 2.
  EXPECT_EQ(p.knee.knee_a1, 27000.0f / 32768);
  // knee_b0 is half the remainder to full scale: (32768 - 27000) / 2 = 2884.
  EXPECT_EQ(p.knee.knee_b0, float((32768 - 27000) / 2) / 32768);
  EXPECT_EQ(p.follower[1], 21000.0f / 32768);
  EXPECT_EQ(p.follower[4], 21000.0f / 32768);
  EXPECT_EQ(p.follower[2], float(32768 - 21000) / 32768);
  EXPECT_EQ(p.knee.knee_slope[0], 128 * float(3000) / 32768);
  // Stage 0 is left to the record; stages 1 to 7 come from the voicing, as the next test checks.
  EXPECT_EQ(p.clip_stage_gain[0], 16 * c(0)) << "stage 0 keeps the record's";

  p = settle(request(2, 3));  // tap A 40, tap B 70, feedback length 90 units
  EXPECT_EQ(p.delay.tap_a_length, 176);
  EXPECT_EQ(p.delay.tap_b_length, 308);
  EXPECT_EQ(p.delay.feedback_length, 396);
  // Parameter 4 of 50 gives 50 x 500 - 32000 = -7000 as the feedback, and parameter 5 of 100 gives
  // a tap A level of 100 / 128.
  EXPECT_EQ(p.delay.feedback, float(50 * 500 - 32000) / 32768);
  EXPECT_EQ(p.delay.tap_a_level, 100.0f / 128.0f);
  EXPECT_EQ(p.dyn_gain, 0.70703125f);
  EXPECT_EQ(p.dry_gain, 0.0f);
  EXPECT_EQ(p.sensitivity, 16 * c(16));
  EXPECT_EQ(p.knee.knee_a1, 30000.0f / 32768);
  // -32 x 30000 = -960000 wraps through 16 bits to 23040, so knee_b0 is 23040 / 32768.
  EXPECT_EQ(p.knee.knee_b0, float(int16_t(uint16_t(-32 * 30000))) / 32768);
  EXPECT_EQ(p.follower[1], 27000.0f / 32768);
  EXPECT_EQ(p.knee.knee_slope[3], 32 * c(88)) << "handler 2 keeps the record's slopes";

  fx_settings::effect_request wired = request(2, 3);
  // A connected variation drops the dynamics gain to 0 and passes the dry signal at unity. It also
  // uses level 127, leaving 128 - 127 = 1 for balance[0].
  wired.is_variation = true, wired.mix[9] = 1;
  p = settle(wired);
  EXPECT_EQ(p.dyn_gain, 0.0f);
  EXPECT_EQ(p.dry_gain, 1.0f);
  EXPECT_EQ(p.balance[0], float(256 * 1 / 2) / 8192);
  EXPECT_EQ(p.balance[3], float(256 * 127 / 2 * 64 / 64) / 8192);
  p = settle(request(1, 1, {{10, 80}}));
  // Unconnected, parameter 10 of 80 gives 80 to balance[1] and 128 - 80 = 48 to balance[2], each
  // as 256 x n / 2 over 8192.
  EXPECT_EQ(p.balance[2], float(256 * 48 / 2) / 8192);
  EXPECT_EQ(p.balance[1], float(256 * 80 / 2) / 8192);
}

// Variants 2, 4, 10 and 12 take the overdrive voicing, and the rest take the distortion one. Each
// case compares the settled clip stages, level and filters with the drive helpers, given the same
// drive, level and voicing.
TEST_F(Mu2000DriveDelaySettle, VoicingsPickTheDrivePath) {
  const struct {
    // Handler 1 reads a drive and level of 50 and 100, the defaults of parameters 4 and 5. Handler
    // 2 reads 70 and 58, the defaults of parameters 6 and 7.
    int handler, variant, drive, level;
    bool overdrive;
  } cases[] = {{1, 1, 50, 100, false}, {1, 2, 50, 100, true}, {1, 11, 50, 100, false}, {1, 12, 50, 100, true},
               {2, 3, 70, 58, false},  {2, 4, 70, 58, true},  {2, 9, 70, 58, false},   {2, 10, 70, 58, true}};
  for (const auto& k : cases) {
    const fx_settings::effect_request r = request(k.handler, k.variant);
    const distortion_delay_params p = settle(r);
    const fx_settings::drive_parts::drive_voicing& v =
        k.overdrive ? fx_settings::drive_parts::overdrive_voicing : fx_settings::drive_parts::distortion_voicing;
    const fx_settings::drive_parts::clip_path clip = fx_settings::drive_parts::clip_path_of(r, k.drive, k.level, v.edge);
    const std::string name = "handler " + std::to_string(k.handler) + " variant " + std::to_string(k.variant);
    for (int s = 0; s < 7; ++s) EXPECT_EQ(p.clip_stage_gain[s + 1], clip.stage_gain[s]) << name;
    EXPECT_EQ(p.post_level, clip.level) << name;
    EXPECT_EQ(p.input_hp[0], fx_settings::filt2_coefs(r.rom, 1, 1, v.input_freq, 64, 0).b0) << name;
    EXPECT_EQ(p.cut_eq[3], fx_settings::filt2_coefs(r.rom, 4, 1, v.cutoff_freq, 64, 7).a1) << name;
    // The shelf gain is 70 for handler 1 and 66 for handler 2.
    EXPECT_EQ(p.post_shelf[0], fx_settings::drive_parts::first_order_design(r.rom, 2, v.shelf_freq, 70 - 4 * (k.handler - 1), 4).b0) << name;
  }
}

// Every float before the delay member gets noise up to 1.5. The recursive section coefficients,
// the follower decays and the clip stages are then redrawn from narrower ranges, and the delay is
// filled by the reference helper.
distortion_delay_params random_params(mu2000_fx_signals::Noise& noise) {
  distortion_delay_params p{};
  float* f = &p.sum_gain[0];
  // Converts the byte distance from the start of the struct to delay into a count of floats, and
  // writes that many through f, starting at sum_gain[0].
  const size_t floats = (reinterpret_cast<const char*>(&p.delay) - reinterpret_cast<const char*>(&p)) / sizeof(float);
  for (size_t i = 0; i < floats; ++i) f[i] = noise.next(1.5f);
  for (float* s : {p.input_hp, p.smooth_lp, p.post_shelf}) s[2] = noise.next(0.9f);
  for (float* s : {p.cut_eq, p.mid_eq}) s[3] = noise.next(0.5f), s[4] = noise.next(0.2f);
  p.knee.knee_a1 = noise.next(0.9f);
  // follower[1] and follower[4] multiply the held peak and hold values in the reference chain;
  // here they are kept between 0.5 and 0.99.
  p.follower[1] = p.follower[4] = 0.5f + 0.49f * noise.unit();
  for (float& g : p.clip_stage_gain) g = 1.0f + 3.0f * noise.unit();
  mu2000_fx_reference::random_delay(p.delay, noise);
  return p;
}

// Sets a unit path through the chain, with the driven result only on the left and the dry right
// input only on the right. The left impulse at frame 0 comes out at frame 1, and the right one at
// frame 5, halved to 0.25.
TEST(Mu2000DriveDelayFlow, TheDrivenPathLagsOneFrameTheDryOneDoesNot) {
  distortion_delay_params p{};
  p.sum_gain[0] = 1.0f, p.input_hp[0] = 1.0f, p.input_level = 1.0f, p.dry_gain = 1.0f, p.smooth_lp[0] = 1.0f;
  p.clip_stage_gain[0] = 1.0f;
  for (int k = 1; k < 8; ++k) p.clip_stage_gain[k] = 1.0f;
  p.clip_tap_gain[4] = 1.0f, p.post_level = 1.0f;
  p.cut_eq[0] = p.mid_eq[0] = p.post_shelf[0] = 1.0f;
  p.balance[1] = 1.0f;   // the drive on the left
  p.balance[2] = 0.5f;   // the dry right input, halved
  p.delay.dry_a = p.delay.dry_b = 1.0f;
  native_fx::distortion_delay_flow flow;
  flow.configure(p);
  float l[32] = {}, r[32] = {}, ol[32], orr[32];
  l[0] = 0.25f, r[5] = 0.5f;
  const float* lfo[6] = {};
  flow.process(l, r, lfo, nullptr, ol, orr, 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(ol[i], i == 1 ? 0.25f : 0.0f) << i;
    EXPECT_EQ(orr[i], i == 5 ? 0.25f : 0.0f) << i;
  }
}

// The chain frame by frame from the rules, with the knee kernel that has
// tests of its own.
class reference_chain {
 public:
  // Holds a copy of the params and every piece of state the chain keeps between frames. Call
  // frame() once per input frame, in order.
  explicit reference_chain(const distortion_delay_params& p) : m_p(p) {}

  void frame(float l, float r, float& out_l, float& out_r) {
    using native_fx::q24;
    const distortion_delay_params& p = m_p;
    const float top = native_fx::kFix24Max;
    // u clamps to [0, top], so the follower terms never go negative or past fixed-point full
    // scale.
    auto u = [top](float v) { return v < 0.0f ? 0.0f : std::min(v, top); };
    float M = m_input_hp(p.input_hp, q24(std::fma(p.sum_gain[0], l, p.sum_gain[1] * r)));
    M = q24(p.input_level * M);
    // e is the rectified, clamped detector input.
    const float e = std::min(std::fabs(p.sensitivity * M), top);
    const float* c = p.follower;
    // The peak keeps whatever of its decayed value exceeds e, clamped at 0, and adds follower[0] x
    // e.
    m_peak = q24(std::fma(c[0], e, u(c[1] * m_peak - e)));
    // The hold stage takes its own decay plus follower[2] of the peak minus follower[3] of e,
    // clamps that, then adds follower[5] x e.
    m_hold = q24(std::fma(c[5], e, u(std::fma(c[4], m_hold, std::fma(c[2], m_peak, -c[3] * e)))));
    const float env = q24(p.env_gain * m_hold);
    float G;
    // The knee kernel runs on one frame, with its state carried in m_knee.
    native_fx::drive_detail::run_knee(p.knee, m_knee, &env, &G, 1);
    // The dynamics gain applies to the knee output times M and the dry gain to M itself, before
    // the smoothing section.
    const float A = m_smooth(p.smooth_lp, q24(std::fma(p.dyn_gain, G * M, p.dry_gain * M)));
    // The clip stage takes the previous frame's smoothed value, which is the one-frame lag the lag
    // test checks.
    const float Ad = m_last;
    m_last = A;
    float C = q24(p.post_level * mu2000_fx_reference::clip<8>(p.clip_stage_gain, p.clip_tap_gain, Ad));
    C = m_post_shelf(p.post_shelf, m_mid(p.mid_eq, m_cut(p.cut_eq, C)));
    // Each side mixes its own raw input with the driven signal C through balance.
    const float X = q24(std::fma(p.balance[0], l, p.balance[1] * C));
    const float Y = q24(std::fma(p.balance[2], r, p.balance[3] * C));
    m_delay.frame(p.delay, X, Y, out_l, out_r);
  }

 private:
  distortion_delay_params m_p;
  mu2000_fx_reference::section m_input_hp, m_smooth, m_post_shelf;
  mu2000_fx_reference::biquad m_cut, m_mid;
  mu2000_fx_reference::delay m_delay;
  native_fx::drive_detail::knee_state m_knee{};
  float m_peak = 0, m_hold = 0, m_last = 0;
};

// Random trials of kind 14 compare the flow with this chain.
TEST(Mu2000DriveDelayFlow, EqualsTheFrameByFrameChainWhateverTheCuts) {
  mu2000_fx_flow_runs::expect_random_trials_equal_model<native_fx::distortion_delay_flow, reference_chain>(
      14, mu2000_fx_signals::Signals(2048, 29), false, random_params);
}

}  // namespace
