// DSP kind 7: settlement of handlers 33-37 on a planted record and the
// builder's tables, and the processor against a frame-by-frame model of
// its network written from the rules (non-negative LFO excursions, as the
// sub-block order is the normative one).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/pitch_shift.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::pitch_shift_params;

// ROM addresses at which the fixture plants its own depth-base words, rate words and fine-offset
// depths, so every settled value below can be traced back to a planted number.
constexpr uint32_t kDepthBases = 0x18999C, kRateBits = 0x1899AE, kFineDepths = 0x189A60;

class Mu2000PitchShiftSettle : public mu2000_fx_settles::SettleTest<pitch_shift_params> {
 protected:
  Mu2000PitchShiftSettle() {
    program.effect_tables();
    // Word p holds -3000 + 120 p, and the depth checks read it for pitch 40 + p: pitch 70 takes
    // word 30, which is -3000 + 3600 = 600.
    for (uint32_t p = 0; p <= 48; ++p) program.word(kDepthBases + 2 * p, uint16_t(int16_t(-3000 + 120 * int(p))));
    // The rate words of pitches 40-88 follow the depth bases and end where
    // the fine-offset depths begin.
    for (uint32_t p = 40; p <= 88; ++p) program.word(kRateBits + 2 * p, uint16_t(p + 3));
    // Fine depth i is 17 i + 5, indexed by the distance of the fine value from 64: distance 0
    // gives 5 and distance 1 gives 22.
    for (uint32_t i = 0; i < 52; ++i) program.word(kFineDepths + 2 * i, uint16_t(17 * i + 5));
    // Coefficient i of every planted record is 67 i - 3200, the same ramp that c() converts, so
    // each expected field names its source index.
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(67, -3200);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(31, 900);
    // The same record is planted for variants 0 to 9. Its six trailing words come back unchanged
    // as lfo_words[4] and extra_word whenever no handler rewrites them: 0xA555 and 0x7666.
    for (int v = 0; v < 10; ++v)
      program.effect_record(mu2000_roms::kInsertionKind7, v, 0, coefs, words, {0x0111, 0x0222, 0x0333, 0x0444, 0xA555, 0x7666});
  }
  // Builds a kind-7 request for one handler and variant from the default parameter row. Change
  // indices count from 1, so {5, f} replaces the fifth default, which is the feedback 64.
  fx_settings::effect_request request(int handler, int variant, std::vector<std::pair<int, uint16_t>> changes = {}) {
    fx_settings::effect_request r = kind_request(7, variant, handler);
    // Pitch, delay, fine 1, fine 2, feedback, ..., dry/wet, pan 1, level 1,
    // pan 2, level 2.
    const uint16_t defaults[16] = {70, 10, 66, 60, 64, 40, 90, 0, 0, 90, 30, 100, 100, 80, 1, 0};
    // At a latched value of 64 the ensemble handler leaves the recorded LFO words alone;
    // EnsembleDetuneDirections moves it away from 64 to flip the directions.
    r.latched_param1 = 64;
    mu2000_fx_settles::set_parameters(r, defaults, changes);
    return r;
  }
  // Turns planted coefficient i into a Q15 fraction. c(0) is -3200 / 32768, and each step adds 67
  // / 32768.
  static float c(int i) { return float(67 * i - 3200) / 32768.0f; }
};

// Handler 0 is none of 33 to 37, so settlement reports it as unknown and copies record
// coefficients through with fixed scales of 2, 4 or 16.
TEST_F(Mu2000PitchShiftSettle, OtherHandlersPlayTheRecord) {
  bool known = true;
  const pitch_shift_params p = settle_fresh(request(0, 1), &known);
  EXPECT_FALSE(known);
  EXPECT_EQ(p.in2_right, 2 * c(44));
  EXPECT_EQ(p.eq_b1[2], 16 * c(33));
  EXPECT_EQ(p.eq_b0[3], 2 * c(50));
  EXPECT_EQ(p.eq_a2[5], 16 * c(59));
  // Negative head offsets wrap by 65536: 31 * (8 - 25) = -527 settles as 65009.
  EXPECT_EQ(p.head_base_a[1], 31 * (8 - 25) + 65536);
  EXPECT_EQ(p.head_base_b[0], 31 * (4 - 24) + 65536);
  EXPECT_EQ(p.head_depth_a[1], 32768 * c(21));
  EXPECT_EQ(p.head_depth_b[0], 32768 * c(7));
  EXPECT_EQ(p.ramp_slope[1], c(9));
  EXPECT_EQ(p.gain_offset_b[0], c(6));
  EXPECT_EQ(p.gain_scale_b[1], 16 * c(38));
  EXPECT_EQ(p.line2_from_c2, c(69));
  EXPECT_EQ(p.mix_r_h1, c(75));
  EXPECT_EQ(p.mix_r_h2, c(74));
  EXPECT_EQ(p.out_l_mix, 4 * c(79));
  EXPECT_EQ(p.out_r_c1, 4 * c(82));
  EXPECT_EQ(extras->lfo_words[4], 0xA555);
  EXPECT_EQ(extras->extra_word, 0x7666);
}

