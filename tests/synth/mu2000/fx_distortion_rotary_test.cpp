// DSP kind 17, distortion with rotary speaker: the clip path whose level
// meets the raw accumulator, settlement of handlers 11-14 on a planted
// record (edges, drive and level, taps, balance, crossover wrap, amp tones,
// connection), and processing against a model written from the rules on
// both paths, with the rotor path one frame behind the tone chain.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/distortion_rotary.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/modulation_helpers.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::distortion_rotary_params;

// Record coefficient i of this file's ramp, 70 i - 3000, as a Q15 fraction.
float coef(int i) { return float(70 * i - 3000) / 32768.0f; }

// With unit stages and only the first tap, the clip path returns the input quantized to 24 bits,
// tiny values included.
TEST(Mu2000DistortionRotaryClip, LevelMeetsTheRawAccumulator) {
  const float unit[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  const float first_only[5] = {1, 0, 0, 0, 0};
  const float in[4] = {0.3f, -0.7f, 1.0e-7f, -1.0f};
  float out[4];
  native_fx::drive_detail::run_clip_at_level<8>(unit, first_only, 1.0f, in, out, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], native_fx::q24(in[i])) << i;
  // Five taps of 0.5 sum past full scale; a quarter level brings it back
  // without the sum having been clamped first.
  const float all[5] = {1, 1, 1, 1, 1};
  const float half[1] = {0.5f};
  // Each stage keeps 0.5, so the five taps add to 2.5, and 2.5 x 0.25 = 0.625. Clamping the sum to
  // full scale first would have given about 0.25.
  native_fx::drive_detail::run_clip_at_level<8>(unit, all, 0.25f, half, out, 1);
  EXPECT_EQ(out[0], 0.625f);
}

// Plants kind-17 records for variants 1 to 6 in both slots. They share one coefficient ramp, tap
// words at odd indexes and five LFO words, and the byte tables hold 255 - i and i.
class Mu2000DistortionRotarySettle : public mu2000_fx_settles::SettleTest<distortion_rotary_params> {
 protected:
  Mu2000DistortionRotarySettle() {
    program.effect_tables().dynamics_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(70, -3000);
    std::vector<uint16_t> words(32, 0);
    // Tap addresses 1300, 50, 40000 and 2000 against lines at 1000 and 33000.
    words[1] = 1300, words[3] = 50, words[5] = 40000, words[7] = 2000, words[19] = 1000, words[21] = 33000;
    for (int v = 1; v <= 6; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind17, v, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
      program.effect_record(mu2000_roms::kVariationKind17, v, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
    }
    // The byte table of 255 - i gives the rate codes checked later, such as 255 - 10 for low byte
    // 10.
    for (int i = 0; i < 128; ++i) program.byte(0x18989C + i, uint8_t(255 - i)).byte(0x18991C + i, uint8_t(i));
  }
  fx_settings::effect_request request(int handler, int variant, std::vector<std::pair<int, int>> values) {
    return kind_request(17, variant, handler, values);
  }
};

TEST_F(Mu2000DistortionRotarySettle, RecordAloneForOtherHandlers) {
  // Handler 0 gets the record alone, even with parameters 2 and 14 set.
  const distortion_rotary_params p = settle(request(0, 7, {{2, 100}, {14, 60}}));
  EXPECT_EQ(p.in_gain_r, coef(3));
  EXPECT_EQ(p.tone_b[0], 2 * coef(9));
  EXPECT_EQ(p.clip_stage[7], 16 * coef(49));
  EXPECT_EQ(p.clip_tap[4], coef(59));
  EXPECT_EQ(p.post_lp[1], 2 * coef(64));
  EXPECT_EQ(p.tone_d[4], 16 * coef(76));
  EXPECT_EQ(p.rotor_b_eq2[3], 16 * coef(47));
  const int32_t lengths[4] = {300, 32586, 7000, 1000};
  const int32_t lines[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.tap_length[i], lengths[i]) << i;
    EXPECT_EQ(p.tap_line[i], lines[i]) << i;
  }
  // The raw coefficient 70 x 12 - 3000 = -2160 is kept as a count of frames.
  EXPECT_EQ(p.tap_excursion[2], float(70 * 12 - 3000));
  EXPECT_EQ(p.tap_am_depth[3], coef(61));
  EXPECT_EQ(p.out_r_tap2, 4 * coef(94));
  EXPECT_EQ(p.out_r_tap3, 4 * coef(93));
  EXPECT_EQ(extras->lfo_words[0], 0x0A11);
}

