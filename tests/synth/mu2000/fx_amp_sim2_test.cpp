// DSP kind 19: settlement of handler 50 from the builder's amp types and
// amplifier words, the effect-memory preload, and the processor's
// waveshaper and lag, and a frame-by-frame model of the chain whatever the
// cuts, in place and on the fused path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/amp_sim2.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/drive_stages.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::amp_sim2_params;

// Program-image byte offset where the fixture writes the 4097 preload words, at 2-byte steps. The
// preload test expects these words in extras->window.
constexpr uint32_t kPreload = 1643240;

class Mu2000AmpSim2Settle : public mu2000_fx_settles::SettleTest<amp_sim2_params> {
 protected:
  // The fixture builds the effect, dynamics, amp-model and amp-type tables. It writes preload word
  // i as 7i + 1, and gives kind 19 three insertion and three variation records, each filled with
  // the coefficient ramp 71 i - 3500.
  Mu2000AmpSim2Settle() {
    program.effect_tables().dynamics_tables().amp_models().amp_types();
    for (uint32_t i = 0; i < 4097; ++i) program.word(kPreload + 2 * i, uint16_t(7 * i + 1));
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(71, -3500);
    for (int v = 0; v < 3; ++v) {
      program.effect_record(mu2000_roms::kInsertionKind19, v, 0, coefs, {}, {});
      program.effect_record(mu2000_roms::kVariationKind19, v, 0, coefs, {}, {});
    }
  }
  // Parameters: drive, amp type, cut-off, presence, ..., dry/wet (10).
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, uint16_t>> changes = {}) {
    // Each request starts from these sixteen defaults, and `changes` then replaces single
    // parameters.
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 19, 1, handler);
    const uint16_t defaults[16] = {5, 3, 40, 127, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0};
    mu2000_fx_settles::set_parameters(r, defaults, changes);
    return r;
  }
  // c(i) is ramp coefficient i read as Q15. For example, c(50) = (3550 - 3500) / 32768 = 50 /
  // 32768.
  static float c(int i) { return float(71 * i - 3500) / 32768.0f; }
};

// A handler other than 50 is reported unknown. The fields come straight from record coefficients
// with fixed scales of 2, 4 or 16, and nothing is preloaded.
TEST_F(Mu2000AmpSim2Settle, OtherHandlersPlayTheRecordAndPreloadNothing) {
  bool known = true;
  const amp_sim2_params p = settle(request(0), &known);
  EXPECT_FALSE(known);
  EXPECT_EQ(p.amp_in[0], 4 * c(7));
  EXPECT_EQ(p.amp_in[2], 4 * c(5));
  EXPECT_EQ(p.amp_pre[1], 2 * c(8));
  EXPECT_EQ(p.tube_level, 16 * c(47));
  EXPECT_EQ(p.cut_lp[0], 4 * c(20));
  EXPECT_EQ(p.amp_eq1[0], 2 * c(25));
  EXPECT_EQ(p.amp_eq2[4], 4 * c(29));
  EXPECT_EQ(p.amp_eq3[1], 16 * c(31));
  EXPECT_EQ(p.out_gain, 16 * c(42));
  EXPECT_EQ(p.wet, 4 * c(45));
  EXPECT_EQ(p.dry[1], 4 * c(38));
  EXPECT_EQ(extras->present[0], 0);
}

// The preload is the same for insertion and variation. Exactly entries 0 through 4096 become
// present, each holding its 16-bit word in the top half of an int32, and entry 4097 stays absent.
TEST_F(Mu2000AmpSim2Settle, PreloadFillsWindowEntriesZeroTo4096) {
  for (bool variation : {false, true}) {
    extras = std::make_unique<fx_settings::effect_extras>();
    fx_settings::effect_request r = request(50);
    r.is_variation = variation;
    settle(r);
    EXPECT_FALSE(extras->overflow);
    for (int i = 0; i <= 4096; ++i) {
      ASSERT_EQ(extras->present[i], 1) << i;
      ASSERT_EQ(extras->window[i], int32_t(uint32_t(7 * i + 1) << 16)) << i;
    }
    EXPECT_EQ(extras->present[4097], 0);
  }
}

TEST_F(Mu2000AmpSim2Settle, DriveTubeAndShaperGain) {
  // Drive words 2048 + 40 i; tone words 16000 + 500 i up to drive 6; tone
  // gains 32767 - 100 g, presence 127 reading word 100.
  const struct {
    uint16_t drive;
    float level;
    int64_t drive_word, o;
  } cases[] = {{0, 1.0f, 2048, 32000}, {6, 2.0f, 2048 + 40 * 4, 2 * 19000}, {7, 2.0f, 2048 + 40 * 5, 8192},
               {127, 2.0f, 2048 + 40 * 100, 8192}};
  // Each drive value must give its tube level and drive word. The sum gain, smoothing and blend
  // stay fixed whatever the drive.
  for (const auto& k : cases) {
    const amp_sim2_params p = settle(request(50, {{1, k.drive}}));
    EXPECT_EQ(p.tube_level, k.level) << k.drive;
    EXPECT_EQ(p.tube_drive, float(k.drive_word) / 2048) << k.drive;
    // Shaper gain is (32767 - 100 * 100) * o, plus 32768 for rounding, shifted right 21. For drive
    // 0: 22767 * 32000 = 728544000, plus 32768, shifted right 21 gives 347, so the gain is 347 /
    // 32768.
    EXPECT_EQ(p.shaper_gain, float(((32767 - 100 * 100) * k.o + 32768) >> 21) / 32768) << k.drive;
    EXPECT_EQ(p.sum_gain[0], 0.5f);
    EXPECT_EQ(p.tube_smoothing, 0.00390625f);
    EXPECT_EQ(p.tube_blend, 0.25f);
  }
}

