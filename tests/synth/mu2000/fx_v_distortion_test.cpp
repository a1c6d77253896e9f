// DSP kind 15: settlement of handlers 9 and 10 from the builder's amplifier
// models, and the processor's silent amplifier path and a frame-by-frame
// model of its chain whatever the cuts, in place and on the fused path.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/v_distortion.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::v_distortion_params;

class Mu2000VDistortionSettle : public mu2000_fx_settles::SettleTest<v_distortion_params> {
 protected:
  Mu2000VDistortionSettle() {
    // The amplifier models are planted before the records, and five records (variants 0 to 4) take
    // the same coefficient and word ramps.
    program.effect_tables().amp_models();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(79, -3800);
    std::vector<uint16_t> words = mu2000_fx_settles::word_ramp(23, 700);
    for (int v = 0; v < 5; ++v) program.effect_record(mu2000_roms::kInsertionKind15, v, 0, coefs, words, {});
  }
  // Parameters: overdrive, device, cabinet, tone, presence, delay taps A,
  // B, feedback length, feedback, dry/wet, delay level.
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, uint16_t>> changes = {}) {
    fx_settings::effect_request r = mu2000_fx_flow_runs::request_for(program, 15, handler == 9 ? 1 : 3, handler);
    const uint16_t defaults[16] = {30, 1, 2, 5, 40, 40, 70, 90, 80, 90, 100, 0, 0, 0, 0, 0};
    mu2000_fx_settles::set_parameters(r, defaults, changes);
    return r;
  }
  // The planted coefficient i as a fraction of 32768: c(10) = (790 − 3800) / 32768 = −3010 /
  // 32768.
  static float c(int i) { return float(79 * i - 3800) / 32768.0f; }
};

// Handler 0 is not one the settler knows, so it reports known false. The parameters come straight
// from the record, scaled only by fixed powers of two.
TEST_F(Mu2000VDistortionSettle, OtherHandlersPlayTheRecord) {
  bool known = true;
  const v_distortion_params p = settle(request(0), &known);
  EXPECT_FALSE(known);
  EXPECT_EQ(p.device_eq[4], 4 * c(10));
  EXPECT_EQ(p.tube.drive, 16 * c(16));
  EXPECT_EQ(p.tube.smoothing, c(54));
  EXPECT_EQ(p.tube.level, 16 * c(62));
  EXPECT_EQ(p.shape_cubic, 2 * c(75));
  EXPECT_EQ(p.cabinet_eq1[1], 2 * c(22));
  EXPECT_EQ(p.cabinet_eq1[4], c(25));
  EXPECT_EQ(p.cabinet_tone[0], 16 * c(39));
  EXPECT_EQ(p.cabinet_tone[2], c(40));
  EXPECT_EQ(p.device_out[2], 4 * c(49));
  EXPECT_EQ(p.balance[1], 4 * c(64));
  EXPECT_EQ(p.balance[2], 4 * c(60));
  // A word from the ramp read as a length wraps into 16 bits: 23 × (3 − 28) + 65536 = 64961.
  EXPECT_EQ(p.delay.tap_a_length, 23 * (3 - 28) + 65536);
  EXPECT_EQ(p.delay.send_b, 2 * c(80));
  EXPECT_EQ(p.delay.tap_b_level, 4 * c(90));
}

