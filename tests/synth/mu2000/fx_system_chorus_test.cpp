// System chorus kind 0: the four variant groups on a planted record, the
// chunking that feedback forces, and processing.
#include <gtest/gtest.h>

#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/system_chorus.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::chorus_params;
using mu2000_fx_signals::Signals;

// Builds a 104-byte record of big-endian 16-bit words: words 0 to 39 run 300k - 4000 (-4000,
// -3700, ...), followed by the voice words and byte 102.
mu2000_roms::Bytes record() {
  mu2000_roms::Bytes r(104, 0);
  // High byte first. Negative values wrap through uint16_t, so -4000 is stored as 0xF060.
  auto put = [&](int k, int v) { r[2 * k] = uint8_t(uint16_t(v) >> 8), r[2 * k + 1] = uint8_t(v); };
  for (int k = 0; k < 40; ++k) put(k, 300 * k - 4000);
  put(40, 200), put(43, 300), put(46, 400), put(49, 500), put(48, 100);  // voice words and B at bytes 96-97
  r[102] = 10;
  return r;
}

class Mu2000SystemChorusSettle : public ::testing::Test {
 protected:
  Mu2000SystemChorusSettle() {
    program.effect_tables();
    // Plants the record for all 25 variants with the same four LFO words, so each variant group's
    // changes stand out against identical stored data.
    for (int v = 0; v < 25; ++v) program.chorus_record(mu2000_roms::kSystemChorus[0], v, 0, record(), {0x0111, 0x0222, 0x0333, 0x0A44});
  }
  // Like the kind-3 fixture, but hands the LFO words back through lfo so the tests can check how
  // settlement rewrites them.
  chorus_params settle(int variant, std::vector<uint16_t> values, uint16_t* lfo) {
    fx_settings::system_request r;
    r.rom = program.image().data();
    r.chorus_kind = 0;
    r.chorus_variant = variant;
    for (int i = 0; i < 16; ++i) r.chorus_values[i] = i < int(values.size()) ? values[i] : 64;
    chorus_params p{};
    fx_settings::settle_chorus(r, p, lfo);
    return p;
  }
  mu2000_roms::Program program;
};

TEST_F(Mu2000SystemChorusSettle, RecordValuesAndUngroupedVariants) {
  uint16_t lfo[4];
  // Variant 13 is returned as stored: lfo[3] keeps 0x0A44, delays come from the voice words, and
  // use_line2 stays 0.
  const chorus_params p = settle(13, {}, lfo);
  EXPECT_EQ(lfo[3], 0x0A44);
  EXPECT_EQ(p.delay[0], 100);
  EXPECT_EQ(p.delay[3], 400);
  EXPECT_EQ(p.use_line2, 0);
  // Word 1 is 300 - 4000 = -3700, scaled by 2 / 32768.
  EXPECT_EQ(p.input_gain[0], 2 * float(300 - 4000) / 32768.0f);
  // Word 0 goes into depth[0] unscaled.
  EXPECT_EQ(p.depth[0], -4000.0f);
}

TEST_F(Mu2000SystemChorusSettle, GroupOneStereoInputTurnsLineTwoOn) {
  uint16_t lfo[4];
  const chorus_params on = settle(2, {10, 127, 64, 5, 0, 64, 64, 64, 64, 0, 0, 0, 0, 0, 1}, lfo);
  EXPECT_EQ(on.line1_mix[0], 0.999969482421875f);
  EXPECT_EQ(on.line1_mix[1], 0.0f);
  EXPECT_EQ(on.use_line2, 1);
  EXPECT_EQ(on.depth[2], 1024.0f);
  // 220 is the ambience-5 base also seen in the kind-3 test.
  EXPECT_EQ(on.delay[1], 220 + 65);
  EXPECT_EQ(on.out_mix[0], 1.0f);
  // The stored 0x0333 is rewritten to 0x030A.
  EXPECT_EQ(lfo[2], 0x030A);
  const chorus_params off = settle(2, {10, 127, 64, 5, 0, 64, 64, 64, 64, 0, 0, 0, 0, 0, 0}, lfo);
  EXPECT_EQ(off.use_line2, 0);
  EXPECT_EQ(off.line1_mix[1], 0.5f);
}