// The clip level from the rules: divisor, level float, halving and the
// factor sqrt 2 unless connected; one step at least unless 0.
float clip_level_rule(int drive, int level, bool connected) {
  const int gd = int16_t(uint16_t(32063 * drive / 127 + 704));
  // Drives above 10 share one divisor. At drive 10, gd = 2524 + 704 = 3228, and 3228^2 / 495616 is
  // about 21.0243, as the next test checks.
  const float den = drive <= 10 ? float(double(gd) * gd) / 495616.0f : 21.0326995849609375f;
  const float L = float(level) / 128.0f;  // the builder's level floats
  float y = float(double(L * 8192.0f) / double(den)) * 0.5f;
  if (!connected) y = float(double(y) * 1.414213562373095);
  // Any nonzero level below one step rounds up to 1 / 32768, while 0 stays 0.
  if (y < 1.0f && y != 0.0f) return 1.0f / 32768;
  return float(int16_t(uint16_t(int32_t(y)))) / 32768;
}

TEST_F(Mu2000DistortionRotarySettle, EdgesDriveAndLevel) {
  EXPECT_NEAR(fx_settings::drive_parts::clip_level_divisor(10), 21.0243, 1e-4);
  const struct {
    int handler, variant;
    float edge_x;
  } cases[] = {{11, 1, 1.6171875f}, {11, 2, 1.1796875f}, {12, 3, 1.1171875f},
               {13, 4, 1.6171875f}, {13, 5, 1.1796875f}, {14, 6, 1.1171875f}};
  for (const auto& k : cases) {
    for (int drive : {0, 10, 11, 127}) {
      // Parameter 14 is the drive and parameter 16 the level.
      const distortion_rotary_params p = settle(request(k.handler, k.variant, {{14, drive}, {16, 100}}));
      // gd is read over 2048: drive 0 gives 704 / 2048 and drive 127 gives 32767 / 2048.
      const float gd = float(int16_t(uint16_t(32063 * drive / 127 + 704))) / 2048;
      EXPECT_EQ(p.clip_stage[0], 16 * coef(15)) << "stage 1 keeps the record";
      EXPECT_EQ(p.clip_stage[1], gd);
      EXPECT_EQ(p.clip_stage[2], gd);
      const float x = k.edge_x;
      // poly is (x^4 + x^3 + x^2 + x + 1) / 5. Stage 3 is 32767 divided by it, cut to 16 bits and
      // read over 2048.
      const float poly = ((((x + 1) * x + 1) * x + 1) * x + 1) / 5;
      EXPECT_EQ(p.clip_stage[3], float(int16_t(uint16_t(int32_t(32767 / poly)))) / 2048);
      for (int s = 4; s < 8; ++s) EXPECT_EQ(p.clip_stage[s], x) << "handler " << k.handler << " variant " << k.variant;
      // Every clip tap carries the same fixed bit pattern, whatever the handler or drive.
      for (float t : p.clip_tap) EXPECT_EQ(std::bit_cast<uint32_t>(t), 0x3E4CC800u);
      EXPECT_EQ(p.clip_level, clip_level_rule(drive, 100, false)) << "drive " << drive;
    }
  }
  // A level float of 0 stays 0 rather than one step.
  EXPECT_EQ(settle(request(11, 1, {{14, 50}, {16, 0}})).clip_level, 0.0f);
}

TEST_F(Mu2000DistortionRotarySettle, ConnectionOfEachHandlerFamily) {
  // The single-rotor handlers read the mix word, the two-rotor ones its
  // latched copy.
  const struct {
    // mix9 is the mix word and latched its latched copy. Handler 11 connects on the first alone,
    // and handler 13 on the second alone.
    int handler, variant, mix9, latched;
    bool connected;
  } cases[] = {{11, 1, 1, 0, true}, {11, 1, 0, 1, false}, {13, 4, 1, 0, false}, {13, 4, 0, 1, true}};
  for (const auto& k : cases) {
    fx_settings::effect_request r = request(k.handler, k.variant, {{10, 30}, {14, 40}, {16, 90}});
    r.is_variation = true;
    r.mix[9] = uint16_t(k.mix9), r.latched_mix9 = uint16_t(k.latched);
    const distortion_rotary_params p = settle(r);
    EXPECT_EQ(p.clip_level, clip_level_rule(40, 90, k.connected)) << k.handler << " " << k.mix9 << k.latched;
    if (k.handler == 11) {
      // Connected uses index 127, otherwise parameter 10's 30. The left tap 3 takes i and the
      // right direct gain takes 128 - i, each as (256 n) >> 1.
      const int i = k.connected ? 127 : 30;
      EXPECT_EQ(p.out_l_tap3, 4.0f * float((256 * i) >> 1) / 32768) << "tap gains from T[i]";
      EXPECT_EQ(p.out_r_direct, 4.0f * float((256 * (128 - i)) >> 1) / 32768);
    }
  }
}

