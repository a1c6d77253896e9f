// The system reverb: settlement from the program ROM's tables, the
// sub-block length, and processing that does not depend on how a stream is
// cut into calls.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/reverb.h"
#include "tests/support/fnv1a.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::reverb_flow;
using native_fx::reverb_params;

const mu2000_roms::Program& program() {
  static const mu2000_roms::Program p = [] {
    mu2000_roms::Program q;
    q.effect_tables().reverb_tables();
    return q;
  }();
  return p;
}

fx_settings::system_request request(int variant, std::initializer_list<std::pair<int, uint16_t>> changes = {}) {
  fx_settings::system_request r;
  r.rom = program().image().data();
  r.reverb_variant = variant;
  // These sixteen values are the starting point for every request, and each test overrides only
  // the parameters it checks. Index i holds parameter i + 1, so defaults[14] = 64 is the P15 named
  // in the edge-case test.
  const uint16_t defaults[16] = {20, 10, 5, 2, 40, 10, 20, 30, 5, 0, 3, 0, 64, 5, 64, 0};
  std::copy(defaults, defaults + 16, r.reverb_values);
  // Parameter numbers in changes are 1-based, so {4, 7} sets reverb_values[3] to 7. Nothing checks
  // the range, so every number must be between 1 and 16.
  for (const auto& [parameter, value] : changes) r.reverb_values[parameter - 1] = value;
  return r;
}

// Prefilling with 0x5A bytes means any field settle_reverb does not write keeps a non-zero
// pattern. The variant-0 check can therefore tell "written as zero" from "left alone".
reverb_params settled(const fx_settings::system_request& r) {
  reverb_params p;
  std::memset(&p, 0x5A, sizeof p);
  fx_settings::settle_reverb(r, p);
  return p;
}

// The rounding rules, written again: to the nearest, halves away from zero.
int rounded(double x, double scale) { return int(std::trunc(x * scale + (x < 0 ? -0.5 : 0.5))); }
// For example, frequency(7) = 8/128 = 0.0625 and frequency(30) = 31/128.
float frequency(int i) { return float(i + 1) / 128.0f; }  // the builder's F[i]

// Each listed variant is settled with P4 = 7 and P5 = 30, which are the F indices the high-pass
// and low-pass use. The expected words are recomputed here from the rounding rules. Variant 3 is
// left out because it takes the fallback shelf checked in SettleEdgeCases.
TEST(Mu2000Reverb, SettleRoundsTheInletAndShelfAsTheRulesSay) {
  for (int variant : {1, 2, 4, 5}) {
    const reverb_params p = settled(request(variant, {{4, 7}, {5, 30}}));
    // High-pass at F[7]: b and -b rounded as a pair at 32768.
    const double w = frequency(7);
    // b is formed in double and stored as float, and later steps use that float widened back to
    // double. A different order of casts could move the expected word by one.
    const float b = float(1.0 / (1.0 + w));
    // The two taps are each rounded on their own. e0 and e1 are their errors against b·32768 and
    // -b·32768. If the errors add up to more than half a step, one word is moved by one: a low
    // total raises the word with the smaller error, and a high total lowers the word with the
    // larger error.
    int q0 = rounded(b, 32768), q1 = rounded(-b, 32768);
    const double e0 = q0 - double(b) * 32768, e1 = q1 + double(b) * 32768;
    if (e0 + e1 < -0.5) (e1 >= e0 ? q0 : q1) += 1;
    if (e0 + e1 > 0.5) (e1 >= e0 ? q1 : q0) -= 1;
    // b0 is checked on channel 0 and b1 on channel 1. a1 is rounded alone, with no pair
    // correction.
    EXPECT_EQ(p.hpf_b0[0], q0 / 32768.0f) << variant;
    EXPECT_EQ(p.hpf_b1[1], q1 / 32768.0f) << variant;
    EXPECT_EQ(p.hpf_a1[0], rounded(float((1 - w) / (1 + w)), 32768) / 32768.0f) << variant;
    // Low-pass at F[30]: one value for two taps.
    const double wl = frequency(30);
    // wl is narrowed to float before the division but left in double in 1 + wl, and the expected
    // value depends on that mix. Both low-pass taps start from one rounded q. Doubling its error
    // gives the error of the pair, and that total decides whether b0 is raised or b1 lowered by
    // one.
    const float g = float(double(float(wl)) / (1.0 + wl));
    const int q = rounded(g, 16384);
    const double e = q - double(g) * 16384;
    EXPECT_EQ(p.lpf_b0[0], (2 * e < -0.5 ? q + 1 : q) / 16384.0f) << variant;
    EXPECT_EQ(p.lpf_b1[0], (2 * e > 0.5 ? q - 1 : q) / 16384.0f) << variant;
    // The shelf at F[20] with gain 60 + v: A on the denominator for a
    // cut, on the numerator for a boost.
    const int gain = 60 + variant;
    // The shelf gain is 60 + variant, so variants 1 and 2 cut and variants 4 and 5 boost. A =
    // 2^((max(gain, 128 - gain) - 64) / 8). For variant 1 that is 2^(3/8), applied to the
    // denominator. For variant 4 the gain is 64, so A = 1 and X = Y, which makes b0 = 1 and b1 =
    // (ws - 1)/(ws + 1).
    const float ws = frequency(20);
    const float A = std::exp2(float(std::max(gain, 128 - gain) - 64) / 8.0f);
    const double X = gain >= 64 ? double(ws * A) : double(ws);
    const double Y = gain >= 64 ? double(ws) : double(ws * A);
    const float b0 = float((X + 1) / (Y + 1)), b1 = float((X - 1) / (Y + 1));
    // This is the same pair correction used for the high-pass, at 8192. Here b0 and b1 are not
    // negatives of each other, so their errors need not cancel.
    int s0 = rounded(b0, 8192), s1 = rounded(b1, 8192);
    const double f0 = s0 - double(b0) * 8192, f1 = s1 - double(b1) * 8192;
    if (f0 + f1 < -0.5) (f1 >= f0 ? s0 : s1) += 1;
    if (f0 + f1 > 0.5) (f1 >= f0 ? s1 : s0) -= 1;
    EXPECT_EQ(p.diffuse_b0, s0 / 8192.0f) << variant;
    EXPECT_EQ(p.diffuse_b1, s1 / 8192.0f) << variant;
    EXPECT_EQ(p.diffuse_a1, rounded(float((1 - Y) / (1 + Y)), 8192) / 8192.0f) << variant;
  }
}

