// DSP kind 1: settlement of handlers 27-31 on planted records, and the
// lines, swinging taps and shapers in processing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/rotary.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::rotary_params;

// kTop is 1 - 2^-23, the largest value below 1 on a 24-bit grid. kNearOne is 32767/32768.
constexpr float kTop = 1.0f - 1.0f / 8388608.0f;
constexpr float kNearOne = 32767.0f / 32768.0f;

class Mu2000RotarySettle : public mu2000_fx_settles::SettleTest<rotary_params> {
 protected:
  // Seventeen variants are planted in both tables with the same ramp and words. Words 21 and 22
  // are the line bases of 100 and 33000. Words 1, 4, 6 and 8 are the tap addresses that
  // RecordLoadsAndPlacesItsTaps places.
  Mu2000RotarySettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(110, -4000);
    std::vector<uint16_t> words(32, 0);
    words[1] = 1500, words[4] = 2000, words[6] = 40000, words[8] = 700;
    words[21] = 100, words[22] = 33000;
    for (int v = 0; v < 17; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind1, v, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
      program.effect_record(mu2000_roms::kVariationKind1, v, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55});
    }
  }
  fx_settings::effect_request request(int handler, std::vector<uint16_t> values, bool variation = false) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 1, 3, handler);
    r.is_variation = variation;
    mu2000_fx_settles::set_parameters(r, values);
    return r;
  }
  // The phase code is the top four bits of an LFO word.
  int phase(int word) const { return extras->lfo_words[word] >> 12; }
};

TEST_F(Mu2000RotarySettle, RecordLoadsAndPlacesItsTaps) {
  const rotary_params p = stored(request(27, {}));
  // Each field reads one ramp entry at its own scale: ×2, ×16, raw, ×16, ×1 and ×4. For example,
  // left_in[0] uses entry 23: (110 · 23 - 4000) · 2 / 32768.
  EXPECT_EQ(p.left_in[0], float(110 * 23 - 4000) / 32768.0f * 2);
  EXPECT_EQ(p.f3_b0[1], float(110 * 57 - 4000) / 32768.0f * 16);
  EXPECT_EQ(p.tap_swing[2], float(110 * 13 - 4000));
  EXPECT_EQ(p.shape_c[0], float(110 * 76 - 4000) / 32768.0f * 16);
  EXPECT_EQ(p.out_right[2], float(110 * 75 - 4000) / 32768.0f);
  EXPECT_EQ(p.wet[1], float(110 * 88 - 4000) / 32768.0f * 4);
  // Base 1 at 100, base 2 at 33000: the nearer line behind each address.
  const int32_t delays[4] = {1400, 1900, 7000, 600}, line2[4] = {0, 0, 1, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(p.tap_delay[k], delays[k]) << k;
    EXPECT_EQ(p.tap_on_line2[k], line2[k]) << k;
  }
  EXPECT_EQ(p.reserved, 0.0f);
}

TEST_F(Mu2000RotarySettle, RotarySpeakerDepthAndSwing) {
  struct Case {
    uint16_t p2;
    int depth, swing;
  } cases[] = {{0, 0, 0}, {31, -15996, 28}, {32, -16513, 32}, {127, -16513, 124}};
  // P2 sets the tremolo of taps 0, 1 and 3, and the swing of all four taps. Tap 2 keeps the
  // record's tremolo.
  for (const Case& c : cases) {
    const fx_settings::effect_request r = request(27, {20, c.p2});
    const rotary_params p = settle(r);
    const rotary_params loaded = stored(r);
    for (int k : {0, 1, 3}) EXPECT_EQ(p.tap_tremolo[k], float(c.depth) / 32768.0f) << c.p2 << " tap " << k;
    EXPECT_EQ(p.tap_tremolo[2], loaded.tap_tremolo[2]) << c.p2;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(p.tap_swing[k], float(c.swing)) << c.p2 << " tap " << k;
  }
  // The LFO words take P1 = 20 in their low byte and keep the planted high byte, as 0x0B14 shows.
  // Word 4 is not touched.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(extras->lfo_words[k] & 0xFF, 20) << k;
  EXPECT_EQ(extras->lfo_words[1], 0x0B14);
  EXPECT_EQ(extras->lfo_words[4], 0x0E55);
}