TEST_F(Mu2000AmpSim2Settle, AmpTypeCutoffOutputAndBalance) {
  const uint8_t* rom = program.image().data();
  using fx_settings::drive_parts::first_order_design;
  // Amp types 1, 3 and 6 each pick other table rows for the input, pre, eq and cut-off sections.
  for (uint16_t t : {1, 3, 6}) {
    const amp_sim2_params p = settle(request(50, {{2, t}}));
    const std::string name = "amp " + std::to_string(t);
    const fx_settings::section_coefs in = fx_settings::filt2_coefs(rom, 1, 2, 6 + t, 64, 0);
    EXPECT_EQ(p.amp_in[0], in.b0) << name;
    EXPECT_EQ(p.amp_in[2], in.a1) << name;
    EXPECT_EQ(p.amp_pre[1], first_order_design(rom, 0, 50 + t, 64, 1).b1) << name;
    EXPECT_EQ(p.amp_eq1[3], fx_settings::filt2_coefs(rom, 10, 1, 30 + t, 70, 10).a1) << name;
    EXPECT_EQ(p.amp_eq2[0], fx_settings::filt2_coefs(rom, 2, 2, 20, 64 + t, 0).b0) << name;
    EXPECT_EQ(p.amp_eq3[1], fx_settings::filt2_coefs(rom, 4, 4, 45 + t, 64, 7).b1) << name;
    // The cut-off gain is 56 for type 1, 67 for type 6 and 64 for the others.
    const int gain = t == 1 ? 56 : t == 6 ? 67 : 64;
    EXPECT_EQ(p.cut_lp[0], first_order_design(rom, 0, 40, gain, 2).b0) << name;
    EXPECT_EQ(p.out_gain, 5.66357421875f) << name;
    // The dry level comes from 38 and the wet level from parameter 10 (90), both scaled by 256 / 2
    // and read against 8192. For the wet side: 256 * 90 / 2 = 11520, and 11520 / 8192 = 1.40625.
    EXPECT_EQ(p.dry[0], float(256 * 38 / 2) / 8192) << name;
    EXPECT_EQ(p.wet, float(256 * 90 / 2) / 8192) << name;
  }
  // On the variation block with mix slot 9 set and parameter 10 at 10, the output gain becomes 8,
  // the wet level reads as if at 127, and the dry level falls to 128 / 8192.
  fx_settings::effect_request wired = request(50, {{10, 10}});
  wired.is_variation = true, wired.mix[9] = 1;
  const amp_sim2_params p = settle(wired);
  EXPECT_EQ(p.out_gain, 8.0f);
  EXPECT_EQ(p.wet, float(256 * 127 / 2) / 8192);
  EXPECT_EQ(p.dry[1], float(256 / 2) / 8192);
}

// The amplifier reduced to its waveshaper: unit sections, a tube that
// passes its input (drive 1/256 then twice 16, blend 0, level 1), gains of 1.
amp_sim2_params shaper_only() {
  // Every section passes its input through unchanged. Only the tube's quantised steps and the
  // shaper table shape the signal.
  amp_sim2_params p{};
  p.sum_gain[0] = 1.0f;
  p.amp_in[0] = p.amp_pre[0] = p.cut_lp[0] = 1.0f;
  p.amp_eq1[0] = p.amp_eq2[0] = p.amp_eq3[0] = 1.0f;
  p.tube_drive = 1.0f / 256.0f, p.tube_level = 1.0f;
  p.shaper_gain = 1.0f, p.out_gain = 1.0f, p.wet = 1.0f;
  return p;
}