TEST(Mu2000Reverb, SettleEdgeCases) {
  // Variant 0 must overwrite the whole 0x5A fill with zero bytes. The byte compare also catches
  // padding and any field that settle_reverb skipped.
  const reverb_params none = settled(request(0));
  const reverb_params zero{};
  EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0) << "variant 0 is silent";

  // Parameter 15 at its default of 64 gives no pre-delay feedback. At 0 it gives -32000/32768,
  // checked on channel 1.
  EXPECT_EQ(settled(request(1)).predelay_feedback[0], 0.0f) << "P15 64";
  EXPECT_EQ(settled(request(1, {{15, 0}})).predelay_feedback[1], -32000.0f / 32768.0f);

  // Every third record has no shelf: the layout's fallback words x 4.
  const reverb_params fallback = settled(request(3));
  // Variant 3 settles to shelf words of exactly 0.5, 0 and 0.25.
  EXPECT_EQ(fallback.diffuse_a1, 0.5f);
  EXPECT_EQ(fallback.diffuse_b1, 0.0f);
  EXPECT_EQ(fallback.diffuse_b0, 0.25f);

  // Flag selector 1 switches every stage off: pass-through.
  const reverb_params off = settled(request(1, {{12, 1}}));
  // With P12 = 1 each diffusion stage passes its input at 32766/32768. The other three weights are
  // checked only through their sum being 0.
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(off.dif_out_from_input[d], 32766.0f / 32768.0f);
    EXPECT_EQ(off.dif_line_from_delay[d] + off.dif_line_from_input[d] + off.dif_out_from_delay[d], 0.0f);
  }
  // Each side's first outlet stage passes its input at 65532/32768, just under 2, and the second
  // at 32766/32768.
  for (int side = 0; side < 2; ++side) {
    EXPECT_EQ(off.out_out_from_input[side][0], 65532.0f / 32768.0f);
    EXPECT_EQ(off.out_out_from_input[side][1], 32766.0f / 32768.0f);
  }
  // Stages on, record 1: slot 0's k = 16000, h = 8000.
  const reverb_params on = settled(request(1));
  // These values are worked from slot 0's k = 16000 and h = 8000. 16000 ^ 0x7FFF is 16767. 2 ·
  // (8000 + 16384) is 48768. (2 · 14000) ^ 0xFFFE read as int16 is -28002. Each is divided by
  // 32768.
  EXPECT_EQ(on.dif_line_from_delay[0], 16000.0f / 32768.0f);
  EXPECT_EQ(on.dif_line_from_input[0], float(int16_t(16000 ^ 0x7FFF)) / 32768.0f);
  EXPECT_EQ(on.dif_out_from_delay[0], 2.0f * float(int16_t(8000 + 16384)) / 32768.0f);
  EXPECT_EQ(on.dif_out_from_input[0], -16000.0f / 32768.0f);
  EXPECT_EQ(on.out_line_from_input[0][0], float(int16_t((2 * 14000) ^ 0xFFFE)) / 32768.0f);
  EXPECT_EQ(on.out_out_from_input[0][0], 2.0f * float(int16_t(-14000)) / 32768.0f);

  // Stereo selector 0: side 1's outlet delays are side 0's.
  const reverb_params mono = settled(request(1, {{2, 0}}));
  // P2 = 0 copies side 0's outlet delays to side 1. The default P2 of 10, in `on`, keeps them
  // different.
  EXPECT_EQ(mono.out_delay[1][0], mono.out_delay[0][0]);
  EXPECT_EQ(mono.out_delay[1][1], mono.out_delay[0][1]);
  EXPECT_NE(on.out_delay[1][0], on.out_delay[0][0]);

  // Record 1's comb 5 has gain offset 0: off, but its length and taps stay.
  EXPECT_EQ(on.comb_input[5], 0.0f);
  // Comb 5 keeps its length while its input and b0 are zero. For example, (2000 + 2500 + 100) ·
  // 28901 >> 16 = 2028.
  EXPECT_EQ(on.comb_b0[5], 0.0f);
  EXPECT_EQ(on.comb_length[5], int32_t((2000 + 2500 + 100) * 28901 >> 16));
  EXPECT_GT(on.comb_input[4], 0.0f);
  // A stereo offset at least as large as a tap makes that side's tap 1.
  const reverb_params wide = settled(request(1, {{2, 125}}));
  // P2 = 125 brings side 1's tap on comb 0 down to delay 1. The bypass delay of 800 and the output
  // level of 1.0 are checked with the same settlement.
  EXPECT_EQ(wide.tap_delay[1][0], 1);
  EXPECT_EQ(wide.bypass_delay, 800);
  EXPECT_EQ(wide.out_level[0], 1.0f);
}

