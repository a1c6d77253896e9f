// DSP kind 29: settlement of handler 61 (the four wave copies, the phases,
// the smoothers, the drive and its makeup) and processing against a
// frame-by-frame model on both paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/slice.h"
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
using native_fx::slice_params;

float coef(int i) { return float(130 * i - 6000) / 32768.0f; }
float word16(int64_t v) { return float(int16_t(uint16_t(uint64_t(v)))) / 32768.0f; }

// The addresses here and below are where the fixture plants the waves and phase tables;
// PhasesAndSigns reads the phase tables in this order, the first one for parameter 1 = 6.
constexpr uint32_t kEnvelopes[3] = {0x1997D8, 0x1993D6, 0x198FD4};  // parameter 1 = 5-7, 8-10, 11
constexpr uint32_t kEnvelopePhases[3] = {0x198ACC, 0x198A66, 0x198A00};
// The pan and modulation banks each hold four consecutive 1026-byte waves, 513 16-bit words
// apiece, which is why the fixture and the tests step by 1026 * n.
constexpr uint32_t kPanWaves = 0x199FDC, kModWaves = 0x19C7F0, kModPhases = 0x198BB2;

// Sample n of the wave at `at`, different for every wave.
uint16_t sample(uint32_t at, int n) { return uint16_t((at >> 4) * 7 + uint32_t(n) * 61); }

// The fixture plants records for insertion variant 1, variation variant 1 and insertion variant 0,
// with the same ramp and words. It also plants a default of 9 for both variant 1 records and 30
// for variant 0. A parameter 1 outside 5-11 falls back to these defaults: the case with 20 on
// variant 1 still selects the 8-10 envelope through its default 9.
class Mu2000SliceSettle : public mu2000_fx_settles::SettleTest<slice_params> {
 protected:
  Mu2000SliceSettle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(130, -6000);
    std::vector<uint16_t> words(32, 0);
    // Words 0-7 are 1000-1007; RecordForOtherHandlers expects word 7's 1007 in wave_centre[3].
    for (int k = 0; k < 8; ++k) words[size_t(k)] = uint16_t(1000 + k);
    program.effect_record(mu2000_roms::kInsertionKind29, 1, 0, coefs, words, {});
    program.effect_record(mu2000_roms::kVariationKind29, 1, 0, coefs, words, {});
    program.effect_record(mu2000_roms::kInsertionKind29, 0, 0, coefs, words, {});
    program.effect_defaults(mu2000_roms::kInsertionKind29.defaults_base, 1, {9});
    program.effect_defaults(mu2000_roms::kVariationKind29.defaults_base, 1, {9});
    program.effect_defaults(mu2000_roms::kInsertionKind29.defaults_base, 0, {30});
    std::vector<uint32_t> waves = {kEnvelopes[0], kEnvelopes[1], kEnvelopes[2]};
    for (int n = 0; n < 4; ++n) waves.push_back(kPanWaves + 1026 * uint32_t(n));
    for (int n = 0; n < 4; ++n) waves.push_back(kModWaves + 1026 * uint32_t(n));
    for (uint32_t w : waves)
      for (int n = 0; n < 513; ++n) program.word(w + 2 * uint32_t(n), sample(w, n));
    // Three 50-entry phase tables hold 100 t + 3 i - 70. The first entry of table 0 is -70, stored
    // wrapped as an unsigned word, and word16 reads it back as -70/32768.
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < 50; ++i) program.word(kEnvelopePhases[t] + 2 * uint32_t(i), uint16_t(100 * t + 3 * i - 70));
    // The 128 modulation phases run up to 127 * 250 = 31750, so every entry stays positive as a
    // signed 16-bit word.
    for (int i = 0; i < 128; ++i) program.word(kModPhases + 2 * uint32_t(i), uint16_t(i * 250));
  }
  fx_settings::effect_request request(bool variation, int variant = 1) {
    fx_settings::effect_request r = kind_request(29, variant, 61);
    r.is_variation = variation;
    for (int i = 0; i < 16; ++i) r.values[i] = 40;
    return r;
  }
  // A copy is good only when all 513 entries from `at` are marked present and each holds its ROM
  // sample shifted into the top 16 bits.
  void expect_copy(uint32_t at, uint32_t wave, const char* what) {
    for (int n = 0; n < 513; ++n) {
      ASSERT_EQ(extras->present[at + uint32_t(n)], 1) << what << " " << n;
      ASSERT_EQ(extras->window[at + uint32_t(n)], int32_t(uint32_t(sample(wave, n)) << 16)) << what << " " << n;
    }
  }
};

