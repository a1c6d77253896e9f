// DSP kind 0: settlement of handlers 18-26 on planted records, and the
// delay lines, taps and feedback in processing.
#include <gtest/gtest.h>

#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/modulated_delay.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::modulated_delay_params;
using mu2000_fx_signals::Signals;

// The largest 24-bit fraction below 1, 1 − 2^−23, at which the unity path caps an input of 1.0.
constexpr float kTop = 1.0f - 1.0f / 8388608.0f;

class Mu2000ModulatedDelaySettle : public ::testing::Test {
 protected:
  // Plants the same kind-0 insertion record in variants 0 to 34: a ramp of step 100 from −3000, a
  // few non-zero words and six LFO words. Any variant a test picks therefore has a record.
  Mu2000ModulatedDelaySettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(100, -3000);
    std::vector<uint16_t> words(32, 0);
    words[2] = 300, words[4] = 500, words[6] = 40000, words[10] = 700;
    words[20] = 0, words[21] = 32769;
    for (int v = 0; v < 35; ++v) program.effect_record(mu2000_roms::kInsertionKind0, v, 1, coefs, words,
                                                       {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55, 0x0F66});
  }
  // Kind-0 request for the handler and variant, with the listed parameters set in order from the
  // first.
  fx_settings::effect_request request(int handler, int variant, std::vector<uint16_t> values) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 0, variant, handler);
    mu2000_fx_settles::set_parameters(r, values);
    return r;
  }
  // Settles into a zeroed params. known, when given, receives whether the handler was handled.
  modulated_delay_params settle(const fx_settings::effect_request& r, fx_settings::effect_extras& x,
                                bool* known = nullptr) {
    modulated_delay_params p{};
    const bool handled = fx_settings::settle(r, p, x);
    if (known) *known = handled;
    return p;
  }
  // Loads only the record into a zeroed params, the baseline an unhandled request must equal.
  modulated_delay_params stored(const fx_settings::effect_request& r) {
    modulated_delay_params p{};
    fx_settings::load_stored(r, p);
    return p;
  }
  mu2000_roms::Program program;
  fx_settings::effect_extras extras;
};

TEST_F(Mu2000ModulatedDelaySettle, ChorusAndFlangerSwings) {
  // The chorus (18) sets all four swings to 1024, and the flanger (19) sets taps 0 and 3 to 512.
  // Tap 1's swing and raw swing 2 stay as stored, and lfo_words[3] keeps the planted word.
  const modulated_delay_params chorus = settle(request(18, 2, {10, 127, 64, 5}), extras);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(chorus.tap_swing[k], 1024.0f) << k;
  EXPECT_EQ(extras.lfo_words[0], 0x0A0A);  // rate code 10 in the low byte
  EXPECT_EQ(extras.lfo_words[3], 0x0D44);
  const fx_settings::effect_request flanger_request = request(19, 5, {10, 127, 64, 5});
  const modulated_delay_params flanger = settle(flanger_request, extras);
  const modulated_delay_params loaded = stored(flanger_request);
  EXPECT_EQ(flanger.tap_swing[0], 512.0f);
  EXPECT_EQ(flanger.tap_swing[3], 512.0f);
  EXPECT_EQ(flanger.tap_swing[1], loaded.tap_swing[1]);
  EXPECT_EQ(flanger.raw_swing[2], loaded.raw_swing[2]);
}

TEST_F(Mu2000ModulatedDelaySettle, ChorusInputModePlacesTheTaps) {
  // Ambience delay 5 is 50 units: 220 samples.
  const modulated_delay_params mono = settle(request(18, 2, {10, 0, 64, 5, 0, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0}), extras);
  EXPECT_EQ(mono.line1_in[0], 0.5f);
  EXPECT_EQ(mono.line1_in[1], 0.5f);
  const int32_t mono_delays[4] = {221, 285, 285, 221};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(mono.tap_delay[k], mono_delays[k]) << k;
    EXPECT_EQ(mono.tap_on_line2[k], 0) << k;
  }
  const modulated_delay_params stereo = settle(request(18, 2, {10, 0, 127, 5, 0, 64, 64, 64, 64, 64, 64, 64, 64, 64, 1}), extras);
  EXPECT_EQ(stereo.line1_in[0], 32767.0f / 32768.0f);
  EXPECT_EQ(stereo.line1_in[1], 0.0f);
  EXPECT_EQ(stereo.line1_fb[0], 23688.0f / 32768.0f);
  const int32_t stereo_delays[4] = {221, 285, 285, 221};
  const int32_t stereo_lines[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(stereo.tap_delay[k], stereo_delays[k]) << k;
    EXPECT_EQ(stereo.tap_on_line2[k], stereo_lines[k]) << k;
  }
}

