// DSP kind 27: settlement of the DJ scratch (handler 58) and the low
// resolution (handler 59), their curves against a generator written here,
// and processing against a frame-by-frame model on both paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/low_reso.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::low_reso_params;

// Entry i of the ramp the fixture plants with step 130 and start −6000, read as Q15. For example,
// coef(45) = (5850 − 6000)/32768 = −150/32768. Several settled fields are expected to be twice
// such an entry.
float coef(int i) { return float(130 * i - 6000) / 32768.0f; }
// Reads the low 16 bits of v as a signed word and scales by 1/32768, so word16(40000) = (40000 −
// 65536)/32768 and word16(258 · 127) = 32766/32768.
float word16(int v) { return float(int16_t(uint16_t(v))) / 32768.0f; }

// ROM addresses where the fixture writes the scratch and low-resolution tables; the expected
// curves are built from the same generators, so a read from any other place shows up as a
// mismatch.
constexpr uint32_t kScratchCurve = 0x1987B0, kScratchCentre = 0x1987F0;
constexpr uint32_t kLowResCentre = 0x1989BE, kLowResSteps = 0x198802;

// Each generator is affine in its index, so neighbouring entries differ and a curve built from a
// wrong index cannot match: scratch_word runs from −15000 at n = 0 to 16000 at n = 31, and
// scratch_byte from −50 to 62.
int16_t scratch_word(int n) { return int16_t(1000 * n - 15000); }
int8_t scratch_byte(int n) { return int8_t(7 * n - 50); }
int16_t centre_word(int n) { return int16_t(300 * n - 4000); }
int16_t step_word(int n) { return int16_t(150 * n - 16000); }

class Mu2000LowResoSettle : public mu2000_fx_settles::SettleTest<low_reso_params> {
 protected:
  Mu2000LowResoSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words(32, 0);
    // These words reappear in RecordForOtherHandlers: 10 − 20 wraps to 65526 for the left delay,
    // and 50 and 60 are added to the two curve centres.
    words[3] = 10, words[20] = 20, words[8] = 300, words[21] = 100, words[17] = 50, words[22] = 60;
    for (int v = 0; v < 3; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind27, v, 0, coefs, words, {0xA1FF, 0xB2EE, 0xC3DD});
      program.effect_record(mu2000_roms::kVariationKind27, v, 0, coefs, words, {0xA1FF, 0xB2EE, 0xC3DD});
    }
    // Table lengths match the indices the expected curves reach: 32 scratch words (pos / 32 for
    // pos below 1024), 17 centre bytes (reach 16), 33 centre words (j − 4080 for j from 4080 to
    // 4112) and 222 step words (j / 32 for j below 7104).
    for (int n = 0; n < 32; ++n) program.word(kScratchCurve + 2 * n, uint16_t(scratch_word(n)));
    for (int n = 0; n < 17; ++n) program.byte(kScratchCentre + n, uint8_t(scratch_byte(n)));
    for (int n = 0; n < 33; ++n) program.word(kLowResCentre + 2 * n, uint16_t(centre_word(n)));
    for (int n = 0; n < 222; ++n) program.word(kLowResSteps + 2 * n, uint16_t(step_word(n)));
  }
  // All sixteen parameters start at 40, so each test sets only the ones whose effect it checks.
  fx_settings::effect_request request(int handler, bool variation, int variant = 1) {
    fx_settings::effect_request r = kind_request(27, variant, handler);
    r.is_variation = variation;
    for (int i = 0; i < 16; ++i) r.values[i] = 40;
    return r;
  }
};

// The curve as its own rule states it: each entry takes the value of the
// nearest entry at or before it that is a centre entry or a stair.
std::vector<int32_t> expected_curve(int step, int reach, int32_t (*centre)(int), int32_t (*stair)(int)) {
  std::vector<int32_t> curve(8192);
  for (int j = 0; j < 8192; ++j) {
    // Walks down from j until it is within reach of 4096 or on a multiple of step. With step 32
    // and reach 16, j = 5000 stops at 4992 and takes stair(4992). j = 4120 stops at 4112, the
    // window's edge, and takes centre(4112).
    int i = j;
    while (std::abs(i - 4096) > reach && i % step != 0) --i;
    // i = 0 always ends the walk, because 0 is a multiple of every step, so positions below the
    // window never run off the table.
    const int32_t s = std::abs(i - 4096) <= reach ? centre(i) : stair(i);
    // The chosen value's low 16 bits go into the top half of the 32-bit entry, which is the form
    // the window is expected to hold.
    curve[size_t(j)] = int32_t(uint32_t(uint16_t(s)) << 16);
  }
  return curve;
}

