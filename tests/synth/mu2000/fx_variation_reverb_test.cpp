// DSP kind 6: settlement of handlers 40 and 41 from the reverb tables, the
// parts shared with the system reverb, and the processor against a
// frame-by-frame model written from the network's rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/reverb.h"
#include "synth/mu2000/effects/variation_reverb.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::variation_reverb_flow;
using native_fx::variation_reverb_params;

// Damping value 9 reads F = 1.0: b = 0.5, a = 0, so Bq = 8192 and Aq = 0,
// and a comb's damping numerator is trunc(D / 4) / 16384.
constexpr int kUnitDamping = 9;
// Frequency-table index that damping 9 is mapped to below; the constructor stores 1.0 in the float
// at this index, which gives the unit damping values in the comment above.
constexpr uint32_t kUnitFrequency = 60;

// Each test settles requests against a program image built here: the builder's reverb tables, a
// few planted overrides, and a kind-6 record for variant 3 that the unknown-handler test reads
// back field by field.
class Mu2000VariationReverbSettle : public mu2000_fx_settles::SettleTest<variation_reverb_params> {
 protected:
  // The builder's tables are written first and the single entries after, so each planted value
  // overrides what the builder put at that address.
  Mu2000VariationReverbSettle() {
    program.effect_tables().reverb_tables();
    program.byte(mu2000_roms::kDampFrequencyIndex + kUnitDamping, kUnitFrequency);
    // Frequency entries are 4-byte floats, hence the factor 4 on the index.
    program.float32(mu2000_roms::kFilterFrequencies + 4 * kUnitFrequency, 1.0f);
    // Comb record 1 (variant 1): offsets 1, 0, 200, 255.
    program.bytes(mu2000_roms::kReverbCombOffsets + 6, {1, 0, 200, 255});
    // Reverb time value 120 reads time index 60 from this row; the comb test relies on this pair.
    program.byte(mu2000_roms::kReverbTimeRows + 120, 60);
    // Record coefficient i is 97 i - 4000, and consecutive words differ by 37, so a length taken
    // as word i minus word j is 37 (i - j), wrapped modulo 65536 when negative.
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(97, -4000);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(37, 1000);
    words[0] = 10, words[29] = 65530;  // the pre-delay tap below its base: the length wraps
    program.effect_record(mu2000_roms::kInsertionKind6, 3, 0, coefs, words, {});
  }
  // Changes are (parameter number, value) pairs applied over the defaults, numbered from 1:
  // parameter n is defaults[n - 1], so parameter 15 defaults to 64.
  fx_settings::effect_request request(int handler, int variant, std::vector<std::pair<int, uint16_t>> changes = {}) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 6, variant, handler);
    // Parameter 14 is the damping, fixed at kUnitDamping so comb feedback reads the plain
    // numerator.
    const uint16_t defaults[16] = {20, 10, 20, 7, 30, 10, 20, 30, 5, 90, 10, 3, 100, kUnitDamping, 64, 0};
    mu2000_fx_settles::set_parameters(r, defaults, changes);
    return r;
  }
  // Converts a length in 10 us units to frames in fixed point, truncating: 250 gives 7225250 >> 16
  // = 110, and 2100 gives 926.
  static int32_t frames10(uint32_t u) { return int32_t(u * 28901u >> 16); }
  // The builder's comb feedback pair j: D = 28000 + 150 j as a word.
  static float numerator(int j) { return float(int(uint16_t(28000 + 150 * j)) / 4) / 16384.0f; }
};