TEST_F(Mu2000DistortionRotarySettle, SingleRotorTapsAndRates) {
  // The low byte 10 of parameter 1 is the rate, and parameter 2 of 100 is the depth.
  const distortion_rotary_params p = settle(request(11, 2, {{1, 0x10A}, {2, 100}}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.tap_am_depth[i], native_fx::depth_of(100));
    // Taps 0 and 1 sweep 12 frames, and taps 2 and 3 twice as far.
    EXPECT_EQ(p.tap_excursion[i], i < 2 ? 12.0f : 24.0f) << i;
  }
  const uint16_t high[4] = {0x0A00, 0x0B00, 0x0C00, 0x0D00};
  // Words 0 to 3 keep their high byte and take 255 - 10 from the byte table, while word 4 stays as
  // planted.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(extras->lfo_words[k], high[k] | (255 - 10)) << k;
  EXPECT_EQ(extras->lfo_words[4], 0x0E55);
}

TEST_F(Mu2000DistortionRotarySettle, TwoRotorsBalancePhasesAndCrossover) {
  // Parameter 4 of 30 sets the balance. out_l_tap0 and out_r_tap2 get 128 - 30 = 98, out_l_tap3
  // and out_r_tap1 get 30, and the cross taps out_l_tap2 and out_r_tap3 get 0.
  const distortion_rotary_params p = settle(request(13, 4, {{1, 20}, {2, 100}, {3, 90}, {4, 30}, {11, 0}, {12, 10}}));
  EXPECT_EQ(p.tap_excursion[0], 100.0f);
  EXPECT_EQ(p.tap_excursion[2], 100.0f);
  EXPECT_EQ(p.tap_excursion[1], 44.0f);
  EXPECT_EQ(p.tap_excursion[3], 44.0f);
  EXPECT_EQ(p.tap_am_depth[1], native_fx::depth_of(90));
  EXPECT_EQ(p.out_l_tap0, 4.0f * float(256 * 98) / 32768);
  EXPECT_EQ(p.out_r_tap2, p.out_l_tap0);
  EXPECT_EQ(p.out_l_tap3, 4.0f * float(256 * 30) / 32768);
  EXPECT_EQ(p.out_r_tap1, p.out_l_tap3);
  EXPECT_EQ(p.out_l_tap2, 0.0f);
  EXPECT_EQ(p.out_r_tap3, 0.0f);
  EXPECT_EQ(p.out_l_direct, 4 * coef(91)) << "direct gains keep the record";
  // Parameter 12 of 10 sets the phase nibbles: (10 + 64) & 15 = 10 in word 2 and (10 + 4) & 15 =
  // 14 in word 1. Word 3 takes the rate 255 - 20 from parameter 1.
  EXPECT_EQ(extras->lfo_words[2] >> 12, (10 + 64) & 15);
  EXPECT_EQ(extras->lfo_words[1] >> 12, (10 + 4) & 15);
  EXPECT_EQ(extras->lfo_words[3], 0x0D00 | (255 - 20));
  // The distortion crossover's low-pass index wraps below 0.
  for (int f : {0, 1}) {
    // Parameter 11 of 0 or 1 gives low-pass index 254 or 255, which is two below it wrapped to a
    // byte, and high-pass index 3 or 4.
    const distortion_rotary_params w = settle(request(13, 4, {{11, f}}));
    const fx_settings::section_coefs lp = fx_settings::filt2_coefs(program.image().data(), 4, 1, 254 + f, 64, 10);
    const fx_settings::section_coefs hp = fx_settings::filt2_coefs(program.image().data(), 5, 1, 3 + f, 64, 15);
    EXPECT_EQ(w.rotor_a_eq1[0], lp.b0) << f;
    EXPECT_EQ(w.rotor_a_eq1[4], lp.a2) << f;
    EXPECT_EQ(w.rotor_b_eq1[3], hp.a1) << f;
  }
}