// Odd about the centre: the sign follows the side of 4096 and the magnitude is the byte at that
// distance. So 4090 gives −scratch_byte(6) = 8, and 4096 itself takes the positive side, −50.
int32_t scratch_centre(int j) { return (j < 4096 ? -1 : 1) * scratch_byte(std::abs(j - 4096)); }
int32_t scratch_stair(int j) {
  const int pos = std::abs(j - 4096);
  return pos >= 1024 ? 8 * j - 32768 : (j < 4096 ? -1 : 1) * scratch_word(pos / 32);
}
// The 33 centre words sit at j − 4080, lifted by 16384: low_centre(4096) = centre_word(16) + 16384
// = 800 + 16384 = 17184.
int32_t low_centre(int j) { return centre_word(j - 4080) + 16384; }
// From 7104 up the stair holds 32767. Below that it is the step word at j / 32 lifted by 16384, so
// j = 0 gives −16000 + 16384 = 384.
int32_t low_stair(int j) { return j >= 7104 ? 32767 : step_word(j / 32) + 16384; }

// Each of the 8192 positions from at must be present and equal, and the position just past the
// curve must be absent. So a curve written too long fails as surely as one written wrong.
void expect_curve(const fx_settings::effect_extras& x, uint32_t at, const std::vector<int32_t>& want,
                  const char* what) {
  for (int j = 0; j < 8192; ++j) {
    ASSERT_EQ(x.present[at + uint32_t(j)], 1) << what << " " << j;
    ASSERT_EQ(x.window[at + uint32_t(j)], want[size_t(j)]) << what << " " << j;
  }
  EXPECT_EQ(x.present[at + 8192], 0) << what;
}

// Handler 0 is neither 58 nor 59, so every checked field comes from the planted record: filter
// fields as twice a ramp entry, centres as 32768 times an entry plus a planted word, and no curve
// written.
TEST_F(Mu2000LowResoSettle, RecordForOtherHandlers) {
  const low_reso_params p = settle_fresh(request(0, false));
  EXPECT_EQ(p.input_gain[1], 2 * coef(81));
  EXPECT_EQ(p.pre_a2[1], 2 * coef(13));
  EXPECT_EQ(p.post_b0[0], 2 * coef(76));
  EXPECT_EQ(p.curve_centre[0], 32768 * coef(45) + 50);
  EXPECT_EQ(p.curve_centre[1], 32768 * coef(62) + 60);
  EXPECT_EQ(p.sweep_depth[1], 32768 * coef(19));
  EXPECT_EQ(p.am_offset[1], coef(38));
  EXPECT_EQ(p.delay[0], 65526) << "10 - 20 wraps in 16 bits";
  EXPECT_EQ(p.delay[1], 200);
  EXPECT_EQ(extras->present[0], 0) << "no curve without a handler";
}

// Runs handler 58 on both blocks. The variation block must give memory_base 16384 and centres
// lifted by it, while the curve is still checked from window position 0.
TEST_F(Mu2000LowResoSettle, ScratchCurveLevelsAndLfos) {
  for (bool variation : {false, true}) {
    fx_settings::effect_request r = request(58, variation);
    // With parameter 6 at 127, am_depth is expected at ±258 · 127 = ±32766 words, with offset
    // 32767 − 32766 = 1 word on the left and 32767 on the right.
    r.values[0] = 100, r.values[1] = 0, r.values[2] = 7, r.values[3] = 30, r.values[4] = 9, r.values[5] = 127;
    const low_reso_params p = settle_fresh(r);
    const uint32_t base = variation ? 16384 : 0;
    EXPECT_EQ(extras->memory_base, base);
    expect_curve(*extras, 0, expected_curve(32, 16, scratch_centre, scratch_stair), "scratch");
    EXPECT_FALSE(extras->overflow);
    EXPECT_EQ(p.delay[0], 0) << "parameter 2 = 0: no delay words, so D = 1";
    EXPECT_EQ(p.curve_centre[0], float(base) + 32768 * coef(45));
    EXPECT_EQ(p.curve_centre[1], float(base) + 32768 * coef(62));
    EXPECT_EQ(p.drive[1], 16 * word16(22500));
    EXPECT_EQ(p.curve_gain[0], 2 * word16(5600 - 3200));
    EXPECT_EQ(p.am_depth[0], word16(258 * 127));
    EXPECT_EQ(p.am_depth[1], -word16(258 * 127));
    EXPECT_EQ(p.am_offset[0], word16(32767 - 258 * 127));
    EXPECT_EQ(p.am_offset[1], 32767.0f / 32768);
    EXPECT_EQ(p.sweep_depth[1], 2880.0f);
    EXPECT_EQ(p.echo_weight[0], 1.5f);
    EXPECT_EQ(p.send[1], 1.0f);
    EXPECT_EQ(p.direct_weight[1], 0.0f);
    EXPECT_EQ(p.loop_b0[0], 2 * coef(47)) << "the loop filter stays the record's";
    EXPECT_EQ(extras->lfo_words[0], 0xA307);
    EXPECT_EQ(extras->lfo_words[2], 0xC309);
    // The right pre-filter a1 is compared with filt2_coefs run on the request's ROM with these
    // arguments, not with a fixed number.
    const fx_settings::section_coefs pre = fx_settings::filt2_coefs(r.rom, 5, 1, 40, 64, 9);
    EXPECT_EQ(p.pre_a1[1], pre.a1);
  }
  // Only parameter 2 moves from 40 here.
  fx_settings::effect_request r = request(58, false);
  r.values[1] = 100;
  EXPECT_EQ(settle_fresh(r).delay[1], 440) << "10 ms, truncated";
}

