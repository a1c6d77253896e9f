// DSP kind 3: reflection and karaoke settlement on planted records, and
// the reflection line, allpass stages and output lag in processing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/mu2000/effects/early_reflection.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::early_reflection_params;
using mu2000_fx_signals::Signals;

class Mu2000EarlyReflectionSettle : public ::testing::Test {
 protected:
  Mu2000EarlyReflectionSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(50, 7);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(37, 1000);
    // The reflection-tap test below expects delays of 65535 - 100 and 32768 - 100, which carry
    // this word's 100.
    words[29] = 100;
    // The same record is planted for all eight variants, because the tests request variants 1, 3
    // and 5.
    for (int v = 0; v < 8; ++v) program.effect_record(mu2000_roms::kInsertionKind3, v, 0, coefs, words, {7, 7, 7, 7, 7});
  }
  fx_settings::effect_request request(int handler, int variant, std::vector<uint16_t> values) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 3, variant, handler);
    // Values not given are zero.
    for (int i = 0; i < 16; ++i) r.values[i] = i < int(values.size()) ? values[i] : 0;
    return r;
  }
  // Both settle's return value and the extras are discarded. Only the params are inspected.
  early_reflection_params settle(const fx_settings::effect_request& r) {
    early_reflection_params p{};
    fx_settings::effect_extras x;
    fx_settings::settle(r, p, x);
    return p;
  }
  mu2000_roms::Program program;
};

// Lengths are scaled by 28901 >> 16. For example 800 gives 23120800 >> 16 = 352 and 900 gives 396.
// Lengths 0 and 2 both scale to 0 and come back as a delay of 1. Mask bit 0 set gives stage 0 the
// full gains, while clear bit 1 leaves stage 1 with a = 0 and d just under 1. The last argument
// picks which entry's length feeds out_ap_delay[1]: mode 0 gives entry 3's and mode 3 gives entry
// 4's.
TEST_F(Mu2000EarlyReflectionSettle, AllpassMaskLengthsAndDiffusionMode) {
  // Set 2: lengths 0, 2, 800 and 900 (10 us units), gains 8000..11000.
  const uint32_t set = mu2000_roms::kAllpassSets + 16 * 2;
  program.word(set + 0, 0).word(set + 4, 2).word(set + 8, 800).word(set + 12, 900);
  program.word(mu2000_roms::kAllpassMasks + 2 * 1, 0x0005);  // stages 1 and 3 on
  early_reflection_params p{};
  const fx_settings::effect_request r = request(15, 1, {});
  fx_settings::early_reflection::set_allpasses(r, p, 2, 1, 0);
  EXPECT_EQ(p.ap_delay[0], 1);
  EXPECT_EQ(p.ap_delay[1], 1);
  EXPECT_EQ(p.out_ap_delay[0], (800 * 28901) >> 16);
  EXPECT_EQ(p.out_ap_delay[1], (800 * 28901) >> 16);  // mode 0: entry 3's length
  EXPECT_EQ(p.ap_a[0], 8000.0f / 32768.0f);
  EXPECT_EQ(p.ap_b[0], 24767.0f / 32768.0f);
  EXPECT_EQ(p.ap_c[0], 2.0f * 20384.0f / 32768.0f);
  EXPECT_EQ(p.ap_d[0], -8000.0f / 32768.0f);
  EXPECT_EQ(p.ap_a[1], 0.0f);  // a clear mask bit: a plain gain just below 1
  EXPECT_EQ(p.ap_d[1], 32766.0f / 32768.0f);
  fx_settings::early_reflection::set_allpasses(r, p, 2, 1, 3);
  EXPECT_EQ(p.out_ap_delay[1], (900 * 28901) >> 16);
}

