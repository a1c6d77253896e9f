// DSP kind 13: settlement of handler 49 on a planted record and the
// builder's tables, and the processor against a frame-by-frame model, its
// lags, block splits and fused path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/wah_distortion_delay.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::wah_distortion_delay_params;

// Plants the same record for variants 0-7 of both the insertion and the variation kind 13, over
// the builder's dynamics tables, so any variant in either slot settles against known words.
class Mu2000WahDriveDelaySettle : public mu2000_fx_settles::SettleTest<wah_distortion_delay_params> {
 protected:
  Mu2000WahDriveDelaySettle() {
    program.effect_tables().dynamics_tables();
    // Coefficient i is 89 i - 4200; consecutive words differ by 41, starting from 300.
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(89, -4200);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(41, 300);
    // Word 21 is 300 + 41 * 21 = 1161, so the tap measured from it is 100 - 1161, wrapped to
    // 64475.
    words[18] = 100;  // below the base word 21: the length wraps
    for (int v = 0; v < 8; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind13, v, 0, coefs, words, {});
      program.effect_record(mu2000_roms::kVariationKind13, v, 0, coefs, words, {});
    }
  }
  // Changes are (parameter number, value) pairs applied over the defaults, numbered from 1.
  fx_settings::effect_request request(int handler, int variant, std::vector<std::pair<int, uint16_t>> changes = {}) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 13, variant, handler);
    // Parameters 1-16: delay, feedback, delay level, drive, level, low gain,
    // mid gain, -, -, dry/wet, sensitivity, offset, resonance, release.
    const uint16_t defaults[16] = {40, 70, 90, 60, 100, 70, 58, 0, 0, 80, 64, 30, 20, 60, 0, 0};
    mu2000_fx_settles::set_parameters(r, defaults, changes);
    return r;
  }
  // Marks the request as a variation wired as a system send.
  static fx_settings::effect_request connected(fx_settings::effect_request r) {
    r.is_variation = true;
    r.mix[9] = 1;
    return r;
  }
};

// Handler 0 is unknown, so settle reads each field from the planted record: coefficients over
// 32768 with per-field factors of 1, 2, 4 or 16, and lengths as word differences; for example, 41
// (14 - 21) wraps to 65249.
TEST_F(Mu2000WahDriveDelaySettle, OtherHandlersPlayTheRecord) {
  bool known = true;
  const wah_distortion_delay_params p = settle(request(0, 3), &known);
  EXPECT_FALSE(known);
  auto c = [](int i) { return float(89 * i - 4200) / 32768.0f; };
  EXPECT_EQ(p.input_gain[1], 2 * c(7));
  EXPECT_EQ(p.input_shelf_b0[1], 2 * c(10));
  EXPECT_EQ(p.input_tone_a1[0], 4 * c(4));
  EXPECT_EQ(p.follower[2], c(43));
  EXPECT_EQ(p.follow_lp[1], c(46));
  EXPECT_EQ(p.curve_base, c(62));
  EXPECT_EQ(p.wah_mix[3], 4 * c(91));
  EXPECT_EQ(p.clip_stage_gain[6], 16 * c(63));
  EXPECT_EQ(p.clip_tap_gain[4], c(69));
  EXPECT_EQ(p.post_eq[3], 2 * c(83));
  EXPECT_EQ(p.post_shelf[0], 4 * c(87));
  EXPECT_EQ(p.balance[1], 4 * c(33));
  EXPECT_EQ(p.delay.feedback_length, 41 * (14 - 21) + 65536);
  EXPECT_EQ(p.delay.tap_a_length, 100 - (300 + 41 * 21) + 65536);
  EXPECT_EQ(p.delay.tap_b_length, 41 * (15 - 21) + 65536);
  EXPECT_EQ(p.delay.fb_a1, 2 * c(56));
  EXPECT_EQ(p.delay.feedback, c(60));
  EXPECT_EQ(p.delay.tap_b_gain, c(73));
  EXPECT_EQ(p.delay.tap_a_level, 4 * c(93));
  EXPECT_EQ(p.delay.dry_b, 4 * c(94));
}