TEST_F(Mu2000VDistortionSettle, OverdriveWordsByDevice) {
  // Drive words 2048 + 40 i; tone words 16000 + 500 i (4096 past their
  // rows); level words 4096 + 512 i (16384 past theirs); tone gain word of
  // presence 40: 32767 - 4000.
  const struct {
    uint16_t device, drive;
    int c, d, e;
  } cases[] = {{0, 6, 2288, 19000, 1024},  {0, 7, 2328, 4096, 1024},  {1, 0, 2048, 16000, 2048},
               {4, 3, 2168, 17500, 4096},  {2, 4, 2208, 18000, 6144}, {3, 5, 2248, 4096, 16384},
               {5, 30, 0, 0, 0},           {9, 30, 0, 0, 0}};
  // Devices 0 to 4 take drive, tone and level words from the model rows, and devices 5 and 9 leave
  // all three at zero. A row index past its row reads the fixed 4096 or 16384.
  for (const auto& k : cases) {
    const v_distortion_params p = settle(request(9, {{1, k.drive}, {2, k.device}}));
    const std::string name = "device " + std::to_string(k.device) + " drive " + std::to_string(k.drive);
    EXPECT_EQ(p.tube.drive, float(k.c) / 2048) << name;
    EXPECT_EQ(p.tube.level, float(k.e) / 2048) << name;
    // The tone word is scaled by the presence word 28767 with rounding. For 19000: (19000 × 28767
    // + 16384) >> 15 = 16680.
    EXPECT_EQ(p.tone_gain, float(int16_t((int64_t(k.d) * 28767 + 16384) >> 15)) / 32768) << name;
  }
}

TEST_F(Mu2000VDistortionSettle, DeviceAndCabinetModels) {
  const uint8_t* rom = program.image().data();
  using fx_settings::drive_parts::first_order_design;
  // Device 1's peak gain follows the drive up to 56; device 4's shelf up to 48.
  const struct {
    uint16_t device, drive;
    int eq_gain, out_gain;
  } cases[] = {{1, 56, 71, 66}, {1, 57, 72, 66}, {4, 48, 68, 67}, {4, 49, 68, 68}, {2, 100, 66, 66}};
  // The expectations call the same design helpers on the planted ROM. The test therefore checks
  // which row and which gain (71 against 72, 67 against 68) the settler picks, not the filter
  // maths.
  for (const auto& k : cases) {
    const v_distortion_params p = settle(request(9, {{1, k.drive}, {2, k.device}}));
    const std::string name = "device " + std::to_string(k.device) + " drive " + std::to_string(k.drive);
    EXPECT_EQ(p.device_eq2[0], fx_settings::filt2_coefs(rom, 10, 2, 35 + k.device, k.eq_gain, 8).b0) << name;
    EXPECT_EQ(p.device_out[0], first_order_design(rom, 2, 20 + k.device, k.out_gain, 2).b0) << name;
    EXPECT_EQ(p.device_in[2], first_order_design(rom, 1, 4 + k.device, 64, 1).a1) << name;
    EXPECT_EQ(p.device_eq[3], fx_settings::filt2_coefs(rom, 10, 2, 30 + k.device, 70, 10).a1) << name;
  }
  const struct {
    uint16_t device;
    float smoothing, blend, bias;
  } tubes[] = {{0, 1.0f / 32768, 0.0f, 0.0f},
               {1, 0.00390625f, 0.25f, 0.0f},
               {3, 0.00390625f, 0.125f, 0.0f},
               {4, 0.00390625f, 32767.0f / 32768, 0.1015625f}};
  // Only the tube constants change between these devices. The sum gain and output gain stay fixed.
  for (const auto& t : tubes) {
    const v_distortion_params p = settle(request(9, {{2, t.device}}));
    EXPECT_EQ(p.tube.smoothing, t.smoothing) << t.device;
    EXPECT_EQ(p.tube.blend, t.blend) << t.device;
    EXPECT_EQ(p.tube.bias, t.bias) << t.device;
    EXPECT_EQ(p.sum_gain[1], 0.999969482421875f);
    EXPECT_EQ(p.out_gain, 1.0f);
  }
  // Cabinet 2, tone 5: the stored sections read directly.
  const v_distortion_params p = settle(request(9));
  EXPECT_EQ(p.cabinet_eq1[0], 28500.0f / 32768);
  EXPECT_EQ(p.cabinet_eq1[1], -4000.0f / 16384);
  EXPECT_EQ(p.cabinet_eq1[3], 3000.0f / 16384);
  EXPECT_EQ(p.cabinet_tone[0], 1848.0f / 2048);
  EXPECT_EQ(p.cabinet_tone[2], 8000.0f / 32768);
  EXPECT_EQ(p.cabinet_eq2[0], fx_settings::filt2_coefs(rom, 4, 2, 42, 64, 7).b0);
  EXPECT_EQ(p.cabinet_lp1[1], first_order_design(rom, 0, 53, 64, 1).b1);
  EXPECT_EQ(p.cabinet_lp2[2], first_order_design(rom, 0, 58, 64, 2).a1);
}