// Pattern entries alternate between left and right taps, so entry 1 feeds right tap 0 and entry 17
// feeds right tap 8. Gains are half the table level, negated where the level index is 0: 1001
// gives 500 and 640 gives -320.
TEST_F(Mu2000EarlyReflectionSettle, ReflectionTapsFromThePattern) {
  // Pattern 0 entries 0, 1 and 17; initial delay 0; size scale 255, which
  // carries entry 17 past the line; liveness offset 0.
  const uint32_t pattern = mu2000_roms::kReflectionPatterns;
  program.word(pattern + 0, 1000).word(pattern + 2, 3);
  program.word(pattern + 4, 2000).word(pattern + 6, 0);
  program.word(pattern + 68, 65535).word(pattern + 70, 5);
  program.byte(mu2000_roms::kRoomSizeScales + 4, 255).byte(mu2000_roms::kLivenessOffsets + 0, 128);
  program.word(mu2000_roms::kInitialDelays, 0);
  program.word(mu2000_roms::kReflectionLevels + 4 * 3, 1001).word(mu2000_roms::kReflectionLevels, 640);
  early_reflection_params p{};
  fx_settings::early_reflection::set_reflection_taps(request(15, 1, {}), p, 0, 4, 0, 0);
  const int32_t t0 = (1000 * 28901) >> 16;
  // The delay is scaled by 28901 >> 16, multiplied by the size scale, then divided by 10 through
  // 0x1999999A >> 32. 1000 becomes 440, and 440*255 = 112200 becomes 11220.
  EXPECT_EQ(p.left_delay[0], int32_t(((uint64_t(t0 * 255) * 0x1999999Au) >> 32)));
  EXPECT_EQ(p.left_gain[0], 500.0f / 32768.0f);
  EXPECT_EQ(p.right_gain[0], -320.0f / 32768.0f);  // a level of 0 reads entry 0, negated
  EXPECT_EQ(p.right_gain[8], 0.0f);                // past the line: silent
  EXPECT_EQ(p.right_delay[8], 65535 - 100);
  EXPECT_EQ(p.fb_delay, 32768 - 100);
  // Variant 3 silences left tap 8 and right taps 7 and 8.
  early_reflection_params v3{};
  // The gains start at 1, so the zeros checked below must come from variant 3 itself.
  for (float& g : v3.left_gain) g = 1;
  fx_settings::early_reflection::set_reflection_taps(request(15, 3, {}), v3, 0, 4, 0, 0);
  EXPECT_EQ(v3.left_gain[8], 0.0f);
  EXPECT_EQ(v3.right_gain[7], 0.0f);
}

// For handler 16, value 0 sets the first delay, for example ((20*10*18063) >> 12) = 881, and the
// feedback line uses the same delay. Value 1 sets the feedback: 64 gives none and 127 gives
// 15750/32768 on both taps. An unserved handler (12) must leave exactly the stored record, checked
// byte for byte.
TEST_F(Mu2000EarlyReflectionSettle, KaraokeFeedbackAndUnknownHandlers) {
  const early_reflection_params none = settle(request(16, 5, {10, 64, 5, 5, 0, 0, 0, 0, 0, 64, 2}));
  EXPECT_EQ(none.fb_b0, 0.0f);
  EXPECT_EQ(none.left_delay[0], ((20 * 10 * 18063) >> 12) & 0xFFFF);
  EXPECT_EQ(none.fb_delay, none.left_delay[0]);
  EXPECT_EQ(none.left_gain[0], 0.5f);
  const early_reflection_params full = settle(request(16, 5, {10, 127, 5, 5}));
  EXPECT_EQ(full.fb_b0, 15750.0f / 32768.0f);
  EXPECT_EQ(full.fb_b1, 15750.0f / 32768.0f);
  const fx_settings::effect_request unknown = request(12, 1, {});
  const early_reflection_params kept = settle(unknown);
  early_reflection_params loaded{};
  fx_settings::load_stored(unknown, loaded);
  EXPECT_EQ(std::memcmp(&kept, &loaded, sizeof kept), 0);
}

