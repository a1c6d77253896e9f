// The phaser (DSP kind 2), the system phaser and the ensemble detune:
// settlement on planted records and processing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/phasers.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::phaser_params;

// Plants kind-2 insertion records for variants 0 to 9 with LFO words 0x0F01 and 0x0202. It also
// plants system chorus kinds 1 and 2, variants 0 to 2, with LFO words 0x0111 and 0x0222.
class Mu2000PhaserSettle : public ::testing::Test {
 protected:
  Mu2000PhaserSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(90, -2000);
    for (int v = 0; v < 10; ++v) program.effect_record(mu2000_roms::kInsertionKind2, v, 0, coefs, {}, {0x0F01, 0x0202});
    mu2000_roms::Bytes record(104);
    for (int i = 0; i < 104; ++i) record[i] = uint8_t(i * 7 + 3);
    for (int kind = 1; kind <= 2; ++kind)
      for (int v = 0; v < 3; ++v) program.chorus_record(mu2000_roms::kSystemChorus[kind], v, 0, record, {0x0111, 0x0222});
  }
  fx_settings::effect_request request(int handler, int variant, std::vector<uint16_t> values) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 2, variant, handler);
    mu2000_fx_settles::set_parameters(r, values);
    return r;
  }
  fx_settings::system_request chorus(int kind, int variant, std::vector<uint16_t> values) {
    fx_settings::system_request r;
    r.rom = program.image().data();
    r.chorus_kind = kind;
    r.chorus_variant = variant;
    // Any value not given defaults to 64.
    for (int i = 0; i < 16; ++i) r.chorus_values[i] = i < int(values.size()) ? values[i] : 64;
    return r;
  }
  mu2000_roms::Program program;
};

TEST_F(Mu2000PhaserSettle, CrossedFeedbackTapsAndInversion) {
  phaser_params p{};
  fx_settings::effect_extras x;
  // The LFO word keeps the record's high byte and takes the first value, 20, in its low byte,
  // giving 0x0F14. The offset is the third value times 258, here 12900, read as Q15.
  fx_settings::settle(request(38, 1, {20, 100, 50, 127, 0, 64, 64, 64, 64, 64, 13, 1}), p, x);
  for (float t : p.tap_left) EXPECT_EQ(t, 0.0f);  // P11 = 13: no left tap
  EXPECT_EQ(p.tap_right[4], 1.0f);
  // The right channel's wet level is the left one negated.
  EXPECT_EQ(p.wet[1], -p.wet[0]);
  EXPECT_EQ(p.wet_left_mix[3], 1.0f);
  EXPECT_EQ(p.left_chain_in[3], 31500.0f / 32768.0f);
  EXPECT_EQ(p.offset[0], float(int16_t(50 * 258)) / 32768.0f);
  EXPECT_EQ(x.lfo_words[0], 0x0F14);
}

TEST_F(Mu2000PhaserSettle, OwnFeedbackTapsAndTempoRate) {
  // The rate for a first value of 30 is read from entry 30 of the tempo table, which has four
  // bytes per entry.
  program.float32(mu2000_roms::kTempoLengths + 4 * 30, 48.0f);  // 1 Hz: code 79
  phaser_params p{};
  fx_settings::effect_extras x;
  fx_settings::settle(request(39, 6, {30, 100, 50, 64, 0, 64, 64, 64, 64, 64, 4, 0, 64}), p, x);
  EXPECT_EQ(x.lfo_words[0] & 0xFF, 79);
  EXPECT_EQ(p.tap_left[2], 1.0f);
  EXPECT_EQ(p.tap_right[2], 1.0f);
  EXPECT_EQ(p.right_phase, 0.0f);
  EXPECT_NE(p.offset[0], p.offset[1]);
  phaser_params none{};
  // With 7 as the eleventh value, no feedback tap is set on either side.
  fx_settings::settle(request(39, 1, {30, 100, 50, 64, 0, 64, 64, 64, 64, 64, 7}), none, x);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(none.tap_left[i] == 0.0f && none.tap_right[i] == 0.0f) << i;
  // Another handler keeps the record.
  const fx_settings::effect_request other = request(40, 1, {});
  phaser_params kept{}, loaded{};
  // Handler 40 settles nothing: settle returns false, and the params equal the stored record.
  EXPECT_FALSE(fx_settings::settle(other, kept, x));
  fx_settings::load_stored(other, loaded);
  EXPECT_EQ(std::memcmp(&kept, &loaded, sizeof kept), 0);
}