TEST_F(Mu2000VDistortionSettle, BalanceAndDelayByHandler) {
  // A dry/wet of 90 gives both dry sides 256 × 38 / 2 / 8192 and the wet side 256 × 90 / 2 / 8192.
  v_distortion_params p = settle(request(9, {{10, 90}}));
  EXPECT_EQ(p.balance[0], float(256 * 38 / 2) / 8192);
  EXPECT_EQ(p.balance[1], float(256 * 38 / 2) / 8192);
  EXPECT_EQ(p.balance[2], float(256 * 90 / 2) / 8192);
  EXPECT_EQ(p.delay.feedback_length, 23 * (0 - 28) + 65536) << "handler 9 keeps the record's delay";
  EXPECT_EQ(p.delay.feedback, c(81));
  EXPECT_EQ(p.delay.fb_b0, fx_settings::drive_parts::first_order_design(program.image().data(), 0, 60, 64, 1).b0);
  // Handler 10 replaces the record's delay with its own lengths of 176, 308 and 396. Its feedback
  // is derived from a parameter: 80 × 500 − 32000 = 8000 over 32768.
  p = settle(request(10));
  EXPECT_EQ(p.delay.tap_a_length, 176);
  EXPECT_EQ(p.delay.tap_b_length, 308);
  EXPECT_EQ(p.delay.feedback_length, 396);
  EXPECT_EQ(p.delay.feedback, float(80 * 500 - 32000) / 32768);
  EXPECT_EQ(p.delay.tap_b_level, 100.0f / 128);
  // As a variation with mix[9] set, the wet side is full (127) and the dry side minimal, even
  // though dry/wet is 20.
  fx_settings::effect_request wired = request(10, {{10, 20}});
  wired.is_variation = true, wired.mix[9] = 1;
  p = settle(wired);
  EXPECT_EQ(p.balance[2], float(256 * 127 / 2) / 8192);
  EXPECT_EQ(p.balance[0], float(256 / 2) / 8192);
}

TEST_F(Mu2000VDistortionSettle, ADeviceOfFiveOrMoreSilencesTheAmplifier) {
  // Zeroing only the wet balance in the copy gives a reference. Bit-identical outputs then show
  // that device 5's amplifier path adds nothing to the output.
  v_distortion_params amp = settle(request(9, {{2, 5}}));
  v_distortion_params dry = amp;
  dry.balance[2] = 0.0f;
  native_fx::v_distortion_flow a, b;
  a.configure(amp), b.configure(dry);
  const mu2000_fx_signals::Signals s(1024, 15);
  std::vector<float> al, ar, bl, br;
  mu2000_fx_signals::run_in_blocks(s, {32}, al, ar,
                                   [&](const float* il, const float* ir, const float* const* f, float* ol, float* orr,
                                       int n) { a.process(il, ir, f, nullptr, ol, orr, n); });
  mu2000_fx_signals::run_in_blocks(s, {32}, bl, br,
                                   [&](const float* il, const float* ir, const float* const* f, float* ol, float* orr,
                                       int n) { b.process(il, ir, f, nullptr, ol, orr, n); });
  EXPECT_TRUE(mu2000_fx_signals::same_bits(al, bl));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(ar, br));
  // With a working device the amplifier is heard.
  native_fx::v_distortion_flow c;
  c.configure(settle(request(9, {{2, 1}})));
  std::vector<float> cl, cr;
  mu2000_fx_signals::run_in_blocks(s, {32}, cl, cr,
                                   [&](const float* il, const float* ir, const float* const* f, float* ol, float* orr,
                                       int n) { c.process(il, ir, f, nullptr, ol, orr, n); });
  EXPECT_FALSE(mu2000_fx_signals::same_bits(cl, bl));
}

