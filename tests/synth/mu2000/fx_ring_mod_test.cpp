// DSP kind 30: settlement of handler 62 (the carrier in the extras window,
// its rate, vibrato and LFO, the filters and levels) and processing against
// a frame-by-frame model on both paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/ring_mod.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::f16;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::ring_mod_params;

// coef(i) is entry i of the 130·i - 6000 ramp the fixture plants, as a fraction of 32768. For
// example, coef(47) = 110/32768.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }
// word16 keeps the low 16 bits of v, reads them as signed and divides by 32768. For example,
// word16(3200) = 0.09765625 and word16(65535) = -1/32768.
float word16(int64_t v) { return float(int16_t(uint16_t(uint64_t(v)))) / 32768.0f; }

constexpr uint32_t kCarrier = 0x1985AE, kRatesA = 0x18BF3C, kRatesB = 0x18BF5C;

// These return the entries planted in the two rate tables. For example, rate_a(5) = 300 and
// rate_b(5) = -447.
int16_t rate_a(int n) { return int16_t(40 * n + 100); }
int16_t rate_b(int n) { return int16_t(-90 * n + 3); }

class Mu2000RingModSettle : public mu2000_fx_settles::SettleTest<ring_mod_params> {
 protected:
  // The constructor plants a variant-1 kind-30 record in both the insertion and variation tables,
  // with the same ramp, words and LFO words. It also plants 257 carrier words at kCarrier, where
  // 90·i - 11000 wraps to 16 bits, and 16 entries in each rate table.
  Mu2000RingModSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words(32, 0);
    words[1] = 777, words[14] = 5, words[5] = 10;
    program.effect_record(mu2000_roms::kInsertionKind30, 1, 0, coefs, words, {0x1111, 0xA7FF, 0x2222});
    program.effect_record(mu2000_roms::kVariationKind30, 1, 0, coefs, words, {0x1111, 0xA7FF, 0x2222});
    for (int i = 0; i < 257; ++i) program.word(kCarrier + 2 * uint32_t(i), uint16_t(90 * i - 11000));
    for (int n = 0; n < 16; ++n) {
      program.word(kRatesA + 2 * uint32_t(n), uint16_t(rate_a(n)));
      program.word(kRatesB + 2 * uint32_t(n), uint16_t(rate_b(n)));
    }
  }
  // Handler 62 with every value at 40 and P1 = 5. P1 picks entry 5 of the rate tables, which is
  // why the rate cases use rate_a(5) and rate_b(5).
  fx_settings::effect_request request(bool variation) {
    fx_settings::effect_request r = kind_request(30, 1, 62);
    r.is_variation = variation;
    for (int i = 0; i < 16; ++i) r.values[i] = 40;
    r.values[0] = 5;
    return r;
  }
};

// With handler 0 the parameters are not applied. The result shows the record's own words, its
// coefficients at their scales of 4, 32768 and 1, and an untouched extras window.
TEST_F(Mu2000RingModSettle, RecordForOtherHandlers) {
  fx_settings::effect_request r = request(false);
  r.handler = 0;
  const ring_mod_params p = settle_fresh(r);
  EXPECT_EQ(p.carrier_centre, 777);
  EXPECT_EQ(p.carrier_delay, 65531) << "5 - 10 wraps in 16 bits";
  EXPECT_EQ(p.lp_b0[1], 4 * coef(47));
  EXPECT_EQ(p.hp_a1[0], 4 * coef(31));
  EXPECT_EQ(p.vibrato_span, 32768 * coef(39));
  EXPECT_EQ(p.tone_b1, coef(60));
  EXPECT_EQ(p.dry[1], 4 * coef(73));
  EXPECT_EQ(extras->present[0], 0);
}