TEST_F(Mu2000PhaserSettle, SystemKindsSettleOnlyVariantOne) {
  uint16_t lfo[4];
  native_fx::system_phaser_params kept{}, loaded{};
  // Variant 2 of a system kind comes out equal to the stored record.
  fx_settings::settle_chorus(chorus(1, 2, {40}), kept, lfo);
  fx_settings::system_chorus::load_stored(chorus(1, 2, {40}), loaded, lfo);
  EXPECT_EQ(std::memcmp(&kept, &loaded, sizeof kept), 0);
  native_fx::system_phaser_params p{};
  fx_settings::settle_chorus(chorus(1, 1, {40, 64, 64, 64, 0, 64, 64, 64, 64, 0, 5, 1}), p, lfo);
  // Variant 1 rewrites the low byte of the record's 0x0222 with the first value, 40 = 0x28.
  EXPECT_EQ(lfo[1], 0x0228);
  EXPECT_EQ(p.tap_a[1], 1.0f);
  EXPECT_EQ(p.left_h, 1.0f);
  EXPECT_EQ(p.right_i, -1.0f);

  native_fx::system_detune_params flat{};
  // A first value of 64 means no detune, so both depths are 0 and lfo[0] keeps the record's
  // 0x0111. The distance is (60 x 18063) >> 12 = 264, plus 1.
  fx_settings::settle_chorus(chorus(2, 1, {64, 5, 6}), flat, lfo);
  EXPECT_EQ(flat.depth1[0], 0.0f);
  EXPECT_EQ(flat.depth2[1], 0.0f);
  EXPECT_EQ(lfo[0], 0x0111);
  EXPECT_EQ(flat.distance1[1], ((60 * 18063) >> 12) + 1);
  native_fx::system_detune_params up{};
  fx_settings::settle_chorus(chorus(2, 1, {65, 5, 6}), up, lfo);
  // Above 64, the two LFO words carry 2 and 3 in bits 10 and 11.
  EXPECT_EQ((lfo[0] >> 10) & 3, 2);
  EXPECT_EQ((lfo[1] >> 10) & 3, 3);
  // T[63] = 1 - 1/4096, T[65] = 1 + 1/4096.
  const double K = 65527.48885586924;
  // Both depths come to about K / 4096 = 15.998, which truncates to 15.
  EXPECT_EQ(up.depth1[0], float(int16_t(int64_t(K - K * double(1.0f - 1.0f / 4096.0f)))));
  EXPECT_EQ(up.depth1[1], float(int16_t(int64_t(K * double(1.0f + 1.0f / 4096.0f) - K))));
}

// Seeded random filter coefficients, taps and mixes, so that every phaser path carries signal.
phaser_params busy_phaser(uint32_t seed) {
  mu2000_fx_signals::Noise n(seed);
  phaser_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f, p.low_b0[c] = 1, p.low_b1[c] = n.next(0.2f), p.low_a1[c] = n.next(0.4f);
    p.high_b0[c] = 1, p.high_b1[c] = n.next(0.2f), p.high_a1[c] = n.next(0.4f);
    p.depth[c] = 0.6f, p.offset[c] = 0.2f, p.coef_offset[c] = 0.1f, p.dry[c] = 0.5f, p.wet[c] = 0.7f;
  }
  p.right_phase = 0.25f;
  for (int i = 0; i < 5; ++i) p.tap_left[i] = n.next(), p.tap_right[i] = n.next();
  for (float& v : p.wet_left_mix) v = n.next();
  for (float& v : p.left_chain_in) v = n.next();
  for (float& v : p.right_chain_in) v = n.next();
  return p;
}

using mu2000_fx_flow_runs::run_flow;

// Runs one set of params four ways: 32-frame blocks, uneven blocks of 1, 7 and 24, the portable
// path, and 64-frame calls. All four must match bit for bit, and after reset silence must give
// exact zeros.
template <class Adapter, class Params>
void check_processing(const Params& params, const char* name) {
  Adapter whole, pieces, portable;
  whole.flow().configure(params);
  pieces.flow().configure(params);
  portable.flow().configure(params);
  Signals s(32 * 150, 12);
  std::vector<float> l1, r1, l2, r2, l3, r3;
  run_flow(whole, s, {32}, l1, r1);
  run_flow(pieces, s, {1, 7, 24}, l2, r2);
  mu2000_fx_signals::run_in_blocks(s, {32}, l3, r3, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int n) {
    portable.flow().process_portable(il, ir, lfo, ol, orr, n);
  });
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2) && mu2000_fx_signals::same_bits(r1, r2)) << name;
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l3) && mu2000_fx_signals::same_bits(r1, r3)) << name;
  // A call longer than a block is taken a block at a time.
  Adapter longer;
  longer.flow().configure(params);
  run_flow(longer, s, {64}, l3, r3);
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l3) && mu2000_fx_signals::same_bits(r1, r3)) << name;
  // Any delay or filter state that reset leaves behind would show up as nonzero output on the
  // silent input.
  whole.reset();
  Signals quiet(320, 1);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  run_flow(whole, quiet, {32}, l1, r1);
  for (size_t i = 0; i < l1.size(); ++i) ASSERT_TRUE(l1[i] == 0.0f && r1[i] == 0.0f) << name << " " << i;
}