TEST_F(Mu2000SystemChorusSettle, GroupThreeSetsFixedVoiceDistancesAndPhase) {
  uint16_t lfo[4];
  // Variant 9 in group three sets fixed distances for voices 1 and 2, a feedback of 31500 / 32768,
  // and a new high byte in lfo[3]. lfo[1] keeps its stored 0x0222.
  const chorus_params p = settle(9, {10, 127, 127, 5, 0, 64, 64, 64, 64, 0, 0, 0, 0, 7}, lfo);
  EXPECT_EQ(p.delay[1], 32767);
  EXPECT_EQ(p.delay[2], 16384);
  EXPECT_EQ(p.depth[0], 512.0f);
  EXPECT_EQ(p.feedback1, 31500.0f / 32768.0f);
  EXPECT_EQ(lfo[3], 0x7A0A);
  EXPECT_EQ(lfo[1], 0x0222);
}

// Voice 0 sits at 200 and voice 3 at the caller's shortest distance; feedback1 is the only
// feedback term.
chorus_params plain(int32_t shortest, float feedback) {
  chorus_params p{};
  p.input_gain[0] = p.input_gain[1] = 1;
  p.low_b0[0] = p.low_b0[1] = p.high_b0[0] = p.high_b0[1] = 1;
  p.line1_mix[0] = p.line1_mix[1] = 0.5f;
  p.line2_mix = 1;
  p.feedback1 = feedback;
  p.depth[0] = 3, p.depth[3] = 2;
  p.delay[0] = 200, p.delay[3] = shortest;
  p.out_mix[0] = p.out_mix[3] = 1;
  return p;
}

TEST(Mu2000SystemChorusFlow, ChunksFollowFeedbackAndDistance) {
  struct Case {
    int32_t shortest;
    float feedback;
    int32_t chunk;
    bool write_first;
  } cases[] = {{40, 0.0f, 32, false}, {5, 0.0f, 32, true}, {5, 0.3f, 5, false}, {0, 0.3f, 1, false}};
  for (const Case& c : cases) {
    native_fx::chorus_flow flow;
    flow.configure(plain(c.shortest, c.feedback));
    EXPECT_EQ(flow.chunk(), c.chunk) << c.shortest << " " << c.feedback;
    EXPECT_EQ(flow.write_first(), c.write_first) << c.shortest << " " << c.feedback;
  }
}

chorus_params busy(uint32_t seed, bool feedback) {
  mu2000_fx_signals::Noise n(seed);
  chorus_params p = plain(40, feedback ? 0.4f : 0.0f);
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f;
    p.low_b1[c] = n.next(0.3f), p.low_a1[c] = n.next(0.5f);
    p.high_b1[c] = n.next(0.3f), p.high_a1[c] = n.next(0.5f);
  }
  p.feedback2 = feedback ? -0.3f : 0.0f;
  p.use_line2 = 1;
  for (int v = 0; v < 4; ++v) p.delay[v] = 40 + n.below(300), p.depth[v] = 6 * n.unit();
  p.delay[2] = 6;  // a short voice: write-first without feedback, 6-frame chunks with it
  for (float& m : p.out_mix) m = n.next();
  return p;
}

using mu2000_fx_flow_runs::run_flow;

// For each feedback setting, 1/7/24-frame calls and 64-frame calls (longer than one block) must
// reproduce the 32-frame run bit for bit.
TEST(Mu2000SystemChorusFlow, BlockLengthsDoNotChangeTheSound) {
  for (bool feedback : {false, true}) {
    native_fx::system_chorus_flow whole, pieces;
    whole.flow().configure(busy(3, feedback));
    pieces.flow().configure(busy(3, feedback));
    Signals s(32 * 150, 4);
    std::vector<float> l1, r1, l2, r2;
    run_flow(whole, s, {32}, l1, r1);
    run_flow(pieces, s, {1, 7, 24}, l2, r2);
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2)) << feedback;
    EXPECT_TRUE(mu2000_fx_signals::same_bits(r1, r2)) << feedback;
    native_fx::system_chorus_flow longer;  // a call longer than a block
    longer.flow().configure(busy(3, feedback));
    run_flow(longer, s, {64}, l2, r2);
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2) && mu2000_fx_signals::same_bits(r1, r2)) << feedback;
  }
}

