// DSP kind 4: settlement of handlers 47 and 48 on planted records, the
// drive kernel, and the envelope, sweep, wah and drive branch in processing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/mu2000/effects/auto_wah.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::auto_wah_params;
using native_fx::fix24;

// Checks how handlers 47 and 48 turn planted kind-4 records into auto_wah_params, and then checks
// the processing code that uses those values. `stored` returns the record as loaded, while
// `settle` applies the handler to the request's parameters, so comparing the two shows which
// fields a handler rewrites. Separate tests drive the clipping kernel `run_clip`, the sweep
// `wah_sweep` and the whole `auto_wah_flow` through an adapter. Those tests cover block splitting,
// reset, latency and how the drive and wah outputs are mixed. kNearOne is the largest Q15 value
// below one.
constexpr float kNearOne = 32767.0f / 32768.0f;

class Mu2000AutoWahSettle : public mu2000_fx_settles::SettleTest<auto_wah_params> {
 protected:
  // Plants the same coefficient ramp and the same five LFO words into both the insertion slot and
  // the variation slot for variants 0 to 14. Because both slots match, tests that flip
  // `is_variation` read identical records, and any change in the result comes only from the
  // handler.
  Mu2000AutoWahSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(95, -3500);
    for (int v = 0; v < 15; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind4, v, 0, coefs, {}, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
      program.effect_record(mu2000_roms::kVariationKind4, v, 0, coefs, {}, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
    }
  }
  // values[i] becomes parameter P(i+1); the cases below set values[9] for P10 and values[15] for
  // P16.
  fx_settings::effect_request request(int handler, int variant, std::vector<uint16_t> values) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 4, variant, handler);
    mu2000_fx_settles::set_parameters(r, values);
    return r;
  }
};

// Reads fields without settling, so each one is simply a ramp coefficient times a fixed scale of
// 1, 2, 4 or 16.
TEST_F(Mu2000AutoWahSettle, RecordLoads) {
  const auto_wah_params p = stored(request(47, 1, {}));
  // Coefficient k is 95k - 3500 in Q15. For example, c(7) = (665 - 3500) / 32768 = -2835/32768,
  // which is doubled for in_gain[1].
  auto c = [](int k) { return float(95 * k - 3500) / 32768.0f; };
  EXPECT_EQ(p.in_gain[1], c(7) * 2);
  EXPECT_EQ(p.high_b0[0], c(6) * 4);
  EXPECT_EQ(p.sense_hp[2], c(26) * 2);
  EXPECT_EQ(p.sensitivity, c(31) * 16);
  EXPECT_EQ(p.env_lp[0], c(44));
  EXPECT_EQ(p.sweep_offset, c(55));
  EXPECT_EQ(p.clip_gains[6], c(60) * 16);
  EXPECT_EQ(p.clip_weights[4], c(66));
  EXPECT_EQ(p.tone2[4], c(77) * 2);
  EXPECT_EQ(p.tone3[0], c(84) * 16);
  EXPECT_EQ(p.final_right[1], c(91) * 4);
}

// For handler 47, P2 sets lfo_weight, P3 adds to a sweep_base of 8005, and P4 sets both damping
// channels to the same value. P3 = 64 adds 12468 and P3 = 127 adds 24741. P2 = 0 gives no LFO
// weight.
TEST_F(Mu2000AutoWahSettle, AutoWahSweepDepthAndResonance) {
  struct Case {
    uint16_t p2, p3, p4;
    int lfo_weight, sweep_base, damping;
  } cases[] = {
      {127, 0, 10, 24762, 8005, -32768},
      {0, 64, 11, 0, 8005 + 12468, -29789},
      {64, 127, 120, 10, 8005 + 24741, -2730},
  };
  for (const Case& c : cases) {
    const auto_wah_params p = settle(request(47, 1, {33, c.p2, c.p3, c.p4}));
    EXPECT_EQ(p.lfo_weight, float(c.lfo_weight) / 32768.0f) << c.p2 << " " << c.p3;
    EXPECT_EQ(p.sweep_base, float(c.sweep_base) / 32768.0f) << c.p2 << " " << c.p3;
    EXPECT_EQ(p.damping[0], float(c.damping) / 32768.0f) << c.p4;
    EXPECT_EQ(p.damping[1], float(c.damping) / 32768.0f) << c.p4;
  }
  // Every case sets P1 = 33, which changes the first LFO word from the planted 0x0A11 to 0x0A21
  // and leaves the second word unchanged.
  EXPECT_EQ(extras->lfo_words[0], 0x0A21);
  EXPECT_EQ(extras->lfo_words[1], 0x0B22);
}