// Room variant 10 is settled at P1 values of 0, 10 and 69, the last near the top of the range.
// Every comb must get a positive length. The gap between combs 0 and 1 stays (1800 · 28901 >> 16)
// - (1700 · 28901 >> 16) = 793 - 749 = 44 whatever P1 is.
TEST(Mu2000Reverb, RoomTypesSearchTheTimeTableWithinItsEnd) {
  for (int p1 : {0, 10, 69}) {
    const reverb_params p = settled(request(10, {{1, uint16_t(p1)}}));
    for (int k = 0; k < 6; ++k) EXPECT_GT(p.comb_length[k], 0) << p1 << " " << k;
    EXPECT_EQ(p.comb_length[1] - p.comb_length[0], int32_t((1500 + 20 * 15) * 28901 >> 16) - int32_t((1500 + 20 * 10) * 28901 >> 16));
  }
}

TEST(Mu2000Reverb, SubBlockIsTheShortestDelayReadBeforeItIsWritten) {
  reverb_flow flow;
  reverb_params p = settled(request(1));
  flow.configure(p);
  // p is changed step by step, so each configure sees the edits made before it. The default record
  // gives the full 32 frames. A diffusion delay of 5 then cuts the block to 5, and setting it back
  // to 0 removes that limit again.
  EXPECT_EQ(flow.block_frames(), 32);
  p.dif_delay[0] = 5;
  flow.configure(p);
  EXPECT_EQ(flow.block_frames(), 5);
  p.dif_delay[0] = 0;
  p.predelay[0] = 3;
  flow.configure(p);
  // Without feedback the pre-delay is written before it is read, so a delay of 3 places no limit
  // on the block. With feedback it is read first, so its 3 frames become the block length.
  EXPECT_EQ(flow.block_frames(), 32) << "a pre-delay without feedback is read after writing";
  p.predelay_feedback[0] = 0.25f;
  flow.configure(p);
  EXPECT_EQ(flow.block_frames(), 3);
}