// Parameter 3 picks the amp type for handler 12, and parameter 13 for handler 14. Types 1 and 3
// take a fixed tone table, while type 2 reads the record planted here. Parameter 15 of 40 is the
// post low-pass frequency.
TEST_F(Mu2000DistortionRotarySettle, AmpTypesPickTableOrRecord) {
  using namespace fx_settings::distortion_rotary;
  // Amp record 2 laid out {type, gain, frequency} three times, then Q.
  program.bytes(0x18EC10 + 14 * 2, {1, 64, 20, 0, 70, 50, 10, 66, 30, 10, 72, 36, 12, 0});
  const struct {
    int handler, variant, parameter, type;
    tone_setting tone;
    int post_gain, post_q;
  } cases[] = {
      {12, 3, 3, 1, amp_rotary_stack_tone, 56, 15},
      {12, 3, 3, 2, {{{1, 20, 64, 0}, {0, 50, 70, 0}, {10, 30, 66, 0}, {10, 36, 72, 12}}}, 64, 15},
      {14, 6, 13, 3, amp_two_way_tube_tone, 64, 7},
      {14, 6, 13, 2, {{{1, 20, 64, 0}, {0, 50, 70, 0}, {10, 30, 66, 0}, {10, 36, 72, 12}}}, 64, 15},
  };
  const uint8_t* rom = program.image().data();
  for (const auto& k : cases) {
    const distortion_rotary_params p = settle(request(k.handler, k.variant, {{k.parameter, k.type}, {15, 40}}));
    // The record's triples become {type, frequency, gain, q}, so bytes 1, 64, 20 become {1, 20,
    // 64, 0}, and the Q byte 12 goes to the fourth filter. Only filters 0, 2 and 3 and the post
    // low-pass are compared.
    const filter_setting* f = k.tone.filter;
    const auto a = fx_settings::drive_parts::first_order_design(rom, f[0].type, f[0].frequency, f[0].gain, 1);
    const auto c = fx_settings::filt2_coefs(rom, f[2].type, 1, f[2].frequency, f[2].gain, f[2].q);
    const auto d = fx_settings::filt2_coefs(rom, f[3].type, 4, f[3].frequency, f[3].gain, f[3].q);
    const auto post = fx_settings::filt2_coefs(rom, 4, 1, 40, k.post_gain, k.post_q);
    EXPECT_EQ(p.tone_a[0], a.b0) << k.handler << " type " << k.type;
    EXPECT_EQ(p.tone_a[2], a.a1) << k.handler << " type " << k.type;
    EXPECT_EQ(p.tone_c[1], c.b1) << k.handler << " type " << k.type;
    EXPECT_EQ(p.tone_d[3], d.a1) << k.handler << " type " << k.type;
    EXPECT_EQ(p.post_lp[0], post.b0) << k.handler << " type " << k.type;
    EXPECT_EQ(p.post_lp[4], post.a2) << k.handler << " type " << k.type;
  }
}

// Stable sections, modest non-negative modulation, taps on both lines.
distortion_rotary_params lively() {
  // Stable sections throughout. Tap 0 has length 0, tap 2 has no excursion, the taps alternate
  // lines, and every tap has a negative AM depth.
  distortion_rotary_params p{};
  p.in_gain_l = 0.5f, p.in_gain_r = 0.375f;
  const float fo[3] = {0.5f, 0.25f, 0.25f}, so[5] = {0.8f, 0.3f, 0.1f, 0.3f, -0.2f};
  std::copy(fo, fo + 3, p.tone_a), std::copy(fo, fo + 3, p.tone_b);
  for (float* s : {p.post_lp, p.tone_c, p.tone_d, p.rotor_a_eq1, p.rotor_a_eq2, p.rotor_b_eq1, p.rotor_b_eq2})
    std::copy(so, so + 5, s);
  const float stage[8] = {2.0f, 1.5f, 1.25f, 0.75f, 1.6f, 1.2f, 1.1f, 1.05f};
  std::copy(stage, stage + 8, p.clip_stage);
  for (float& t : p.clip_tap) t = 0.3f;
  p.clip_level = 0.6f;
  p.split_a = 0.9f, p.split_b = 1.1f;
  p.line_a_send = 0.8f, p.line_b_send = 1.2f;
  const int32_t lengths[4] = {0, 77, 300, 8000};
  for (int i = 0; i < 4; ++i) {
    p.tap_length[i] = lengths[i];
    p.tap_line[i] = i & 1;
    p.tap_excursion[i] = i == 2 ? 0.0f : float(20 * i + 7);
    p.tap_am_depth[i] = -0.2f * float(i + 1);
  }
  p.out_l_tap0 = 0.3f, p.out_l_tap2 = -0.25f, p.out_l_tap3 = 0.4f, p.out_l_direct = 0.2f;
  p.out_r_tap1 = 0.35f, p.out_r_tap2 = 0.15f, p.out_r_tap3 = -0.3f, p.out_r_direct = 0.25f;
  return p;
}