TEST_F(Mu2000PitchShiftSettle, PitchChangeWindowFeedbackAndBases) {
  const struct {
    uint16_t feedback;
    int64_t D;
  } cases[] = {{1, 0}, {31, 1981}, {32, 2048}, {64, 2048}, {96, 2048}, {97, 1981}, {127, 0}};
  for (const auto& k : cases) {
    const pitch_shift_params p = settle_fresh(request(33, 1, {{5, k.feedback}}));
    // With D = 2048 the head-1 gain offset is -6144 / 32768 and the head-2 offset is -10240 /
    // 32768. Feedback 1 gives 500 - 32000 = -31500, and 127 gives +31500.
    EXPECT_EQ(p.gain_offset_a[1], float(int16_t(k.D - 8192)) / 32768) << k.feedback;
    EXPECT_EQ(p.gain_offset_b[0], float(int16_t(-8192 - k.D)) / 32768) << k.feedback;
    EXPECT_EQ(p.feedback1, float(int16_t(k.feedback * 500 - 32000)) / 32768) << k.feedback;
  }
  // The centre feedback value of 64 settles the second feedback to exactly zero, which switches
  // off that head's feedback path.
  EXPECT_EQ(settle_fresh(request(33, 1, {{5, 64}})).feedback2, 0.0f);
  // Delay 10: the pitch-change delay value 200 tenths of a millisecond.
  const pitch_shift_params p = settle_fresh(request(33, 1));
  EXPECT_EQ(p.head_base_a[0], 882);
  EXPECT_EQ(p.head_base_b[1], 1266);
  // Pan 30 and level 100 for head 1: L = 100 / 128, T[k] = 256 k.
  EXPECT_EQ(p.mix_l_h1, std::trunc(100.0f / 128 * 256 * 98) / 32768);
  EXPECT_EQ(p.mix_r_h1, std::trunc(100.0f / 128 * 256 * 30) / 32768);
  EXPECT_EQ(p.mix_l_h2, std::trunc(80.0f / 128 * 256 * 28) / 32768);
  EXPECT_EQ(p.out_l_dry, float(256 * 38 / 2) / 8192);
  EXPECT_EQ(p.out_r_mix, float(256 * 90 / 2) / 8192);
}

TEST_F(Mu2000PitchShiftSettle, PitchChangeSetsTheLfoDirectionAndRate) {
  // o = 6464 - 100 p: up (0x0C00) when 100 (p - 64) + (fine - 64) > 0.
  const struct {
    uint16_t pitch, fine1, fine2;
    // Word 4 keeps the top bits of its record word (0xA000 of 0xA555) and takes a direction,
    // 0x0C00 up or 0x0800 down, plus the planted rate pitch + 3. The extra word does the same with
    // 0x7000 and the second fine value.
    uint16_t word4, extra;
  } cases[] = {{64, 65, 63, 0xA000 | 0x0C00 | 67, 0x7000 | 0x0800 | 67},
               {64, 64, 64, 0xA000 | 0x0800 | 67, 0x7000 | 0x0800 | 67},
               {70, 0, 0, 0xA000 | 0x0C00 | 73, 0x7000 | 0x0C00 | 73},
               {60, 127, 10, 0xA000 | 0x0800 | 63, 0x7000 | 0x0800 | 63}};
  for (const auto& k : cases) {
    settle_fresh(request(33, 1, {{1, k.pitch}, {3, k.fine1}, {4, k.fine2}}));
    EXPECT_EQ(extras->lfo_words[4], k.word4) << k.pitch << " " << k.fine1;
    EXPECT_EQ(extras->extra_word, k.extra) << k.pitch << " " << k.fine2;
  }
  // Variant 2 at pitch 65 takes rate 111.
  settle_fresh(request(33, 2, {{1, 65}, {3, 64}, {4, 64}}));
  EXPECT_EQ(extras->lfo_words[4] & 0x03FF, 111);
}