std::vector<float> run(reverb_flow& flow, const mu2000_fx_signals::Signals& s, mu2000_fx_signals::Noise* cuts,
                       int fixed, bool portable = false) {
  std::vector<float> out(2 * s.left.size());
  const int frames = int(s.left.size());
  for (int at = 0; at < frames;) {
    // With cuts, n is 1 + cuts->below(32); otherwise it is fixed. fixed must be between 1 and 32
    // when cuts is null: 0 would never advance, and anything above 32 would overrun l and r.
    const int n = std::min(frames - at, cuts ? 1 + cuts->below(32) : fixed);
    float l[32], r[32];
    if (portable)
      flow.process_portable(s.left.data() + at, s.right.data() + at, l, r, n);
    else
      flow.process(s.left.data() + at, s.right.data() + at, l, r, n);
    // Output is interleaved, with frame i's left at 2i and its right at 2i + 1.
    for (int i = 0; i < n; ++i) out[2 * (at + i)] = l[i], out[2 * (at + i) + 1] = r[i];
    at += n;
  }
  return out;
}

// Eight random settlements are each run four ways: whole 32-frame blocks, single frames, random
// cuts and the portable path. All four must give bit-equal outputs. At least 1000 non-zero samples
// are required, so the comparison is never made on silence.
TEST(Mu2000Reverb, OutputDoesNotDependOnHowTheStreamIsCut) {
  mu2000_fx_signals::Noise pick(77);
  const mu2000_fx_signals::Signals s(6000, 5);
  for (int set = 0; set < 8; ++set) {
    const int variant = 1 + pick.below(15);
    reverb_params p = settled(request(variant, {{1, uint16_t(pick.below(60))},
                                                {2, uint16_t(pick.below(40))},
                                                {3, uint16_t(pick.below(30))},
                                                {12, uint16_t(pick.below(3))},
                                                {14, uint16_t(pick.below(11))},
                                                {15, uint16_t(pick.below(128))}}));
    // A comb that is off passes the line before it on, read far enough back.
    p.comb_length[0] = 0;
    // Turning combs 0 and 3 off with zero tap delays routes those taps through the bypass read.
    // comb 3 gets a zero delay only on side 1. A bypass delay of at least 32 frames keeps that
    // read behind anything the current call writes.
    p.tap_delay[0][0] = p.tap_delay[1][0] = 0;
    p.comb_length[3] = 0;
    p.tap_delay[1][3] = 0;
    p.bypass_delay = 32 + pick.below(3000);
    reverb_flow whole, single, random, portable;
    for (reverb_flow* f : {&whole, &single, &random, &portable}) f->configure(p);
    const std::vector<float> expected = run(whole, s, nullptr, 32);
    // Each set gets its own cut pattern, seeded with set + 1.
    mu2000_fx_signals::Noise cuts(uint32_t(set + 1));
    EXPECT_EQ(run(single, s, nullptr, 1), expected) << "set " << set;
    EXPECT_EQ(run(random, s, &cuts, 0), expected) << "set " << set;
    EXPECT_EQ(run(portable, s, nullptr, 32, true), expected) << "set " << set;
    int sounding = 0;
    for (float v : expected) sounding += v != 0.0f;
    EXPECT_GT(sounding, 1000) << "set " << set;
  }
}

// The reverb again, one frame at a time, straight from its rules (the
// 24-bit and memory rounding are the framework's, tested on their own).
class FrameReverb {
 public:
  // This is a reference model that keeps its own lines and filter states and shares nothing with
  // reverb_flow. Each call to frame handles one frame and then advances t_.
  explicit FrameReverb(const reverb_params& p) : p_(p) {}