// Handler 0 is not a reverb handler, so settle reports it unknown and every field comes straight
// from the planted record: coefficients over 32768 with per-field factors of 1, 2 or 4, and
// lengths as word differences.
TEST_F(Mu2000VariationReverbSettle, AnUnknownHandlerKeepsTheRecord) {
  bool known = true;
  const variation_reverb_params p = settle(request(0, 3), &known);
  EXPECT_FALSE(known);
  // c(1) is -3903 / 32768.
  auto c = [](int i) { return float(97 * i - 4000) / 32768.0f; };
  EXPECT_EQ(p.in_right, 2 * c(1));
  EXPECT_EQ(p.input_a[0], c(4));
  EXPECT_EQ(p.input_b[2], 2 * c(5));
  EXPECT_EQ(p.predelay, 16);  // 10 - 65530 modulo 65536
  EXPECT_EQ(p.predelay_feedback, c(83));
  EXPECT_EQ(p.shelf[1], 4 * c(10));
  EXPECT_EQ(p.allpass_length[1], 37 * (2 - 7) + 65536);
  EXPECT_EQ(p.comb_length[3], 37 * (8 - 28) + 65536);
  EXPECT_EQ(p.comb_a1[2], 2 * c(30));
  EXPECT_EQ(p.comb_input[3], c(82));
  // Twelve positive steps need no wrap and give 444 frames, while the next line wraps -444 to
  // 65092.
  EXPECT_EQ(p.tap_length[1][2], 37 * (23 - 11));
  EXPECT_EQ(p.tap_length[0][4], 37 * (16 - 28) + 65536);
  EXPECT_EQ(p.tap_gain[1][4], c(80));
  EXPECT_EQ(p.out_allpass_length[3], 37 * (27 - 31) + 65536);
  EXPECT_EQ(p.out_feed[1], c(63));
  EXPECT_EQ(p.out_in[2], c(86));
  EXPECT_EQ(p.out_out[3], 2 * c(89));
  EXPECT_EQ(p.out_pass[0], 2 * c(56));
  EXPECT_EQ(p.wet[1], 4 * c(95));
}

// The three cases fit (p15 - 64) * 500 / 32768: 0 gives -32000 / 32768 = -0.9765625, 64 gives 0,
// and 127 gives 31500 / 32768.
TEST_F(Mu2000VariationReverbSettle, PredelayFeedbackAndLengths) {
  const struct {
    uint16_t p15;
    float feedback;
  } cases[] = {{0, -0.9765625f}, {64, 0.0f}, {127, 0.9613037109375f}};
  for (const auto& c : cases) {
    const variation_reverb_params p = settle(request(40, 1, {{15, c.p15}}));
    EXPECT_EQ(p.predelay_feedback, c.feedback) << c.p15;
  }
  // U[i] = 5 i tenths of a millisecond: U[20] is 440 frames, U[10] 220;
  // density 10 offsets the right early tap by 13.
  const variation_reverb_params p = settle(request(40, 1));
  EXPECT_EQ(p.tap_length[0][0], 440);
  // The right early tap is the left one plus 13 for density 10: 440 + 13.
  EXPECT_EQ(p.tap_length[1][0], 453);
  EXPECT_EQ(p.predelay, 660);
}

// The cases fit pair = offset + time index - 56, held to 0..255, with offset 0 silencing its comb:
// 200 + 0 - 56 = 144, 1 + 60 - 56 = 5, 255 + 60 - 56 = 259 held at 255, and 1 + 0 - 56 held at 0.
TEST_F(Mu2000VariationReverbSettle, TableCombsTakeTheirPairsAndTheDensityRule) {
  // Offsets 1, 0, 200, 255 plus time index 0 (time 0) or 60 (time 120).
  const struct {
    uint16_t time;
    int pair[4];  // -1: the comb is silent
  } cases[] = {{0, {0, -1, 144, 199}}, {120, {5, -1, 204, 255}}};
  for (const auto& c : cases) {
    // Parameter 1 is the reverb time and parameter 2 the density; density 120 shortens every comb
    // tap on one side.
    const variation_reverb_params p = settle(request(40, 1, {{1, c.time}, {2, 120}}));
    for (int k = 0; k < 4; ++k) {
      const std::string name = "time " + std::to_string(c.time) + " comb " + std::to_string(k);
      // A silent comb keeps zero numerators and zero input gain; an active one takes both b
      // coefficients from the same pair.
      const float b = c.pair[k] < 0 ? 0.0f : numerator(c.pair[k]);
      EXPECT_EQ(p.comb_b0[k], b) << name;
      EXPECT_EQ(p.comb_b1[k], b) << name;
      // 8000 is record 1's early level, shared by every active comb's input.
      EXPECT_EQ(p.comb_input[k], c.pair[k] < 0 ? 0.0f : 8000.0f / 32768.0f) << name;
      // Unit damping gives Aq = 0, so comb_a1 stays zero.
      EXPECT_EQ(p.comb_a1[k], 0.0f) << name;
      // Comb record 1: tap 250 + 300 k, length 2100 + 500 k (10 us units);
      // density 120 takes 123 frames off the other side, never below 1.
      const int32_t h = frames10(250 + 300 * k);
      EXPECT_EQ(p.comb_length[k], frames10(2100 + 500 * k)) << name;
      // Comb k's tap sits at slot k + 1, since slot 0 is the early tap, and alternates sides: even
      // combs keep the full length on the left and odd ones on the right. For comb 1, h =
      // frames10(550) = 242, so its left tap is 242 - 123 = 119.
      EXPECT_EQ(p.tap_length[k % 2][k + 1], h) << name;
      EXPECT_EQ(p.tap_length[1 - k % 2][k + 1], h - 123 >= 1 ? h - 123 : 1) << name;
    }
  }
  const variation_reverb_params p = settle(request(40, 1, {{2, 120}}));
  EXPECT_EQ(p.tap_length[1][1], 1);  // comb 0's tap, 110 frames, shortened on the right
}