v_distortion_params random_params(mu2000_fx_signals::Noise& noise) {
  v_distortion_params p{};
  float* f = &p.sum_gain[0];
  // The count runs from the struct's start up to delay, while the writes begin at sum_gain. This
  // needs sum_gain at offset 0 and only floats before delay.
  const size_t floats = (reinterpret_cast<const char*>(&p.delay) - reinterpret_cast<const char*>(&p)) / sizeof(float);
  for (size_t i = 0; i < floats; ++i) f[i] = noise.next(1.2f);
  for (float* s : {p.device_in, p.device_pre, p.cabinet_lp1, p.cabinet_lp2, p.cabinet_tone, p.device_post, p.device_out})
    s[2] = noise.next(0.9f);
  // Indices 3 and 4 of each biquad are its feedback terms, drawn at ±0.5 and ±0.2.
  for (float* s : {p.device_eq, p.cabinet_eq1, p.cabinet_eq2, p.device_eq2}) s[3] = noise.next(0.5f), s[4] = noise.next(0.2f);
  p.tube.drive = 0.5f + noise.unit(), p.tube.smoothing = 0.01f * noise.unit(), p.tube.blend = noise.unit();
  mu2000_fx_reference::random_delay(p.delay, noise);
  return p;
}

// The chain frame by frame from the rules, with the tube kernel that has
// tests of its own.
class reference_chain {
 public:
  explicit reference_chain(const v_distortion_params& p) : m_p(p) {}

  void frame(float l, float r, float& out_l, float& out_r) {
    using native_fx::q24;
    const v_distortion_params& p = m_p;
    // The chain first sums left and right into one channel with the two sum gains and rounds it to
    // 24 bits. Every later stage is rounded the same way.
    float M = q24(std::fma(p.sum_gain[0], l, p.sum_gain[1] * r));
    M = m_pre(p.device_pre, m_eq(p.device_eq, m_in(p.device_in, M)));
    float T;
    native_fx::drive_detail::run_tube(p.tube, m_tube, &M, &T, 1);
    const float x = q24(p.shape_gain * T);
    const float P = q24(std::fma(p.shape_linear, x, p.shape_cubic * x * x * x));
    // The tone gain scales the previous frame's shaped value, so the cabinet chain runs one frame
    // behind the tube.
    float D = p.tone_gain * m_last;
    m_last = P;
    D = m_cab_eq2(p.cabinet_eq2, m_cab_eq1(p.cabinet_eq1, D));
    D = m_tone(p.cabinet_tone, m_lp2(p.cabinet_lp2, m_lp1(p.cabinet_lp1, D)));
    D = m_out(p.device_out, m_eq2(p.device_eq2, m_post(p.device_post, D)));
    const float E = q24(p.out_gain * D);
    // The wet signal E is mixed equally into both sides with each side's own dry input, and the
    // delay then runs on the pair.
    const float X = q24(std::fma(p.balance[0], l, p.balance[2] * E));
    const float Y = q24(std::fma(p.balance[1], r, p.balance[2] * E));
    m_delay.frame(p.delay, X, Y, out_l, out_r);
  }

 private:
  v_distortion_params m_p;
  mu2000_fx_reference::section m_in, m_pre, m_lp1, m_lp2, m_tone, m_post, m_out;
  mu2000_fx_reference::biquad m_eq, m_cab_eq1, m_cab_eq2, m_eq2;
  mu2000_fx_reference::delay m_delay;
  float m_tube = 0, m_last = 0;
};

TEST(Mu2000VDistortionFlow, EqualsTheFrameByFrameChainWhateverTheCuts) {
  mu2000_fx_flow_runs::expect_random_trials_equal_model<native_fx::v_distortion_flow, reference_chain>(
      15, mu2000_fx_signals::Signals(2048, 31), true, random_params);
}

}  // namespace
