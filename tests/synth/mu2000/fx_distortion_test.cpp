// DSP kind 5: settlement of handlers 3-8 on planted records and dynamics
// tables, and the processor: silence, the dry path's one-frame delay,
// block splits, and the fused path against the portable one.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::distortion_params;

constexpr float kTop = 1.0f - 1.0f / 8388608.0f;

class Mu2000DistortionSettle : public mu2000_fx_settles::SettleTest<distortion_params> {
 protected:
  Mu2000DistortionSettle() {
    // The compressor and gate cases read their thresholds from these dynamics tables, so they are
    // built before any record is planted.
    program.effect_tables().dynamics_tables();
    // Word i of the ramp is 97·i − 4100; for example, word 8 is −3324. The tests below rebuild
    // each expected field from this rule.
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(97, -4100);
    for (int v = 0; v < 12; ++v) {
      // Identical records go to variants 0 to 11 in both the insertion and variation kinds, so
      // either slot finds a record with the same coefficients.
      program.effect_record(mu2000_roms::kInsertionKind5, v, 0, coefs, {}, {0x0A11});
      program.effect_record(mu2000_roms::kVariationKind5, v, 0, coefs, {}, {0x0A11});
    }
  }
  // Builds a kind-5 request for the given variant and handler, then writes `values` as its
  // parameter words.
  fx_settings::effect_request request(int handler, int variant, std::vector<uint16_t> values = {}) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 5, variant, handler);
    mu2000_fx_settles::set_parameters(r, values);
    return r;
  }
  // The tests read this as the variation wired as a system effect: fully wet, with no root-two
  // factor on the clip level.
  fx_settings::effect_request connected(fx_settings::effect_request r) {
    r.is_variation = true;
    r.mix[9] = 1;
    return r;
  }
  // The level the threshold cases expect from dynamics entry j: 24000 at j = 0 and 22000 at j = 1.
  float H(int j) const { return float(24000 - 2000 * j); }
  float L(int v) const { return float(v) / 128.0f; }  // effect_tables' level floats
};

TEST_F(Mu2000DistortionSettle, RecordLoadsAndUnknownHandlersKeepIt) {
  bool known = true;
  // Handler 99 matches no handler, so `known` comes back false and only the record's words shape
  // the parameters.
  const distortion_params p = settle(request(99, 1), &known);
  EXPECT_FALSE(known);
  // Record word i as a Q15 fraction. For example, c(8) = −3324/32768.
  auto c = [](int i) { return float(97 * i - 4100) / 32768.0f; };
  // Each field is one ramp word times a fixed power of two, so exact float equality holds.
  EXPECT_EQ(p.main_in_right, 2 * c(8));
  EXPECT_EQ(p.main_filter[0], 2 * c(15));
  EXPECT_EQ(p.side_filter[4], 2 * c(5));
  EXPECT_EQ(p.detect_main, 16 * c(21));
  EXPECT_EQ(p.knee.knee_offset[7], c(84));
  EXPECT_EQ(p.knee.knee_slope[0], 128 * c(85));
  EXPECT_EQ(p.knee.knee_slope[1], 16 * c(88));
  EXPECT_EQ(p.knee.knee_slope[7], c(92));
  EXPECT_EQ(p.knee.knee_a1, c(26));
  EXPECT_EQ(p.clip_stage[7], 16 * c(34));
  EXPECT_EQ(p.clip_tap[4], c(40));
  EXPECT_EQ(p.tone_3[0], 16 * c(59));
  EXPECT_EQ(p.out_b_side, 4 * c(69));
  EXPECT_EQ(p.out_b_dry, c(95));
  // An unknown handler leaves the outputs unswapped.
  EXPECT_EQ(p.swap_outputs, 0);
}