// Handler 41 takes comb lengths from room dimensions. For example, variant 10 puts comb 3 on slot
// 2, so v = 35; its length is frames10(2200) = 970 and its tap frames10(1100) = 485.
TEST_F(Mu2000VariationReverbSettle, RoomCombsUseTheDimensionsOfTheirSlots) {
  // Room length of value v: 1500 + 20 v; values 10, 20, 30 in slots 0-2,
  // 5 added for comb 3 to the value of slot z3.
  const struct {
    int variant, slot3;
  } cases[] = {{9, 1}, {10, 2}, {11, 1}, {12, 0}};
  const int slot_value[3] = {10, 20, 30};
  for (const auto& c : cases) {
    const variation_reverb_params p = settle(request(41, c.variant));
    const std::string name = "variant " + std::to_string(c.variant);
    for (int k = 0; k < 4; ++k) {
      // Only comb 3 reads slot z3, and it adds 5 to that slot's value.
      const int v = k < 3 ? slot_value[k] : slot_value[c.slot3] + 5;
      EXPECT_EQ(p.comb_length[k], frames10(1500 + 20 * v)) << name << " comb " << k;
      EXPECT_EQ(p.tap_length[k % 2][k + 1], frames10((1500 + 20 * v) / 2)) << name << " comb " << k;
    }
  }
}

TEST_F(Mu2000VariationReverbSettle, TheRoomSearchStopsAtTheTableEnd) {
  // Scales of 65535 put f past every reverb time: the search ends on the
  // last entry, R[70], whose time index byte is the one after the 70 the
  // builder writes: the high byte of D[0] = 28000, 109. Room offsets are
  // 60 + v % 7.
  for (int k = 0; k < 3; ++k) program.word(mu2000_roms::kReverbRoomScales + 12 * 10 + 2 * k, 0xFFFF);
  // Variant 10 selects the row that the saturated scales were written to: 12 bytes per row, one
  // word per slot.
  const variation_reverb_params p = settle(request(41, 10, {{1, 70}}));
  for (int k = 0; k < 3; ++k) {
    const int v = 10 * (k + 1);
    // Slot values 10, 20 and 30 give v % 7 = 3, 6 and 2, so the expected pairs are 116, 119 and
    // 115.
    EXPECT_EQ(p.comb_b0[k], numerator(109 + 60 + v % 7 - 56)) << "comb " << k;
  }
}

// With E[k] = 256 k, the early tap gets E[28] * 8000 / 32768 = 7168 * 8000 / 32768 = 1750 and the
// comb taps E[100] = 25600. Dry/wet 90 splits as E[38] and E[90], each halved, where 38 is 128 -
// 90.
TEST_F(Mu2000VariationReverbSettle, BalanceAndDryWet) {
  // E[k] = 256 k; early level 8000 for record 1.
  fx_settings::effect_request r = request(40, 1);
  variation_reverb_params p = settle(r);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(p.tap_gain[c][0], 1750.0f / 32768.0f);  // E[28] / 32768 * 8000
    for (int j = 1; j < 5; ++j) EXPECT_EQ(p.tap_gain[c][j], 25600.0f / 32768.0f);
    EXPECT_EQ(p.dry[c], 4 * 4864.0f / 32768.0f);   // E[38] >> 1
    EXPECT_EQ(p.wet[c], 4 * 11520.0f / 32768.0f);  // (E[90] >> 1) * 64 >> 6
  }
  // Wired as a system send (a variation with mix[9] set), the split ignores parameter 10: dry
  // reads E[1] >> 1 = 128 and wet reads E[127] >> 1 = 16256.
  r.is_variation = true;
  r.mix[9] = 1;
  p = settle(r);
  EXPECT_EQ(p.dry[0], 4 * 128.0f / 32768.0f);
  EXPECT_EQ(p.wet[1], 4 * 16256.0f / 32768.0f);
}

