// System chorus kind 3: the distance rules of variant 1 on a planted
// record, the early reads that feedback forces, and processing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/system_chorus3.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::system_chorus3_params;

// Builds a program image with effect tables and plants one 104-byte record for variants 0, 1 and 2
// of chorus kind 3. It also plants Dx and Dy words for two values of P2, so the distance tests can
// pick them by P2 alone.
class Mu2000Chorus3Settle : public ::testing::Test {
 protected:
  Mu2000Chorus3Settle() {
    program.effect_tables();
    mu2000_roms::Bytes record(104);
    // i * 5 + 1 never repeats modulo 256 for i below 104, so all 104 bytes differ and a read at a
    // wrong offset yields a different value.
    for (int i = 0; i < 104; ++i) record[i] = uint8_t(i * 5 + 1);
    // All three variants get the same record and the same four LFO words. Any difference between
    // variants therefore comes from settlement, not from the stored data.
    for (int v = 0; v < 3; ++v) program.chorus_record(mu2000_roms::kSystemChorus[3], v, 0, record, {0x0101, 0x0202, 0x0303, 0x0404});
    // Both tables hold 16-bit words indexed by P2, hence the byte offset of 2 * P2.
    program.word(0x189F00 + 2 * 20, 7).word(0x189E00 + 2 * 20, 3);  // Dx 7, Dy 3 at P2 = 20
    program.word(0x189F00 + 2 * 21, 5).word(0x189E00 + 2 * 21, 4);  // Dx - Dy = 1 at P2 = 21
  }
  // Fills a kind-3 system request, pads the values past the given list with 64, runs settle_chorus
  // and returns the parameters; the LFO words it writes are dropped here.
  system_chorus3_params settle(int variant, std::vector<uint16_t> values) {
    fx_settings::system_request r;
    r.rom = program.image().data();
    r.chorus_kind = 3;
    r.chorus_variant = variant;
    for (int i = 0; i < 16; ++i) r.chorus_values[i] = i < int(values.size()) ? values[i] : 64;
    system_chorus3_params p{};
    uint16_t lfo[4];
    fx_settings::settle_chorus(r, p, lfo);
    return p;
  }
  mu2000_roms::Program program;
};

// Variant 2 must ignore the parameter values: its settled parameters have to equal, byte for byte,
// what load_stored reads from the same record, so every float must match bitwise.
TEST_F(Mu2000Chorus3Settle, OtherVariantsKeepTheRecord) {
  const system_chorus3_params kept = settle(2, {10, 20, 64, 5});
  fx_settings::system_request r;
  r.rom = program.image().data();
  r.chorus_kind = 3;
  r.chorus_variant = 2;
  system_chorus3_params loaded{};
  uint16_t lfo[4];
  fx_settings::system_chorus::load_stored(r, loaded, lfo);
  EXPECT_EQ(std::memcmp(&kept, &loaded, sizeof kept), 0);
  // post_gain[0] of 4 comes from the record, since variant 2 does not recompute it.
  EXPECT_EQ(kept.post_gain[0], 4.0f);
}

TEST_F(Mu2000Chorus3Settle, DistancesOnOneLineAndOnTwo) {
  // Ambience 5 is 50 units, K = 220; Dx - Dy = 4, h = 2.
  const system_chorus3_params mono = settle(1, {10, 20, 64, 5, 0, 64, 64, 64, 64, 0, 0, 0, 0, 0, 0});
  // Each distance is K = 220 plus a small per-voice offset. second_base stays 0 on every voice
  // because P15 (values[14]) is 0.
  const int expected[4] = {221, 223, 221, 222};
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(mono.distance[v], expected[v]) << v;
    EXPECT_EQ(mono.second_base[v], 0) << v;
  }
  // values[1] = 20 selects the P2 = 20 table entries, so the depths are the planted Dx 7 and Dy 3
  // as floats.
  EXPECT_EQ(mono.depth[0], 7.0f);
  EXPECT_EQ(mono.depth[1], 3.0f);
  EXPECT_EQ(mono.out_mix[2], 32.0f / 128.0f);
  EXPECT_EQ(mono.line1_mix[1], 0.5f);
  // P15 = 1 with ambience 0 (J = 0) and Dx - Dy = 1: O = 1, every distance
  // one longer, voices 2 and 3 on line 2.
  const system_chorus3_params stereo = settle(1, {10, 21, 64, 0, 0, 64, 64, 64, 64, 0, 0, 0, 0, 0, 1});
  const int longer[4] = {2, 2, 2, 1};
  for (int v = 0; v < 4; ++v) EXPECT_EQ(stereo.distance[v], longer[v]) << v;
  EXPECT_EQ(stereo.second_base[2], 1);
  EXPECT_EQ(stereo.second_base[3], 1);
  EXPECT_EQ(stereo.line1_mix[0], 0.999969482421875f);
}