TEST_F(Mu2000PitchShiftSettle, PitchDepth) {
  using fx_settings::pitch_shift::pitch_depth;
  const fx_settings::effect_request plain = request(33, 1);
  // Pitch 64: the fine-offset table (17 i + 5) by |f - 64|.
  EXPECT_EQ(pitch_depth(plain, 64, 64), 5);
  EXPECT_EQ(pitch_depth(plain, 64, 63), 22);
  EXPECT_EQ(pitch_depth(plain, 64, 65), 22);
  // Elsewhere the base (-3000 + 120 (p - 40)) plus the fine offset.
  EXPECT_EQ(pitch_depth(plain, 70, 70), -3000 + 120 * 30 + 6);
  // Here the fine offset is |70 - 64| = 6: it is added above pitch 64 and subtracted below it, as
  // the two cases show.
  EXPECT_EQ(pitch_depth(plain, 50, 70), -3000 + 120 * 10 - 6);
  EXPECT_EQ(pitch_depth(plain, 88, 64), -3000 + 120 * 48);
  // Pitches outside 40 to 88 are held to the nearest end of the planted base table.
  EXPECT_EQ(pitch_depth(plain, 20, 64), pitch_depth(plain, 40, 64)) << "held to 40";
  EXPECT_EQ(pitch_depth(plain, 127, 64), pitch_depth(plain, 88, 64)) << "held to 88";
  // Variant 2 at pitch 64: K (c - 1) with fine factors 1 + (f - 64) / 4096.
  const fx_settings::effect_request v2 = request(33, 2);
  EXPECT_EQ(pitch_depth(v2, 64, 64), 0);
  EXPECT_EQ(pitch_depth(v2, 64, 68), 63);  // K * 4 / 4096 = 63.99
  EXPECT_EQ(pitch_depth(v2, 64, 60), 63);
  EXPECT_EQ(pitch_depth(v2, 65, 64), int64_t(23632.940041095055 - 22306.525037936266));
}

TEST_F(Mu2000PitchShiftSettle, EnsembleDetuneDirections) {
  const struct {
    uint16_t latched;
    uint16_t word4, extra;
  } cases[] = {{64, 0xA555, 0x7666}, {60, 0xA155 | 0x0C00, 0x7266 | 0x0800}, {70, 0xA155 | 0x0800, 0x7266 | 0x0C00}};
  for (const auto& k : cases) {
    fx_settings::effect_request r = request(34, 3);
    r.latched_param1 = k.latched;
    const pitch_shift_params p = settle_fresh(r);
    EXPECT_EQ(extras->lfo_words[4], k.word4) << k.latched;
    EXPECT_EQ(extras->extra_word, k.extra) << k.latched;
    // Ensemble delays 10 n: parameter 2 (10) is 100, parameter 3 (66) 660.
    EXPECT_EQ(p.head_base_a[0], ((100 * 18063) >> 12) + 1);
    EXPECT_EQ(p.head_base_b[1], ((660 * 18063) >> 12) + 1);
  }
  // Detune 70: the detune factor at 0x189E18 - 280 and the fine factor of 70.
  const pitch_shift_params p = settle_fresh(request(34, 3));
  const float fine = 1.0f + 6.0f / 4096.0f;
  EXPECT_EQ(p.head_depth_b[1], std::trunc(double(fine) * 65527.48885586924 - 65527.48885586924));
  EXPECT_EQ(p.out_l_c1, float(256 * 38 / 2) / 8192);
  EXPECT_EQ(p.out_r_mix, float(256 * 90 / 2) / 8192);
}