// Variants 1 and 5 share one clip voicing, and 2 and 6 the other. Stages 0 and 1 follow the drive,
// while stage 2 and stages 3-6 take the voicing's values.
TEST_F(Mu2000WahDriveDelaySettle, VoicingsSetTheClipCurve) {
  const struct {
    int variant;
    float x, g3;
  } cases[] = {{1, 2160.0f / 2048, 14.34228515625f},
               {2, 2416.0f / 2048, 11.1884765625f},
               {5, 2160.0f / 2048, 14.34228515625f},
               {6, 2416.0f / 2048, 11.1884765625f}};
  for (const auto& c : cases) {
    const wah_distortion_delay_params p = settle(request(49, c.variant));
    const std::string name = "variant " + std::to_string(c.variant);
    // Integer arithmetic on drive 60: 60 * 32063 / 127 = 15147, plus 704, over 2048.
    const float a = float(60 * 32063 / 127 + 704) / 2048.0f;
    const float expected[7] = {a, a, c.g3, c.x, c.x, c.x, c.x};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(p.clip_stage_gain[k], expected[k]) << name << " stage " << k;
    // Every tap gain is 6553 / 32768, whatever the voicing.
    for (float t : p.clip_tap_gain) EXPECT_EQ(t, 0.199981689453125f) << name;
    // The level follows clip_level on drive 60 and output level 100.
    EXPECT_EQ(p.post_level, fx_settings::drive_parts::clip_level(request(49, c.variant), 60, 100)) << name;
  }
}

// Resonance 127 gives int16(-327680 / 127) = -2580, over 32768.
TEST_F(Mu2000WahDriveDelaySettle, WahControls) {
  // Resonance (parameter 13): -1 up to 10, then -10 / value.
  const struct {
    uint16_t value;
    float damping;
  } resonance[] = {{0, -1.0f}, {10, -1.0f}, {20, -0.5f}, {127, float(int16_t(-327680 / 127)) / 32768.0f}};
  for (const auto& c : resonance) EXPECT_EQ(settle(request(49, 1, {{13, c.value}})).damping, c.damping) << c.value;
  // Release (parameter 14) picks word min(max(v - 52, 0), 15) of the
  // release table, 16000 + 1000 n.
  const struct {
    uint16_t value;
    int word;
  } release[] = {{0, 0}, {52, 0}, {53, 1}, {66, 14}, {67, 15}, {127, 15}};
  // The follower's words [1] and [4] are the picked word w, and [2] is -2 w as a 16-bit word: w =
  // 31000 gives -62000, which wraps to 3536.
  for (const auto& c : release) {
    const wah_distortion_delay_params p = settle(request(49, 1, {{14, c.value}}));
    const int w = 16000 + 1000 * c.word;
    EXPECT_EQ(p.follower[1], float(w) / 32768.0f) << c.value;
    EXPECT_EQ(p.follower[4], float(w) / 32768.0f) << c.value;
    EXPECT_EQ(p.follower[2], float(int16_t(uint16_t(-2 * w))) / 32768.0f) << c.value;
  }
  const wah_distortion_delay_params p = settle(request(49, 1, {{11, 100}, {12, 40}}));
  // Sensitivity 100 reads 25800 and is scaled by 16.
  EXPECT_EQ(p.sensitivity, float(25800) / 32768.0f * 16.0f);
  // Offset 40: (40 * 3117) >> 4 = 7792, plus 8005, gives 15797.
  EXPECT_EQ(p.curve_offset, float(((40 * 3117) >> 4) + 8005) / 32768.0f);
}