TEST_F(Mu2000RotarySettle, ThreeBandEqOnBothChannels) {
  const rotary_params p = settle(request(27, {20, 10, 0, 0, 0, 12, 70, 40, 55, 64, 30, 60, 20}));
  const fx_settings::section_coefs low = fx_settings::filt2_coefs(program.image().data(), 2, 1, 12, 70, 0);
  const fx_settings::section_coefs high = fx_settings::filt2_coefs(program.image().data(), 3, 4, 40, 55, 0);
  const fx_settings::section_coefs peak = fx_settings::filt2_coefs(program.image().data(), 10, 1, 30, 60, 20);
  // The same three sections must be settled on both channels.
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(p.f1_b0[c], low.b0) << c;
    EXPECT_EQ(p.f1_a1[c], low.a1) << c;
    EXPECT_EQ(p.f3_b1[c], high.b1) << c;
    EXPECT_EQ(p.f2_b2[c], peak.b2) << c;
    EXPECT_EQ(p.f2_a2[c], peak.a2) << c;
  }
}

TEST_F(Mu2000RotarySettle, TwoWayRotorsBalanceAndFilters) {
  const fx_settings::effect_request r = request(28, {20, 64, 127, 30, 0, 10, 70, 40, 55, 64, 25, 20});
  const rotary_params p = settle(r);
  const rotary_params loaded = stored(r);
  // Taps 2 and 3 get a full tremolo of -1 and a swing of 60, apart from the P2-driven taps 0 and
  // 1.
  EXPECT_EQ(p.tap_tremolo[0], -16513.0f / 32768.0f);
  EXPECT_EQ(p.tap_swing[1], 64.0f);
  EXPECT_EQ(p.tap_tremolo[2], -1.0f);
  EXPECT_EQ(p.tap_tremolo[3], -1.0f);
  EXPECT_EQ(p.tap_swing[2], 60.0f);
  EXPECT_EQ(p.tap_swing[3], 60.0f);
  // The planted mix curve is 256 k: the balance of rotor 1 is entry 98,
  // of rotor 2 entry 30.
  EXPECT_EQ(p.out_left[0], 25088.0f / 32768.0f);
  // 98 · 256 = 25088 and 30 · 256 = 7680. The middle output keeps the record's word.
  EXPECT_EQ(p.out_right[0], 25088.0f / 32768.0f);
  EXPECT_EQ(p.out_left[2], 7680.0f / 32768.0f);
  EXPECT_EQ(p.out_right[2], 7680.0f / 32768.0f);
  EXPECT_EQ(p.out_left[1], loaded.out_left[1]);
  EXPECT_EQ(p.out_right[1], loaded.out_right[1]);
  const uint8_t* rom = program.image().data();
  EXPECT_EQ(p.f3_b0[0], fx_settings::filt2_coefs(rom, 2, 4, 10, 70, 0).b0);
  EXPECT_EQ(p.f3_a1[1], fx_settings::filt2_coefs(rom, 3, 4, 40, 55, 0).a1);
  EXPECT_EQ(p.f1_b1[0], fx_settings::filt2_coefs(rom, 0, 1, 25, 64, 7).b1);
  EXPECT_EQ(p.f1_b1[1], fx_settings::filt2_coefs(rom, 1, 1, 25, 64, 7).b1);
  EXPECT_EQ(p.f2_a2[0], fx_settings::filt2_coefs(rom, 5, 1, 8, 64, 7).a2);
  EXPECT_EQ(p.f2_b0[1], fx_settings::filt2_coefs(rom, 10, 1, 45, 70, 10).b0);
  // Planted phase codes are their own index: P12 + 4 = 24, P12 + 64 = 84.
  EXPECT_EQ(phase(1), 24 & 15);
  // P12 = 20 gives phase codes 24 and 84. Their low four bits are 8 and 4. Word 2 keeps the
  // planted 0x0C nibble and takes P1 = 20 as 0x14.
  EXPECT_EQ(phase(2), 84 & 15);
  EXPECT_EQ(extras->lfo_words[2] & 0x0FFF, 0x0C14);
  // No dry/wet parameter: the wet level is the type level, 64 / 32.
  EXPECT_EQ(p.wet[0], 2.0f);
  EXPECT_EQ(p.dry[0], loaded.dry[0]);
}