TEST_F(Mu2000PitchShiftSettle, FilterPairAndEqualisers) {
  const uint8_t* rom = program.image().data();
  // Handler 35 with parameters 11 and 12 set to 5 and 26 drives the dry and second-chain output
  // weights as well as the band-6 equaliser.
  pitch_shift_params p = settle_fresh(request(35, 4, {{11, 5}, {12, 26}}));
  EXPECT_EQ(p.out_l_dry, 2.0f);
  EXPECT_EQ(p.out_l_c2, 4.0f * float(int16_t(-256 * 64)) / 32768);
  EXPECT_EQ(p.eq_b0[5], fx_settings::filt2_coefs(rom, 11, 4, 60, 64, 0).b0) << "26 is flat";
  fx_settings::effect_request wired = request(35, 4, {{12, 20}});
  // As a variation block with mix word 9 at 1, the right dry path is cut to 0.
  wired.is_variation = true, wired.mix[9] = 1;
  p = settle_fresh(wired);
  EXPECT_EQ(p.out_r_dry, 0.0f);
  EXPECT_EQ(p.eq_a1[2], fx_settings::filt2_coefs(rom, 0, 4, 54, 64, 0).a1);

  // Handler 36 takes each band's filter from its own pair of parameters: band 1 from 20 and 70,
  // band 6 from 40 and 60.
  p = settle_fresh(request(36, 5, {{1, 20}, {2, 70}, {3, 40}, {4, 60}}));
  EXPECT_EQ(p.out_l_c1, 4.0f * 16384 / 32768);
  EXPECT_EQ(p.eq_b1[0], fx_settings::filt2_coefs(rom, 2, 1, 20, 70, 0).b1);
  EXPECT_EQ(p.eq_b1[5], fx_settings::filt2_coefs(rom, 3, 4, 40, 60, 0).b1);

  // Parameter 15 switches the routing. Mode 1 feeds chain 1 from the left alone and chain 2 from
  // the right alone. Mode 0 leaves chain 1 silent and feeds chain 2 from half of each side. The
  // left output then follows whichever chain is fed.
  for (uint16_t mode : {0, 1}) {
    p = settle_fresh(request(37, 6, {{1, 70}, {2, 30}, {3, 60}, {4, 10}, {5, 66}, {6, 12}, {7, 50}, {15, mode}}));
    const float lv = 4.0f * 16384 / 32768;
    EXPECT_EQ(p.in1_left, mode ? 1.0f : 0.0f);
    EXPECT_EQ(p.in2_left, mode ? 0.0f : 0.5f);
    EXPECT_EQ(p.in2_right, mode ? 1.0f : 0.5f);
    EXPECT_EQ(p.out_l_c1, mode ? lv : 0.0f);
    EXPECT_EQ(p.out_l_c2, mode ? 0.0f : lv);
    EXPECT_EQ(p.out_r_c2, lv);
    EXPECT_EQ(p.eq_a2[1], fx_settings::filt2_coefs(rom, 10, 1, 30, 60, 10).a2);
    EXPECT_EQ(p.eq_b0[3], fx_settings::filt2_coefs(rom, 6, 1, 12, 70, 0).b0);
  }
}

// The network frame by frame from the rules: lines as plain rings, each
// frame's head reads before (feedback) or after (no feedback) its write.
class reference_pitch {
 public:
  // Each line is a ring of 32768 samples, and m_pos indexes both rings modulo that length.
  explicit reference_pitch(const pitch_shift_params& p) : m_p(p), m_line{std::vector<float>(32768), std::vector<float>(32768)} {}