TEST_F(Mu2000ModulatedDelaySettle, TempoFlangerRateAndPhase) {
  // Parameter 1 is 3, the tempo entry planted here.
  program.float32(mu2000_roms::kTempoLengths + 4 * 3, 1.0f);  // 48 Hz
  fx_settings::effect_extras x;
  settle(request(19, 34, {3, 64, 64, 5, 64, 64, 64, 64, 64, 64, 64, 64, 64, 93}), x);
  // Word 0 keeps the planted high byte 0x0A, gains the 0x4000 bit and has low byte 255. The top
  // nibble of word 1 follows parameter 14: 93 gives 123 & 0x0F = 11, and 94 gives 4.
  EXPECT_EQ(x.lfo_words[0], 0x0A00 | 0x4000 | 255);
  EXPECT_EQ(x.lfo_words[1] & 0xFF, 255);
  EXPECT_EQ(x.lfo_words[1] >> 12, 123 & 0x0F);
  settle(request(19, 34, {3, 64, 64, 5, 64, 64, 64, 64, 64, 64, 64, 64, 64, 94}), x);
  EXPECT_EQ(x.lfo_words[1] >> 12, 4);
}

TEST_F(Mu2000ModulatedDelaySettle, TempoDelayHalvesUntilItFits) {
  program.float32(mu2000_roms::kTempoLengths + 4 * 7, 48.0f);  // 10000 units, 44099 samples
  const modulated_delay_params p = settle(request(25, 19, {7, 64, 10, 64, 64}), extras);
  // 44099 halved once, rounding down, is 22049, which every tap gets.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p.tap_delay[k], 22049) << k;
  EXPECT_EQ(p.tap_on_line2[2], 1);
  EXPECT_EQ(p.line2_in, 32767.0f / 32768.0f);
  // A write address at the top of line 1 with a long lag never fits.
  std::vector<uint16_t> words(32, 0);
  words[20] = 65000;
  // Variant 6 gets a record whose word 20, the write address, is 65000, with no coefficients or
  // LFO words.
  program.effect_record(mu2000_roms::kInsertionKind0, 6, 3, {}, words, {});
  const modulated_delay_params high = settle(request(25, 6, {7, 64, 10, 64, 127}), extras);
  // d ends at 0: the lag alone, 630 units or 2778 samples, past address
  // 65535, which line 2 (written at 0) reaches first.
  EXPECT_EQ(high.tap_delay[0], (65000 + 2778) & 0xFFFF);
  EXPECT_EQ(high.tap_on_line2[0], 1);
}

TEST_F(Mu2000ModulatedDelaySettle, FeedbackAndDamping) {
  // Parameter 5 at 127 gives line-1 feedback 15750/32768 on both sides, and 64 gives none.
  // Parameter 6 at 10 gives damping 1 and 0, the pair damping_pair(10) returns, and 1 gives 0.5
  // and 0.5. Tap 1's delay is 10 · 18063 >> 12 = 180630 >> 12 = 44.
  const modulated_delay_params full = settle(request(22, 8, {10, 20, 30, 40, 127, 10}), extras);
  EXPECT_EQ(full.line1_fb[0], 15750.0f / 32768.0f);
  EXPECT_EQ(full.line1_fb[1], 15750.0f / 32768.0f);
  EXPECT_EQ(full.damp_now[0], 1.0f);
  EXPECT_EQ(full.damp_prev[1], 0.0f);
  EXPECT_EQ(full.tap_delay[1], (10 * 18063) >> 12);
  const modulated_delay_params none = settle(request(22, 8, {10, 20, 30, 40, 64, 1}), extras);
  EXPECT_EQ(none.line1_fb[0], 0.0f);
  EXPECT_EQ(none.damp_now[0], 0.5f);
  EXPECT_EQ(none.damp_prev[0], 0.5f);
  const fx_settings::damping pass = fx_settings::damping_pair(10);
  EXPECT_EQ(pass.now, 1.0f);
  EXPECT_EQ(pass.prev, 0.0f);
}

TEST_F(Mu2000ModulatedDelaySettle, AnUnknownHandlerKeepsTheRecord) {
  // Handler 17 is not handled. The params must equal the stored record byte for byte, and planted
  // LFO word 2 stays in place.
  const fx_settings::effect_request r = request(17, 4, {});
  bool known = true;
  fx_settings::effect_extras x;
  const modulated_delay_params p = settle(r, x, &known);
  EXPECT_FALSE(known);
  const modulated_delay_params loaded = stored(r);
  EXPECT_EQ(std::memcmp(&p, &loaded, sizeof p), 0);
  EXPECT_EQ(p.reserved, 0.0f);
  EXPECT_EQ(x.lfo_words[2], 0x0C33);
}