// Dry/wet 80 reads T[80] for the wet side and T[48] for the dry, where 48 is 128 - 80. The wah mix
// quarters these values and the balance halves them, with the type level 32 / 64 applied on the
// drive side.
TEST_F(Mu2000WahDriveDelaySettle, BalanceSendAndDelay) {
  // The builder's crossfade T[k] = 256 k; the type's level byte 32 here.
  program.byte(mu2000_roms::kInsertionTypeLevels + 35 * 13 + 1, 32);
  wah_distortion_delay_params p = settle(request(49, 1, {{10, 80}}));
  EXPECT_EQ(p.wah_mix[0], float(256 * 48 / 4) / 8192.0f);
  EXPECT_EQ(p.wah_mix[3], float(256 * 80 / 4) / 8192.0f);
  EXPECT_EQ(p.balance[2], float(256 * 48 / 2) / 8192.0f);
  EXPECT_EQ(p.balance[1], float(256 * 80 / 2 * 32 / 64) / 8192.0f);
  // Unwired, the two sums sit near 1 / root two: 23169 and 23170 over 32768.
  EXPECT_EQ(p.sum_gain[0], 0.707061767578125f);
  EXPECT_EQ(p.drive_sum[1], 0.70709228515625f);
  // Drive 0: the wah alone, doubled, its wet side trimmed.
  p = settle(request(49, 1, {{4, 0}, {10, 80}}));
  EXPECT_EQ(p.wah_mix[1], float(256 * 80 / 4 * 32 / 64) / 8192.0f);
  EXPECT_EQ(p.wah_mix[2], float(256 * 48 / 4) / 8192.0f);
  // With no drive, the wah's dry path takes gain 2 and the drive path 0.
  EXPECT_EQ(p.balance[0], 2.0f);
  EXPECT_EQ(p.balance[3], 0.0f);
  // A system send: entry 127 whatever parameter 10 says, full sums, no
  // root two on the level.
  const fx_settings::effect_request wired = connected(request(49, 1, {{10, 20}}));
  p = settle(wired);
  // Wired, wah_mix reads entry 127 even though parameter 10 is 20, and both sums become 32767 /
  // 32768.
  EXPECT_EQ(p.wah_mix[1], float(256 * 127 / 4) / 8192.0f);
  EXPECT_EQ(p.sum_gain[1], 0.999969482421875f);
  EXPECT_EQ(p.drive_sum[0], 0.999969482421875f);
  EXPECT_EQ(p.post_level, fx_settings::drive_parts::clip_level(wired, 60, 100));
  // The wired request changes the clip level, so the two levels must differ.
  EXPECT_NE(p.post_level, settle(request(49, 1)).post_level);
  // Delay: 40 units are 176 frames on all three taps; level 90's float,
  // 90 / 128, on a 1/8192 grid; the feedback of parameter 2.
  p = settle(request(49, 1));
  EXPECT_EQ(p.delay.feedback_length, 176);
  EXPECT_EQ(p.delay.tap_a_length, 176);
  EXPECT_EQ(p.delay.tap_b_length, 176);
  EXPECT_EQ(p.delay.tap_b_level, std::trunc(90.0f / 128.0f * 8192.0f) / 8192.0f);
  // Feedback 70 gives 70 * 500 - 32000 = 3000, over 32768.
  EXPECT_EQ(p.delay.feedback, float(70 * 500 - 32000) / 32768.0f);
  EXPECT_EQ(settle(request(49, 1, {{1, 14860}})).delay.tap_a_length, 65531);
  EXPECT_EQ(settle(request(49, 1, {{1, 0}})).delay.feedback_length, 0);
}

// Low gain 70 and mid gain 58 enter through first_order_shelves and filt2_coefs; every other
// filter here comes from fixed design arguments and is matched field by field.
TEST_F(Mu2000WahDriveDelaySettle, FixedFiltersAndTone) {
  const wah_distortion_delay_params p = settle(request(49, 2, {{6, 70}, {7, 58}}));
  const fx_settings::shelf_pair s = fx_settings::first_order_shelves(program.image().data(), 28, 66, 46, 64, 2);
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(p.input_shelf_b0[side], s.low_b0);
    EXPECT_EQ(p.input_tone_a1[side], s.high_a1);
  }
  const uint8_t* rom = program.image().data();
  EXPECT_EQ(p.detect_hp[0], fx_settings::drive_parts::first_order_design(rom, 1, 0, 64, 1).b0);
  EXPECT_EQ(p.follow_lp[2], fx_settings::drive_parts::first_order_design(rom, 0, 54, 64, 0).a1);
  EXPECT_EQ(p.drive_hp[1], fx_settings::drive_parts::first_order_design(rom, 1, 8, 64, 1).b1);
  EXPECT_EQ(p.post_lp[0], fx_settings::drive_parts::first_order_design(rom, 0, 45, 64, 1).b0);
  EXPECT_EQ(p.post_shelf[0], fx_settings::drive_parts::first_order_design(rom, 2, 24, 70, 2).b0);
  EXPECT_EQ(p.post_eq[0], fx_settings::filt2_coefs(rom, 10, 1, 41, 58, 10).b0);
  EXPECT_EQ(p.delay.fb_b0, fx_settings::drive_parts::first_order_design(rom, 0, 60, 64, 1).b0);
}