// The rules, frame by frame: every tap reads at least one frame back and
// no further than a block short of the whole line, so the block's order of
// writes before reads changes nothing.
void model(const distortion_rotary_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  const int N = s.frames();
  L.assign(N, 0), R.assign(N, 0);
  // Two lines of 8192 frames indexed modulo 8192, plus two first-order and seven second-order
  // section states addressed by slot number.
  std::vector<float> line[2] = {std::vector<float>(8192), std::vector<float>(8192)};
  float fx[2] = {}, fy[2] = {};
  float sx[7][2] = {}, sy[7][2] = {};
  // first computes c0 x + c1 x_prev + c2 y_prev and quantizes it.
  auto first = [&](const float* c, int k, float x) {
    const float y = q(std::fma(c[2], fy[k], std::fma(c[0], x, c[1] * fx[k])));
    fx[k] = x, fy[k] = y;
    return y;
  };
  // second adds c0 x + c1 x1 + c2 x2 + c3 y1 + c4 y2 in this fixed order before quantizing, so the
  // results compare bit for bit.
  auto second = [&](const float* c, int k, float x) {
    float a = c[1] * sx[k][0];
    a = std::fma(c[0], x, a);
    a = std::fma(c[2], sx[k][1], a);
    a = std::fma(c[3], sy[k][0], a);
    const float y = q(std::fma(c[4], sy[k][1], a));
    sx[k][1] = sx[k][0], sx[k][0] = x, sy[k][1] = sy[k][0], sy[k][0] = y;
    return y;
  };
  // Returns LFO sample g of array k, or 0 for g before the first frame.
  auto l = [&](int k, int g) { return g >= 0 ? s.lfo[k][g] : 0.0f; };
  float previous = 0;
  for (int g = 0; g < N; ++g) {
    float x = first(p.tone_b, 1, first(p.tone_a, 0, q(std::fma(p.in_gain_l, s.left[g], p.in_gain_r * s.right[g]))));
    // Each of the eight stages quantizes its product. The five taps start at stage 3, and their
    // sum stays unquantized and unclamped until it is multiplied by clip_level.
    float v = q(p.clip_stage[0] * x), acc = 0;
    for (int k = 1; k < 8; ++k) {
      v = q(p.clip_stage[k] * v);
      if (k >= 3) acc = std::fma(p.clip_tap[k - 3], v, acc);
    }
    x = q(p.clip_level * acc);
    x = second(p.tone_d, 2, second(p.tone_c, 1, second(p.post_lp, 0, x)));
    // The rotors take the previous frame's tone output, 0 on frame 0, which is the lag the last
    // test checks.
    const float z = previous;
    previous = x;
    const float A = second(p.rotor_a_eq2, 4, second(p.rotor_a_eq1, 3, q(p.split_a * z)));
    const float B = second(p.rotor_b_eq2, 6, second(p.rotor_b_eq1, 5, q(p.split_b * z)));
    line[0][size_t(g & 8191)] = native_fx::mem12(q(p.line_a_send * A));
    line[1][size_t(g & 8191)] = native_fx::mem12(q(p.line_b_send * B));
    float O[4];
    for (int i = 0; i < 4; ++i) {
      const std::vector<float>& ln = line[p.tap_line[i]];
      // A length of 0 counts as 1, so every tap reads at least one frame back.
      const int at = g - std::max(p.tap_length[i], 1);
      float r;
      if (p.tap_excursion[i] == 0) {
        r = q(ln[size_t(at & 8191)]);
      } else {
        const float P = p.tap_excursion[i] * l(i, g - 1);
        // Unlike the chorus model this rounds down, so a negative P steps further back.
        const int k = int(std::floor(P));
        const float a = ln[size_t((at - k) & 8191)], b = ln[size_t((at - k - 1) & 8191)];
        r = q(std::fma(P - float(k), b - a, a));
      }
      // The read is scaled by 1 + depth x LFO. This uses the current frame's LFO sample, while the
      // position used the previous one.
      O[i] = std::fma(r, p.tap_am_depth[i] * l(i, g), r);
    }
    // Left mixes taps 0, 2 and 3 with rotor A's direct output; right mixes taps 1, 2 and 3 with
    // rotor B's.
    float left = p.out_l_tap2 * O[2];
    left = std::fma(p.out_l_tap0, O[0], left);
    left = std::fma(p.out_l_tap3, O[3], left);
    L[g] = q(std::fma(p.out_l_direct, A, left));
    float right = p.out_r_tap3 * O[3];
    right = std::fma(p.out_r_tap1, O[1], right);
    right = std::fma(p.out_r_tap2, O[2], right);
    R[g] = q(std::fma(p.out_r_direct, B, right));
  }
}