// With handler 0, settle reports false yet still loads the record's fields at their scales, for
// example rate = coef(19)/32768. It makes no wave copies, so present[0] stays 0.
TEST_F(Mu2000SliceSettle, RecordForOtherHandlers) {
  fx_settings::effect_request r = request(false);
  r.handler = 0;
  slice_params p{};
  EXPECT_FALSE(fx_settings::settle(r, p, *extras));
  EXPECT_EQ(p.rate, coef(19) / 32768);
  EXPECT_EQ(p.wave_span, 32768 * coef(0));
  EXPECT_EQ(p.wave_centre[3], 1007);
  EXPECT_EQ(p.high_b1[1], 4 * coef(58));
  EXPECT_EQ(p.pan_matrix[2], 16 * coef(74));
  EXPECT_EQ(p.makeup[1], coef(88));
  EXPECT_EQ(p.wet[0], 4 * coef(92));
  EXPECT_EQ(extras->present[0], 0);
}

TEST_F(Mu2000SliceSettle, WaveCopiesFollowTheParameters) {
  const struct {
    int p1, variant;
    int envelope;  // index into kEnvelopes, -1 none
  } cases[] = {{6, 1, 0}, {8, 1, 1}, {11, 1, 2}, {20, 1, 1}, {4, 0, -1}};
  for (bool variation : {false, true}) {
    for (const auto& c : cases) {
      fx_settings::effect_request r = request(variation, c.variant);
      // The request is built before the skip; only variant 1 has a variation record.
      if (variation && c.variant != 1) continue;
      // The expectations tie parameter 7 = 3 to pan wave 3 and parameter 3 = 2 to modulation wave
      // 2.
      r.values[0] = uint16_t(c.p1), r.values[6] = 3, r.values[2] = 2;
      const slice_params p = settle_fresh(r);
      // The variation path places its memory at 16384. Each centre is 256 past its 1024-entry
      // slot, the middle sample of a 513-sample copy.
      const uint32_t e = variation ? 16384 : 0;
      EXPECT_EQ(extras->memory_base, e);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(p.wave_centre[k], int32_t(e) + 256 + 1024 * k);
      expect_copy(1024, kPanWaves + 3 * 1026, "pan");
      expect_copy(2048, kModWaves + 2 * 1026, "modulation");
      if (c.envelope < 0) {
        EXPECT_EQ(extras->present[0], 0) << "parameter 1 and its default both outside 5-11";
        EXPECT_EQ(extras->present[3072 + 256], 0);
      } else {
        expect_copy(0, kEnvelopes[c.envelope], "envelope 0");
        expect_copy(3072, kEnvelopes[c.envelope], "envelope 3");
      }
      // Entry 513 of the last slot stays absent, so a copy never runs past its 513 samples.
      EXPECT_EQ(extras->present[3072 + 513], 0);
      EXPECT_FALSE(extras->overflow);
    }
  }
}

TEST_F(Mu2000SliceSettle, PhasesAndSigns) {
  fx_settings::effect_request r = request(false);
  uint32_t bits;
  const slice_params p = settle_fresh(r);
  // The raw bits pin the exact float; 0x37BE3600 is the same value the next line writes as
  // 24347/2^30.
  std::memcpy(&bits, &p.rate, 4);
  EXPECT_EQ(bits, 0x37BE3600u);
  EXPECT_EQ(p.rate, 24347.0f / 1073741824.0f);
  // In these cases parameter 1 picks the table (6, 9, then 11 or anything above). Parameter 2
  // picks the entry modulo 50: 60 gives 10 and 99 gives 49. Values below 50 give the sign -1 and
  // the rest give 32767/32768.
  const struct {
    int p1, p2;
    uint32_t table;
    int index;
    float sign;
  } cases[] = {{6, 49, kEnvelopePhases[0], 49, -1.0f},
               {6, 50, kEnvelopePhases[0], 0, 32767.0f / 32768},
               {9, 60, kEnvelopePhases[1], 10, 32767.0f / 32768},
               {11, 3, kEnvelopePhases[2], 3, -1.0f},
               {90, 99, kEnvelopePhases[2], 49, 32767.0f / 32768}};
  for (const auto& c : cases) {
    r.values[0] = uint16_t(c.p1), r.values[1] = uint16_t(c.p2);
    const slice_params q = settle_fresh(r);
    const int t = c.table == kEnvelopePhases[0] ? 0 : c.table == kEnvelopePhases[1] ? 1 : 2;
    EXPECT_EQ(q.wave_phase[1], word16(100 * t + 3 * c.index - 70)) << c.p1 << " " << c.p2;
    EXPECT_EQ(q.env_sign, c.sign) << c.p2;
  }
}