TEST_F(Mu2000DistortionSettle, CompressorAndGateThresholds) {
  // Each case gives the detect level for one threshold word. Handler 5 gives positive levels:
  // threshold 79 gives 32767/32768, 80 gives 24000, 86 gives 24000 >> 1 = 12000, and 93 gives
  // 22000 >> 2 = 5500, all over 32768. Handler 8 gives negative levels, starting at −1.
  struct Case {
    int handler, threshold;
    float level;
  } cases[] = {
      {5, 79, 0.999969482421875f},
      {5, 80, H(0) / 32768.0f},
      {5, 86, float(int(H(0)) >> 1) / 32768.0f},
      {5, 93, float(int(H(1)) >> 2) / 32768.0f},
      {8, 55, -1.0f},
      {8, 56, -H(0) / 32768.0f},
      {8, 63, -float(int(H(1)) >> 1) / 32768.0f},
  };
  for (const Case& c : cases) {
    // Every word is 3 apart from the threshold in word 2. Word 3 is then both attack and release,
    // and fixes the values checked below.
    std::vector<uint16_t> v(16, 3);
    v[2] = uint16_t(c.threshold);
    const distortion_params p = settle(request(c.handler, c.handler == 5 ? 4 : 7, v));
    EXPECT_EQ(p.detect_level, c.level) << "handler " << c.handler << " threshold " << c.threshold;
    EXPECT_EQ(p.knee.knee_a1, float(30000 - 3000) / 32768.0f) << "attack word 3";
    EXPECT_EQ(p.peak_decay, float(16000 + 3000) / 32768.0f) << "release word 3";
    // The complement of the release value: 32768 − 19000 = 13768 over 32768.
    EXPECT_EQ(p.smooth_take, float(32768 - 19000) / 32768.0f);
    // Both dynamics handlers swap the outputs.
    EXPECT_EQ(p.swap_outputs, 1);
  }
  std::vector<uint16_t> v(16, 3);
  v[3] = 2;  // ratio 2
  const distortion_params p = settle(request(5, 4, v));
  // Segment k's slope is 3000·(k+1)/32768 times this scale. For example, segment 0 gives
  // 3000/32768 × 128 = 11.71875.
  const float scale[8] = {128, 16, 64, 32, 8, 4, 1, 1};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(p.knee.knee_slope[k], float(3000 * (k + 1)) / 32768.0f * scale[k]) << "slope " << k;
  // Half of one minus knee_a1: (32768 − 27000) >> 1 = 2884, over 32768.
  EXPECT_EQ(p.knee.knee_b0, float((32768 - 27000) >> 1) / 32768.0f);
}

// The clip level from the rules: den, then the level float over it, halved
// and, unless the variation is a system effect, times the square root of 2.
float clip_level(int drive, float level_float, bool connected) {
  // Maps the drive onto the int16 grid from 704 up. Drive 0 gives 704, drive 10 gives 320630/127 =
  // 2524 + 704 = 3228, and drive 127 gives 32767.
  const int gd = int16_t(uint16_t(drive * 32063 / 127 + 704));
  // Up to drive 10 the divisor is gd²/495616; drive 10 gives 3228²/495616 ≈ 21.024. Above 10 it is
  // the fixed 1378399/65536 ≈ 21.0327.
  const float den = drive <= 10 ? float(double(gd) * gd) / 495616.0f : 1378399.0f / 65536.0f;
  // For example, level 0.78125 (L(100)) at drive 127 gives 6400/21.0327/2 ≈ 152.14. Unconnected,
  // that is ≈ 215.16 after root two, so the clip level is 215/32768.
  float y = float(double(level_float * 8192.0f) / double(den)) * 0.5f;
  if (!connected) y = float(double(y) * 1.414213562373095);
  // A nonzero result under one step becomes one step, so a small level is never silenced. Zero
  // stays zero.
  if (y < 1.0f && y != 0.0f) return 1.0f / 32768.0f;
  // Truncates toward zero, then reads the low 16 bits as a signed step count.
  return float(int16_t(uint16_t(int(std::trunc(y))))) / 32768.0f;
}

TEST_F(Mu2000DistortionSettle, ClipPathFromDriveLevelAndEdge) {
  EXPECT_EQ(fx_settings::drive_parts::clip_level_divisor(10), float(double(3228) * 3228) / 495616.0f);
  EXPECT_EQ(fx_settings::drive_parts::clip_level_divisor(11), 21.0326995849609375f);
  // Drives 10 and 11 sit on either side of the divisor switch. Each drive is tried both
  // unconnected and connected.
  for (int drive : {0, 10, 11, 127}) {
    for (bool wired : {false, true}) {
      std::vector<uint16_t> v(16, 64);
      // Word 0 is the drive, word 4 indexes the level floats, and word 10 is the edge.
      v[0] = uint16_t(drive), v[4] = 100, v[10] = 0;
      const fx_settings::effect_request r = wired ? connected(request(3, 1, v)) : request(3, 1, v);
      const distortion_params p = settle(r);
      const std::string name = "drive " + std::to_string(drive) + (wired ? " connected" : "");
      EXPECT_EQ(p.clip_level, clip_level(drive, L(100), wired)) << name;
      const int gd = int16_t(uint16_t(drive * 32063 / 127 + 704));
      // The second clip stage's gain is gd/2048; drive 127 gives 32767/2048 ≈ 15.9995.
      EXPECT_EQ(p.clip_stage[1], float(gd) / 2048.0f) << name;
      EXPECT_EQ(p.clip_stage[4], 1.9921875f) << name << ": edge 0";
      EXPECT_EQ(p.clip_tap[2], 6553.0f / 32768.0f);
    }
  }
  // Plants 0.001 as level float 120, at 4 bytes per float. At drive 127 that gives 8.192/21.0327/2
  // × √2 ≈ 0.275, which is below one step.
  program.float32(mu2000_roms::kLevelFloats + 4 * 120, 0.001f);
  std::vector<uint16_t> v(16, 64);
  v[0] = 127, v[4] = 120, v[10] = 127;
  const distortion_params p = settle(request(3, 1, v));
  EXPECT_EQ(p.clip_level, 1.0f / 32768.0f) << "below one step, never zero";
  v[4] = 0;
  EXPECT_EQ(settle(request(3, 1, v)).clip_level, 0.0f) << "level 0";
  // This checks `p` from the edge-127 request above, not the level-0 request.
  EXPECT_EQ(p.clip_stage[7], 1.0f) << "edge 127";
  EXPECT_EQ(p.clip_stage[3], float(int(32767.0f / 1.0f)) / 2048.0f);
}