// Both settlements start from the same values: parameter 2 is set to 0 on the kind-6 request to
// match values[1].
TEST_F(Mu2000VariationReverbSettle, SharedPartsMatchTheSystemReverbs) {
  // The inlet filters, shelf and all-passes come from the same templates as
  // the system reverb's and land in kind 6's fields in its order.
  for (int variant : {1, 2, 5}) {
    const variation_reverb_params p = settle(request(40, variant, {{2, 0}}));
    fx_settings::system_request s;
    s.rom = program.image().data();
    s.reverb_variant = variant;
    const uint16_t values[16] = {20, 0, 20, 7, 30, 10, 20, 30, 5, 90, 10, 3, 100, kUnitDamping, 64, 0};
    std::copy(values, values + 16, s.reverb_values);
    native_fx::reverb_params q{};
    fx_settings::settle_reverb(s, q);
    const std::string name = "variant " + std::to_string(variant);
    EXPECT_EQ(p.input_a[0], q.hpf_b0[0]) << name;
    EXPECT_EQ(p.input_a[1], q.hpf_b1[0]) << name;
    EXPECT_EQ(p.input_a[2], q.hpf_a1[0]) << name;
    EXPECT_EQ(p.input_b[0], q.lpf_b0[1]) << name;
    EXPECT_EQ(p.input_b[2], q.lpf_a1[1]) << name;
    EXPECT_EQ(p.shelf[0], q.diffuse_b0) << name;
    EXPECT_EQ(p.shelf[2], q.diffuse_a1) << name;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(p.allpass_length[k], q.dif_delay[k]) << name;
      EXPECT_EQ(p.allpass_in[k], q.dif_line_from_input[k]) << name;
      EXPECT_EQ(p.allpass_pass[k], q.dif_out_from_input[k]) << name;
    }
    for (int side = 0; side < 2; ++side)
      for (int stage = 0; stage < 2; ++stage) {
        // Output all-pass k is 2 side + stage, so the right side's stages land at 2 and 3.
        const int k = 2 * side + stage;
        EXPECT_EQ(p.out_allpass_length[k], q.out_delay[side][stage]) << name;
        EXPECT_EQ(p.out_feed[k], q.out_line_from_delay[side][stage]) << name;
        EXPECT_EQ(p.out_out[k], q.out_out_from_delay[side][stage]) << name;
      }
  }
}

// The network frame by frame, written from its rules: every line a plain
// ring, each frame's reads and writes in the order the rules give.
class reference_reverb {
 public:
  // Ring sizes are powers of two at or near random_params' bounds; a length past a ring's size
  // reads modulo that size.
  explicit reference_reverb(const variation_reverb_params& p)
      : m_p(p), m_pre(16384), m_comb(4, std::vector<float>(8192)), m_ap(2, std::vector<float>(2048)),
        m_out(4, std::vector<float>(2048)) {}