// With parameter 8 at 0 the drive word is 2160. Since 2160^2 = 4665600, the makeup becomes 32767 /
// 1 and clips to 32767/32768. Parameter 5 = 32 splits the pan matrix into 128 - 32 = 96 and 32.
// Parameter 10 = 90 gives wet 90 and dry 128 - 90 = 38. Parameter 9 = 7 selects modulation phase
// 7.
TEST_F(Mu2000SliceSettle, LevelsDriveAndSmoothers) {
  fx_settings::effect_request r = request(false);
  r.values[3] = 100, r.values[4] = 32, r.values[5] = 9, r.values[7] = 0, r.values[8] = 7, r.values[9] = 90;
  const slice_params p = settle_fresh(r);
  EXPECT_EQ(p.drive_1[0], 2160.0f / 2048);
  EXPECT_EQ(p.drive_2[1], 2160.0f / 2048);
  EXPECT_EQ(p.makeup[0], 32767.0f / 32768);
  EXPECT_EQ(p.mod_offset, word16(25800));
  EXPECT_EQ(p.mod_depth, word16(32767 - 25800));
  EXPECT_EQ(p.wave_phase[0], word16(7 * 250));
  EXPECT_EQ(p.env_floor, word16(256 * 10));
  EXPECT_EQ(p.pan_matrix[0], 16 * word16((256 * 96) >> 4));
  EXPECT_EQ(p.pan_matrix[1], 16 * word16((256 * 32) >> 4));
  EXPECT_EQ(p.pan_matrix[2], p.pan_matrix[1]);
  EXPECT_EQ(p.pan_matrix[3], p.pan_matrix[0]);
  EXPECT_EQ(p.wet[1], float((256 * 90 >> 1) * 64 >> 6) / 8192);
  EXPECT_EQ(p.dry[0], float(256 * 38 >> 1) / 8192);
  // The builder's frequency entry 34 is 35/128 and gain entry 12 is 1.
  const double F = 35.0 / 128;
  // The smoother is a one-pole design at F, rounded to 1/16384 steps.
  EXPECT_EQ(p.smooth_b0, float(std::round(16384 * float(F / (F + 1)))) / 16384);
  EXPECT_EQ(p.pan_b1[1], p.smooth_b0);
  EXPECT_EQ(p.pan_a1[0], float(std::round(16384 * float((1 - F) / (1 + F)))) / 16384);
  // The input gain comes from the record's coefficient 54, not from the parameters.
  EXPECT_EQ(p.input_gain[1], 2 * coef(54)) << "the record's";
  // The endpoints give v = 2401 and v = 32767. At 127 the makeup is 4665600 / 32767, truncated to
  // 142.
  for (int p8 : {1, 127}) {
    r.values[7] = uint16_t(p8);
    const int v = 241 * p8 + 2160;
    const slice_params q = settle_fresh(r);
    EXPECT_EQ(q.drive_1[1], 16 * word16(v));
    EXPECT_EQ(q.makeup[1], word16(int(32767.0f / (float(double(v) * v) / 4665600.0f))));
  }
}

// ---- processing ----