TEST_F(Mu2000RingModSettle, CarrierRateVibratoAndLfo) {
  for (bool variation : {false, true}) {
    const ring_mod_params p = settle_fresh(request(variation));
    // Only the variation settles its carrier centre 16384 higher. Both get a delay of 4096 and the
    // same window.
    const uint32_t e = variation ? 16384 : 0;
    EXPECT_EQ(p.carrier_centre, int32_t(e) + 128);
    EXPECT_EQ(p.carrier_delay, 4096);
    for (int i : {0, 128, 256}) {
      EXPECT_EQ(extras->present[i], 1);
      // Each window entry holds a planted carrier word in its top 16 bits. Entries 0 to 256 are
      // present, 257 is not, and nothing overflows.
      EXPECT_EQ(extras->window[i], int32_t(uint32_t(uint16_t(90 * i - 11000)) << 16));
    }
    EXPECT_EQ(extras->present[257], 0);
    EXPECT_FALSE(extras->overflow);
  }
  // P2 = 0 takes table A, P2 = 127 takes table B, and values between are interpolated linearly.
  // For 64 this gives 300 + (-747 · 64) / 127 = 300 - 376.
  const struct {
    int p2;
    int32_t word;
  } rates[] = {{0, rate_a(5)}, {127, rate_b(5)}, {64, rate_a(5) + (rate_b(5) - rate_a(5)) * 64 / 127}};
  for (const auto& c : rates) {
    fx_settings::effect_request r = request(false);
    r.values[1] = uint16_t(c.p2);
    EXPECT_EQ(settle_fresh(r).carrier_rate, word16(c.word)) << c.p2;
  }
  EXPECT_EQ(rate_a(5) + (rate_b(5) - rate_a(5)) * 64 / 127, 300 - 376) << "-376.4: the division truncates toward zero";

  // P3 and P4 at 0 give no vibrato depth. The LFO word keeps 0x15, the rate 21, in its low byte.
  fx_settings::effect_request r = request(false);
  r.values[2] = 0, r.values[3] = 0, r.values[4] = 21;
  ring_mod_params p = settle_fresh(r);
  EXPECT_EQ(p.vibrato_depth, 0.0f);
  EXPECT_EQ(extras->lfo_words[1], 0xA715) << "the old bits 12-15 and 8-9, 0x400 for parameter 3 = 0, rate 21";
  // With P3 = 1 and P4 = 100, the depth becomes 3200/32768. Bit 0x400 of the LFO word clears,
  // which gives 0xA315.
  r.values[2] = 1, r.values[3] = 100;
  p = settle_fresh(r);
  EXPECT_EQ(p.vibrato_depth, word16(3200));
  EXPECT_EQ(extras->lfo_words[1], 0xA315);
  // The builder's frequency entry 6 is 7/128.
  const double F = 7.0 / 128;
  // The vibrato smoother's words are floored, not rounded. For example, F/(1 + F) = 7/135, which
  // times 32768 is 1699.1 and floors to 1699. b1 equals b0.
  EXPECT_EQ(p.vibrato_b0, float(std::floor(F / (1 + F) * 32768) / 32768));
  EXPECT_EQ(p.vibrato_b1, p.vibrato_b0);
  EXPECT_EQ(p.vibrato_a1, float(std::floor((1 - F) / (1 + F) * 32768) / 32768));
}