// With P11 = 0 the drive output weight final_*[0] is zero and the wah weight final_*[1] rises to
// 2.0. Any P11 of 1 or more gives the fixed split of 3584 and 12800, and only the clip gain U
// still follows P11. The wah and dry weights, 6400 and 1792, are a quarter of W and D.
TEST_F(Mu2000AutoWahSettle, DriveParameterSwitchesTheOutputMix) {
  // P10 = 100 on the planted curve: W = 25600, D = 7168; type level 64.
  struct Case {
    uint16_t p11;
    int U;
    float wah, wah_out, drive_out;
  } cases[] = {
      {0, 704, 6400.0f / 8192, 2.0f, 0.0f},
      {1, 956, 6400.0f / 8192, 3584.0f / 8192, 12800.0f / 8192},
      {127, 32767, 6400.0f / 8192, 3584.0f / 8192, 12800.0f / 8192},
  };
  for (const Case& c : cases) {
    // All sixteen parameters start at 64, and each case then overrides only the ones it tests.
    std::vector<uint16_t> values(16, 64);
    values[9] = 100, values[10] = c.p11;
    const auto_wah_params p = settle(request(47, 1, values));
    EXPECT_EQ(p.clip_gains[0], float(c.U) / 2048.0f) << c.p11;
    EXPECT_EQ(p.clip_gains[1], float(c.U) / 2048.0f) << c.p11;
    EXPECT_EQ(p.dry[0], 1792.0f / 8192.0f) << c.p11;
    EXPECT_EQ(p.wah[1], c.wah) << c.p11;
    EXPECT_EQ(p.final_left[1], c.wah_out) << c.p11;
    EXPECT_EQ(p.final_right[1], c.wah_out) << c.p11;
    EXPECT_EQ(p.final_left[0], c.drive_out) << c.p11;
    EXPECT_EQ(p.final_right[0], c.drive_out) << c.p11;
    EXPECT_EQ(p.drive_mix[0], 23170.0f / 32768.0f) << c.p11;
  }
}