TEST_F(Mu2000ModulatedDelaySettle, FullyWetVariation) {
  // An all-zero variation record with parameter 10 at 0. With mix[9] = 1 the wet level is 127 ·
  // 128/8192 = 1.984375 and dry is 128/8192 = 0.015625.
  std::vector<int16_t> coefs(96, 0);
  program.effect_record(mu2000_roms::kVariationKind0, 8, 0, coefs, {}, {});
  fx_settings::effect_request r = request(22, 8, {10, 20, 30, 40, 64, 10, 0, 0, 0, 0});
  r.is_variation = true;
  r.mix[9] = 1;
  const modulated_delay_params p = settle(r, extras);
  EXPECT_EQ(p.wet[0], float(127 * 128) / 8192.0f);
  EXPECT_EQ(p.dry[0], 128.0f / 8192.0f);
}

// A flow configured directly, for the processing cases.
modulated_delay_params unity() {
  // Unit input gain, unit b0 on all three filters and full dry, with wet left at 0. The output is
  // the input held to the 24-bit range.
  modulated_delay_params p{};
  p.in_gain[0] = p.in_gain[1] = 1;
  p.f1_b0[0] = p.f1_b0[1] = p.f2_b0[0] = p.f2_b0[1] = p.f3_b0[0] = p.f3_b0[1] = 1;
  p.dry[0] = p.dry[1] = 1;
  return p;
}

modulated_delay_params busy(uint32_t seed) {
  mu2000_fx_signals::Noise n(seed);
  modulated_delay_params p = unity();
  for (int c = 0; c < 2; ++c) {
    p.f1_b1[c] = n.next(0.3f), p.f1_a1[c] = n.next(0.5f);
    p.f2_b1[c] = n.next(0.2f), p.f2_b2[c] = n.next(0.1f), p.f2_a1[c] = n.next(0.4f), p.f2_a2[c] = n.next(0.2f);
    p.f3_b1[c] = n.next(0.3f), p.f3_a1[c] = n.next(0.5f);
    p.damp_now[c] = 0.6f, p.damp_prev[c] = 0.3f;
    p.line1_in[c] = 0.5f, p.line1_fb[c] = n.next(0.6f), p.line2_fb[c] = n.next(0.6f);
    p.wet[c] = 0.8f, p.dry[c] = 0.4f;
  }
  p.line2_in = 0.7f;
  for (int k = 0; k < 4; ++k) {
    p.tap_delay[k] = 60 + 37 * k + n.below(200);
    p.tap_on_line2[k] = k & 1;
    p.raw_swing[k] = 8 * n.unit();
    p.tap_swing[k] = 12 * n.unit();
  }
  for (int s = 0; s < 3; ++s) {
    p.shape_a[s] = -1, p.shape_b[s] = 1.5f, p.shape_c[s] = 0.4f, p.shape_d[s] = 0.1f, p.shape_e[s] = 0.5f;
  }
  for (int k = 0; k < 3; ++k) p.out_left[k] = n.next(), p.out_right[k] = n.next();
  return p;
}

// The limit is the shortest tap delay that has feedback, or 32 when none has, and a delay of 0
// does not count. Delays 5 and 40 give 5. In the last case tap 3 sets the limit through
// line2_fb[1] alone.
TEST(Mu2000ModulatedDelayFlow, BlockLimitFollowsTheShortestFeedbackTap) {
  struct Case {
    int32_t delay0, delay3;
    float fb0, fb3;
    int32_t limit;
  } cases[] = {
      {1, 0, 0.5f, 0.0f, 1}, {5, 40, 0.5f, 0.5f, 5}, {5, 3, 0.0f, 0.0f, 32}, {0, 0, 0.5f, 0.5f, 32},
      {100, 7, 0.0f, 0.2f, 7},
  };
  for (const Case& c : cases) {
    modulated_delay_params p = unity();
    p.tap_delay[0] = c.delay0, p.tap_delay[3] = c.delay3;
    p.line1_fb[0] = c.fb0, p.line2_fb[1] = c.fb3;
    native_fx::modulated_delay_flow flow;
    flow.configure(p);
    EXPECT_EQ(flow.block_limit(), c.limit) << c.delay0 << " " << c.delay3;
  }
}

using Adapter = native_fx::effect_flow_of<native_fx::modulated_delay_flow, modulated_delay_params>;

using mu2000_fx_flow_runs::run_flow;

TEST(Mu2000ModulatedDelayFlow, UnityPathCapsAtTheTopOfTheRange) {
  Adapter adapter;
  adapter.flow().configure(unity());
  const float one[4] = {1.0f, 1.0f, -1.0f, 0.5f};
  const float zero[4] = {};
  const float* lfo[6] = {zero, zero, zero, zero, zero, zero};
  float l[4], r[4];
  // 1.0 caps at kTop on both channels; −1.0 and 0.5 pass exactly.
  adapter.process(one, one, lfo, nullptr, l, r, 4);
  EXPECT_EQ(l[0], kTop);
  EXPECT_EQ(r[1], kTop);
  EXPECT_EQ(l[2], -1.0f);
  EXPECT_EQ(l[3], 0.5f);
}