system_chorus3_params plain(float feedback0, uint16_t distance0) {
  system_chorus3_params p{};
  p.input_gain[0] = p.input_gain[1] = 1;
  p.low_b0[0] = p.low_b0[1] = p.high_b0[0] = p.high_b0[1] = 1;
  p.line1_mix[0] = p.line1_mix[1] = 0.5f;
  p.line2_mix = 1;
  p.distance[0] = distance0, p.distance[1] = 3, p.distance[2] = 50, p.distance[3] = 60;
  p.second_base[2] = p.second_base[3] = 1;
  p.feedback[0] = feedback0;
  p.out_mix[0] = p.out_mix[1] = p.out_mix[2] = p.out_mix[3] = 0.25f;
  p.post_gain[0] = p.post_gain[1] = 4;
  return p;
}

// Without feedback the flow works in full 32-frame chunks. With feedback the chunk shrinks to
// voice 0's distance of 5, and a distance of 0 still yields a one-frame chunk.
TEST(Mu2000Chorus3Flow, FeedbackShortensThePieces) {
  native_fx::system_chorus3_flow flow;
  flow.configure(plain(0.0f, 5));
  EXPECT_EQ(flow.chunk(), 32);
  flow.configure(plain(0.5f, 5));
  EXPECT_EQ(flow.chunk(), 5);
  flow.configure(plain(0.5f, 0));
  EXPECT_EQ(flow.chunk(), 1);
}

TEST(Mu2000Chorus3Flow, DepthZeroCopiesTheLine) {
  // Voice 1 at distance 3, depth 0, alone into the left output.
  system_chorus3_params p = plain(0.0f, 40);
  // Voice 0 at distance 40 could not reach the output within 8 frames anyway; zeroing its mix and
  // those of voices 2 and 3 leaves voice 1 as the only path.
  p.out_mix[0] = p.out_mix[2] = p.out_mix[3] = 0;
  p.out_mix[1] = 0.25f;
  // system_flow_of wraps the flow in the effect_flow call form, taking six LFO pointers and a
  // memory pointer, which is null here.
  native_fx::system_flow_of<native_fx::system_chorus3_flow, system_chorus3_params> flow;
  flow.flow().configure(p);
  const float in[8] = {0.5f, 0, 0, 0, 0, 0, 0, 0};
  const float zero[8] = {};
  // Six all-zero LFO channels: with depth 0 nothing modulates, and voice 1 reads exactly 3 frames
  // behind the write.
  const float* lfo[6] = {zero, zero, zero, zero, zero, zero};
  float l[8], r[8];
  flow.process(in, zero, lfo, nullptr, l, r, 8);
  // The 0.5 impulse at frame 0 appears at frame 3 as 0.5 × line1_mix 0.5 × out_mix 0.25 ×
  // post_gain 4 = 0.25; every other frame stays zero.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(l[i], i == 3 ? 0.25f : 0.0f) << i;
}

// With feedback on voices 0 and 3, modulation and non-trivial filter terms, three runs must give
// the same bits: whole 32-frame blocks, ragged 1/7/24 blocks, and the portable path. After a
// reset, silence must then come out as exact zeros.
TEST(Mu2000Chorus3Flow, BlocksPathsAndReset) {
  mu2000_fx_signals::Noise n(4);
  system_chorus3_params p = plain(0.3f, 9);
  // Random depths up to 5 keep the read positions moving, so chunk borders fall between modulated
  // reads.
  for (int v = 0; v < 4; ++v) p.depth[v] = 5 * n.unit();
  p.feedback[3] = -0.4f;
  p.low_b1[0] = 0.2f, p.low_a1[1] = 0.3f, p.high_a1[0] = -0.2f;
  using Adapter = native_fx::system_flow_of<native_fx::system_chorus3_flow, system_chorus3_params>;
  Adapter whole, pieces, portable;
  whole.flow().configure(p);
  pieces.flow().configure(p);
  portable.flow().configure(p);
  // 150 blocks of 32 frames from seed 7.
  Signals s(32 * 150, 7);
  std::vector<float> l1, r1, l2, r2, l3, r3;
  auto run = [&](native_fx::effect_flow& f, const Signals& sig, std::vector<int> lengths, std::vector<float>& l,
                 std::vector<float>& r) {
    mu2000_fx_signals::run_in_blocks(sig, lengths, l, r,
                                     [&](const float* il, const float* ir, const float* const* lfo, float* ol,
                                         float* orr, int k) { f.process(il, ir, lfo, nullptr, ol, orr, k); });
  };
  run(whole, s, {32}, l1, r1);
  run(pieces, s, {1, 7, 24}, l2, r2);
  mu2000_fx_signals::run_in_blocks(s, {32}, l3, r3, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int k) {
    portable.flow().process_portable(il, ir, lfo, ol, orr, k);
  });
  // same_bits demands bitwise equality, not a tolerance, so any reordering of float operations
  // between paths fails.
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2) && mu2000_fx_signals::same_bits(r1, r2));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l3) && mu2000_fx_signals::same_bits(r1, r3));
  // Any delay-line, filter or feedback state left after reset would leak into the silent run and
  // break the exact-zero check.
  whole.reset();
  Signals quiet(320, 1);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  run(whole, quiet, {32}, l1, r1);
  for (size_t i = 0; i < l1.size(); ++i) ASSERT_TRUE(l1[i] == 0.0f && r1[i] == 0.0f) << i;
}

}  // namespace