// Only the wah's dry paths and the delay's dry pass: the output is the
// input one frame late.
wah_distortion_delay_params dry_only() {
  // Only unit gains on the dry paths: input gains, shelf and tone numerators, the wah's dry terms,
  // the balance's dry terms and the delay's dry passes. Everything else is zero, so the wah's
  // one-frame lag is the only delay left.
  wah_distortion_delay_params p{};
  p.input_gain[0] = p.input_gain[1] = 1.0f;
  for (int side = 0; side < 2; ++side) p.input_shelf_b0[side] = p.input_tone_b0[side] = 1.0f;
  p.wah_mix[0] = p.wah_mix[2] = 1.0f;
  p.balance[0] = p.balance[2] = 1.0f;
  p.delay.dry_a = p.delay.dry_b = 1.0f;
  return p;
}

// An impulse at frame 0 on the left and at frame 3 on the right must come out one frame later,
// across a 32 / 8 block cut.
TEST(Mu2000WahDriveDelayFlow, TheWahPathLagsOneFrameAndZerosAreSilent) {
  native_fx::wah_distortion_delay_flow flow;
  flow.configure(dry_only());
  float l[40] = {}, r[40] = {}, ol[40], orr[40];
  l[0] = 0.5f, r[3] = -0.25f;
  const float* lfo[6] = {};
  flow.process(l, r, lfo, nullptr, ol, orr, 32);
  flow.process(l + 32, r + 32, lfo, nullptr, ol + 32, orr + 32, 8);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(ol[i], i == 1 ? 0.5f : 0.0f) << i;
    EXPECT_EQ(orr[i], i == 4 ? -0.25f : 0.0f) << i;
  }
  // Never configured, so it must stay silent on any input.
  native_fx::wah_distortion_delay_flow silent;
  const mu2000_fx_signals::Signals s(200, 5);
  std::vector<float> sl, sr;
  mu2000_fx_signals::run_in_blocks(s, {32, 9}, sl, sr,
                                   [&](const float* il, const float* ir, const float* const* f, float* a, float* b,
                                       int n) { silent.process(il, ir, f, nullptr, a, b, n); });
  for (size_t i = 0; i < sl.size(); ++i) ASSERT_TRUE(sl[i] == 0.0f && sr[i] == 0.0f) << i;
}

// Starts from dry_only and fills every float from input_gain up to the delay member with noise,
// treating that stretch of the struct as one float array. It then redraws the recursive
// coefficients in narrower ranges.
wah_distortion_delay_params random_params(mu2000_fx_signals::Noise& noise) {
  wah_distortion_delay_params p = dry_only();
  float* f = &p.input_gain[0];
  // The float count is the byte offset of delay divided by sizeof(float).
  const size_t floats = (reinterpret_cast<const char*>(&p.delay) - reinterpret_cast<const char*>(&p)) / sizeof(float);
  for (size_t i = 0; i < floats; ++i) f[i] = noise.next(1.5f);
  for (int side = 0; side < 2; ++side) p.input_shelf_a1[side] = noise.next(0.9f), p.input_tone_a1[side] = noise.next(0.9f);
  for (float* s : {p.detect_hp, p.follow_lp, p.drive_hp, p.drive_lp, p.post_lp, p.post_shelf}) s[2] = noise.next(0.9f);
  p.post_eq[3] = noise.next(0.5f), p.post_eq[4] = noise.next(0.2f);
  p.follower[1] = p.follower[4] = 0.5f + 0.49f * noise.unit();
  p.damping = -noise.unit(), p.low_feedback = noise.unit();
  for (float& g : p.clip_stage_gain) g = 1.0f + 3.0f * noise.unit();
  mu2000_fx_reference::random_delay_lengths(p.delay, noise);
  p.delay.fb_b0 = noise.next(0.5f), p.delay.fb_b1 = noise.next(0.5f), p.delay.fb_a1 = noise.next(0.5f);
  p.delay.feedback = noise.next(0.9f);
  p.delay.send_a = noise.next(1.0f), p.delay.send_b = noise.next(1.0f);
  p.delay.tap_a_gain = noise.next(1.0f), p.delay.tap_b_gain = noise.next(1.0f);
  p.delay.tap_a_level = noise.next(2.0f), p.delay.tap_b_level = noise.next(2.0f);
  p.delay.dry_a = noise.next(2.0f), p.delay.dry_b = noise.next(2.0f);
  return p;
}