// Each variant selects a kernel normaliser and step, the frequency indices of the drive filters,
// and the tone filter settings. The expected coefficients come from the same table helpers run on
// the same ROM image. Fixed-tone variants use 53, 74 and 72. The other variants take tone1's
// frequency from P14 (40), tone2's gain from P13 (60) and tone3's gain from P12 (55).
TEST_F(Mu2000AutoWahSettle, VoicingsSetTheKernelAndTone) {
  const uint8_t* rom = program.image().data();
  struct Case {
    int handler, variant;
    int normaliser, step, hp_frequency, lp_frequency;
    int tone1_frequency, tone2_frequency, tone2_gain, tone3_frequency, tone3_gain;
  } cases[] = {
      {47, 1, 29373, 2160, 0, 54, 53, 43, 74, 20, 72},   // fixed tone
      {47, 2, 29373, 2160, 0, 54, 40, 43, 60, 20, 55},   // tone from P12-P14
      {47, 4, 22914, 2416, 8, 44, 40, 41, 60, 24, 55},   // drive and tone voices
      {48, 6, 22914, 2416, 8, 44, 40, 41, 60, 24, 55},
      {48, 13, 22914, 2416, 8, 44, 40, 43, 60, 20, 55},
      {48, 3, 29373, 2160, 0, 54, 53, 43, 74, 20, 72},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> values(16, 64);
    values[11] = 55, values[12] = 60, values[13] = 40;
    const auto_wah_params p = settle(request(c.handler, c.variant, values));
    const std::string name = std::to_string(c.handler) + " variant " + std::to_string(c.variant);
    EXPECT_EQ(p.clip_gains[2], float(c.normaliser) / 2048.0f) << name;
    for (int k = 3; k < 7; ++k) EXPECT_EQ(p.clip_gains[k], float(c.step) / 2048.0f) << name;
    for (float w : p.clip_weights) EXPECT_EQ(w, 6553.0f / 32768.0f) << name;
    // filt1 packs 16-bit coefficients into a 64-bit word. The checks take the field at bits 16 to
    // 31 for drive_hp[1] and the field at bits 32 to 47 for drive_lp[2], each scaled by 2^14.
    const uint64_t hp = xg::effect_tables::detail::filt1(rom, 1, 1, c.hp_frequency, 64);
    const uint64_t lp = xg::effect_tables::detail::filt1(rom, 0, 1, c.lp_frequency, 64);
    EXPECT_EQ(p.drive_hp[1], float(int16_t(uint16_t(hp >> 16))) / 16384.0f) << name;
    EXPECT_EQ(p.drive_lp[2], float(int16_t(uint16_t(lp >> 32))) / 16384.0f) << name;
    const fx_settings::section_coefs t1 = fx_settings::filt2_coefs(rom, 4, 1, c.tone1_frequency, 64, 7);
    const fx_settings::section_coefs t2 = fx_settings::filt2_coefs(rom, 10, 1, c.tone2_frequency, c.tone2_gain, 10);
    const fx_settings::section_coefs t3 = fx_settings::filt2_coefs(rom, 6, 4, c.tone3_frequency, c.tone3_gain, 0);
    EXPECT_EQ(p.tone1[0], t1.b0) << name;
    EXPECT_EQ(p.tone1[4], t1.a2) << name;
    EXPECT_EQ(p.tone2[0], t2.b0) << name;
    EXPECT_EQ(p.tone2[3], t2.a1) << name;
    EXPECT_EQ(p.tone3[1], t3.b1) << name;
    EXPECT_EQ(p.tone3[2], t3.b2) << name;
  }
}

// P6 to P9 go unchanged into first_order_shelves, and both channels must receive the same shelf
// coefficients.
TEST_F(Mu2000AutoWahSettle, ShelvesOnBothSides) {
  const auto_wah_params p = settle(request(47, 1, {64, 64, 64, 64, 64, 12, 70, 40, 55}));
  const fx_settings::shelf_pair s = fx_settings::first_order_shelves(program.image().data(), 12, 70, 40, 55, 2);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(p.low_b0[c], s.low_b0) << c;
    EXPECT_EQ(p.low_a1[c], s.low_a1) << c;
    EXPECT_EQ(p.high_b1[c], s.high_b1) << c;
    EXPECT_EQ(p.high_a1[c], s.high_a1) << c;
  }
}