  // `lfo` holds the frame's six LFO values; the heads follow 4 and 5.
  void frame(float xl, float xr, const float* lfo, float& out_l, float& out_r) {
    using native_fx::m12;
    using native_fx::q24;
    const pitch_shift_params& p = m_p;
    // Chain 1 runs equaliser stages 0 to 2 and chain 2 runs stages 3 to 5, each on its own input
    // mix.
    float c1 = chain(0, q24(p.in1_left * xl));
    float c2 = chain(3, q24(std::fma(p.in2_left, xl, p.in2_right * xr)));
    // The heads use the previous frame's LFO values 4 and 5, so the first frame reads zeros. This
    // one-frame lag is what TheHeadsFollowTheLfosOneFrameLate checks.
    const float m[2] = {m_last[0], m_last[1]};
    m_last[0] = lfo[4], m_last[1] = lfo[5];
    const bool fb[2] = {p.feedback1 != 0.0f, p.feedback2 != 0.0f};
    // A head is evaluated only if it feeds back or if a nonzero weight pair carries it to an
    // output; otherwise h stays 0.
    const bool used[2] = {fb[0] || (p.mix_l_h1 != 0 && p.out_l_mix != 0) || (p.mix_r_h1 != 0 && p.out_r_mix != 0),
                          fb[1] || (p.mix_l_h2 != 0 && p.out_l_mix != 0) || (p.mix_r_h2 != 0 && p.out_r_mix != 0)};
    float h[2] = {0, 0};
    // Feeding heads read before this frame's write and plain heads after it. The order matters
    // only when a tap reaches the slot at m_pos, which holds the old sample before the write and
    // the new one after it.
    for (int k = 0; k < 2; ++k)
      if (fb[k]) h[k] = head(k, m[k]);
    m_line[0][m_pos % 32768] =
        m12(q24(std::fma(p.feedback1, h[0], std::fma(p.line1_from_c1, c1, p.line1_from_c2 * c2))));
    m_line[1][m_pos % 32768] = m12(q24(std::fma(p.line2_from_c2, c2, p.feedback2 * h[1])));
    for (int k = 0; k < 2; ++k)
      if (used[k] && !fb[k]) h[k] = head(k, m[k]);
    const float e1 = q24(std::fma(p.mix_l_h1, h[0], p.mix_l_h2 * h[1]));
    const float e2 = q24(std::fma(p.mix_r_h1, h[0], p.mix_r_h2 * h[1]));
    out_l = q24(std::fma(p.out_l_mix, e1, std::fma(p.out_l_c2, c2, std::fma(p.out_l_dry, xl, p.out_l_c1 * c1))));
    out_r = q24(std::fma(p.out_r_mix, e2, std::fma(p.out_r_c1, c1, std::fma(p.out_r_dry, xr, p.out_r_c2 * c2))));
    // m_pos is unsigned and wraps at 2^32, a multiple of 32768, so the ring index stays continuous
    // across the wrap.
    ++m_pos;
  }

 private:
  // Runs three biquad stages in series from stage `first`. The state per stage is x[n-1], x[n-2],
  // y[n-1], y[n-2], and the feedback terms a1 and a2 are added, not subtracted.
  float chain(int first, float x) {
    for (int s = first; s < first + 3; ++s) {
      float* st = m_state[s];
      const pitch_shift_params& p = m_p;
      const float y = native_fx::q24(std::fma(
          p.eq_a2[s], st[3], std::fma(p.eq_a1[s], st[2], std::fma(p.eq_b2[s], st[1], std::fma(p.eq_b0[s], x, p.eq_b1[s] * st[0])))));
      st[1] = st[0], st[0] = x, st[3] = st[2], st[2] = y;
      x = y;
    }
    return x;
  }
  // Linear interpolation between the tap base + whole frames back (near) and the one a frame older
  // (far). For example, d = 2.25 with base 10 gives near at m_pos - 12, far at m_pos - 13, and
  // near + 0.25 (far - near).
  float reader(int k, int32_t base, float d) const {
    const int32_t whole = int32_t(d);
    const float frac = d - float(whole);
    const uint32_t j = (m_pos - uint32_t(base) - uint32_t(whole)) % 32768;
    // When base + whole is below 1 the near tap would sit on or ahead of the write slot, so it
    // reads 0.
    const float near = base + whole < 1 ? 0.0f : m_line[k][j];
    const float far = m_line[k][(j + 32767) % 32768];
    return native_fx::q24(std::fma(frac, far - near, near));
  }
  float head(int k, float m) const {
    using native_fx::q24;
    const pitch_shift_params& p = m_p;
    // Wraps 2m into [-1, 1) as 2m - 2 floor(m + 0.5). For m = 0.3 this gives 0.6; for m = 0.8 it
    // gives 1.6 - 2 = -0.4.
    const float t = std::fma(-2.0f, std::floor((m + m + 1.0f) * 0.5f), m + m);
    const float ramp = std::clamp(std::fma(p.ramp_slope[k], t, p.ramp_offset[k]), 0.0f, native_fx::kFix24Max);
    const float ga = q24(p.gain_scale_a[k] * std::clamp(p.gain_offset_a[k] + std::fabs(t), 0.0f, native_fx::kFix24Max));
    const float gb = q24(p.gain_scale_b[k] * std::clamp(p.gain_offset_b[k] + std::fabs(t), 0.0f, native_fx::kFix24Max));
    const float a = reader(k, p.head_base_a[k], p.head_depth_a[k] * m);
    const float b = reader(k, p.head_base_b[k], p.head_depth_b[k] * ramp);
    // Crossfades the two taps: tap a moves by depth times m and tap b by depth times the clamped
    // ramp, with gains built from |t|.
    return q24(std::fma(ga, a, (1.0f - gb) * b));
  }