// The shaper works on the tube output one frame behind. Output frame 0 reads tube value 0, the
// centre of the table, and each later output reads the input one frame earlier.
TEST(Mu2000AmpSim2Flow, TheWaveshaperReadsTheSineTableAFrameLate) {
  native_fx::amp_sim2_flow flow;
  flow.configure(shaper_only());
  const float* table = flow.shape();
  // Tube inputs -1, 0, half a step past entry 3072, and just below 1.
  const float top = 1.0f - 1.0f / 8388608.0f;
  const float inputs[4] = {-1.0f, 0.0f, (1024.5f / 2048.0f), top};
  float l[5] = {}, r[5] = {}, ol[5], orr[5];
  std::copy(inputs, inputs + 4, l);
  // The LFO pointers and the effect memory are null, since this chain reads neither.
  const float* lfo[6] = {};
  flow.process(l, r, lfo, nullptr, ol, orr, 5);
  EXPECT_EQ(ol[0], 0.0f);
  EXPECT_EQ(ol[1], -1.0f);
  EXPECT_EQ(ol[2], 0.0f);
  // Input 1024.5 / 2048 maps to v = 2048 * x + 2048 = 3072.5, halfway between entries 3072 and
  // 3073.
  EXPECT_EQ(ol[3], native_fx::q24(table[3072] + 0.5f * (table[3073] - table[3072])));
  // The tube's three quantised steps bring the top down to 1 - 2^-15:
  // v = 4096 - 1/16, between entries 4095 and 4096.
  const float t = native_fx::q24(16.0f * native_fx::q24(16.0f * native_fx::q24(top / 256.0f)));
  EXPECT_EQ(t, 1.0f - 1.0f / 32768.0f);
  EXPECT_EQ(ol[4], native_fx::q24(table[4095] + 0.9375f * (table[4096] - table[4095])));
  EXPECT_LT(ol[4], 1.0f);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(orr[i], ol[i]) << "the amplifier feeds both sides";
}

amp_sim2_params random_params(mu2000_fx_signals::Noise& noise) {
  amp_sim2_params p{};
  // Every float in the struct, read from sum_gain onward, gets noise in ±1.2. Section entry 2 and
  // biquad entries 3 and 4 are then redrawn in narrower ranges.
  float* f = &p.sum_gain[0];
  for (size_t i = 0; i < sizeof p / sizeof(float); ++i) f[i] = noise.next(1.2f);
  for (float* s : {p.amp_in, p.amp_pre, p.cut_lp}) s[2] = noise.next(0.9f);
  for (float* s : {p.amp_eq1, p.amp_eq2, p.amp_eq3}) s[3] = noise.next(0.5f), s[4] = noise.next(0.2f);
  p.tube_drive = 0.2f + noise.unit(), p.tube_smoothing = 0.01f * noise.unit(), p.tube_blend = noise.unit();
  p.out_gain = 4.0f * noise.unit();
  return p;
}

// The chain frame by frame from the rules, with the tube kernel and the
// sine table that have tests of their own.
class reference_amp {
 public:
  // The table is built by the same fill routine the flow uses, so the model and the flow share
  // their shaper values.
  explicit reference_amp(const amp_sim2_params& p) : m_p(p), m_table(native_fx::kAmpShapeEntries) {
    native_fx::fill_amp_sim2_shape(m_table.data());
  }

  void frame(float l, float r, float& out_l, float& out_r) {
    using native_fx::q24;
    const amp_sim2_params& p = m_p;
    // The sides are summed to mono and run through the input and pre sections. They then pass the
    // tube kernel one sample at a time.
    float M = q24(std::fma(p.sum_gain[0], l, p.sum_gain[1] * r));
    M = m_pre(p.amp_pre, m_in(p.amp_in, M));
    const native_fx::drive_detail::tube_coef tube{p.tube_drive, 0.0f, p.tube_smoothing, p.tube_blend, p.tube_level};
    float T;
    native_fx::drive_detail::run_tube(tube, m_tube, &M, &T, 1);
    // m_last holds the previous tube output, which gives the shaper its one-frame lag.
    const float Td = m_last;
    m_last = T;
    // The tube range [-1, 1] maps to table positions [0, 4096]. The whole part picks the entry and
    // the rest interpolates toward the next one.
    const float v = 2048.0f * Td + 2048.0f;
    const float k = std::floor(v);
    const int i = int(k);
    float S = q24(p.shaper_gain * q24(std::fma(v - k, m_table[i + 1] - m_table[i], m_table[i])));
    // The cut-off section runs first, then the three eq biquads in order. Each output side mixes
    // its own dry input with the shared wet signal.
    S = m_eq3(p.amp_eq3, m_eq2(p.amp_eq2, m_eq1(p.amp_eq1, m_cut(p.cut_lp, S))));
    const float W = q24(p.out_gain * S);
    out_l = q24(std::fma(p.dry[0], l, p.wet * W));
    out_r = q24(std::fma(p.dry[1], r, p.wet * W));
  }

 private:
  amp_sim2_params m_p;
  std::vector<float> m_table;
  mu2000_fx_reference::section m_in, m_pre, m_cut;
  mu2000_fx_reference::biquad m_eq1, m_eq2, m_eq3;
  float m_tube = 0, m_last = 0;
};

// The random trials compare the flow with this model frame by frame, whatever the block cuts, both
// in place and on the fused path.
TEST(Mu2000AmpSim2Flow, EqualsTheFrameByFrameChainWhateverTheCuts) {
  mu2000_fx_flow_runs::expect_random_trials_equal_model<native_fx::amp_sim2_flow, reference_amp>(
      19, mu2000_fx_signals::Signals(2048, 37), true, random_params);
}

}  // namespace