TEST_F(Mu2000RotarySettle, AutoPanDirections) {
  struct Case {
    uint16_t p4;
    int phase0, phase1;
    float swing, c, d;
  } cases[] = {
      {0, 64 & 15, 124 & 15, 0, 0.75f, -0.25f}, {1, 84 & 15, 64 & 15, 0, 0.75f, -0.25f},
      {2, 64 & 15, 84 & 15, 0, 0.75f, -0.25f},  {3, 94 & 15, 64 & 15, 124, 0.75f, -0.25f},
      {4, 64 & 15, 94 & 15, 124, 0.75f, -0.25f}, {5, 64 & 15, 124 & 15, 0, 7.5f, 0.0f},
  };
  // P4 values 0 to 5 pick each direction's phase codes, swing and shaper. Taps 0 and 3 always get
  // full tremolo.
  for (const Case& c : cases) {
    const rotary_params p = settle(request(30, {20, 127, 127, c.p4}));
    EXPECT_EQ(phase(0), c.phase0) << c.p4;
    EXPECT_EQ(phase(1), c.phase1) << c.p4;
    for (int k : {0, 3}) {
      EXPECT_EQ(p.tap_swing[k], c.swing) << c.p4;
      EXPECT_EQ(p.shape_c[k], c.c) << c.p4;
      EXPECT_EQ(p.shape_d[k], c.d) << c.p4;
      EXPECT_EQ(p.tap_tremolo[k], -1.0f) << c.p4;
    }
  }
}

TEST_F(Mu2000RotarySettle, TremoloInputModePlacesTapThree) {
  struct Case {
    uint16_t p15;
    float in_a, in_b;
    int32_t delays[4], line2[4];
  } cases[] = {
      // Line 2 written at 0: every tap is nearer line 1 (base 100).
      {0, 0.5f, 0.5f, {1400, 1900, 39900, 1}, {0, 0, 0, 0}},
      // Line 2 written at 1024: taps 0 and 1 and tap 3 read it.
      {1, kNearOne, 0.0f, {476, 976, 38976, 1}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    const rotary_params p = settle(request(29, {20, 64, 127, 0, 0, 64, 64, 64, 64, 64, 64, 64, 64, 40, c.p15}));
    EXPECT_EQ(p.line1_in[0], c.in_a) << c.p15;
    EXPECT_EQ(p.line1_in[1], c.in_b) << c.p15;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(p.tap_delay[k], c.delays[k]) << c.p15 << " tap " << k;
      EXPECT_EQ(p.tap_on_line2[k], c.line2[k]) << c.p15 << " tap " << k;
    }
    EXPECT_EQ(p.tap_swing[0], 124.0f);
    EXPECT_EQ(phase(1), 40 & 15);
  }
}

TEST_F(Mu2000RotarySettle, AmbienceDelayAndPhase) {
  // Ambience delay 5 is 50 units: 220 samples, one more past base 1.
  const rotary_params straight = settle(request(31, {5, 0}));
  // P2 = 1 swaps the signs of out_left[0] and out_right[2] between kNearOne and -1. Tap 1 keeps
  // 1900, and f2_b0 keeps the record's value.
  EXPECT_EQ(straight.tap_delay[0], 221);
  EXPECT_EQ(straight.tap_delay[3], 221);
  EXPECT_EQ(straight.tap_on_line2[3], 0);
  EXPECT_EQ(straight.out_left[0], kNearOne);
  EXPECT_EQ(straight.out_right[2], -1.0f);
  const rotary_params inverted = settle(request(31, {5, 1}));
  EXPECT_EQ(inverted.out_left[0], -1.0f);
  EXPECT_EQ(inverted.out_right[2], kNearOne);
  EXPECT_EQ(inverted.tap_delay[1], 1900);
  EXPECT_EQ(inverted.f2_b0[0], stored(request(31, {})).f2_b0[0]);
}

TEST_F(Mu2000RotarySettle, FullyWetVariationIgnoresTheMixParameter) {
  std::vector<uint16_t> values(16, 64);
  values[9] = 10;
  fx_settings::effect_request variation = request(27, values, true);
  variation.mix[9] = 1;
  const rotary_params wet = settle(variation);
  // Entry 127 is 32512 and entry 1 is 256, each halved, scaled by 64/64.
  EXPECT_EQ(wet.wet[0], 16256.0f / 8192.0f);
  // For the insertion, P10 = 10 gives a wet word of 256 · 10 / 2 = 1280 and a dry word of 256 ·
  // 118 / 2 = 15104, where 118 = 128 - 10.
  EXPECT_EQ(wet.dry[1], 128.0f / 8192.0f);
  fx_settings::effect_request insertion = variation;
  insertion.is_variation = false;
  const rotary_params mixed = settle(insertion);
  EXPECT_EQ(mixed.wet[1], 1280.0f / 8192.0f);
  EXPECT_EQ(mixed.dry[0], 15104.0f / 8192.0f);
}