  pitch_shift_params m_p;
  std::vector<float> m_line[2];
  // Four state values for each of the six equaliser stages.
  float m_state[6][4] = {};
  // The LFO values 4 and 5 of the previous frame.
  float m_last[2] = {};
  // The count of frames written so far.
  uint32_t m_pos = 0;
};

// The trial number picks the configuration. Trial 0 has short head-a bases (1 to 8) and only the
// second feedback. Trial 1 has both feedbacks. Trial 2 has neither. Trial 4 silences head 2's mix
// weights.
pitch_shift_params random_params(mu2000_fx_signals::Noise& noise, int trial) {
  pitch_shift_params p{};
  p.in1_left = noise.next(1.5f), p.in2_left = noise.next(1.5f), p.in2_right = noise.next(1.5f);
  for (int s = 0; s < 6; ++s) {
    p.eq_b0[s] = noise.next(1.5f), p.eq_b1[s] = noise.next(1.0f), p.eq_b2[s] = noise.next(0.5f);
    p.eq_a1[s] = noise.next(0.5f), p.eq_a2[s] = noise.next(0.2f);
  }
  for (int h = 0; h < 2; ++h) {
    p.head_base_a[h] = 1 + noise.below(trial % 3 == 0 ? 8 : 3000);
    p.head_base_b[h] = 1 + noise.below(3000);
    p.head_depth_a[h] = 400.0f * noise.unit();  // non-negative excursions
    p.head_depth_b[h] = 400.0f * noise.unit();
    p.ramp_offset[h] = noise.next(1.0f), p.ramp_slope[h] = noise.next(1.0f);
    p.gain_offset_a[h] = noise.next(1.0f), p.gain_offset_b[h] = noise.next(1.0f);
    p.gain_scale_a[h] = noise.next(2.0f), p.gain_scale_b[h] = noise.next(2.0f);
  }
  p.line1_from_c1 = noise.next(1.0f), p.line1_from_c2 = noise.next(1.0f), p.line2_from_c2 = noise.next(1.0f);
  p.feedback1 = trial % 2 ? noise.next(0.9f) : 0.0f;
  p.feedback2 = trial % 4 < 2 ? noise.next(0.9f) : 0.0f;
  for (float* f : {&p.mix_l_h1, &p.mix_l_h2, &p.mix_r_h1, &p.mix_r_h2, &p.out_l_dry, &p.out_l_c1, &p.out_l_c2,
                   &p.out_l_mix, &p.out_r_dry, &p.out_r_c2, &p.out_r_c1, &p.out_r_mix})
    *f = noise.next(1.5f);
  if (trial % 5 == 4) p.mix_r_h2 = p.mix_l_h2 = 0.0f;  // head 2 idle unless it feeds back
  return p;
}

TEST(Mu2000PitchShiftFlow, EqualsTheFrameByFrameNetworkWhateverTheCuts) {
  mu2000_fx_signals::Noise noise(7);
  const mu2000_fx_signals::Signals s(4096, 41);
  // Each trial builds a fresh model from fresh parameters, so no line or filter state carries over
  // between trials.
  for (int trial = 0; trial < 16; ++trial) {
    const pitch_shift_params p = random_params(noise, trial);
    reference_pitch model(p);
    const mu2000_fx_flow_runs::model_check r =
        mu2000_fx_flow_runs::check_against_model<native_fx::pitch_shift_flow>(p, model, s, false, {1, 7, 30, 3});
    // An empty difference string means the flow matched the model at every frame; ASSERT stops at
    // the first failing trial.
    ASSERT_EQ(r.difference, "") << "trial " << trial;
    EXPECT_GT(r.sounding, 3000) << "trial " << trial;
  }
}