TEST(Mu2000PhaserFlow, BlocksPathsAndReset) {
  // The three flows go through the same checks, each with its own adapter.
  check_processing<native_fx::effect_flow_of<native_fx::phaser_flow, phaser_params>>(busy_phaser(3), "phaser");
  native_fx::system_phaser_params sp{};
  sp.input_gain[0] = sp.input_gain[1] = 0.5f, sp.low_b0 = sp.high_b0 = 1, sp.low_a1 = 0.3f;
  sp.lfo_depth = 0.5f, sp.lfo_offset = 0.3f, sp.coef_offset = 0.05f, sp.chain_gain = 1, sp.feedback = 0.4f;
  sp.tap_a[0] = sp.tap_b[1] = 1, sp.left_h = 0.5f, sp.left_i = 0.5f, sp.right_i = -0.7f;
  check_processing<native_fx::system_flow_of<native_fx::system_phaser_flow, native_fx::system_phaser_params>>(
      sp, "system phaser");
  native_fx::system_detune_params dp{};
  for (int v = 0; v < 2; ++v) {
    // Distances and depths differ between the two sides, so a swapped side would show.
    dp.input_gain[v] = 0.8f, dp.distance1[v] = 20 + 30 * v, dp.distance2[v] = 100, dp.depth1[v] = 40;
    dp.depth2[v] = -25, dp.fade_offset[v] = 0.5f, dp.fade_slope[v] = 0.5f, dp.window1_offset[v] = 0.1f;
    dp.window2_offset[v] = 0.2f, dp.window1_scale[v] = 1.5f, dp.window2_scale[v] = 1.2f, dp.level[v] = 1;
  }
  check_processing<native_fx::system_flow_of<native_fx::system_detune_flow, native_fx::system_detune_params>>(
      dp, "detune");
}

TEST(Mu2000PhaserFlow, OutputsLagTheChainByOneFrame) {
  // Unity shelves; stage 1 fed from the left input; the left wet signal is
  // stage 2's previous output (HL with tap 0). With coefficient 0 each
  // stage is a one-frame delay, so the impulse needs two frames through
  // the stages and one more to reach the output.
  phaser_params p{};
  p.input_gain[0] = 1, p.low_b0[0] = 1, p.high_b0[0] = 1;
  p.tap_left[0] = 1, p.wet_left_mix[0] = 1, p.left_chain_in[0] = 1, p.wet[0] = 1;
  native_fx::effect_flow_of<native_fx::phaser_flow, phaser_params> flow;
  flow.flow().configure(p);
  const float in[6] = {0.5f, 0, 0, 0, 0, 0};
  const float zero[6] = {};
  const float* lfo[6] = {zero, zero, zero, zero, zero, zero};
  float l[6], r[6];
  flow.process(in, zero, lfo, nullptr, l, r, 6);
  // Two frames through the stages plus the one-frame output lag put the impulse at frame 3.
  const float expected[6] = {0, 0, 0, 0.5f, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(l[i], expected[i]) << i;
}

TEST(Mu2000DetuneHeads, ANewerSampleAheadOfTheWriteReadsZero) {
  native_fx::fx_flow::delay_line<8192> line;
  // Each slot holds its index divided by 8192, so any read shows which slot it came from.
  for (uint32_t i = 0; i < 8192; ++i) line[i] = float(i) / 8192.0f;
  native_fx::fx_flow_delay_detail::pitch_head_coef c{};
  c.distance1 = 0;
  c.distance2 = 10;
  c.window_scale[0] = 1;  // w1 = fix24(clamp(|T|)), w2 = 0
  const float lfo[1] = {0.25f};  // T = 0.5, head 1 depth 0: m = 0
  float out[1];
  // One frame is processed with the write position at 100.
  native_fx::fx_flow_delay_detail::pitch_block(line, 100, c, lfo, out, 1);
  // Head 1 at distance 0: newer sample 0, older sample line[99]; f = 0.
  // Head 2 reads line[90]. Output = h2 + 0.5 h1.
  const float h2 = native_fx::fix24(line[90]);
  EXPECT_EQ(out[0], native_fx::fix24(std::fma(0.5f, 0.0f, 1.0f * h2)));
}

}  // namespace