TEST_F(Mu2000LowResoSettle, SystemConnectionIsFullyWet) {
  fx_settings::effect_request r = request(58, true);
  r.values[9] = 0;
  const low_reso_params insert = settle_fresh(r);
  EXPECT_EQ(insert.wet[0], 0.0f);
  // mix[9] = 1 puts the same request on the system connection. The wet level is then worked from k
  // = 127: 256 · 127 >> 1 = 16256, times 64 >> 6 is again 16256, and 16256/8192 = 1.984375.
  r.mix[9] = 1;
  const low_reso_params system = settle_fresh(r);
  EXPECT_EQ(system.wet[0], float((256 * 127 >> 1) * 64 >> 6) / 8192) << "k = 127 whatever parameter 10 says";
  // 256 >> 1 = 128, and 128/8192 = 0.015625.
  EXPECT_EQ(system.dry[1], float(256 >> 1) / 8192);
}

// Parameter 4 is expected to give the stair width 32 << min(p4, 8): 0 gives 32, 3 gives 256, and 8
// up to 40000 all give 8192. At that width the walk stops only at 0 or the window, so positions
// below 4080 take stair(0) and those above 4112 take centre(4112).
TEST_F(Mu2000LowResoSettle, LowResolutionCurveForEveryStep) {
  for (int p4 : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 127, 40000}) {
    fx_settings::effect_request r = request(59, false);
    r.values[3] = uint16_t(p4);
    settle_fresh(r);
    const int step = 32 << std::min(p4, 8);
    expect_curve(*extras, 0, expected_curve(step, 16, low_centre, low_stair), "low resolution");
  }
  // Only the base and the absence of overflow are checked for this block; the curve contents were
  // covered above.
  fx_settings::effect_request r = request(59, false);
  r.extra = 2;
  settle_fresh(r);
  EXPECT_EQ(extras->memory_base, 9472u);
  EXPECT_FALSE(extras->overflow) << "the curve fits every block's window";
}