TEST(Mu2000PitchShiftFlow, AFeedingHeadWithBaseFiveRunsSevenSubBlocks) {
  mu2000_fx_signals::Noise noise(5);
  // Trial 1 turns both feedbacks on. Clearing the second one leaves head 1, with base 5, as the
  // only feeding head.
  pitch_shift_params p = random_params(noise, 1);
  p.head_base_a[0] = 5, p.head_base_b[0] = 9;
  p.feedback2 = 0.0f;
  native_fx::pitch_shift_flow called, by_hand;
  called.configure(p), by_hand.configure(p);
  ASSERT_EQ(called.block_length(), 5);
  const mu2000_fx_signals::Signals s(32, 3);
  const float* lfo[6];
  for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data();
  float cl[32], cr[32], hl[32], hr[32];
  called.process(s.left.data(), s.right.data(), lfo, nullptr, cl, cr, 32);
  // The 32 frames are split into six sub-blocks of 5 and a last one of 2. Running these by hand
  // through run() must reproduce process() exactly.
  for (int at : {0, 5, 10, 15, 20, 25, 30}) {
    const int n = at == 30 ? 2 : 5;
    by_hand.run(s.left.data() + at, s.right.data() + at, lfo[4] + at, lfo[5] + at, hl + at, hr + at, n);
  }
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(cl[i] == hl[i] && cr[i] == hr[i]) << i;
  // The write position advances once per frame, whatever the sub-block split.
  EXPECT_EQ(called.write_pos(), 32u);
  // Without feedback the sub-block is the whole 32 frames.
  p.feedback1 = 0.0f;
  called.configure(p);
  EXPECT_EQ(called.block_length(), 32);
}

TEST(Mu2000PitchShiftFlow, TheHeadsFollowTheLfosOneFrameLate) {
  // Two flows fed the same LFOs except the last sample of block 10: block
  // 10's outputs agree, block 11's first frame does not.
  mu2000_fx_signals::Noise noise(11);
  pitch_shift_params p = random_params(noise, 2);
  // Trial 2 has no feedback, so a changed LFO value alters only the reads and never enters the
  // lines.
  p.head_base_a[0] = p.head_base_b[0] = p.head_base_a[1] = p.head_base_b[1] = 40;
  native_fx::pitch_shift_flow a, b;
  a.configure(p), b.configure(p);
  const mu2000_fx_signals::Signals s(32 * 12, 13);
  std::vector<float> changed(s.lfo[4]);
  changed[32 * 10 + 31] = 0.9f;
  float al[32], ar[32], bl[32], br[32];
  for (int block = 0; block < 12; ++block) {
    const int at = 32 * block;
    // Both head slots point at the same LFO array, so the one altered sample reaches both heads.
    const float* la[6] = {nullptr, nullptr, nullptr, nullptr, s.lfo[4].data() + at, s.lfo[4].data() + at};
    const float* lb[6] = {nullptr, nullptr, nullptr, nullptr, changed.data() + at, changed.data() + at};
    a.process(s.left.data() + at, s.right.data() + at, la, nullptr, al, ar, 32);
    b.process(s.left.data() + at, s.right.data() + at, lb, nullptr, bl, br, 32);
    if (block < 11) {
      for (int i = 0; i < 32; ++i) ASSERT_TRUE(al[i] == bl[i] && ar[i] == br[i]) << block << " " << i;
    } else {
      EXPECT_TRUE(al[0] != bl[0] || ar[0] != br[0]);
      // Frames 1 to 31 agree again because they use later, unaltered LFO values and the lines were
      // never touched.
      for (int i = 1; i < 32; ++i) ASSERT_TRUE(al[i] == bl[i] && ar[i] == br[i]) << block << " " << i;
    }
  }
}

TEST(Mu2000PitchShiftFlow, ResetSilencesAtOnce) {
  mu2000_fx_signals::Noise noise(3);
  native_fx::pitch_shift_flow flow;
  flow.configure(random_params(noise, 3));
  const mu2000_fx_signals::Signals s(1024, 9);
  std::vector<float> l, r;
  mu2000_fx_flow_runs::run_flow(flow, s, {32}, l, r);
  // The flow is first run on signal so that its lines and filter state hold nonzero values; after
  // reset, silent input must produce exact zeros for 640 frames.
  flow.reset();
  const std::vector<float> zeros(32, 0.0f);
  const float* lfo[6];
  for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data();
  float ol[32], orr[32];
  for (int b = 0; b < 20; ++b) {
    flow.process(zeros.data(), zeros.data(), lfo, nullptr, ol, orr, 32);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(ol[i] == 0.0f && orr[i] == 0.0f) << b;
  }
}

}  // namespace