// The variation request with P6 = 30, P7 = 90, P10 = 70 and P13 to P16 set. Each filter and shelf
// is checked against the shared builders called with those values.
TEST_F(Mu2000RingModSettle, FiltersShelvesAndMix) {
  fx_settings::effect_request r = request(true);
  r.values[5] = 30, r.values[6] = 90, r.values[9] = 70;
  r.values[12] = 10, r.values[13] = 70, r.values[14] = 40, r.values[15] = 50;
  const ring_mod_params p = settle_fresh(r);
  const fx_settings::section_coefs hp = fx_settings::filt2_coefs(r.rom, 1, 2, 30, 64, 7);
  const fx_settings::section_coefs lp = fx_settings::filt2_coefs(r.rom, 4, 2, 90, 64, 7);
  EXPECT_EQ(p.hp_b0[1], hp.b0);
  EXPECT_EQ(p.hp_b1[0], hp.b1);
  EXPECT_EQ(p.hp_a1[1], hp.a1) << "the high-pass takes the fourth word";
  EXPECT_EQ(p.lp_a2[0], lp.a2);
  EXPECT_EQ(p.lp_b2[1], lp.b2);
  const fx_settings::shelf_pair s = fx_settings::first_order_shelves(r.rom, 10, 70, 40, 50, 2);
  EXPECT_EQ(p.low_b1[1], s.low_b1);
  EXPECT_EQ(p.high_a1[0], s.high_a1);
  // Mix 70 gives a wet word of (256 · 70 >> 1) · 64 >> 6 = 8960 and a dry word of 256 · 58 >> 1 =
  // 7424, where 58 = 128 - 70. Both are over 8192.
  EXPECT_EQ(p.wet[0], float((256 * 70 >> 1) * 64 >> 6) / 8192);
  EXPECT_EQ(p.dry[1], float(256 * 58 >> 1) / 8192);
  EXPECT_EQ(p.effect_gain[1], 16 * coef(57)) << "the record's";
}

// ---- processing ----

ring_mod_params lively(float vibrato_depth) {
  // Every stage is active with hand-picked coefficients, and the two channels get wet levels of
  // opposite sign. The carrier centre of 16384 + 128 keeps reads inside the part carrier_memory
  // fills.
  ring_mod_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f;
    p.low_b0[c] = 0.7f, p.low_b1[c] = 0.2f, p.low_a1[c] = 0.1f;
    p.high_b0[c] = 0.9f, p.high_b1[c] = -0.3f, p.high_a1[c] = 0.2f;
    p.trim[c] = 0.95f;
    p.lp_b0[c] = 0.3f, p.lp_b1[c] = 0.4f, p.lp_b2[c] = 0.1f, p.lp_a1[c] = 0.3f, p.lp_a2[c] = -0.2f;
    p.hp_b0[c] = 0.8f, p.hp_b1[c] = -0.8f, p.hp_a1[c] = 0.6f;
    p.effect_gain[c] = 1.7f;
    p.wet[c] = c ? 0.9f : -0.8f, p.dry[c] = 0.3f;
  }
  p.carrier_rate = 0.0123f, p.carrier_span = 128.0f / 32768;
  p.vibrato_depth = vibrato_depth;
  p.vibrato_b0 = 0.25f, p.vibrato_b1 = 0.25f, p.vibrato_a1 = 0.5f;
  p.carrier_centre = 16384 + 128, p.carrier_delay = 4096;
  p.vibrato_span = 900.0f;
  p.tone_b0 = 0.6f, p.tone_b1 = 0.3f, p.tone_a1 = 0.1f;
  return p;
}

std::vector<float> carrier_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  // Effect memory is zero everywhere except 257 sine samples of amplitude 0.9, starting at entry
  // 16384.
  for (int i = 0; i <= 256; ++i) m[size_t(16384 + i)] = float(std::sin(double(i) * 0.0245436926) * 0.9);
  return m;
}

// The carrier samples k[i] from the rules: phase, memory read, m12.
std::vector<float> carrier_samples(const ring_mod_params& p, const std::vector<float>& m, int frames) {
  // phase is a signed 24-bit accumulator. The read position is centre + span · 32768 · phase /
  // 2^23. With span 128/32768 and centre 16384 + 128 it stays in [16384, 16512), so entry j + 1 is
  // always filled.
  std::vector<float> k(static_cast<size_t>(frames));
  int32_t phase = 0;
  for (int i = 0; i < frames; ++i) {
    const float at = std::fma(p.carrier_span * 32768.0f, float(phase) / 8388608.0f, float(p.carrier_centre));
    const int j = int(std::floor(at));
    const float f = at - float(j);
    // This reads the memory with linear interpolation between entries j and j + 1, then applies q
    // and m12.
    k[size_t(i)] = native_fx::m12(q(std::fma(f, m[size_t(j) + 1] - m[size_t(j)], m[size_t(j)])));
    const int64_t next = int64_t(std::trunc(double(phase) + double(p.carrier_rate) * 8388608.0));
    // The step rate · 2^23 is truncated toward zero. Shifting left by 8 and arithmetically right
    // by 8 wraps the result to 24 signed bits.
    phase = int32_t(uint32_t(uint64_t(next)) << 8) >> 8;
  }
  return k;
}