TEST_F(Mu2000AutoWahSettle, DriveLevelUndoesTheKernelGain) {
  // Entries 3 and 4 of the level float table are planted so that P15 = 3 still gives one step
  // while P15 = 4 gives zero.
  program.float32(mu2000_roms::kLevelFloats + 4 * 3, 0.001f);
  program.float32(mu2000_roms::kLevelFloats + 4 * 4, 0.0f);
  struct Case {
    uint16_t p11, p15;
    bool variation;
    int level;
  } cases[] = {
      {20, 127, false, 273},  // 8128 / 21.0327 / 2, times the square root of 2
      {20, 127, true, 193},   // fully wet: no square root of 2
      {10, 127, false, 273},  // U^2 / 495616 = 21.0244
      {3, 64, false, 672},
      {20, 3, false, 1},  // 0.275 still sounds at one step
      {20, 4, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> values(16, 64);
    values[10] = c.p11, values[14] = c.p15;
    fx_settings::effect_request r = request(47, 2, values);
    r.is_variation = c.variation;
    // Variation cases also set mix[9] to 1, which this test treats as the fully wet case that
    // drops the square-root-of-two factor.
    r.mix[9] = c.variation ? 1 : 0;
    EXPECT_EQ(settle(r).drive_level, float(c.level) / 32768.0f) << c.p11 << " " << c.p15;
  }
  // Fixed-tone variants read entry 57.
  program.float32(mu2000_roms::kLevelFloats + 4 * 57, 0.0f);
  EXPECT_EQ(settle(request(47, 1, {})).drive_level, 0.0f);
}

// A fully wet variation pushes mono_in and drive_mix up to kNearOne and scales the dry and wah
// weights from table entries 1 and 127, each divided by four. The same request as an insertion
// goes back to roughly 1/sqrt(2) (23169 and 23170). Its dry weight becomes (256 * 118) >> 2 =
// 7552.
TEST_F(Mu2000AutoWahSettle, FullyWetVariation) {
  std::vector<uint16_t> values(16, 64);
  values[9] = 10, values[10] = 20;
  fx_settings::effect_request r = request(48, 3, values);
  r.is_variation = true;
  r.mix[9] = 1;
  const auto_wah_params wet = settle(r);
  // Entry 127 is 32512, entry 1 is 256.
  EXPECT_EQ(wet.dry[0], 64.0f / 8192.0f);
  EXPECT_EQ(wet.wah[0], 8128.0f / 8192.0f);
  EXPECT_EQ(wet.final_left[1], 128.0f / 8192.0f);
  EXPECT_EQ(wet.final_left[0], 16256.0f / 8192.0f);
  EXPECT_EQ(wet.mono_in[0], kNearOne);
  EXPECT_EQ(wet.drive_mix[1], kNearOne);
  r.is_variation = false;
  const auto_wah_params insertion = settle(r);
  EXPECT_EQ(insertion.mono_in[1], 23169.0f / 32768.0f);
  EXPECT_EQ(insertion.drive_mix[0], 23170.0f / 32768.0f);
  EXPECT_EQ(insertion.dry[0], float((256 * 118) >> 2) / 8192.0f);
}

// For the touch wah (48/2) the parameters move down by one compared with handler 47. P1 = 127 sets
// the sensitivity to 32766/2048, P2 = 0 leaves sweep_base at 8005, and P3 = 11 gives the damping
// that P4 = 11 gives on handler 47. Release and cross are cleared, release2 and weight go to
// kNearOne, and attack and lfo_weight keep their record values.
TEST_F(Mu2000AutoWahSettle, TouchWahSensitivityAndEnvelope) {
  const uint8_t* rom = program.image().data();
  const fx_settings::effect_request held_request = request(48, 2, {127, 0, 11});
  const auto_wah_params held = settle(held_request);
  const auto_wah_params loaded = stored(held_request);
  EXPECT_EQ(held.sensitivity, 32766.0f / 2048.0f);
  EXPECT_EQ(held.sweep_base, 8005.0f / 32768.0f);
  EXPECT_EQ(held.damping[0], -29789.0f / 32768.0f);
  EXPECT_EQ(held.env_release, 0.0f);
  EXPECT_EQ(held.env_cross, 0.0f);
  EXPECT_EQ(held.env_release2, kNearOne);
  EXPECT_EQ(held.env_weight, kNearOne);
  EXPECT_EQ(held.env_attack, loaded.env_attack);
  EXPECT_EQ(held.lfo_weight, loaded.lfo_weight);
  const uint64_t sense = xg::effect_tables::detail::filt1(rom, 1, 1, 0, 70);
  EXPECT_EQ(held.sense_hp[0], float(int16_t(uint16_t(sense))) / 16384.0f);
  EXPECT_EQ(held.sense_hp[2], float(int16_t(uint16_t(sense >> 32))) / 16384.0f);
  const uint64_t smooth = xg::effect_tables::detail::filt1(rom, 0, 0, 51, 73);
  EXPECT_EQ(held.env_lp[1], float(int16_t(uint16_t(smooth >> 16))) / 32768.0f);
  EXPECT_EQ(extras->lfo_words[0], 0x0A11);  // the touch wah sets no rate

  // Variant 3 builds its sense filter with 64 in the place where variant 2 uses 70, and it keeps
  // the stored env_release.
  const auto_wah_params plain = settle(request(48, 3, {127}));
  const uint64_t plain_sense = xg::effect_tables::detail::filt1(rom, 1, 1, 0, 64);
  EXPECT_EQ(plain.sense_hp[1], float(int16_t(uint16_t(plain_sense >> 16))) / 16384.0f);
  EXPECT_EQ(plain.env_release, stored(request(48, 3, {})).env_release);
}

// P16 picks the release from the planted table and clamps at both ends. P16 values of 40 and 52
// give the first entry, 16000; 60 gives 24000; 67 and 100 give 31000. Each of the five listed
// variants follows the same mapping.
TEST_F(Mu2000AutoWahSettle, TouchWahReleaseFromTheTable) {
  // Planted releases: 16000 + 1000 n.
  struct Case {
    uint16_t p16;
    int release, cross;
  } cases[] = {
      {40, 16000, -32000}, {52, 16000, -32000}, {60, 24000, 17536}, {67, 31000, 3536}, {100, 31000, 3536},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> values(16, 64);
    values[15] = c.p16;
    for (int variant : {6, 7, 12, 13, 14}) {
      const auto_wah_params p = settle(request(48, variant, values));
      EXPECT_EQ(p.env_release, float(c.release) / 32768.0f) << c.p16 << " variant " << variant;
      EXPECT_EQ(p.env_release2, float(c.release) / 32768.0f) << c.p16 << " variant " << variant;
      EXPECT_EQ(p.env_cross, float(c.cross) / 32768.0f) << c.p16 << " variant " << variant;
    }
  }
}

TEST_F(Mu2000AutoWahSettle, OtherHandlersKeepTheRecord) {
  // known starts as true so the test can see settle clear it for an unhandled handler.
  bool known = true;
  const fx_settings::effect_request r = request(46, 1, {20, 127});
  const auto_wah_params kept = settle(r, &known);
  const auto_wah_params loaded = stored(r);
  EXPECT_FALSE(known);
  // For handler 46 the parameters are ignored: the result is byte-for-byte the loaded record and
  // the LFO words stay as planted.
  EXPECT_EQ(std::memcmp(&kept, &loaded, sizeof kept), 0);
  EXPECT_EQ(extras->lfo_words[0], 0x0A11);
}

// The auto wah's kernel at full drive.
struct Kernel {
  float gains[7], weights[5];
  // Full drive uses clip gains 0 and 1 at their top value of 32767 and the normaliser and step of
  // variant 47/1. All five tap weights are 6553/32768.
  Kernel() {
    gains[0] = gains[1] = 32767.0f / 2048.0f;
    gains[2] = 29373.0f / 2048.0f;
    for (int k = 3; k < 7; ++k) gains[k] = 2160.0f / 2048.0f;
    for (float& w : weights) w = 6553.0f / 32768.0f;
  }
};

TEST(Mu2000DriveKernel, SaturatesAtTheSumOfItsWeights) {
  const Kernel k;
  float in[32], out[32];
  // The first 16 frames fall from 0.9 to 0.15 and the last 16 rise from -0.9 to -0.15, so out[0]
  // and out[16] are the extreme inputs.
  for (int i = 0; i < 32; ++i) in[i] = i < 16 ? 0.9f - 0.05f * float(i) : -0.9f + 0.05f * float(i - 16);
  native_fx::drive_detail::run_clip<7>(k.gains, k.weights, in, out, 32);
  // Every stage at its top: five times the weight of just under 1.
  EXPECT_LT(out[0], 32765.0f / 32768.0f);
  EXPECT_GT(out[0], 32764.0f / 32768.0f);
  // On the negative side every stage reaches exactly -1, so the output equals minus the weight
  // sum, 5 * 6553 = 32765 over 32768.
  EXPECT_EQ(out[16], -32765.0f / 32768.0f);
}

TEST(Mu2000DriveKernel, SilenceNoFramesAndInPlace) {
  const Kernel k;
  float zeros[32] = {}, out[32];
  native_fx::drive_detail::run_clip<7>(k.gains, k.weights, zeros, out, 32);
  for (float v : out) ASSERT_EQ(v, 0.0f);
  std::fill(out, out + 32, 3.0f);
  // A zero frame count must leave the output buffer untouched.
  native_fx::drive_detail::run_clip<7>(k.gains, k.weights, zeros, out, 0);
  for (float v : out) ASSERT_EQ(v, 3.0f);

  // A gentle drive so that the stages stay linear for small inputs.
  float gains[7] = {0.2f, 0.5f, 3.0f, 1.05f, 1.05f, 1.05f, 1.05f};
  mu2000_fx_signals::Noise noise(9);
  float in[32], separate[32];
  for (float& v : in) v = noise.next(1.0f);
  native_fx::drive_detail::run_clip<7>(gains, k.weights, in, separate, 32);
  // Running in place must give the same bits as running into a separate buffer.
  native_fx::drive_detail::run_clip<7>(gains, k.weights, in, in, 32);
  EXPECT_EQ(std::memcmp(in, separate, sizeof in), 0);
  // Frame by frame from the rules: three scaling stages, then five tapped.
  float fresh[32];
  // The same seed regenerates the input, because `in` was just overwritten by the in-place run.
  mu2000_fx_signals::Noise again(9);
  for (float& v : fresh) v = again.next(1.0f);
  for (int i = 0; i < 32; ++i) {
    float t = fix24(gains[2] * fix24(gains[1] * fix24(gains[0] * fresh[i])));
    float acc = k.weights[0] * t;
    for (int s = 1; s <= 4; ++s) {
      t = fix24(gains[2 + s] * t);
      // The reference must round exactly as the kernel does, since EXPECT_EQ compares exact
      // values. A separate multiply and add could differ from the fused form by one rounding.
      acc = std::fma(k.weights[s], t, acc);
    }
    EXPECT_EQ(separate[i], fix24(acc)) << i;
  }
}

TEST(Mu2000AutoWahSweep, OnTheCoefficientGridAndNeverBelowTheOffset) {
  mu2000_fx_signals::Noise n(17);
  // Each trial draws random weights, a random base and a random offset. The result must be a whole
  // number of Q15 steps and never fall below the floored offset.
  for (int trial = 0; trial < 20000; ++trial) {
    auto_wah_params p{};
    p.env_weight = n.next(1.0f);
    p.lfo_weight = n.next(1.0f);
    p.sweep_base = n.next(1.0f);
    p.sweep_offset = n.next(0.5f);
    const float C = native_fx::wah_sweep(p, n.next(1.0f), n.unit());
    ASSERT_EQ(C * 32768.0f, std::floor(C * 32768.0f)) << trial;
    ASSERT_GE(C, native_fx::q15_floor(fix24(p.sweep_offset))) << trial;
  }
}

using Adapter = native_fx::effect_flow_of<native_fx::auto_wah_flow, auto_wah_params>;

void run(Adapter& flow, const Signals& s, const std::vector<int>& lengths, std::vector<float>& l,
         std::vector<float>& r) {
  // The lengths give the block sizes the helper uses when it splits the signal.
  mu2000_fx_flow_runs::run_flow(flow, s, lengths, l, r);
}

// Sets every coefficient to a nonzero value so that shelves, envelope, sweep, drive kernel and all
// three tones carry signal. The seed changes only low_b1 and high_b1. The kernel runs at full
// drive except for the first two clip gains, which are lowered to 3.
auto_wah_params busy_wah(uint32_t seed) {
  mu2000_fx_signals::Noise n(seed);
  auto_wah_params p{};
  for (int c = 0; c < 2; ++c) {
    p.in_gain[c] = 0.9f, p.low_b0[c] = 1.1f, p.low_b1[c] = n.next(0.3f), p.low_a1[c] = 0.5f;
    p.high_b0[c] = 0.9f, p.high_b1[c] = n.next(0.3f), p.high_a1[c] = -0.3f;
    p.mono_in[c] = 0.7f, p.damping[c] = -0.6f, p.lp_feedback[c] = 0.8f, p.dry[c] = 0.4f, p.wah[c] = 0.9f;
    p.drive_mix[c] = 0.7f, p.final_left[c] = 0.6f, p.final_right[c] = 0.5f;
  }
  const float hp[3] = {0.95f, -0.95f, 0.9f}, lp[3] = {0.3f, 0.3f, 0.4f};
  std::copy(hp, hp + 3, p.sense_hp);
  std::copy(hp, hp + 3, p.drive_hp);
  std::copy(lp, lp + 3, p.env_lp);
  std::copy(lp, lp + 3, p.drive_lp);
  p.sensitivity = 6, p.env_attack = 1, p.env_release = 0.99f, p.env_cross = 0.2f, p.env_input = 0.1f;
  p.env_release2 = 0.9f, p.env_gain2 = 0.1f;
  p.env_weight = 0.5f, p.lfo_weight = 0.4f, p.sweep_base = 0.3f, p.sweep_offset = 0.02f;
  p.drive_in = 2;
  const Kernel k;
  std::copy(k.gains, k.gains + 7, p.clip_gains);
  std::copy(k.weights, k.weights + 5, p.clip_weights);
  p.clip_gains[0] = p.clip_gains[1] = 3;
  p.drive_level = 0.3f;
  const float tone[5] = {0.5f, 0.2f, 0.1f, 0.4f, -0.2f};
  std::copy(tone, tone + 5, p.tone1);
  std::copy(tone, tone + 5, p.tone2);
  std::copy(tone, tone + 5, p.tone3);
  p.tone3[0] = 1.5f;
  return p;
}

TEST(Mu2000AutoWahFlow, BlocksPathsAndReset) {
  const auto_wah_params p = busy_wah(5);
  Adapter whole;
  whole.flow().configure(p);
  // Checks over 6400 frames that different block splits and paths give the same output before the
  // reset below.
  mu2000_fx_flow_runs::expect_blocks_and_paths_agree(whole, p, Signals(32 * 200, 23), 5000);
  std::vector<float> l1, r1;

  // After reset, silence stays silent whatever the LFO does.
  whole.reset();
  Signals quiet(32 * 40, 3);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  mu2000_fx_signals::Noise n(4);
  // Only lfo[0] is filled with noise; the audio inputs stay zero.
  for (float& v : quiet.lfo[0]) v = n.unit();
  run(whole, quiet, {32}, l1, r1);
  for (size_t i = 0; i < l1.size(); ++i) ASSERT_TRUE(l1[i] == 0.0f && r1[i] == 0.0f) << i;
}

// Only unit input gains, unit shelf b0 terms, unit dry weights and the final_*[1] weights are set,
// so a half-level impulse passes straight through. It must appear exactly at frame 1.
TEST(Mu2000AutoWahFlow, AnImpulseComesOutOneFrameLate) {
  auto_wah_params p{};
  for (int c = 0; c < 2; ++c) p.in_gain[c] = p.low_b0[c] = p.high_b0[c] = p.dry[c] = 1;
  p.final_left[1] = p.final_right[1] = 1;
  Adapter flow;
  flow.flow().configure(p);
  // A zero-frame call with null buffers comes first, and the later output must be unaffected by
  // it.
  flow.process(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  float in[32] = {0.5f}, l[32], r[32];
  const float zeros[32] = {};
  const float* lfo[6] = {zeros, zeros, zeros, zeros, zeros, zeros};
  flow.process(in, in, lfo, nullptr, l, r, 32);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(l[i], i == 1 ? 0.5f : 0.0f) << i;
    EXPECT_EQ(r[i], i == 1 ? 0.5f : 0.0f) << i;
  }
}

TEST(Mu2000AutoWahFlow, WithoutDriveTheWahIsDoubledAndTheDriveRunsOn) {
  auto_wah_params doubled = busy_wah(6);
  // With no drive weight, doubling final_*[1] must give exactly fix24 of twice the single-weight
  // output.
  for (float* w : {doubled.final_left, doubled.final_right}) w[0] = 0, w[1] = 2;
  auto_wah_params single = doubled;
  single.final_left[1] = single.final_right[1] = 1;
  Adapter a, b;
  a.flow().configure(doubled);
  b.flow().configure(single);
  const Signals s(32 * 30, 8);
  std::vector<float> la, ra, lb, rb;
  run(a, s, {32}, la, ra);
  run(b, s, {32}, lb, rb);
  for (size_t i = 0; i < la.size(); ++i) {
    ASSERT_EQ(la[i], fix24(2 * lb[i])) << i;
    ASSERT_EQ(ra[i], fix24(2 * rb[i])) << i;
  }
  // A flow whose drive was muted for a while, then given its weights,
  // plays exactly as one that had them all along.
  const auto_wah_params driven = busy_wah(6);
  auto_wah_params muted = driven;
  muted.final_left[0] = muted.final_right[0] = 0;
  Adapter always, later;
  always.flow().configure(driven);
  later.flow().configure(muted);
  int block = 0;
  run(always, s, {32}, la, ra);
  mu2000_fx_signals::run_in_blocks(s, {32}, lb, rb, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int n) {
    // Blocks are 32 frames, so the weights return before the eleventh block, at frame 320. Only
    // the first 320 frames may differ, which shows the drive state kept running while its weight
    // was zero.
    if (++block == 11) later.flow().configure(driven);
    later.process(il, ir, lfo, nullptr, ol, orr, n);
  });
  EXPECT_FALSE(std::equal(la.begin(), la.begin() + 320, lb.begin()));
  EXPECT_TRUE(std::equal(la.begin() + 320, la.end(), lb.begin() + 320));
  EXPECT_TRUE(std::equal(ra.begin() + 320, ra.end(), rb.begin() + 320));
}