// The drive kinds word the level divisor three ways: the product in double
// rounded to single, the integer product rounded to single, and the product
// in single; one helper serves them all, as they agree wherever they apply.
TEST_F(Mu2000DistortionSettle, TheDivisorWordingsAgreeUpToDriveTen) {
  for (int d = 0; d <= 10; ++d) {
    // For d ≤ 10, a runs from 704 to 3228. Since a² ≤ 10419984 < 2^24, the square is exact in
    // single, so all three wordings divide the same float once.
    const int64_t a = d * 32063 / 127 + 704;
    const float in_double = float(double(a) * double(a)) / 495616.0f;
    const float integer = float(float(a * a) / 495616.0f);
    const float in_single = float(a) * float(a) / 495616.0f;
    EXPECT_EQ(in_double, integer) << d;
    EXPECT_EQ(in_double, in_single) << d;
    EXPECT_EQ(fx_settings::drive_parts::clip_level_divisor(d), in_double) << d;
  }
}

// The factor root two is taken in double and the product rounded once; a
// level where rounding root two to single first would land below the next
// whole step shows which.
TEST_F(Mu2000DistortionSettle, RootTwoIsAppliedInDouble) {
  const float den = 21.0326995849609375f;  // drive 11 and above
  const double root2 = 1.414213562373095;
  // Mirrors clip_level's y before the root-two factor, at the drive-11 divisor.
  auto y_of = [&](float level) { return float(double(level * 8192.0f) / double(den)) * 0.5f; };
  float level = 0.5f;
  int found = 0;
  // Steps the level up one ulp at a time from 0.5. It stops at the first level where truncating
  // y·√2 in double and in single gives different whole steps, and keeps the double result.
  for (int step = 0; step < 2000000 && !found; ++step) {
    level = std::nextafter(level, 1.0f);
    const float y = y_of(level);
    const float wide = float(double(y) * root2), narrow = y * float(root2);
    if (std::trunc(wide) != std::trunc(narrow)) found = int(std::trunc(wide));
  }
  ASSERT_NE(found, 0);
  program.float32(mu2000_roms::kLevelFloats + 4 * 100, level);
  std::vector<uint16_t> v(16, 64);
  // Drive 60 is above 10, so the fixed divisor applies. The request is not connected, so the
  // root-two factor is applied.
  v[0] = 60, v[4] = 100;
  EXPECT_EQ(settle(request(3, 1, v)).clip_level, float(found) / 32768.0f);
}

TEST_F(Mu2000DistortionSettle, ConnectedVariationMixesFullyWetWithoutTheModulation) {
  std::vector<uint16_t> v(16, 64);
  // Word 9 is the mix amount checked in the output gains below.
  v[9] = 40;
  const distortion_params alone = settle(request(3, 2, v));
  const distortion_params wired = settle(connected(request(3, 2, v)));
  EXPECT_EQ(alone.main_mod, 0.70703125f);
  EXPECT_EQ(alone.main_dry, 0.0f);
  EXPECT_EQ(wired.main_mod, 0.0f);
  // Connected, the main path drops the modulation and passes all of its input dry.
  EXPECT_EQ(wired.main_dry, 1.0f);
  // effect_tables' curve T[k] = 256 k and level byte 64.
  EXPECT_EQ(alone.out_a_wet, 4.0f * float((128 * 40 * 64) >> 6) / 32768.0f);
  // The dry gain takes the complement of word 9: 128 − 40 = 88.
  EXPECT_EQ(alone.out_a_dry, float(128 * 88) / 32768.0f);
  // Connected, the mix acts as 127, so the wet gain is 4 × (128·127·64 >> 6)/32768 and the dry
  // gain keeps only 128 − 127 = 1.
  EXPECT_EQ(wired.out_b_wet, 4.0f * float((128 * 127 * 64) >> 6) / 32768.0f);
  EXPECT_EQ(wired.out_b_dry, float(128 * 1) / 32768.0f);
  EXPECT_EQ(wired.out_b_side, 0.0f);
}