// With both feedback terms on, the default process path and process_portable must agree bitwise. A
// reset followed by silence must then give exact zeros.
TEST(Mu2000SystemChorusFlow, FusedPathEqualsPortableAndResetSilences) {
  native_fx::system_chorus_flow fast, portable;
  fast.flow().configure(busy(5, true));
  portable.flow().configure(busy(5, true));
  Signals s(32 * 200, 5);
  std::vector<float> l1, r1, l2, r2;
  run_flow(fast, s, {32}, l1, r1);
  mu2000_fx_signals::run_in_blocks(s, {32}, l2, r2, [&](const float* il, const float* ir, const float* const* lfo,
                                                        float* ol, float* orr, int n) {
    portable.process_portable(il, ir, lfo, ol, orr, n);
  });
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(r1, r2));
  fast.reset();
  Signals quiet(320, 5);
  std::fill(quiet.left.begin(), quiet.left.end(), 0.0f);
  std::fill(quiet.right.begin(), quiet.right.end(), 0.0f);
  run_flow(fast, quiet, {32}, l1, r1);
  for (size_t i = 0; i < l1.size(); ++i) ASSERT_TRUE(l1[i] == 0.0f && r1[i] == 0.0f) << i;
}

// A voice one sample behind the write with feedback cuts the block into
// one-frame chunks, which a walk frame by frame takes: the same floats as
// the chunks, with voices swung far and near, line 2 on and off, voices 1
// and 2 on and off, on both entries.
TEST(Mu2000SystemChorusFlow, FrameWalkEqualsOneFrameChunks) {
  for (uint32_t seed : {7u, 8u, 9u, 10u}) {
    chorus_params p = busy(seed, true);
    // Distance 1 with feedback forces one-frame chunks, which the assertion below checks before
    // comparing paths.
    p.delay[0] = 1;
    // Seed 7 keeps voice 0 fixed at one frame behind; the other seeds swing it by 320 to 400.
    p.depth[0] = seed == 7 ? 0.0f : 40.0f * float(seed);
    p.use_line2 = seed % 2;
    // Seed 10 zeros four of the output mix weights.
    if (seed == 10) p.out_mix[1] = p.out_mix[5] = p.out_mix[2] = p.out_mix[4] = 0;
    native_fx::system_chorus_flow walked, chunked, portable;
    for (auto* f : {&walked, &chunked, &portable}) f->flow().configure(p);
    ASSERT_EQ(walked.flow().chunk(), 1) << seed;
    Signals s(32 * 150, seed);
    std::vector<float> l1, r1, l2, r2, l3, r3;
    // The ragged 32/5/27 blocks move the call borders, which the one-frame chunking must not
    // notice.
    run_flow(walked, s, {32, 5, 27}, l1, r1);
    mu2000_fx_signals::run_in_blocks(s, {32, 5, 27}, l2, r2, [&](const float* il, const float* ir,
                                                                 const float* const* lfo, float* ol, float* orr, int n) {
      chunked.flow().process_chunked(il, ir, lfo, ol, orr, n);
    });
    mu2000_fx_signals::run_in_blocks(s, {32, 5, 27}, l3, r3, [&](const float* il, const float* ir,
                                                                 const float* const* lfo, float* ol, float* orr, int n) {
      portable.process_portable(il, ir, lfo, ol, orr, n);
    });
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2) && mu2000_fx_signals::same_bits(r1, r2)) << seed;
    EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l3) && mu2000_fx_signals::same_bits(r1, r3)) << seed;
  }
}

// Configuring the system chorus wrapper with a default effect request and default extras must
// leave the flow's own settings untouched: its output must match a flow that never got the call.
TEST(Mu2000SystemChorusFlow, AnEffectRequestChangesNothing) {
  native_fx::system_chorus_flow a, b;
  a.flow().configure(busy(6, true));
  b.flow().configure(busy(6, true));
  fx_settings::effect_request request;
  fx_settings::effect_extras extras;
  a.configure(request, extras);
  Signals s(640, 6);
  std::vector<float> l1, r1, l2, r2;
  run_flow(a, s, {32}, l1, r1);
  run_flow(b, s, {32}, l2, r2);
  EXPECT_TRUE(mu2000_fx_signals::same_bits(l1, l2));
}

}  // namespace