  void frame(float in_left, float in_right, float& out_left, float& out_right) {
    using native_fx::fix24;
    using native_fx::mem12;
    const float in[2] = {in_left, in_right};
    float x[2], P[2], E[2] = {0, 0};
    // For each channel, the input gain, the high-pass and the low-pass each keep one frame of
    // state. a_, h_ and y_ hold the last input gain, high-pass and low-pass outputs for the next
    // frame.
    for (int c = 0; c < 2; ++c) {
      const float a = fix24(p_.inlet_gain[c] * in[c]);
      const float h = fix24(sum({p_.hpf_b1[c], a_[c], p_.hpf_b0[c], a, p_.hpf_a1[c], h_[c]}));
      const float y = fix24(sum({p_.lpf_b1[c], h_[c], p_.lpf_b0[c], h, p_.lpf_a1[c], y_[c]}));
      a_[c] = a, h_[c] = h, y_[c] = y;
      x[c] = y;
    }
    for (int c = 0; c < 2; ++c) {
      const float f = p_.predelay_feedback[c];
      // With feedback the line is read before the write, so the feedback uses the sample from
      // predelay frames back. Without feedback the write comes first, so a delay of 0 returns this
      // frame's x. This is the same order that sets block_frames in the sub-block test.
      if (f != 0.0f) {
        P[c] = at(pre_[c], t_ - uint32_t(p_.predelay[c]));
        at(pre_[c], t_) = mem12(fix24(std::fma(f, P[c], x[c])));
      } else {
        at(pre_[c], t_) = mem12(fix24(x[c]));
        P[c] = at(pre_[c], t_ - uint32_t(p_.predelay[c]));
      }
      for (int j = 0; j < 4; ++j) {
        // Early reflections with zero gain are skipped rather than added as zero. They read the
        // pre-delay line after this frame's write.
        if (p_.er_gain[c][j] != 0.0f) E[c] = std::fma(p_.er_gain[c][j], at(pre_[c], t_ - uint32_t(p_.er_delay[c][j])), E[c]);
      }
    }
    // sum rounds only its first product. Listing P[1] before P[0] therefore fixes which product is
    // rounded, and swapping the pair can change the last bit.
    const float d = fix24(sum({p_.diffuse_mix[1], P[1], p_.diffuse_mix[0], P[0]}));
    const float yd = fix24(sum({p_.diffuse_b1, d_, p_.diffuse_b0, d, p_.diffuse_a1, yd_}));
    d_ = d, yd_ = yd;
    const float A = stage(dif_[0], p_.dif_delay[0], p_.dif_line_from_delay[0], p_.dif_line_from_input[0],
                          p_.dif_out_from_delay[0], p_.dif_out_from_input[0], yd);
    const float D = stage(dif_[1], p_.dif_delay[1], p_.dif_line_from_delay[1], p_.dif_line_from_input[1],
                          p_.dif_out_from_delay[1], p_.dif_out_from_input[1], A);
    float out[2];
    // Each side's comb taps are summed onto that side's early reflections. A tap with zero gain is
    // skipped. A tap on a running comb reads that comb's line tap_delay frames back.
    for (int s = 0; s < 2; ++s) {
      float acc = E[s];
      for (int k = 0; k < 6; ++k) {
        const float g = p_.tap_gain[s][k];
        if (g == 0.0f) continue;
        if (p_.comb_length[k] != 0) {
          acc = std::fma(g, at(comb_[k], t_ - uint32_t(p_.tap_delay[s][k])), acc);
        } else if (p_.tap_delay[s][k] == 0) {
          // A tap on a comb that is off, with delay 0, reads bypass_delay frames back. Tap 0 reads
          // the second diffusion line and tap k reads comb k - 1. The unsigned subtraction wraps
          // early on, and because 2^32 is a multiple of 8192 and 2048 the wrapped index still
          // lands on the right slot.
          const uint32_t i = (t_ - uint32_t(p_.bypass_delay)) % 8192;
          acc = std::fma(g, k == 0 ? at(dif_[1], i % 2048) : at(comb_[k - 1], i), acc);
        }
      }
      acc = fix24(acc);
      acc = stage(out_[2 * s], p_.out_delay[s][0], p_.out_line_from_delay[s][0], p_.out_line_from_input[s][0],
                  p_.out_out_from_delay[s][0], p_.out_out_from_input[s][0], acc);
      acc = stage(out_[2 * s + 1], p_.out_delay[s][1], p_.out_line_from_delay[s][1], p_.out_line_from_input[s][1],
                  p_.out_out_from_delay[s][1], p_.out_out_from_input[s][1], acc);
      // Both outlet stages of a side run before its output level is applied.
      out[s] = fix24(p_.out_level[s] * acc);
    }
    // The combs are updated after the taps have read them, so a tap never sees this frame's comb
    // write. A comb that is off still runs its filter on a zero input but is never written.
    for (int k = 0; k < 6; ++k) {
      const bool on = p_.comb_length[k] != 0;
      const float dk = on ? at(comb_[k], t_ - uint32_t(p_.comb_length[k])) : 0.0f;
      const float f = fix24(sum({p_.comb_b1[k], cd_[k], p_.comb_b0[k], dk, p_.comb_a1[k], cf_[k]}));
      cd_[k] = dk, cf_[k] = f;
      if (on) at(comb_[k], t_) = native_fx::mem12(fix24(std::fma(p_.comb_input[k], D, f)));
    }
    out_left = out[0], out_right = out[1];
    // t_ may wrap around 2^32. Every line length is a power of two, so at() keeps indexing
    // consistently across the wrap.
    ++t_;
  }