slice_params lively(float rate) {
  slice_params p{};
  for (int c = 0; c < 2; ++c) {
    p.input_gain[c] = 0.9f;
    p.low_b0[c] = 0.7f, p.low_b1[c] = 0.2f, p.low_a1[c] = 0.1f;
    p.high_b0[c] = 0.9f, p.high_b1[c] = -0.3f, p.high_a1[c] = 0.2f;
    p.trim[c] = 0.95f;
    p.pan_b0[c] = 0.3f, p.pan_b1[c] = 0.3f, p.pan_a1[c] = 0.4f;
    p.drive_1[c] = 1.3f, p.drive_2[c] = 1.1f, p.makeup[c] = 0.6f;
    p.dry[c] = 0.3f, p.wet[c] = c ? 0.8f : -0.9f;
  }
  p.rate = rate;
  p.wave_span = 256.0f;
  for (int k = 0; k < 4; ++k) p.wave_centre[k] = 16384 + 256 + 1024 * k;
  p.wave_phase[0] = 0.375f, p.wave_phase[1] = -0.5f;
  p.pan_scale = 0.8f, p.pan_offset = 0.9f;
  p.mod_offset = 0.5f, p.mod_depth = 0.45f;
  p.smooth_b0 = 0.25f, p.smooth_b1 = 0.25f, p.smooth_a1 = 0.5f;
  p.env_gain = 0.7f, p.env_sign = -1.0f, p.env_floor = 0.05f;
  p.pan_matrix[0] = 1.2f, p.pan_matrix[1] = 0.4f, p.pan_matrix[2] = 0.3f, p.pan_matrix[3] = 1.1f;
  return p;
}

// Four sine waves of 513 samples, amplitude 0.9 and a rising frequency with k, sit at 16384 + 1024
// k; all other memory stays zero.
std::vector<float> wave_memory() {
  std::vector<float> m(native_fx::kEffectMemoryEntries);
  for (int k = 0; k < 4; ++k)
    for (int n = 0; n < 513; ++n)
      m[size_t(16384 + 1024 * k + n)] = float(std::sin(double(n) * (k + 1) * 0.0122718) * 0.9);
  return m;
}

// The frame-by-frame reference runs each channel through input gain, two first-order sections and
// trim. A 24-bit phase then drives four interpolated wave reads that build the clamped envelope,
// the pan pair and the modulation level, each smoothed. Each channel finishes with the pan matrix,
// the drive chain, makeup and the dry/wet mix, with q applied at every step the flow is expected
// to round.
void model(const slice_params& p, const std::vector<float>& m, const Signals& s, std::vector<float>& L,
           std::vector<float>& R) {
  L.assign(s.frames(), 0), R.assign(s.frames(), 0);
  // Each section keeps its last input and output, and the three smoothers are the left pan, the
  // right pan and the modulation.
  float lo[2][2] = {}, hi[2][2] = {}, sm[3][2] = {};  // {x1, y1}
  int32_t phase = 0;
  // Computes y = a1 y1 + b0 x + b1 x1, fused in this order so the float result matches the flow
  // bit for bit.
  auto first = [](float* st, float b0, float b1, float a1, float x) {
    const float y = q(std::fma(a1, st[1], std::fma(b0, x, b1 * st[0])));
    st[0] = x, st[1] = y;
    return y;
  };
  // Linear interpolation between m[j] and m[j + 1]; `at` must lie in [0, size - 1).
  auto read = [&](float at) {
    const int j = int(std::floor(at));
    const float f = at - float(j);
    return q(std::fma(f, m[size_t(j) + 1] - m[size_t(j)], m[size_t(j)]));
  };
  for (int i = 0; i < s.frames(); ++i) {
    float sc[2];
    for (int c = 0; c < 2; ++c) {
      const float x = q((c ? s.right : s.left)[size_t(i)] * p.input_gain[c]);
      const float y = first(lo[c], p.low_b0[c], p.low_b1[c], p.low_a1[c], x);
      const float z = first(hi[c], p.high_b0[c], p.high_b1[c], p.high_a1[c], y);
      sc[c] = q(p.trim[c] * z);
    }
    // The phase is signed 24-bit fixed point with 2^23 = 1.0, so ph lies in [-1, 1).
    const float ph = float(phase) / 8388608.0f;
    const int64_t next = int64_t(std::trunc(double(phase) + double(p.rate) * 8388608.0));
    // Shifting left 8 and arithmetically right 8 sign-extends the low 24 bits, wrapping the phase;
    // for example, 2^23 becomes -2^23.
    phase = int32_t(uint32_t(uint64_t(next)) << 8) >> 8;
    // Folds x into [-1, 1); for example, 1.25 becomes -0.75.
    auto wrapped = [](float x) { return x - 2.0f * std::floor((x + 1.0f) / 2.0f); };
    const float w0 = read(std::fma(p.wave_span, ph, float(p.wave_centre[0])));
    const float w1 = read(std::fma(p.wave_span, ph, float(p.wave_centre[1])));
    const float w2 = read(std::fma(p.wave_span, wrapped(ph - p.wave_phase[0]), float(p.wave_centre[2])));
    const float w3 = read(std::fma(p.wave_span, wrapped(ph - p.wave_phase[1]), float(p.wave_centre[3])));
    const float inner = std::fma(p.env_sign, w3, q(p.env_gain * w0));
    // The envelope is clamped to [0, 1 - 2^-23] before the floor is added.
    const float g = q(p.env_floor + std::min(std::max(inner, 0.0f), 1.0f - 1.0f / 8388608));
    // P and Q = pan_offset - P are the complementary weights sent to the left and right pan
    // smoothers.
    const float P = p.pan_scale * w1, Q = p.pan_offset - P;
    const float Rm = q(std::fma(p.mod_depth, w2, p.mod_offset));
    const float XL = first(sm[0], p.pan_b0[0], p.pan_b1[0], p.pan_a1[0], q(P * f16(g)));
    const float XR = first(sm[1], p.pan_b0[1], p.pan_b1[1], p.pan_a1[1], q(Q * f16(g)));
    const float RR = first(sm[2], p.smooth_b0, p.smooth_b1, p.smooth_a1, Rm);
    for (int c = 0; c < 2; ++c) {
      const float a = q(f16(XL) * sc[c]), b = q(f16(XR) * sc[c]);
      // Row c of the matrix weights the left-panned copy by entry 2c and the right-panned copy by
      // entry 2c + 1.
      const float u = q(std::fma(p.pan_matrix[2 * c], a, p.pan_matrix[2 * c + 1] * b));
      float t = q(f16(RR) * u);
      t = q(p.drive_1[c] * t);
      t = q(p.drive_2[c] * t);
      t = q(p.makeup[c] * t);
      (c ? R : L)[size_t(i)] = q(std::fma(p.dry[c], sc[c], p.wet[c] * t));
    }
  }
}