void model(const ring_mod_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  // This is the reference for one frame at a time. The vibrato-swept carrier is read from k, the
  // carrier samples computed above. Each channel goes through input gain, two first-order
  // sections, trim, a biquad low-pass, a first-order high-pass and the effect gain. The output
  // mixes the trimmed signal d as dry with the effect times the carrier as wet.
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  const std::vector<float> k = carrier_samples(p, m, s.frames());
  float low[2][2] = {}, high[2][2] = {}, hp[2][2] = {}, lp[2][4] = {}, vib[2] = {}, tone[2] = {};
  // A one-pole section computes y = a1·y1 + b0·x + b1·x1 with fused steps and q rounding. st[0]
  // holds the last input and st[1] the last output.
  auto first = [](float* st, float b0, float b1, float a1, float x) {
    const float y = q(std::fma(a1, st[1], std::fma(b0, x, b1 * st[0])));
    st[0] = x, st[1] = y;
    return y;
  };
  // Indices before frame 0 read as 0, so nothing is heard until the carrier has had time to reach
  // the read point.
  auto ring = [&](int64_t i) { return i < 0 ? 0.0f : k[size_t(i)]; };
  for (int i = 0; i < s.frames(); ++i) {
    const float v = q(s.lfo[1][size_t(i)] * p.vibrato_depth);
    const float sm = first(vib, p.vibrato_b0, p.vibrato_b1, p.vibrato_a1, v);
    const float sweep = p.vibrato_span * sm;
    // The smoothed LFO times vibrato_span moves the read further back. Its floor sets whole frames
    // and the rest interpolates between samples r and r - 1.
    const int64_t back = int64_t(std::floor(sweep));
    const float fr = sweep - float(back);
    const int64_t r = int64_t(i) - p.carrier_delay - back;
    const float a = ring(r), b = ring(r - 1);
    const float carried = q(std::fma(fr, b - a, a));
    const float C = first(tone, p.tone_b0, p.tone_b1, p.tone_a1, carried);
    for (int c = 0; c < 2; ++c) {
      const float x = q((c ? s.right : s.left)[size_t(i)] * p.input_gain[c]);
      const float y = first(low[c], p.low_b0[c], p.low_b1[c], p.low_a1[c], x);
      const float z = first(high[c], p.high_b0[c], p.high_b1[c], p.high_a1[c], y);
      const float d = q(p.trim[c] * z);
      float* st = lp[c];
      // In the biquad, st[0] and st[1] hold the last two inputs and st[2] and st[3] the last two
      // outputs. The nesting of the fma calls fixes the rounding order the flow must match.
      const float l = q(std::fma(p.lp_a2[c], st[3], std::fma(p.lp_a1[c], st[2], std::fma(p.lp_b2[c], st[1],
                                                                                   std::fma(p.lp_b0[c], d, p.lp_b1[c] * st[0])))));
      st[1] = st[0], st[0] = d, st[3] = st[2], st[2] = l;
      const float h = first(hp[c], p.hp_b0[c], p.hp_b1[c], p.hp_a1[c], l);
      const float e = q(p.effect_gain[c] * h);
      (c ? R : L)[size_t(i)] = q(std::fma(p.dry[c], d, p.wet[c] * q(e * f16(C))));
    }
  }
}