  // All reads and writes of one frame use the same m_pos, which advances only at the end.
  void frame(float xl, float xr, float& out_l, float& out_r) {
    using native_fx::m12;
    using native_fx::q24;
    const variation_reverb_params& p = m_p;
    const float m = q24(std::fma(p.in_left, xl, p.in_right * xr));
    const float a = section(p.input_a, m_a, m);
    const float f = section(p.input_b, m_b, a);
    float r0;
    // With feedback, the line must be read before it is written, because the write needs the read.
    // Without feedback the write comes first, so a pre-delay of 0 returns this frame's input
    // rather than a value a whole ring old.
    if (p.predelay_feedback != 0.0f) {
      r0 = read(m_pre, p.predelay);
      write(m_pre, m12(q24(std::fma(p.predelay_feedback, r0, f))));
    } else {
      write(m_pre, m12(q24(f)));
      r0 = read(m_pre, p.predelay);
    }
    float x = section(p.shelf, m_shelf, q24(p.predelay_gain * r0));
    for (int k = 0; k < 2; ++k)
      x = allpass(m_ap[k], p.allpass_length[k], p.allpass_feed[k], p.allpass_in[k], p.allpass_out[k],
                  p.allpass_pass[k], x);
    for (int k = 0; k < 4; ++k) {
      // Combs also read before writing. The filter keeps the last read in m_cx and its own last
      // output in m_cy, and the line stores comb_input * x plus that output.
      const float r = read(m_comb[k], p.comb_length[k]);
      const float y = q24(std::fma(p.comb_a1[k], m_cy[k], std::fma(p.comb_b0[k], r, p.comb_b1[k] * m_cx[k])));
      m_cx[k] = r, m_cy[k] = y;
      write(m_comb[k], m12(q24(std::fma(p.comb_input[k], x, y))));
    }
    float out[2];
    const float in[2] = {xl, xr};
    for (int c = 0; c < 2; ++c) {
      float acc = 0.0f;
      // Taps run after every line has been written this frame, so a tap length of 0 reads the
      // current frame's value; tap 0 reads the pre-delay line and taps 1-4 read combs 0-3.
      for (int j = 0; j < 5; ++j) {
        // A zero gain contributes nothing, so its read is skipped.
        if (p.tap_gain[c][j] == 0.0f) continue;
        acc = std::fma(p.tap_gain[c][j], read(j == 0 ? m_pre : m_comb[j - 1], p.tap_length[c][j]), acc);
      }
      float v = q24(acc);
      for (int s = 0; s < 2; ++s) {
        const int k = 2 * c + s;
        v = allpass(m_out[k], p.out_allpass_length[k], p.out_feed[k], p.out_in[k], p.out_out[k], p.out_pass[k], v);
      }
      // Dry takes each side's own input, not the mono sum.
      out[c] = q24(std::fma(p.dry[c], in[c], p.wet[c] * v));
    }
    out_l = out[0], out_r = out[1];
    ++m_pos;
  }

 private:
  struct state {
    float x1 = 0, y1 = 0;
  };
  // First-order section with coefficients in the order b0, b1, a1: y = b0 x + b1 x[n-1] + a1
  // y[n-1], rounded by q24.
  static float section(const float* c, state& s, float x) {
    const float y = native_fx::q24(std::fma(c[2], s.y1, std::fma(c[0], x, c[1] * s.x1)));
    s.x1 = x, s.y1 = y;
    return y;
  }
  // Unsigned subtraction wraps, and every ring size divides 2^32, so the wrap lands on the right
  // index: m_pos 3 with length 5 reads slot 4294967294 % 2048 = 2046.
  float read(const std::vector<float>& line, int32_t length) const {
    return line[(m_pos - uint32_t(length)) % line.size()];
  }
  void write(std::vector<float>& line, float v) { line[m_pos % line.size()] = v; }
  // Reads before it writes: the line stores in x + feed r, and the output is pass x + out r.
  float allpass(std::vector<float>& line, int32_t length, float feed, float in, float out, float pass, float x) {
    const float r = read(line, length);
    write(line, native_fx::m12(native_fx::q24(std::fma(in, x, feed * r))));
    return native_fx::q24(std::fma(pass, x, out * r));
  }

  variation_reverb_params m_p;
  std::vector<float> m_pre;
  std::vector<std::vector<float>> m_comb, m_ap, m_out;
  state m_a, m_b, m_shelf;
  // Per-comb filter state: the previous read and the previous filter output.
  float m_cx[4] = {}, m_cy[4] = {};
  // One write position shared by all rings.
  uint32_t m_pos = 0;
};