// The run covers the settled rate, a faster rate and a negative rate on both paths. The blocks
// include an empty one, and the phase must end up nonzero.
TEST(Mu2000SliceFlow, MatchesTheModelOnBothPaths) {
  const std::vector<float> memory = wave_memory();
  const Signals s(5000, 17);
  for (float rate : {24347.0f / 1073741824.0f, 0.0031f, -0.0007f}) {
    const slice_params p = lively(rate);
    std::vector<float> wantL, wantR;
    model(p, memory, s, wantL, wantR);
    for (bool fused : {false, true}) {
      native_fx::slice_flow flow;
      flow.configure(p);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 9, 0, 3}, memory.data(), wantL, wantR,
                                             "rate " + std::to_string(rate));
      EXPECT_NE(flow.phase(), 0);
    }
  }
}

// Centres and spans at the limits must still yield finite output; nothing else is compared.
TEST(Mu2000SliceFlow, OutsideCentresAndSpansStayInTheMemory) {
  const std::vector<float> memory = wave_memory();
  const Signals s(256, 2);
  for (int32_t centre : {INT32_MIN, -5, 262143, INT32_MAX}) {
    slice_params p = lively(0.01f);
    for (int k = 0; k < 4; ++k) p.wave_centre[k] = centre;
    p.wave_span = centre < 0 ? 3.0e38f : -1.0e20f;
    mu2000_fx_flow_runs::expect_finite_output<native_fx::slice_flow>(p, s, memory.data());
  }
}

// Through the factory on a fixed ROM and input: the same floats on every
// machine, and a reset that starts the phase again.
TEST_F(Mu2000SliceSettle, GoldenOutputAndReset) {
  fx_settings::effect_request r = request(true);
  // Parameter values for the golden run; the hash covers 1000 frames through the factory for kind
  // 29.
  mu2000_fx_settles::set_parameters(r, {6, 20, 1, 100, 40, 9, 2, 30, 7, 100, 0, 0, 30, 70, 40, 50});
  mu2000_fx_flow_runs::expect_golden_and_reset(29, r, *extras, 1000, 0xCCCE95BA609DB1FDull);
}

}  // namespace