TEST_F(Mu2000RotarySettle, TypeLevelAboveHalfReadsNegative) {
  program.byte(mu2000_roms::kInsertionTypeLevels + 35 + 3, 200);
  // 200 read as a signed byte is -56, and -56 / 32 = -1.75, which is -14336/8192.
  EXPECT_EQ(settle(request(29, {})).wet[0], -14336.0f / 8192.0f);
}

TEST_F(Mu2000RotarySettle, OtherHandlersKeepTheRecord) {
  bool known = true;
  const fx_settings::effect_request r = request(26, {20, 127});
  // Handler 26 is not one the settler knows. It reports known = false and leaves every byte and
  // LFO word as the record loaded them.
  const rotary_params kept = settle(r, &known);
  const rotary_params loaded = stored(r);
  EXPECT_FALSE(known);
  EXPECT_EQ(std::memcmp(&kept, &loaded, sizeof kept), 0);
  EXPECT_EQ(extras->lfo_words[0], 0x0A11);
}

// A flow whose taps pass the line unchanged: unit sections, A from the left
// input, B from the right, line 1 fed from A and line 2 from B.
rotary_params plain() {
  // Shaper terms a = -1, b = 1, c = 0.5 and e = 0.5 are the identity case used in
  // ShapersClampUnlessTheyAreTheIdentity.
  rotary_params p{};
  p.left_in[0] = p.right_in[1] = 1;
  for (int c = 0; c < 2; ++c) p.f1_b0[c] = p.f2_b0[c] = p.f3_b0[c] = 1;
  p.line1_in[0] = 1;
  p.line2_in = 1;
  for (int k = 0; k < 4; ++k) {
    p.shape_a[k] = -1, p.shape_b[k] = 1, p.shape_c[k] = 0.5f, p.shape_e[k] = 0.5f;
  }
  p.wet[0] = p.wet[1] = 1;
  return p;
}

struct Rig {
  native_fx::effect_flow_of<native_fx::rotary_flow, rotary_params> flow;
  std::vector<float> lfo_values[6];
  // Each LFO buffer holds 64 values, so a call to run must not pass more than 64 frames. Memory is
  // passed as null.
  explicit Rig(const rotary_params& p) {
    flow.flow().configure(p);
    for (auto& v : lfo_values) v.assign(64, 0.0f);
  }
  void run(const float* left, const float* right, float* out_left, float* out_right, int n) {
    const float* lfo[6];
    for (int k = 0; k < 6; ++k) lfo[k] = lfo_values[k].data();
    flow.process(left, right, lfo, nullptr, out_left, out_right, n);
  }
};

TEST(Mu2000RotaryFlow, NoFramesChangesNothing) {
  rotary_params p = plain();
  p.tap_delay[0] = 3, p.out_left[0] = 1;
  Rig rig(p);
  float in[32] = {0.5f}, l[32], r[32];
  rig.run(in, in, l, r, 5);
  std::fill(l, l + 32, 7.0f);
  // A 0-frame call must not write the outputs or move the write position.
  rig.run(in, in, l, r, 0);
  EXPECT_EQ(l[0], 7.0f);
  EXPECT_EQ(rig.flow.flow().write_pos(), 5u);
  const float zeros[32] = {};
  rig.run(zeros, zeros, l, r, 1);
  EXPECT_EQ(l[0], 0.0f);  // the impulse, 3 behind frame 5, was at frame 0
}