// The two feedback taps may round apart, but their sum must be the nearest integer to twice B. B
// is 0.3/1.3 of 32768 ≈ 7561.8, so the sum is 15124. a1 is 0.7/1.3 of 32768, rounded: 17644.
TEST_F(Mu2000EarlyReflectionSettle, DampingTapsSumToTheNearestInteger) {
  program.byte(0x18F46E + 3, 30).float32(mu2000_roms::kFilterFrequencies + 4 * 30, 0.3f);
  program.float32(0x18A70C, 1.0f);
  const early_reflection_params p = settle(request(15, 1, {0, 4, 1, 0, 64, 10, 10, 0, 0, 64, 0, 1, 3}));
  const double B = double(float(0.3 / 1.3)) * 32768.0;
  EXPECT_EQ(std::lround((p.fb_b0 + p.fb_b1) * 32768.0f), std::lround(2 * B));
  EXPECT_EQ(p.fb_a1, float(std::lround(double(float(0.7 / 1.3)) * 32768.0)) / 32768.0f);
}

// A single unity path: one input, one left tap and one early gain, with every allpass set to a = 0
// and d = 1 over 40 frames.
early_reflection_params simple() {
  early_reflection_params p{};
  p.in_gain[0] = 1, p.hp_b0 = 1, p.hp_gain = 1, p.lp_b0 = 1;
  p.ap_delay[0] = p.ap_delay[1] = p.out_ap_delay[0] = p.out_ap_delay[1] = 40;
  p.ap_d[0] = p.ap_d[1] = p.out_ap_d[0] = p.out_ap_d[1] = 1;
  p.line_in = 1;
  p.left_gain[0] = 1;
  p.early_gain[0] = 1;
  p.wet[0] = 1;
  return p;
}

// Random settings with a fixed seed. short_delays keeps every delay (3..22, 5..24, feedback 9)
// below one 32-frame block, and the long case uses 40..539 and 600..2599. Left tap 4 is silenced.
early_reflection_params busy(uint32_t seed, bool short_delays) {
  mu2000_fx_signals::Noise n(seed);
  early_reflection_params p{};
  p.in_gain[0] = 0.5f, p.in_gain[1] = 0.5f;
  p.hp_b0 = 0.9f, p.hp_b1 = -0.9f, p.hp_a1 = 0.8f, p.hp_gain = 1.2f;
  p.lp_b0 = 0.3f, p.lp_b1 = 0.3f, p.lp_a1 = 0.4f;
  for (int s = 0; s < 2; ++s) {
    p.ap_delay[s] = short_delays ? 3 + n.below(20) : 40 + n.below(500);
    p.out_ap_delay[s] = short_delays ? 5 + n.below(20) : 40 + n.below(500);
    p.ap_a[s] = n.next(), p.ap_b[s] = 0.7f, p.ap_c[s] = 0.9f, p.ap_d[s] = n.next();
    p.out_ap_a[s] = n.next(), p.out_ap_b[s] = 0.6f, p.out_ap_c[s] = 0.8f, p.out_ap_d[s] = n.next();
    p.cross_delay[s] = 1 + n.below(100), p.cross_gain[s] = n.next(), p.early_gain[s] = 0.7f;
    p.dry[s] = 0.5f, p.wet[s] = 0.9f;
  }
  p.fb_delay = short_delays ? 9 : 600 + n.below(2000);
  p.fb_b0 = 0.3f, p.fb_b1 = 0.2f, p.fb_a1 = 0.4f;
  p.line_in = 0.9f, p.line_fb = 0.4f;
  for (int k = 0; k < 9; ++k) {
    p.left_delay[k] = n.below(3000), p.right_delay[k] = n.below(3000);
    p.left_gain[k] = k == 4 ? 0.0f : n.next(0.3f), p.right_gain[k] = n.next(0.3f);
  }
  return p;
}

using Adapter = native_fx::effect_flow_of<native_fx::early_reflection_flow, early_reflection_params>;