// Runs the model once, checks that its left output is not silent, then compares both paths under
// two block cuttings.
TEST(Mu2000DistortionRotaryFlow, MatchesTheModelOnBothPaths) {
  const distortion_rotary_params p = lively();
  const Signals s(9000, 17);
  std::vector<float> wantL, wantR;
  model(p, s, wantL, wantR);
  float peak = 0;
  for (float x : wantL) peak = std::max(peak, std::fabs(x));
  ASSERT_GT(peak, 0.01f);
  for (std::vector<int> lengths : {std::vector<int>{32}, {5, 27, 1, 32}}) {
    for (bool fused : {false, true}) {
      native_fx::distortion_rotary_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, lengths, nullptr, wantL, wantR);
    }
  }
}

// Builds a unit path through the tone, clip, post filters and rotor A to the left direct output.
// An impulse on the last frame of one block must appear at frame 0 of the next.
TEST(Mu2000DistortionRotaryFlow, RotorPathIsOneFrameBehindAndResetForgets) {
  distortion_rotary_params p{};
  p.in_gain_l = 1.0f;
  p.tone_a[0] = p.tone_b[0] = 1.0f;
  for (float& g : p.clip_stage) g = 1.0f;
  p.clip_tap[0] = 1.0f;
  p.clip_level = 1.0f;
  for (float* s : {p.post_lp, p.tone_c, p.tone_d, p.rotor_a_eq1, p.rotor_a_eq2}) s[0] = 1.0f;
  p.split_a = 1.0f;
  p.out_l_direct = 1.0f;
  auto flow = native_fx::make_variation_effect(17);
  ASSERT_TRUE(flow);
  using kind17 = native_fx::effect_flow_of<native_fx::distortion_rotary_flow, distortion_rotary_params>;
  auto* typed = dynamic_cast<kind17*>(flow.get());
  ASSERT_NE(typed, nullptr);
  typed->flow().configure(p);
  std::vector<float> in(32, 0.0f), zero(32, 0.0f), L(32), R(32), lfo(32, 0.0f);
  in[31] = 0.5f;
  const float* lfos[6] = {lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data()};
  // In the first block the impulse at frame 31 is still held, so every output is 0.
  flow->process(in.data(), zero.data(), lfos, nullptr, L.data(), R.data(), 32);
  for (int t = 0; t < 32; ++t) EXPECT_EQ(L[t], 0.0f) << t;
  flow->process(zero.data(), zero.data(), lfos, nullptr, L.data(), R.data(), 32);
  EXPECT_EQ(L[0], 0.5f) << "the last frame of a block comes out first in the next";
  flow->process(in.data(), zero.data(), lfos, nullptr, L.data(), R.data(), 32);
  // Another impulse is held at the end of the third block, so only the reset can make frame 0 of
  // the fourth block silent.
  flow->reset();
  flow->process(zero.data(), zero.data(), lfos, nullptr, L.data(), R.data(), 32);
  EXPECT_EQ(L[0], 0.0f) << "reset clears the held frame";
}

}  // namespace