TEST(Mu2000RotaryFlow, ANearTapHearsItsOwnBlock) {
  rotary_params p = plain();
  p.tap_delay[0] = 3, p.out_left[0] = 1;
  Rig rig(p);
  float in[32] = {}, zeros[32] = {}, l[32], r[32];
  in[0] = 0.5f;
  // A delay of 3 inside one 32-frame call must already hear frame 0's impulse at frame 3. The line
  // is therefore written before the taps read within a call.
  rig.run(in, zeros, l, r, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(l[i], i == 3 ? 0.5f : 0.0f) << i;
}

TEST(Mu2000RotaryFlow, SwingInterpolatesBetweenTheSamplesBehind) {
  // Swing 10 at shaped LFO 0.25 reads 2.5 samples further back: halfway
  // between the samples d + 2 and d + 3 behind the frame.
  rotary_params p = plain();
  p.tap_delay[0] = 4, p.out_left[0] = 1, p.tap_swing[0] = 10;
  Rig rig(p);
  std::fill(rig.lfo_values[0].begin(), rig.lfo_values[0].end(), 0.25f);
  float in[64], zeros[64] = {}, l[64], r[64];
  for (int i = 0; i < 64; ++i) in[i] = float((i * 37) % 64) / 64.0f;
  rig.run(in, zeros, l, r, 32);
  // The two calls meet at frame 32. The check starts at frame 7 so both samples, 6 and 7 behind,
  // exist.
  rig.run(in + 32, zeros, l + 32, r + 32, 32);
  // Frame 32 swings by the LFO of frame 31, carried over the block edge.
  for (int i = 7; i < 64; ++i)
    EXPECT_EQ(l[i], native_fx::fix24(std::fma(0.5f, in[i - 7] - in[i - 6], in[i - 6]))) << i;
}

TEST(Mu2000RotaryFlow, ShapersClampUnlessTheyAreTheIdentity) {
  // Tremolo -1 scales the tap by 1 - S, which shows the shaped value.
  struct Case {
    // With tremolo -1 the output is the input times 1 - S. A gain of -0.5 means S passed through
    // as 1.5. A gain of 0 means S was clamped to kTop. A gain of 1 means S was clamped to 0.
    float e, lfo, gain;
  } cases[] = {
      {0.5f, 1.5f, -0.5f},  // identity: 1.5 passes unclamped
      {0.9f, 0.75f, 0.0f},  // 0.5 x 0.5 + 0.9 clamps to the top
      {-0.5f, 0.75f, 1.0f},  // 0.25 - 0.5 clamps to 0
  };
  for (const Case& c : cases) {
    rotary_params p = plain();
    p.tap_delay[0] = 1, p.out_left[0] = 1, p.tap_tremolo[0] = -1;
    p.shape_e[0] = c.e;
    Rig rig(p);
    std::fill(rig.lfo_values[0].begin(), rig.lfo_values[0].end(), c.lfo);
    float in[32], zeros[32] = {}, l[32], r[32];
    std::fill(in, in + 32, 0.5f);
    rig.run(in, zeros, l, r, 32);
    // The top-clamp case is computed as fused 0.5 - kTop·0.5 rounded to 24 bits. The loop skips
    // frames 0 and 1.
    const float expected = c.gain == 0.0f ? native_fx::fix24(std::fma(-kTop, 0.5f, 0.5f)) : 0.5f * c.gain;
    for (int i = 2; i < 32; ++i) EXPECT_EQ(l[i], expected) << c.e << " frame " << i;
  }
}

TEST(Mu2000RotaryFlow, TapsWithoutDistanceOrGainStayOff) {
  // A tap is on only if it has a non-zero delay and some output gain. Here out_right[0] turns tap
  // 1 on, and out_right[2] does the same for tap 3.
  rotary_params p = plain();
  p.tap_delay[1] = 5;               // distance, but no gain
  p.out_left[0] = 1;                // gain, but distance 0
  p.out_right[2] = 1, p.tap_delay[3] = 2;  // on
  native_fx::rotary_flow flow;
  flow.configure(p);
  EXPECT_FALSE(flow.tap_on(0));
  EXPECT_FALSE(flow.tap_on(1));
  EXPECT_FALSE(flow.tap_on(2));
  EXPECT_TRUE(flow.tap_on(3));
  p.out_right[0] = 0.5f;
  flow.configure(p);
  EXPECT_TRUE(flow.tap_on(1));
}

TEST(Mu2000RotaryFlow, LinesWrapAtTheirLength) {
  rotary_params p = plain();
  p.tap_delay[3] = 10, p.tap_on_line2[3] = 1, p.out_right[2] = 1;
  Rig rig(p);
  const int total = 65530 + 64;
  std::vector<float> in(total), l(total), r(total);
  for (int i = 0; i < total; ++i) in[i] = float(i % 1000) / 1024.0f;
  int at = 0;
  while (at < 65530) {
    const int n = std::min(32, 65530 - at);
    rig.run(in.data(), in.data() + at, l.data() + at, r.data() + at, n);
    at += n;
  }
  EXPECT_EQ(rig.flow.flow().write_pos(), 65530u);
  rig.run(in.data(), in.data() + at, l.data() + at, r.data() + at, 32);
  rig.run(in.data(), in.data() + at + 32, l.data() + at + 32, r.data() + at + 32, 32);
  for (int i = at; i < total; ++i) ASSERT_EQ(r[i], in[i - 10]) << i;
}

rotary_params busy_rotary(uint32_t seed) {
  mu2000_fx_signals::Noise n(seed);
  rotary_params p{};
  for (int c = 0; c < 2; ++c) {
    p.left_in[c] = 0.6f + n.next(0.2f), p.right_in[c] = n.next(0.8f);
    p.f1_b0[c] = 0.9f, p.f1_b1[c] = n.next(0.3f), p.f1_a1[c] = n.next(0.8f);
    p.f2_b0[c] = 0.8f, p.f2_b1[c] = n.next(0.4f), p.f2_b2[c] = n.next(0.2f);
    p.f2_a1[c] = n.next(0.6f), p.f2_a2[c] = n.next(0.3f);
    p.f3_b0[c] = 1.1f, p.f3_b1[c] = n.next(0.3f), p.f3_a1[c] = n.next(0.8f);
    p.line1_in[c] = 0.5f, p.dry[c] = 0.7f, p.wet[c] = 1.2f;
  }
  p.line2_in = 0.9f;
  const int32_t delays[4] = {40, 200, 1500, 7};
  for (int k = 0; k < 4; ++k) {
    p.tap_delay[k] = delays[k];
    p.tap_on_line2[k] = k % 2;
    p.tap_swing[k] = float(20 + 30 * k);
    p.tap_tremolo[k] = -0.5f + n.next(0.3f);
    p.shape_a[k] = -1, p.shape_b[k] = 1.5f, p.shape_c[k] = 0.75f, p.shape_d[k] = -0.25f, p.shape_e[k] = 0.5f;
  }
  p.shape_b[2] = 1, p.shape_c[2] = 0.5f, p.shape_d[2] = 0;  // tap 2 unshaped
  for (int k = 0; k < 3; ++k) p.out_left[k] = n.next(), p.out_right[k] = n.next();
  return p;
}

TEST(Mu2000RotaryFlow, BlocksPathsAndReset) {
  using Adapter = native_fx::effect_flow_of<native_fx::rotary_flow, rotary_params>;
  const rotary_params p = busy_rotary(8);
  Adapter whole;
  whole.flow().configure(p);
  mu2000_fx_flow_runs::expect_blocks_and_paths_agree(whole, p, Signals(32 * 200, 21), 5000);
  std::vector<float> l1, r1;
  // After reset the write position is 0, and a silent input must give exactly zero output. Any
  // line or filter state left over from the first run would show up.
  whole.reset();
  EXPECT_EQ(whole.flow().write_pos(), 0u);
  Signals quiet(32 * 40, 3);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  mu2000_fx_flow_runs::run_flow(whole, quiet, {32}, l1, r1);
  for (size_t i = 0; i < l1.size(); ++i) ASSERT_TRUE(l1[i] == 0.0f && r1[i] == 0.0f) << i;
}

TEST(Mu2000RotaryFlow, ConfigureKeepsTheRunningState) {
  // Configuring again with the same record continues where the flow was.
  const rotary_params p = busy_rotary(4);
  native_fx::rotary_flow a, b;
  a.configure(p);
  b.configure(p);
  const Signals s(32 * 20, 6);
  std::vector<float> la, ra, lb, rb;
  int block = 0;
  mu2000_fx_signals::run_in_blocks(s, {32}, la, ra, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int n) {
    a.process(il, ir, lfo, nullptr, ol, orr, n);
  });
  mu2000_fx_signals::run_in_blocks(s, {32}, lb, rb, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int n) {
    // b is configured again before its tenth block. Its output must still match a's bit for bit,
    // so configure must not clear the lines, the filter states or the position.
    if (++block == 10) b.configure(p);
    b.process(il, ir, lfo, nullptr, ol, orr, n);
  });
  EXPECT_TRUE(mu2000_fx_signals::same_bits(la, lb) && mu2000_fx_signals::same_bits(ra, rb));
}

}  // namespace