// Each depth is run on both the plain and fused paths. The block pattern includes a 0-frame call.
// ring_pos must end at the frame count, one step per frame.
TEST(Mu2000RingModFlow, MatchesTheModelOnBothPaths) {
  const std::vector<float> memory = carrier_memory();
  const Signals s(9000, 23);
  for (float depth : {0.0f, 0.8f}) {
    const ring_mod_params p = lively(depth);
    std::vector<float> wantL, wantR;
    model(p, memory, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::ring_mod_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 13, 0, 6}, memory.data(), wantL, wantR,
                                             "depth " + std::to_string(depth));
      EXPECT_EQ(flow.ring_pos(), uint32_t(s.frames()));
    }
  }
}

// Without vibrato and with plain filters, the output is the input times
// the carrier written 4096 frames before, and nothing before that.
TEST(Mu2000RingModFlow, WithoutVibratoTheCarrierReturns4096FramesLater) {
  // Every gain is 1 and the filters pass their input through. The vibrato depth is 0, so the sweep
  // is 0 whatever the LFO holds. That leaves the input times the carrier from 4096 frames back.
  ring_mod_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = p.low_b0[c] = p.high_b0[c] = p.trim[c] = p.lp_b0[c] = p.hp_b0[c] = 1.0f;
    p.effect_gain[c] = p.wet[c] = 1.0f;
  }
  p.carrier_rate = 0.0123f, p.carrier_span = 128.0f / 32768, p.carrier_centre = 16384 + 128;
  p.carrier_delay = 4096, p.vibrato_span = 900.0f, p.tone_b0 = 1.0f;
  const std::vector<float> memory = carrier_memory();
  const std::vector<float> k = carrier_samples(p, memory, 6000);
  native_fx::ring_mod_flow flow;
  flow.configure(p);
  const std::vector<float> half(6000, 0.5f);
  std::vector<float> L(6000), R(6000);
  const std::vector<float> lfo(32, 0.75f);
  const float* lfos[6] = {lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data()};
  for (int at = 0; at < 6000; at += 32)
    flow.process(half.data() + at, half.data() + at, lfos, memory.data(), L.data() + at, R.data() + at,
                 std::min(32, 6000 - at));
  // ASSERT stops at the first mismatch. carrier_heard makes sure the frames compared after 4096
  // were not all zero.
  bool carrier_heard = false;
  for (int i = 0; i < 6000; ++i) {
    const float want = i < 4096 ? 0.0f : q(0.5f * f16(k[size_t(i - 4096)]));
    ASSERT_EQ(L[size_t(i)], want) << i;
    carrier_heard |= i >= 4096 && want != 0.0f;
  }
  EXPECT_TRUE(carrier_heard);
}

// Centres at the int32 limits and either side of the memory, an enormous span, and vibrato spans
// near the float limit must still give finite output, as checked by expect_finite_output.
TEST(Mu2000RingModFlow, OutsideCentresAndSpansStayInTheMemory) {
  const std::vector<float> memory = carrier_memory();
  const Signals s(300, 6);
  for (int32_t centre : {INT32_MIN, -1, 262143, INT32_MAX}) {
    ring_mod_params p = lively(0.9f);
    p.carrier_centre = centre;
    p.carrier_span = 1.0e30f;
    p.vibrato_span = centre < 0 ? -3.0e38f : 3.0e38f;
    mu2000_fx_flow_runs::expect_finite_output<native_fx::ring_mod_flow>(p, s, memory.data());
  }
}

// Through the factory on a fixed ROM and input: the same floats on every
// machine, and a reset that starts the carrier and the ring again.
TEST_F(Mu2000RingModSettle, GoldenOutputAndReset) {
  // This runs the variation with all sixteen parameters set for 1000 frames, against a fixed hash
  // through expect_golden_and_reset.
  fx_settings::effect_request r = request(true);
  mu2000_fx_settles::set_parameters(r, {5, 90, 0, 60, 30, 20, 100, 0, 0, 100, 0, 0, 30, 70, 40, 50});
  mu2000_fx_flow_runs::expect_golden_and_reset(30, r, *extras, 1000, 0xFEE769AEBE93620Eull);
}

}  // namespace