TEST(Mu2000AutoWahFlow, TheRectifierSaturates) {
  // Only the envelope moves the sweep; a held input rectified above the
  // top gives the same sound for any larger sensitivity.
  auto_wah_params p{};
  for (int c = 0; c < 2; ++c) {
    p.in_gain[c] = p.low_b0[c] = p.high_b0[c] = 1;
    p.mono_in[c] = 0.5f, p.damping[c] = -0.5f, p.lp_feedback[c] = 0.5f, p.wah[c] = 1;
  }
  p.final_left[1] = p.final_right[1] = 1;
  p.sense_hp[0] = 1, p.env_attack = 1, p.env_gain2 = 1, p.env_lp[0] = 1, p.env_weight = 0.5f;
  // Each call builds a fresh flow and feeds it four blocks of a held 0.5 input, returning only the
  // left channel.
  auto output = [&](float sensitivity) {
    p.sensitivity = sensitivity;
    Adapter flow;
    flow.flow().configure(p);
    Signals s(32 * 4, 2);
    std::fill(s.left.begin(), s.left.end(), 0.5f);
    std::fill(s.right.begin(), s.right.end(), 0.5f);
    std::vector<float> l, r;
    run(flow, s, {32}, l, r);
    return l;
  };
  // Sensitivities 4 and 400 must give identical bits, while 1 must stay below saturation and sound
  // different.
  const std::vector<float> loud = output(4), louder = output(400), soft = output(1);
  EXPECT_TRUE(mu2000_fx_signals::same_bits(loud, louder));
  EXPECT_FALSE(mu2000_fx_signals::same_bits(loud, soft));
}

}  // namespace