// The chain frame by frame, written from the rules: wah, one-frame lags,
// drive through the seven clip stages, balance, then the feedback delay.
class reference_chain {
 public:
  explicit reference_chain(const wah_distortion_delay_params& p) : m_p(p) {}

  // One frame of the chain: the first-order sections use state slots 0-9, while the follower, the
  // wah filter and the two lags keep their state in named members.
  void frame(float l, float r, float& out_l, float& out_r) {
    using native_fx::m12;
    using native_fx::q24;
    const wah_distortion_delay_params& p = m_p;
    const float top = native_fx::kFix24Max;
    // u clamps below at 0 and above at kFix24Max.
    auto u = [top](float v) { return v < 0.0f ? 0.0f : std::min(v, top); };
    // fl15 floors to the 1/32768 grid: 0.7 becomes 22937 / 32768.
    auto fl15 = [](float v) { return std::floor(v * 32768.0f) / 32768.0f; };
    float A = q24(p.input_gain[0] * l), B = q24(p.input_gain[1] * r);
    A = section(p.input_tone_b0[0], p.input_tone_b1[0], p.input_tone_a1[0], 1,
                section(p.input_shelf_b0[0], p.input_shelf_b1[0], p.input_shelf_a1[0], 0, A));
    B = section(p.input_tone_b0[1], p.input_tone_b1[1], p.input_tone_a1[1], 3,
                section(p.input_shelf_b0[1], p.input_shelf_b1[1], p.input_shelf_a1[1], 2, B));
    // S, the weighted sum of both sides, drives both the detector and the wah filter.
    const float S = q24(std::fma(p.sum_gain[0], A, p.sum_gain[1] * B));
    const float E = section(p.detect_hp[0], p.detect_hp[1], p.detect_hp[2], 4, S);
    // The rectified, scaled detector level, clipped at kFix24Max.
    const float e = std::min(std::fabs(p.sensitivity * E), top);
    const float* c = p.follower;
    // The peak is c[0] e plus the decayed old peak minus e, held non-negative; hold then combines
    // its own decay, the peak and -c[3] e in the same way.
    m_peak = q24(std::fma(c[0], e, u(c[1] * m_peak - e)));
    m_hold = q24(std::fma(c[5], e, u(std::fma(c[4], m_hold, std::fma(c[2], m_peak, -c[3] * e)))));
    const float env = section(p.follow_lp[0], p.follow_lp[1], p.follow_lp[2], 5, m_hold);
    // Envelope to filter frequency: a = gain env + offset, b = a times floored a, and f = floored
    // b times b plus base, floored again.
    const float a = q24(std::fma(p.curve_gain, env, p.curve_offset));
    const float b = q24(a * fl15(a));
    const float f = fl15(q24(std::fma(fl15(b), b, p.curve_base)));
    // State-variable filter on S: the high-pass output takes the input plus damping times band
    // minus low feedback times low; band, then low, integrate by f in that order.
    const float hp = q24(std::fma(-p.low_feedback, m_low, std::fma(p.damping, m_band, S)));
    m_band = q24(std::fma(f, hp, m_band));
    m_low = q24(std::fma(f, m_band, m_low));
    // W1 and W2 are last frame's wah outputs; the drive and balance below use them, which makes
    // the wah path's one-frame lag.
    const float W1 = m_w1, W2 = m_w2;
    m_w1 = q24(std::fma(p.wah_mix[0], A, p.wah_mix[1] * m_band));
    m_w2 = q24(std::fma(p.wah_mix[2], B, p.wah_mix[3] * m_band));
    float D = q24(std::fma(p.drive_sum[0], W1, p.drive_sum[1] * W2));
    D = section(p.drive_hp[0], p.drive_hp[1], p.drive_hp[2], 6, D);
    D = section(p.drive_lp[0], p.drive_lp[1], p.drive_lp[2], 7, D);
    // Drive gain, then the seven clip stages, then the post level.
    float C = q24(p.post_level * mu2000_fx_reference::clip<7>(p.clip_stage_gain, p.clip_tap_gain, q24(p.drive_gain * D)));
    C = section(p.post_lp[0], p.post_lp[1], p.post_lp[2], 8, C);
    C = section(p.post_shelf[0], p.post_shelf[1], p.post_shelf[2], 9, m_post_eq(p.post_eq, C));
    // Cd holds the previous frame's drive output, so the drive path lags one frame more than the
    // wah's dry path.
    const float Cd = m_drive;
    m_drive = C;
    const float X = q24(std::fma(p.balance[0], W1, p.balance[1] * Cd));
    const float Y = q24(std::fma(p.balance[2], W2, p.balance[3] * Cd));
    // The balanced sides feed the shared reference delay, which writes the outputs.
    m_delay.frame(p.delay, X, Y, out_l, out_r);
  }