// Draws a random parameter set. shortest is the lowest all-pass and comb length, which, together
// with the pre-delay when it feeds back, bounds the flow's sub-block length.
variation_reverb_params random_params(mu2000_fx_signals::Noise& noise, int shortest) {
  variation_reverb_params p{};
  auto length = [&](int low, int high) { return int32_t(low + noise.below(high - low)); };
  p.in_left = noise.next(1.0f), p.in_right = noise.next(1.0f);
  for (float* s : {p.input_a, p.input_b, p.shelf}) s[0] = noise.next(1.5f), s[1] = noise.next(1.0f), s[2] = noise.next(1.6f);
  // Zero feedback now and then exercises the write-first pre-delay order. A pre-delay under 40
  // with nonzero feedback can set a sub-block shorter than shortest.
  p.predelay_feedback = noise.below(3) == 0 ? 0.0f : noise.next(1.8f);
  p.predelay = noise.below(3) == 0 ? length(0, 40) : length(40, 16000);
  p.predelay_gain = noise.next(2.0f);
  for (int k = 0; k < 2; ++k) {
    p.allpass_length[k] = length(shortest, 2048);
    p.allpass_feed[k] = noise.next(1.4f), p.allpass_in[k] = noise.next(2.0f);
    p.allpass_out[k] = noise.next(2.0f), p.allpass_pass[k] = noise.next(2.0f);
  }
  for (int k = 0; k < 4; ++k) {
    // Sometimes a comb runs past 8192 frames, so its reads wrap the reference ring.
    p.comb_length[k] = noise.below(4) == 0 ? 8192 + length(shortest, 40) : length(shortest, 8192);
    p.comb_b0[k] = noise.next(0.8f), p.comb_b1[k] = noise.next(0.8f), p.comb_a1[k] = noise.next(0.8f);
    p.comb_input[k] = noise.next(1.0f);
    p.out_allpass_length[k] = length(shortest, 2048);
    p.out_feed[k] = noise.next(1.4f), p.out_in[k] = noise.next(2.0f);
    p.out_out[k] = noise.next(2.0f), p.out_pass[k] = noise.next(2.0f);
  }
  for (int c = 0; c < 2; ++c) {
    for (int j = 0; j < 5; ++j) {
      const int32_t line = j == 0 ? 16384 : 8192;
      // Now and then just short of a whole line, or past its end.
      const int pick = noise.below(8);
      // Tap lengths sometimes sit at a ring's end or just past it, where the index wrap matters.
      p.tap_length[c][j] = pick == 0 ? line - 1 - noise.below(31) : pick == 1 ? line + length(0, 40) : length(0, line);
      p.tap_gain[c][j] = noise.below(4) == 0 ? 0.0f : noise.next(1.0f);
    }
    p.dry[c] = noise.next(2.0f), p.wet[c] = noise.next(2.0f);
  }
  return p;
}

// The cases fit block length = the smallest of 32, the all-pass and comb lengths and, only when
// feedback is nonzero, the pre-delay, with a floor of 1. For example, feedback 0.5 at pre-delay 5
// gives 5, at pre-delay 0 gives 1, and a comb of length 0 gives 1. use_feedback follows whether
// feedback is nonzero.
TEST(Mu2000VariationReverbFlow, TheSubBlockLengthFollowsTheShortestRecursivePath) {
  variation_reverb_flow flow;
  EXPECT_EQ(flow.block_length(), 1);  // the constructed, all-zero set
  variation_reverb_params base{};
  for (int32_t& l : base.allpass_length) l = 500;
  for (int32_t& l : base.out_allpass_length) l = 600;
  for (int32_t& l : base.comb_length) l = 700;
  const struct {
    float feedback;
    int32_t predelay;
    int which;  // 0 none, 1 all-pass 1, 2 output all-pass 3, 3 comb 2
    int32_t length;
    int expected;
    bool feeds;
  } cases[] = {{0.0f, 5, 0, 0, 32, false},  {0.5f, 5, 0, 0, 5, true},      {-0.25f, 40, 0, 0, 32, true},
               {0.0f, 5, 1, 7, 7, false},   {0.0f, 5, 2, 12, 12, false},  {0.0f, 5, 3, 0, 1, false},
               {0.5f, 0, 0, 0, 1, true}};
  for (const auto& c : cases) {
    variation_reverb_params p = base;
    p.predelay_feedback = c.feedback, p.predelay = c.predelay;
    if (c.which == 1) p.allpass_length[1] = c.length;
    if (c.which == 2) p.out_allpass_length[3] = c.length;
    if (c.which == 3) p.comb_length[2] = c.length;
    flow.configure(p);
    EXPECT_EQ(flow.block_length(), c.expected) << c.feedback << " " << c.predelay << " " << c.which;
    EXPECT_EQ(flow.use_feedback(), c.feeds);
  }
}