TEST(Mu2000ModulatedDelayFlow, ResetThenSilenceIsExactlyZero) {
  Adapter adapter;
  adapter.flow().configure(busy(3));
  Signals s(3200, 9);
  std::vector<float> l, r;
  run_flow(adapter, s, {32}, l, r);
  // After reset, 640 silent frames must give exact zeros, so nothing from the 3200 noisy frames
  // may linger in a line, filter or lag.
  adapter.reset();
  Signals quiet(640, 9);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  run_flow(adapter, quiet, {32}, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
}

TEST(Mu2000ModulatedDelayFlow, BlockLengthsDoNotChangeTheSound) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Adapter whole, pieces;
    whole.flow().configure(busy(seed));
    pieces.flow().configure(busy(seed));
    Signals s(32 * 120, seed + 10);
    std::vector<float> l1, r1, l2, r2;
    run_flow(whole, s, {32}, l1, r1);
    // Blocks of 1, 7 and 24 must give the same bits as blocks of 32 on the same seed.
    run_flow(pieces, s, {1, 7, 24}, l2, r2);
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2)) << seed;
    EXPECT_TRUE(mu2000_fx_signals::same_bits(r1, r2)) << seed;
  }
}

TEST(Mu2000ModulatedDelayFlow, FusedPathEqualsThePortablePath) {
  for (uint32_t seed : {4u, 5u}) {
    native_fx::modulated_delay_flow fast, portable;
    modulated_delay_params p = busy(seed);
    p.tap_delay[0] = 3;  // a short feedback tap: pieces of 3 frames
    fast.configure(p);
    portable.configure(p);
    Signals s(32 * 200, seed);
    std::vector<float> l1, r1, l2, r2;
    // Both flows get the same 32-frame blocks, and the fused process must match process_portable
    // bit for bit.
    mu2000_fx_signals::run_in_blocks(s, {32}, l1, r1, [&](const float* il, const float* ir, const float* const* lfo,
                                                          float* ol, float* orr, int n) {
      fast.process(il, ir, lfo, nullptr, ol, orr, n);
    });
    mu2000_fx_signals::run_in_blocks(s, {32}, l2, r2, [&](const float* il, const float* ir, const float* const* lfo,
                                                          float* ol, float* orr, int n) {
      portable.process_portable(il, ir, lfo, ol, orr, n);
    });
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2)) << seed;
    EXPECT_TRUE(mu2000_fx_signals::same_bits(r1, r2)) << seed;
  }
}

TEST(Mu2000ModulatedDelayFlow, FeedbackRecirculatesEverySampleAtDistanceOne) {
  modulated_delay_params p{};
  p.in_gain[0] = 1, p.f1_b0[0] = p.f2_b0[0] = p.f3_b0[0] = 1;
  p.line1_in[0] = 0.5f;
  p.line1_fb[0] = 0.5f;
  p.damp_now[0] = 1;
  p.tap_delay[0] = 1;
  p.out_left[0] = 1;
  p.wet[0] = 1;
  Adapter adapter;
  adapter.flow().configure(p);
  const float in[4] = {1.0f, 0, 0, 0};
  const float zero[4] = {};
  const float* lfo[6] = {zero, zero, zero, zero, zero, zero};
  float l[4], r[4];
  adapter.process(in, zero, lfo, nullptr, l, r, 4);
  // Line: x/2 + tap/2 each frame; the tap reads the previous frame.
  const float w0 = native_fx::mem12(native_fx::fix24(0.5f * kTop));
  // Frame 0 reads the empty ring. The impulse enters as kTop, so frame 1 reads half of kTop after
  // the 24-bit and memory roundings, and frame 2 reads half of that.
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_EQ(l[1], w0);
  EXPECT_EQ(l[2], native_fx::mem12(native_fx::fix24(0.5f * w0)));
}

TEST(Mu2000ModulatedDelayFlow, ASystemRequestChangesNothing) {
  Adapter configured, untouched;
  configured.flow().configure(busy(7));
  untouched.flow().configure(busy(7));
  fx_settings::system_request request;
  uint16_t words[4] = {1, 2, 3, 4};
  // The four words must come back unchanged, and the output must match a flow that never saw the
  // request.
  configured.configure(request, words);
  EXPECT_EQ(words[0], 1);
  Signals s(640, 2);
  std::vector<float> l1, r1, l2, r2;
  run_flow(configured, s, {32}, l1, r1);
  run_flow(untouched, s, {32}, l2, r2);
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2));
}

}  // namespace