TEST_F(Mu2000DistortionSettle, VoicingsAndOutputSwapsByHandler) {
  struct Case {
    int handler, variant, input_freq;  // -1: not a drive voicing
    uint8_t swap;
  } cases[] = {{3, 1, 0, 0}, {3, 2, 8, 0}, {4, 3, -1, 0}, {5, 4, -1, 1},
               {6, 5, 0, 0}, {6, 8, 0, 0}, {7, 6, -1, 1}, {8, 7, -1, 1}};
  for (const Case& c : cases) {
    const std::string name = "handler " + std::to_string(c.handler) + " variant " + std::to_string(c.variant);
    bool known = false;
    const distortion_params p = settle(request(c.handler, c.variant), &known);
    EXPECT_TRUE(known) << name;
    EXPECT_EQ(p.swap_outputs, c.swap) << name;
    // For the drive voicings, the main filter must equal the filt2 design at the case's input
    // frequency.
    if (c.input_freq >= 0) {
      const fx_settings::section_coefs d = fx_settings::filt2_coefs(program.image().data(), 1, 1, c.input_freq, 64, 0);
      EXPECT_EQ(p.main_filter[0], d.b0) << name;
      EXPECT_EQ(p.main_filter[3], d.a1) << name;
    }
  }
  // The amp simulator's shape section is the amp record's amp shape.
  std::vector<uint16_t> v(16, 64);
  // Word 1 selects amp record 2, which is the record the shape is compared against below.
  v[1] = 2;
  const distortion_params amp = settle(request(4, 3, v));
  fx_settings::effect_request r = request(4, 3, v);
  const fx_settings::drive_parts::first_order_section shape = fx_settings::drive_parts::amp_shape(r, 2);
  EXPECT_EQ(amp.main_shape[0], shape.b0);
  EXPECT_EQ(amp.main_shape[2], shape.a1);
}

// The processor.

distortion_params random_params(mu2000_fx_signals::Noise& noise) {
  distortion_params p{};
  // Treats every field from main_in_right up to swap_outputs as one run of contiguous 4-byte
  // floats, in declaration order.
  float* f = &p.main_in_right;
  const int floats = int((reinterpret_cast<const char*>(&p.swap_outputs) - reinterpret_cast<const char*>(f)) / 4);
  for (int i = 0; i < floats; ++i) f[i] = noise.next(1.5f);
  // Filters that stay stable, so that the comparison runs on sound.
  for (float* section : {p.main_filter, p.side_filter, p.tone_1, p.tone_2, p.tone_3}) {
    // Entries 3 and 4 of each section get small ranges so the random filters stay bounded.
    section[3] = noise.next(0.5f);
    section[4] = noise.next(0.2f);
  }
  p.main_shape[2] = noise.next(0.9f), p.side_shape[2] = noise.next(0.9f);
  for (float& g : p.clip_stage) g = 1.0f + noise.unit() * 3.0f;
  // Fixed follower weights keep the detector within range across the trials.
  p.peak_decay = p.smooth_keep = 0.9f, p.smooth_take = 0.1f;
  p.knee.knee_a1 = 0.5f;
  // Randomly exercises both output orders.
  p.swap_outputs = uint8_t(noise.below(2));
  return p;
}

using Flow = native_fx::effect_flow_of<native_fx::distortion_flow, distortion_params>;