 private:
  // i is reduced modulo the line's size, so any uint32_t index is valid for a non-empty line.
  static float& at(std::vector<float>& line, uint32_t i) { return line[i % line.size()]; }
  // c0 x0 + c1 x1 + ...: the first product rounded, the others fused.
  static float sum(std::initializer_list<float> terms) {
    // Terms must come in coefficient/value pairs. The loop reads v[i + 1] with no bound check.
    const float* v = terms.begin();
    float total = v[0] * v[1];
    for (size_t i = 2; i < terms.size(); i += 2) total = std::fma(v[i], v[i + 1], total);
    return total;
  }
  // The stage reads U from delay frames back before it writes the current slot. With delay 0, U is
  // therefore the value written one full line length earlier. The line stores lfd·U + lfi·v, and
  // the stage returns ofd·U + ofi·v.
  float stage(std::vector<float>& line, int32_t delay, float lfd, float lfi, float ofd, float ofi, float v) {
    const float U = at(line, t_ - uint32_t(delay));
    at(line, t_) = native_fx::mem12(native_fx::fix24(sum({lfd, U, lfi, v})));
    return native_fx::fix24(sum({ofd, U, ofi, v}));
  }

  reverb_params p_;
  uint32_t t_ = 0;
  // d_ and yd_ are the shelf's previous input and output. cd_ and cf_ are each comb's previous
  // delayed sample and previous filter output.
  float a_[2] = {}, h_[2] = {}, y_[2] = {}, d_ = 0, yd_ = 0, cd_[6] = {}, cf_[6] = {};
  // The line lengths of 16384, 2048 and 8192 bound the largest delays this model can reproduce,
  // because at() wraps anything longer.
  std::vector<float> pre_[2] = {std::vector<float>(16384), std::vector<float>(16384)};
  std::vector<float> dif_[2] = {std::vector<float>(2048), std::vector<float>(2048)};
  std::vector<float> comb_[6] = {std::vector<float>(8192), std::vector<float>(8192), std::vector<float>(8192),
                                 std::vector<float>(8192), std::vector<float>(8192), std::vector<float>(8192)};
  std::vector<float> out_[4] = {std::vector<float>(2048), std::vector<float>(2048), std::vector<float>(2048),
                                std::vector<float>(2048)};
};

// The flow runs in 32-frame calls and must match the frame-by-frame model bit for bit, frame by
// frame. Odd sets set the second diffusion delay to 7, which forces sub-blocks of 7 inside each
// call. Comb 2 is turned off so that side 0's tap 2 reads the bypass.
TEST(Mu2000Reverb, SubBlocksGiveTheFrameByFrameResult) {
  mu2000_fx_signals::Noise pick(91);
  const mu2000_fx_signals::Signals s(5000, 8);
  for (int set = 0; set < 6; ++set) {
    reverb_params p = settled(request(1 + pick.below(15), {{1, uint16_t(pick.below(60))},
                                                          {2, uint16_t(pick.below(40))},
                                                          {12, uint16_t(pick.below(3))},
                                                          {15, uint16_t(pick.below(128))}}));
    p.comb_length[2] = 0;
    p.tap_delay[0][2] = 0;
    p.bypass_delay = 32 + pick.below(5000);
    if (set % 2) p.dif_delay[1] = 7;  // sub-blocks of 7
    reverb_flow flow;
    flow.configure(p);
    FrameReverb reference(p);
    const std::vector<float> out = run(flow, s, nullptr, 32);
    for (size_t i = 0; i < s.left.size(); ++i) {
      float l, r;
      reference.frame(s.left[i], s.right[i], l, r);
      ASSERT_EQ(out[2 * i], l) << "set " << set << " frame " << i;
      ASSERT_EQ(out[2 * i + 1], r) << "set " << set << " frame " << i;
    }
  }
}

// A block size of 27 makes the calls cross the 32-frame sub-block edges. Every output float is fed
// into an FNV-1a hash, so a change of one bit anywhere changes the hash.
TEST(Mu2000Reverb, GoldenOutput) {
  reverb_flow flow;
  flow.configure(settled(request(2, {{12, 2}})));
  const mu2000_fx_signals::Signals s(8192, 11);
  const std::vector<float> out = run(flow, s, nullptr, 27);
  uint64_t h = mu2000_fx_flow_runs::kShortOffsetBasis;
  for (float v : out) fnv1a::add_float(h, v);
  EXPECT_EQ(h, 10432677538285197366ull);
}

}  // namespace