TEST_F(Mu2000LowResoSettle, LowResolutionFeedbackAndPhase) {
  const struct {
    int p3, p6;
    bool no_feedback, invert_dry, invert_wet;
  } cases[] = {{64, 0, true, false, false}, {63, 1, false, false, true}, {100, 2, false, true, true}};
  // Feedback words are 129 · p3 − 8256: 0 at 64, −129 at 63, 4644 at 100. Parameter 6 = 1 flips
  // the right wet sign, and 2 flips both right dry and right wet.
  for (const auto& c : cases) {
    fx_settings::effect_request r = request(59, false);
    // Against these values: curve gain 2 · (16384 − 3584)/32768 = 0.78125, direct weight 256 · 96
    // >> 2 = 6144, which over 16384 is 0.375, and echo weight 2048/16384 = 0.125.
    r.values[0] = 20, r.values[1] = 5, r.values[2] = uint16_t(c.p3), r.values[3] = 2, r.values[4] = 32;
    r.values[5] = uint16_t(c.p6), r.values[9] = 90;
    const low_reso_params p = settle_fresh(r);
    EXPECT_EQ(p.feedback[0] == 0.0f, c.no_feedback) << c.p3;
    EXPECT_EQ(p.feedback[1], 2 * word16(129 * c.p3 - 8256));
    EXPECT_EQ(p.dry[1], c.invert_dry ? -p.dry[0] : p.dry[0]) << c.p6;
    EXPECT_EQ(p.wet[1], c.invert_wet ? -p.wet[0] : p.wet[0]) << c.p6;
    // Parameter 10 at 90 keeps the left wet level non-zero, so a sign flip on the right is
    // visible.
    EXPECT_NE(p.wet[0], 0.0f);
    EXPECT_EQ(p.delay[1], 6);
    EXPECT_EQ(p.sweep_depth[0], 40.0f);
    EXPECT_EQ(p.drive[1], 4.0f);
    EXPECT_EQ(p.post_gain[0], 0.5f);
    EXPECT_EQ(p.curve_gain[0], 2 * word16(16384 - 3584));
    EXPECT_EQ(p.direct_weight[0], float((256 * 96) >> 2) / 16384);
    EXPECT_EQ(p.echo_weight[1], float((256 * 32) >> 2) / 16384);
    EXPECT_EQ(p.am_depth[0], coef(36)) << "the record's modulation";
  }
  // The loop filter from the builder's frequency (27/128) and gain (2^(6/8))
  // floats, worked by hand: b0 = round(16384 G / (N + 1)), a1 = round(16384
  // (1 - N) / (1 + N)).
  const low_reso_params p = settle_fresh(request(59, false));
  // With N = 27/128, (1 − N)/(1 + N) = 101/155 ≈ 0.6516, so loop_a1 comes to 10676/16384. G ≈
  // 1.6818 comes from the float exp2 and is then widened.
  const double N = 27.0 / 128, G = double(std::exp2(6.0f / 8.0f));
  EXPECT_EQ(p.loop_b0[0], float(std::round(16384 * float(G / (N + 1)))) / 16384);
  // b1 = −b0 gives the loop filter a zero at DC.
  EXPECT_EQ(p.loop_b1[1], -p.loop_b0[0]);
  EXPECT_EQ(p.loop_a1[0], float(std::round(16384 * float((1 - N) / (1 + N)))) / 16384);
}

// ---- processing ----

low_reso_params lively(int delay_left, int delay_right, float sweep) {
  // Every gain and coefficient is non-zero, so each stage contributes and an error in any one of
  // them reaches the output.
  low_reso_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f;
    p.pre_b0[c] = 0.6f, p.pre_b1[c] = 0.2f, p.pre_b2[c] = -0.1f, p.pre_a1[c] = 0.3f, p.pre_a2[c] = -0.2f;
    // 16384 + 4096 is the middle of the tanh curve that curve_memory plants, so t = 0 reads the
    // curve's zero. With span 2000, t = 0.5 lands exactly on 21480 with fraction 0.
    p.drive[c] = 1.7f, p.curve_span[c] = 2000.0f, p.curve_centre[c] = 16384 + 4096;
    p.curve_gain[c] = 1.1f;
    p.post_b0[c] = 0.5f, p.post_b1[c] = 0.3f, p.post_b2[c] = 0.1f, p.post_a1[c] = 0.2f, p.post_a2[c] = -0.1f;
    p.post_gain[c] = 0.8f;
    // Opposite wet signs per channel, so swapped channels cannot match.
    p.dry[c] = 0.4f, p.wet[c] = c ? -0.7f : 0.7f;
    p.am_depth[c] = 0.5f, p.am_offset[c] = 0.45f;
    p.direct_weight[c] = 0.3f, p.echo_weight[c] = 0.9f;
    p.loop_b0[c] = 0.7f, p.loop_b1[c] = -0.7f, p.loop_a1[c] = 0.6f;
    p.send[c] = 0.8f, p.feedback[c] = 0.6f;
    p.sweep_depth[c] = sweep;
  }
  p.delay[0] = delay_left, p.delay[1] = delay_right;
  return p;
}

std::vector<float> curve_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  // Zeros everywhere except 8192 entries from 16384 holding 0.95 tanh((j − 4096)/1500). That is 0
  // at entry 20480 and changes between neighbours, so interpolation matters.
  for (int j = 0; j < 8192; ++j) m[size_t(16384 + j)] = float(std::tanh((j - 4096) / 1500.0) * 0.95);
  return m;
}