 private:
  // First-order section on state slot k: y = b0 x + b1 x[n-1] + a1 y[n-1], rounded by q24.
  float section(float b0, float b1, float a1, int k, float x) {
    const float y = native_fx::q24(std::fma(a1, m_y1[k], std::fma(b0, x, b1 * m_x1[k])));
    m_x1[k] = x, m_y1[k] = y;
    return y;
  }
  wah_distortion_delay_params m_p;
  mu2000_fx_reference::delay m_delay;
  mu2000_fx_reference::biquad m_post_eq;
  // Ten slots: input shelf and tone for each side (0-3), then the detector high-pass, follower
  // low-pass, drive high- and low-pass, post low-pass and post shelf (4-9).
  float m_x1[10] = {}, m_y1[10] = {};
  float m_peak = 0, m_hold = 0, m_band = 0, m_low = 0, m_w1 = 0, m_w2 = 0, m_drive = 0;
};

// Random sets from random_params, each checked against reference_chain under the helper's block
// cuts.
TEST(Mu2000WahDriveDelayFlow, EqualsTheFrameByFrameChainWhateverTheCuts) {
  mu2000_fx_flow_runs::expect_random_trials_equal_model<native_fx::wah_distortion_delay_flow, reference_chain>(
      13, mu2000_fx_signals::Signals(2048, 23), false, random_params);
}

// An in-place run must match a separate-buffer run bit for bit. A reset flow must then match a
// freshly configured one on the same input, which requires every tail and delay line to be
// cleared.
TEST(Mu2000WahDriveDelayFlow, InPlaceAndResetClearsTheTailAndTheLine) {
  mu2000_fx_signals::Noise noise(7);
  const wah_distortion_delay_params p = random_params(noise);
  native_fx::wah_distortion_delay_flow a, b;
  a.configure(p), b.configure(p);
  const mu2000_fx_signals::Signals s(640, 3);
  std::vector<float> l(s.left), r(s.right), ol(640), orr(640);
  const float* lfo[6] = {};
  for (int at = 0; at < 640; at += 32) {
    a.process(l.data() + at, r.data() + at, lfo, nullptr, l.data() + at, r.data() + at, 32);
    b.process(s.left.data() + at, s.right.data() + at, lfo, nullptr, ol.data() + at, orr.data() + at, 32);
  }
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l, ol));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(r, orr));
  a.reset();
  native_fx::wah_distortion_delay_flow fresh;
  fresh.configure(p);
  float x[32], y[32], fx[32], fy[32];
  for (int at = 0; at < 640; at += 32) {
    a.process(s.left.data() + at, s.right.data() + at, lfo, nullptr, x, y, 32);
    fresh.process(s.left.data() + at, s.right.data() + at, lfo, nullptr, fx, fy, 32);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(x[i] == fx[i] && y[i] == fy[i]) << at + i;
  }
}

}  // namespace