using mu2000_fx_flow_runs::run_flow;

// An unconfigured flow reports a block limit of 1 and a configured one reports 32. An impulse of
// 0.5 at frame 0 appears on the left at frame 1 and nowhere else in frames 0 to 2.
TEST(Mu2000EarlyReflectionFlow, BlockLimitAndOneFrameLag) {
  native_fx::early_reflection_flow unconfigured;
  EXPECT_EQ(unconfigured.block_limit(), 1);
  Adapter adapter;
  adapter.flow().configure(simple());
  EXPECT_EQ(adapter.flow().block_limit(), 32);
  const float in[4] = {0.5f, 0, 0, 0};
  const float zero[4] = {};
  const float* lfo[6] = {zero, zero, zero, zero, zero, zero};
  float l[4], r[4];
  adapter.process(in, zero, lfo, nullptr, l, r, 4);
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_EQ(l[1], 0.5f);
  EXPECT_EQ(l[2], 0.0f);
}

TEST(Mu2000EarlyReflectionFlow, DryPathIsTheRawInput) {
  early_reflection_params p = busy(1, false);
  p.wet[0] = p.wet[1] = 0;
  p.dry[0] = p.dry[1] = 1;
  Adapter adapter;
  adapter.flow().configure(p);
  Signals s(320, 3);
  s.left[5] = 1.0f;
  std::vector<float> l, r;
  run_flow(adapter, s, {32}, l, r);
  // With wet at 0 and dry at 1, every output frame is the input through fix24, the impulse at
  // frame 5 included.
  for (int i = 0; i < s.frames(); ++i) ASSERT_EQ(l[i], native_fx::fix24(s.left[i])) << i;
}

TEST(Mu2000EarlyReflectionFlow, ResetThenSilenceIsExactlyZero) {
  Adapter adapter;
  adapter.flow().configure(busy(2, false));
  Signals s(3200, 4);
  std::vector<float> l, r;
  run_flow(adapter, s, {32}, l, r);
  // After reset, 640 silent frames must give exact zeros on both sides. Any delay or filter state
  // left over from the 3200 noisy frames would show up here.
  adapter.reset();
  Signals quiet(640, 4);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  run_flow(adapter, quiet, {32}, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
}

TEST(Mu2000EarlyReflectionFlow, BlockLengthsDoNotChangeTheSound) {
  for (bool short_delays : {false, true}) {
    Adapter whole, pieces;
    whole.flow().configure(busy(5, short_delays));
    pieces.flow().configure(busy(5, short_delays));
    Signals s(32 * 150, 6);
    std::vector<float> l1, r1, l2, r2;
    run_flow(whole, s, {32}, l1, r1);
    // The block lengths {1, 7, 24} and a steady 32 must give identical bits, and the short-delay
    // case makes delays shorter than a block.
    run_flow(pieces, s, {1, 7, 24}, l2, r2);
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2)) << short_delays;
    EXPECT_TRUE(mu2000_fx_signals::same_bits(r1, r2)) << short_delays;
  }
}

// The fused process and process_portable must agree bit for bit over 200 blocks of 32. The
// portable lambda takes no lfo pointers.
TEST(Mu2000EarlyReflectionFlow, FusedPathEqualsThePortablePath) {
  native_fx::early_reflection_flow fast, portable;
  fast.configure(busy(8, false));
  portable.configure(busy(8, false));
  Signals s(32 * 200, 8);
  std::vector<float> l1, r1, l2, r2;
  mu2000_fx_signals::run_in_blocks(s, {32}, l1, r1, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int n) {
    fast.process(il, ir, lfo, nullptr, ol, orr, n);
  });
  mu2000_fx_signals::run_in_blocks(s, {32}, l2, r2, [&](const float* il, const float* ir, const float* const*,
                                                        float* ol, float* orr, int n) {
    portable.process_portable(il, ir, ol, orr, n);
  });
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(r1, r2));
}

}  // namespace