// Frame by frame from the rules; while the delay and the sweep stay inside
// the ring, no read reaches a frame of its own chunk, so no chunks are
// needed here.
void model(const low_reso_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  // Each channel has its own ring, filter states and lags; the channels share only the LFO rows.
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  for (int c = 0; c < 2; ++c) {
    const std::vector<float>& in = c ? s.right : s.left;
    std::vector<float>& out = c ? R : L;
    // 65536 entries with indices masked by 0xFFFF. A delay of 65535 reads the slot written that
    // many frames back, and slots never written read 0.
    std::vector<float> ring(65536);
    float prev_x = 0, prev_shaped = 0;
    float pre[4] = {}, post[4] = {};  // x1, x2, y1, y2
    float loop_x = 0, loop_y = 0;
    // Feedback terms are added, not subtracted. The sum is built outward from b1 · x1 in a fixed
    // fma chain; reordering it changes the rounding.
    auto biquad = [](float* st, float b0, float b1, float b2, float a1, float a2, float x) {
      const float y =
          q(std::fma(a2, st[3], std::fma(a1, st[2], std::fma(b2, st[1], std::fma(b0, x, b1 * st[0])))));
      st[1] = st[0], st[0] = x, st[3] = st[2], st[2] = y;
      return y;
    };
    // A delay of 0 is read as 1, because the current frame's slot is written only after the tap is
    // read.
    const int D = std::max(p.delay[c], 1);
    for (int i = 0; i < s.frames(); ++i) {
      // The filters run one frame late: frame 0 sees 0, and frame i sees input i − 1 times the
      // input gain.
      const float x = prev_x;
      prev_x = q(in[size_t(i)] * p.input_gain[c]);
      const float u = biquad(pre, p.pre_b0[c], p.pre_b1[c], p.pre_b2[c], p.pre_a1[c], p.pre_a2[c], x);
      const float t = q(p.drive[c] * u);
      // The curve position curve_centre + curve_span · t is split into whole j and fraction f, and
      // the output is interpolated between m[j] and m[j + 1].
      const float at = std::fma(p.curve_span[c], t, p.curve_centre[c]);
      const int j = int(std::floor(at));
      const float f = at - float(j);
      const float sh = q(std::fma(f, m[size_t(j) + 1] - m[size_t(j)], m[size_t(j)]));
      const float y = q(p.curve_gain[c] * sh);
      const float v = biquad(post, p.post_b0[c], p.post_b1[c], p.post_b2[c], p.post_a1[c], p.post_a2[c], y);
      // C is the previous frame's shaped sample, a second frame of lag before the ring and the
      // mix.
      const float C = prev_shaped;
      prev_shaped = q(p.post_gain[c] * v);
      float r;
      if (p.sweep_depth[c] == 0.0f) {
        r = q(ring[size_t((i - D) & 0xFFFF)]);
      } else {
        // Row 0 of the LFO times the depth moves the tap k frames further back and blends toward
        // the next older frame. A sweep of 2.25 gives k = 2, fr = 0.25 and r = a + 0.25 (b − a),
        // with a at i − D − 2 and b at i − D − 3. A sweep of −0.5 gives k = −1, fr = 0.5.
        const float sweep = s.lfo[0][size_t(i)] * p.sweep_depth[c];
        const int k = int(std::floor(sweep));
        const float fr = sweep - float(k);
        const float a = ring[size_t((i - D - k) & 0xFFFF)], b = ring[size_t((i - D - k - 1) & 0xFFFF)];
        r = q(std::fma(fr, b - a, a));
      }
      // One-pole loop filter on the tap: l = b0 · r + b1 · previous r + a1 · previous l.
      const float l = q(std::fma(p.loop_a1[c], loop_y, std::fma(p.loop_b0[c], r, p.loop_b1[c] * loop_x)));
      loop_x = r, loop_y = l;
      // The ring takes the send of C plus the filtered tap times feedback. This happens after the
      // read, so the write is first heard D frames later.
      ring[size_t(i & 0xFFFF)] = native_fx::m12(q(std::fma(p.send[c], C, p.feedback[c] * l)));
      const float mixed = q(std::fma(p.direct_weight[c], C, p.echo_weight[c] * r));
      // g is not quantised. The wet part is wet · g · mixed, added to the current, unlagged input
      // times dry.
      const float g = std::fma(s.lfo[2][size_t(i)], p.am_depth[c], p.am_offset[c]);
      out[size_t(i)] = q(std::fma(p.dry[c], in[size_t(i)], p.wet[c] * (g * mixed)));
    }
  }
}