TEST(Mu2000DistortionFlow, AllZeroParametersGiveSilence) {
  // The flow is used without configure, so it runs on its default parameters and must emit exact
  // zeros in blocks of 32 and 7.
  Flow flow;
  const mu2000_fx_signals::Signals s(256, 3);
  std::vector<float> l, r;
  mu2000_fx_flow_runs::run_flow(flow, s, {32, 7}, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << "frame " << i;
}

TEST(Mu2000DistortionFlow, DryImpulseComesOutAFrameLateOnOutputBOnly) {
  for (uint8_t swap : {0, 1}) {
    native_fx::distortion_flow flow;
    distortion_params p{};
    // Both dry gains are nonzero, yet only output B carries the impulse. B's gain acts four times
    // over: 0.1 gives 0.4 × 0.5 = 0.2, truncated to the 2^−23 grid.
    p.out_a_dry = 0.125f, p.out_b_dry = 0.1f;
    p.swap_outputs = swap;
    flow.configure(p);
    // A single impulse at frame 0.
    float in_l[8] = {0.5f}, in_r[8] = {}, out_l[8], out_r[8];
    // A one-frame block, then the rest: the saved sample carries over.
    flow.process(in_l, in_r, nullptr, nullptr, out_l, out_r, 1);
    flow.process(in_l + 1, in_r + 1, nullptr, nullptr, out_l + 1, out_r + 1, 7);
    // With swap set, output B comes out on the left channel.
    const float* b = swap ? out_l : out_r;
    const float* a = swap ? out_r : out_l;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(a[i], 0.0f) << "output A, frame " << i << " swap " << int(swap);
      const float expected = i == 1 ? std::trunc(0.4f * 0.5f * 8388608.0f) / 8388608.0f : 0.0f;
      EXPECT_EQ(b[i], expected) << "output B, frame " << i << " swap " << int(swap);
    }
  }
}

TEST(Mu2000DistortionFlow, BlockSplitsAndTheFusedPathGiveTheSameFloats) {
  mu2000_fx_signals::Noise noise(21);
  const mu2000_fx_signals::Signals s(2048, 17);
  for (int trial = 0; trial < 12; ++trial) {
    const distortion_params p = random_params(noise);
    // All three flows get the same parameters, so any difference comes from the block split or the
    // path taken.
    native_fx::distortion_flow whole, single, portable;
    whole.configure(p), single.configure(p), portable.configure(p);
    std::vector<float> wl, wr, sl, sr, pl, pr;
    mu2000_fx_flow_runs::run_flow(whole, s, {32}, wl, wr);
    mu2000_fx_flow_runs::run_flow(single, s, {1, 5, 27, 1}, sl, sr);
    // Passing false selects the portable path, which is compared against the fused result from
    // `whole`.
    mu2000_fx_flow_runs::run_path(portable, false, s, {32}, pl, pr);
    int sounding = 0;
    for (size_t i = 0; i < wl.size(); ++i) {
      sounding += wl[i] != 0.0f || wr[i] != 0.0f;
      ASSERT_EQ(sl[i], wl[i]) << "trial " << trial << " frame " << i << " left, split";
      ASSERT_EQ(sr[i], wr[i]) << "trial " << trial << " frame " << i << " right, split";
      ASSERT_EQ(pl[i], wl[i]) << "trial " << trial << " frame " << i << " left, portable";
      ASSERT_EQ(pr[i], wr[i]) << "trial " << trial << " frame " << i << " right, portable";
    }
    // More than 1000 of the 2048 frames must be nonzero, so the exact match is not just silence.
    EXPECT_GT(sounding, 1000) << "trial " << trial;
  }
}

TEST(Mu2000DistortionFlow, OutputsInPlaceOfTheInputsAndResetClearsTheState) {
  mu2000_fx_signals::Noise noise(4);
  const distortion_params p = random_params(noise);
  native_fx::distortion_flow a, b;
  a.configure(p), b.configure(p);
  const mu2000_fx_signals::Signals s(64, 8);
  std::vector<float> l = s.left, r = s.right, ol(64), orr(64);
  a.process(s.left.data(), s.right.data(), nullptr, nullptr, ol.data(), orr.data(), 32);
  // Flow b writes its outputs over its own inputs (copies of the signals) and must match a's
  // separate buffers.
  b.process(l.data(), r.data(), nullptr, nullptr, l.data(), r.data(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(ol[i] == l[i] && orr[i] == r[i]) << "frame " << i;
  // After reset, `a` must behave like a freshly configured flow on the same input.
  a.reset();
  native_fx::distortion_flow fresh;
  fresh.configure(p);
  std::vector<float> fl(32), fr(32);
  a.process(s.left.data(), s.right.data(), nullptr, nullptr, ol.data(), orr.data(), 32);
  fresh.process(s.left.data(), s.right.data(), nullptr, nullptr, fl.data(), fr.data(), 32);
  for (int i = 0; i < 32; ++i) EXPECT_TRUE(ol[i] == fl[i] && orr[i] == fr[i]) << "frame " << i;
}

}  // namespace