// In the constructed set every gain is zero, so no block cut may produce a nonzero sample.
TEST(Mu2000VariationReverbFlow, AnAllZeroSetIsSilent) {
  variation_reverb_flow flow;
  const mu2000_fx_signals::Signals s(300, 3);
  std::vector<float> l, r;
  mu2000_fx_flow_runs::run_flow(flow, s, {32, 7}, l, r);
  for (size_t i = 0; i < l.size(); ++i) ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f) << i;
}

// Sixteen random sets are checked against the reference, cut into blocks of the listed sizes;
// every fourth set allows lengths down to 1, which pushes the sub-block to its smallest.
TEST(Mu2000VariationReverbFlow, EqualsTheFrameByFrameNetworkWhateverTheCuts) {
  mu2000_fx_signals::Noise noise(6);
  const mu2000_fx_signals::Signals s(4096, 17);
  for (int trial = 0; trial < 16; ++trial) {
    const variation_reverb_params p = random_params(noise, trial % 4 == 0 ? 1 : 20);
    reference_reverb model(p);
    const mu2000_fx_flow_runs::model_check r =
        mu2000_fx_flow_runs::check_against_model<variation_reverb_flow>(p, model, s, false, {1, 7, 30, 3});
    variation_reverb_flow blocks;
    blocks.configure(p);
    // An empty difference means the flow matched the model; the block length is printed to help
    // read a failure.
    ASSERT_EQ(r.difference, "") << "trial " << trial << " block " << blocks.block_length();
    // More than 3000 sounding frames out of 4096 keep the match from passing on a nearly silent
    // output.
    EXPECT_GT(r.sounding, 3000) << "trial " << trial;
  }
}

// Setting one output all-pass to 7 makes 7 the shortest recursive path. The assertion checks this,
// since a random short pre-delay with feedback could undercut it.
TEST(Mu2000VariationReverbFlow, SubBlocksOfSevenEqualSingleFramesAndOutputsMayBeInputs) {
  mu2000_fx_signals::Noise noise(60);
  variation_reverb_params p = random_params(noise, 20);
  p.out_allpass_length[1] = 7;
  variation_reverb_flow blocks, frames;
  blocks.configure(p), frames.configure(p);
  ASSERT_EQ(blocks.block_length(), 7);
  const mu2000_fx_signals::Signals s(32 * 40, 8);
  std::vector<float> l(s.left), r(s.right);
  const float* lfo[6] = {};
  for (int at = 0; at < s.frames(); at += 32) {
    // Input and output share the buffer, so each frame must be read before its output overwrites
    // it.
    blocks.process(l.data() + at, r.data() + at, lfo, nullptr, l.data() + at, r.data() + at, 32);  // in place
    for (int i = at; i < at + 32; ++i) {
      float fl, fr;
      // The single-frame flow reads the untouched signal.
      frames.process(&s.left[i], &s.right[i], lfo, nullptr, &fl, &fr, 1);
      ASSERT_TRUE(fl == l[i] && fr == r[i]) << "frame " << i;
    }
    // The write position advances by one for each frame processed.
    EXPECT_EQ(blocks.write_pos(), uint32_t(at + 32));
  }
}

// After a run has filled the lines, reset must zero the position and the lines but keep the
// configured set bit for bit. 300 blocks of zero input, 9600 frames, must then come out exactly
// zero.
TEST(Mu2000VariationReverbFlow, ResetSilencesTheTailButKeepsTheSet) {
  mu2000_fx_signals::Noise noise(9);
  const variation_reverb_params p = random_params(noise, 20);
  variation_reverb_flow flow;
  flow.configure(p);
  const mu2000_fx_signals::Signals s(2000, 4);
  std::vector<float> l, r;
  mu2000_fx_flow_runs::run_flow(flow, s, {32}, l, r);
  flow.reset();
  EXPECT_EQ(flow.write_pos(), 0u);
  EXPECT_EQ(std::memcmp(&flow.params(), &p, sizeof p), 0);
  const std::vector<float> zeros(32, 0.0f);
  float ol[32], orr[32];
  const float* lfo[6] = {};
  for (int b = 0; b < 300; ++b) {
    flow.process(zeros.data(), zeros.data(), lfo, nullptr, ol, orr, 32);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(ol[i] == 0.0f && orr[i] == 0.0f) << "block " << b;
  }
}

}  // namespace