// Covers delay 0 (read as 1), short and long delays, the largest delay 65535, and two sweeps. Each
// case runs on both paths with blocks of 32, 11, 1, 0 and 7 frames and must equal the model.
TEST(Mu2000LowResoFlow, MatchesTheModelOnBothPaths) {
  const std::vector<float> memory = curve_memory();
  const Signals s(3000, 29);
  const struct {
    int dl, dr;
    float sweep;
  } cases[] = {{0, 1, 0.0f}, {5, 40, 0.0f}, {7, 300, 37.5f}, {65535, 3, 0.0f}, {2, 33, 12.25f}};
  for (const auto& c : cases) {
    const low_reso_params p = lively(c.dl, c.dr, c.sweep);
    std::vector<float> wantL, wantR;
    model(p, memory, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::low_reso_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 11, 1, 0, 7}, memory.data(), wantL, wantR,
                                             "delay " + std::to_string(c.dl) + " " + std::to_string(c.dr));
      // The position counts frames across all blocks, reading 3000 after 3000 frames.
      EXPECT_EQ(flow.ring_pos(), uint32_t(s.frames()));
    }
  }
}

// Centres from −3e9 to 4e9 and NaN, with a span of 1e12 on the right, must still give finite
// output. The right channel gets each centre negated, so both signs are tried.
TEST(Mu2000LowResoFlow, OutsideCurveCentresStayInTheMemory) {
  const std::vector<float> memory = curve_memory();
  const Signals s(512, 3);
  for (float centre : {-3.0e9f, -1.0f, 262143.5f, 4.0e9f, std::nanf("")}) {
    low_reso_params p = lively(3, 3, 5.0f);
    p.curve_centre[0] = centre, p.curve_centre[1] = -centre;
    p.curve_span[1] = 1.0e12f;
    mu2000_fx_flow_runs::expect_finite_output<native_fx::low_reso_flow>(p, s, memory.data());
  }
}

// Runs 200 frames, resets, and runs them again. The position returns to 0 and both runs must agree
// bit for bit, so reset must clear the rings and every filter and lag state.
TEST(Mu2000LowResoFlow, ResetClearsTheRingsAndState) {
  const std::vector<float> memory = curve_memory();
  const Signals s(200, 8);
  native_fx::low_reso_flow flow;
  flow.configure(lively(9, 30, 3.0f));
  std::vector<float> first, firstR, again, againR;
  auto run = [&](std::vector<float>& L, std::vector<float>& R) {
    mu2000_fx_flow_runs::run_flow(flow, s, {32}, L, R, memory.data());
  };
  run(first, firstR);
  flow.reset();
  EXPECT_EQ(flow.ring_pos(), 0u);
  run(again, againR);
  EXPECT_TRUE(mu2000_fx_signals::same_bits(first, again));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(firstR, againR));
}

// Both handlers through the factory on a fixed ROM and input: the same
// floats on every machine.
TEST_F(Mu2000LowResoSettle, GoldenOutput) {
  // Each handler runs on the variation block through the factory; the hash pins the exact output
  // floats.
  const struct {
    int handler;
    uint64_t hash;
  } cases[] = {{58, 0x0A79CC526A2CC323ull}, {59, 0xDCB6DD821EB42832ull}};
  for (const auto& c : cases) {
    fx_settings::effect_request r = request(c.handler, true);
    const uint16_t values[16] = {90, 3, 20, 50, 30, 80, 40, 70, 20, 100, 30, 0, 0, 0, 0, 0};
    std::copy(values, values + 16, r.values);
    // For handler 59, parameter 6 = 2 is the case that flips both right dry and right wet.
    r.values[5] = c.handler == 59 ? 2 : 80;
    const auto flow = mu2000_fx_flow_runs::configured_flow(27, r, *extras);
    const mu2000_fx_flow_runs::golden_output out = mu2000_fx_flow_runs::golden_output_of(*flow, extras.get());
    // More than 1000 non-zero left samples are required, so a hash of near silence cannot pass.
    int sounding = 0;
    for (float v : out.left) sounding += v != 0.0f;
    EXPECT_GT(sounding, 1000) << c.handler;
    // On a mismatch the actual hash is printed in hex.
    EXPECT_EQ(out.hash, c.hash) << c.handler << std::hex << " 0x" << out.hash;
  }
}

}  // namespace
