// DSP kind 28 (isolator): settlement of handler 60 (constants, crossover
// sections, band levels and their cuts), the low-band delay taken from the
// record, the channel routine against a frame-by-frame model on both
// paths, the direct signal alone, and a golden hash.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/isolator.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::isolator_params;
using native_fx::q24;

// Builds a program ROM with the isolator level tables, one mix-curve word and a kind-28 record for
// variants 1 and 2. Each test then settles a request into isolator_params and compares its fields
// with values derived in the test.
class Mu2000IsolatorSettle : public mu2000_fx_settles::SettleTest<isolator_params> {
 protected:
  Mu2000IsolatorSettle() {
    program.effect_tables().isolator_levels();
    // Mix table entry 0 at 4096, so both ends of it are heard.
    program.word(mu2000_roms::kMixCurveB, 4096);
    // The default record has c0 = 3277 / 32768, just over 0.1, so the two low-band delays are 40 x
    // c0 and 30 x c0, a little over 4 and 3 frames.
    plant(3277, 40, 30, 0);
  }
  // A record whose low-band delays are (w15 x c0, w35 x c0 - gap) frames,
  // c0 = w0 / 32768.
  void plant(int w0, int w15, int w35, int gap) {
    // Coefficient slots that are not set stay 0; only slots 0, 15 and 35 carry the delay inputs.
    std::vector<int16_t> coefs(96);
    coefs[0] = int16_t(w0), coefs[15] = int16_t(w15), coefs[35] = int16_t(w35);
    std::vector<uint16_t> words(32);
    // Words 15 and 18 differ by `gap`, which is taken off the right delay: gap 20 gives 100 and
    // 120.
    words[15] = 100, words[18] = uint16_t(100 + gap);
    // Both variants get the same record, so handler 60 (variant 1) and the other handlers (variant
    // 2) read the same delays; LowDelayIsRoundedAndHeld calls this again to replace the record.
    for (int v : {1, 2}) program.effect_record(mu2000_roms::kInsertionKind28, v, 0, coefs, words, {});
  }
  fx_settings::effect_request request(int handler, std::initializer_list<std::pair<int, int>> set = {}) {
    // Handler 60 takes variant 1 and any other handler takes variant 2, the same choice that
    // `plant` fills both sides of.
    fx_settings::effect_request r = kind_request(28, handler == 60 ? 1 : 2, handler);
    // Parameter n sits at index n - 1: parameter 1 is 1, parameters 2 to 4 (40, 50, 60) feed the
    // low, mid and high levels, parameters 5 to 7 at 0 leave the bands uncut, and parameter 10 is
    // 127.
    const uint16_t values[16] = {1, 40, 50, 60, 0, 0, 0, 0, 0, 127, 0, 0, 0, 0, 0, 0};
    mu2000_fx_settles::set_parameters(r, values, set);
    return r;
  }
  isolator_params settled(const fx_settings::effect_request& r) { return settle_own(r, r.handler == 60); }
};

TEST_F(Mu2000IsolatorSettle, ConstantsAndCrossovers) {
  const isolator_params p = settled(request(60));
  // The plain frequency table holds (n + 1) / 128.
  const float k1 = 27.0f / 128.0f, k2 = 46.0f / 128.0f;
  // Both channels must get identical damping, crossover and normalising constants.
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(p.sv1_damp[c], 2.8199462890625f);
    EXPECT_EQ(p.sv2_damp[c], 2.8199462890625f);
    // sv1_freq2 is twice the first crossover: 2 x 27 / 128 = 0.421875.
    EXPECT_EQ(p.sv1_freq2[c], 2 * k1);
    EXPECT_EQ(p.sv2_freq[c], k2);
    EXPECT_EQ(p.sv2_out[c], k2);
    EXPECT_EQ(p.sv1_sign[c], -1.0f);
    EXPECT_EQ(p.sv1_norm[c], 31472.0f / 32768.0f);
    EXPECT_EQ(p.sv2_norm[c], 22760.0f / 32768.0f);
  }
  const uint8_t* rom = program.image().data();
  // The expected sections come from filt2_coefs on the same ROM image, so the comparison follows
  // the tables rather than fixed numbers.
  const fx_settings::section_coefs hp1 = fx_settings::filt2_coefs(rom, 5, 1, 26, 64, 7);
  const fx_settings::section_coefs lp2 = fx_settings::filt2_coefs(rom, 4, 1, 45, 64, 7);
  EXPECT_EQ(p.hp1_a2[1], hp1.a2);
  EXPECT_EQ(p.lp2_a1[0], lp2.a1);
  EXPECT_EQ(p.lp2_b0[1], lp2.b0);
  // b1 and b2 doubled in 16 bits: a word of 16384 or more wraps.
  auto wrapped = [](float v) {
    // Worked example: 1.2 gives the word 19661, doubled to 39322, which reads as -26214 in 16
    // bits, so -0.8. Below 0.5 the result is v itself, rounded to a step of 1 / 16384.
    return float(int16_t(uint16_t(int32_t(std::lround(v * 16384.0f)) * 2))) / 32768.0f;
  };
  EXPECT_EQ(p.lp2_b1[0], wrapped(lp2.b1));
  EXPECT_EQ(p.lp2_b2[1], wrapped(lp2.b2));
}

TEST_F(Mu2000IsolatorSettle, LevelsCutsAndTheTwoEndsOfTheTable) {
  // d = (T x S) >> 6 with S = 64: T[127] >> 1 = 16256 for odd parameter 1,
  // T[0] >> 1 = 2048 for even; the direct level reads the other end.
  const struct {
    int p1;
    int32_t d, direct;
  } ends[] = {{1, 16256, 4096 >> 4}, {2, 2048, 32512 >> 4}};
  for (const auto& e : ends) {
    const isolator_params p = settled(request(60, {{1, e.p1}}));
    auto F = [](int n) { return float(n) / 1024.0f; };
    // Low level for d = 16256: 16256 x 40 / 1024 = 635, times 0.2865 is 181.93, truncated to 181,
    // doubled to 362, and 32 x 362 / 32768 = 0.3535.
    const float low = 32.0f * float(int16_t(2 * int32_t(std::trunc(double(float(double(e.d) * F(40))) * 0.2865)))) / 32768.0f;
    // Mid level takes no extra factor: 16256 x 50 / 1024 = 793.75, truncated to 793, doubled to
    // 1586, giving 1.5488.
    const float mid = 32.0f * float(int16_t(2 * int32_t(float(double(e.d) * F(50))))) / 32768.0f;
    // High level: 16256 x 60 / 1024 = 952.5, times 0.2942 is 280.2, truncated to 280, times 4 is
    // 1120, and 16 x 1120 / 32768 = 0.546875.
    const float high = 16.0f * float(int16_t(4 * int32_t(std::trunc(double(float(double(e.d) * F(60))) * 0.2942)))) / 32768.0f;
    EXPECT_EQ(p.low_level[1], low) << e.p1;
    EXPECT_EQ(p.mid_level[0], mid) << e.p1;
    EXPECT_EQ(p.high_level[1], high) << e.p1;
    // Direct level: 4096 >> 4 = 256 gives 0.25 for odd parameter 1, and 32512 >> 4 = 2032 gives
    // 1.984375 for even.
    EXPECT_EQ(p.direct_level[0], 32.0f * float(e.direct) / 32768.0f) << e.p1;
    // A nonzero low level here is what gives the zero expected after a cut its meaning.
    EXPECT_NE(low, 0.0f);
  }
  // Parameters 5 to 7 at 1 zero the three bands, while the direct level must stay.
  const isolator_params cut = settled(request(60, {{5, 1}, {6, 1}, {7, 1}}));
  EXPECT_EQ(cut.low_level[0], 0.0f);
  EXPECT_EQ(cut.mid_level[1], 0.0f);
  EXPECT_EQ(cut.high_level[0], 0.0f);
  EXPECT_NE(cut.direct_level[0], 0.0f);
}

TEST_F(Mu2000IsolatorSettle, LowDelayIsRoundedAndHeld) {
  // c0 = w0 / 32768: 3277 is a little over 0.1, 16384 is 0.5.
  const struct {
    int w0, w15, w35, gap;
    int left, right;
  } cases[] = {
      {3277, 4, 100, 0, 1, 10},     // 0.40 -> 1
      {16384, 31, 2, 0, 15, 1},     // 15.5 -> 15; 1.0 -> 1
      {3277, 154, 100, 20, 15, 1},  // 15.40 -> 15; -10 -> 1
      {16384, 9, 40, 0, 5, 15},     // 4.5 -> 5; 20 -> 15
      {3277, -30, 51, 0, 1, 5},     // -3 -> 1; 5.1 -> 5
  };
  // Each case rewrites both records, then builds a fresh kind-28 variation flow so that configure
  // reads the new delays.
  for (const auto& c : cases) {
    plant(c.w0, c.w15, c.w35, c.gap);
    std::unique_ptr<native_fx::effect_flow> flow = native_fx::make_variation_effect(28);
    flow->configure(request(60), *extras);
    // Reaches the inner isolator_flow through its effect_flow_of wrapper, because only that object
    // reports low_delay.
    auto& own = static_cast<native_fx::effect_flow_of<native_fx::isolator_flow, isolator_params>&>(*flow).flow();
    // The delays are rounded to the nearest frame and then held within 1 to 15: 20 becomes 15,
    // while -10, -3 and 0.40 become 1.
    EXPECT_EQ(own.low_delay(0), c.left) << c.w15;
    EXPECT_EQ(own.low_delay(1), c.right) << c.w35;
  }
  // A flow that was never configured reports a left low delay of 5.
  EXPECT_EQ(native_fx::isolator_flow().low_delay(0), 5);
}

// Arbitrary nonzero coefficients with different low levels and delays per channel, so that mixing
// up the two channels changes the output.
isolator_params lively() {
  isolator_params p{};
  for (int c = 0; c < 2; ++c) {
    p.sv1_damp[c] = 2.8199462890625f, p.sv2_damp[c] = 2.8199462890625f;
    p.sv1_freq[c] = p.sv1_out[c] = 0.2f, p.sv1_freq2[c] = 0.4f;
    p.sv2_freq[c] = p.sv2_out[c] = 0.35f, p.sv2_freq2[c] = 0.7f;
    p.sv1_sign[c] = p.sv2_sign[c] = -1.0f;
    p.sv1_norm[c] = 31472.0f / 32768.0f, p.sv2_norm[c] = 22760.0f / 32768.0f;
    p.hp1_b0[c] = 0.8f, p.hp1_b1[c] = -1.5f, p.hp1_b2[c] = 0.75f, p.hp1_a1[c] = 1.4f, p.hp1_a2[c] = -0.5f;
    p.lp1_b0[c] = 0.05f, p.lp1_b1[c] = 0.1f, p.lp1_b2[c] = 0.05f, p.lp1_a1[c] = 1.3f, p.lp1_a2[c] = -0.45f;
    p.hp2_b0[c] = 0.7f, p.hp2_b1[c] = -1.3f, p.hp2_b2[c] = 0.6f, p.hp2_a1[c] = 1.2f, p.hp2_a2[c] = -0.4f;
    p.lp2_b0[c] = 0.1f, p.lp2_a1[c] = 1.1f, p.lp2_a2[c] = -0.3f, p.lp2_b1[c] = 0.2f, p.lp2_b2[c] = 0.1f;
    p.direct_level[c] = 0.5f, p.low_level[c] = 0.9f + 0.1f * float(c), p.mid_level[c] = 0.7f;
    p.high_level[c] = 0.6f;
  }
  // The test gives the model whole delays of 3 and 12 for these two values.
  p.low_delay_raw[0] = 3.0f, p.low_delay_raw[1] = 12.4f;
  return p;
}

// Runs one channel `c` frame by frame with the same fma order and q24 rounding as the flow, so the
// results can be compared bit for bit.
void model(const isolator_params& p, const std::vector<float>& in, int c, int delay, std::vector<float>& out) {
  using mu2000_fx_signals::Signals;
  // The 16-entry ring holds the low-band output. The read at (A + 16 - delay) % 16 needs a delay
  // from 0 to 15, and a delay of 0 reads the sample just written.
  float s1a = 0, s1b = 0, s2a = 0, s2b = 0, w1 = 0, w2 = 0, ring[16] = {};
  float hp1[4] = {}, lp1[4] = {}, hp2[4] = {};  // x1, x2, y1, y2
  // A biquad whose state is x1, x2, y1, y2; only its final sum is rounded to q24, and the state
  // shifts after the output is formed.
  auto section = [](float* st, float b0, float b1, float b2, float a1, float a2, float x) {
    float acc = b1 * st[0];
    acc = std::fma(b0, x, acc);
    acc = std::fma(b2, st[1], acc);
    acc = std::fma(a1, st[2], acc);
    const float y = q24(std::fma(a2, st[3], acc));
    st[1] = st[0], st[0] = x, st[3] = st[2], st[2] = y;
    return y;
  };
  out.assign(in.size(), 0);
  for (size_t A = 0; A < in.size(); ++A) {
    const float x = in[A];
    const float T0 = q24(std::fma(p.sv1_damp[c], s1a, std::fma(p.sv1_freq2[c], s1a, 2 * s1b)));
    const float Y = q24(p.sv1_norm[c] * q24(std::fma(p.sv1_sign[c], T0, x)));
    const float H1 = section(hp1, p.hp1_b0[c], p.hp1_b1[c], p.hp1_b2[c], p.hp1_a1[c], p.hp1_a2[c], Y);
    const float T1 = q24(std::fma(p.sv2_damp[c], s2b, std::fma(p.sv2_freq2[c], s2b, 2 * s2a)));
    const float W = q24(std::fma(p.sv1_freq[c], Y, s1a));
    const float V = q24(p.sv2_norm[c] * q24(std::fma(p.sv2_sign[c], T1, H1)));
    const float c0 = q24(std::fma(p.sv1_out[c], q24(s1a + W), s1b));
    const float c1 = q24(std::fma(p.sv2_freq[c], V, s2b));
    const float S = section(lp1, p.lp1_b0[c], p.lp1_b1[c], p.lp1_b2[c], p.lp1_a1[c], p.lp1_a2[c], q24(s1b + c0));
    // The low band is stored after m12, so the delayed read returns the converted value.
    ring[A % 16] = native_fx::m12(S);
    const float Z = section(hp2, p.hp2_b0[c], p.hp2_b1[c], p.hp2_b2[c], p.hp2_a1[c], p.hp2_a2[c], V);
    const float b = q24(std::fma(p.sv2_out[c], q24(s2b + c1), s2a));
    // lp2 runs in two steps: w takes b0 x input + a1 x w1 + a2 x w2, then m adds b1 x w1 + b2 x w2
    // to w.
    const float w = q24(std::fma(p.lp2_a2[c], w2, std::fma(p.lp2_b0[c], q24(s2a + b), p.lp2_a1[c] * w1)));
    const float m = q24(std::fma(p.lp2_b2[c], w2, std::fma(p.lp2_b1[c], w1, w)));
    // The output sums the delayed low band, the direct input, the mid band m and the high band Z,
    // in this fma order.
    float acc = p.low_level[c] * ring[(A + 16 - size_t(delay)) % 16];
    acc = std::fma(p.direct_level[c], x, acc);
    acc = std::fma(p.mid_level[c], m, acc);
    out[A] = q24(std::fma(p.high_level[c], Z, acc));
    // All states update only after the output, so every step above reads the previous frame's
    // values.
    s1a = W, s1b = c0, s2b = c1, s2a = b, w2 = w1, w1 = w;
  }
}

TEST(Mu2000IsolatorFlow, MatchesTheModelOnBothPaths) {
  const isolator_params p = lively();
  const Signals s(3000, 29);
  std::vector<float> wantL, wantR;
  model(p, s.left, 0, 3, wantL);
  model(p, s.right, 1, 12, wantR);
  for (bool fused : {false, true}) {
    native_fx::isolator_flow flow;
    flow.configure(p);
    // Both the fused and the unfused processing paths must reproduce the model exactly on each
    // channel.
    mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, {32, 13, 1}, nullptr, wantL, wantR);
  }
}

TEST_F(Mu2000IsolatorSettle, GoldenOutputAndTheDirectSignalAlone) {
  const Signals s(8192, 11);
  const struct {
    int cut;
    uint64_t hash;
  } cases[] = {{0, 0xED8410957529FD70ull}, {1, 0xDD274AFB9D821574ull}};
  for (const auto& c : cases) {
    const fx_settings::effect_request r = request(60, {{5, c.cut}, {6, c.cut}, {7, c.cut}});
    const mu2000_fx_flow_runs::golden_output out = mu2000_fx_flow_runs::golden_output_of(
        *mu2000_fx_flow_runs::configured_flow(28, r, *extras), nullptr, mu2000_fx_flow_runs::kShortOffsetBasis);
    const std::vector<float>& L = out.left;
    const std::vector<float>& R = out.right;
    EXPECT_EQ(out.hash, c.hash) << c.cut << std::hex << " 0x" << out.hash;
    // The request is settled again to get the direct levels the flow used.
    const isolator_params p = settled(r);
    int direct = 0;
    for (int i = 0; i < s.frames(); ++i)
      direct += L[i] == q24(p.direct_level[0] * s.left[i]) && R[i] == q24(p.direct_level[1] * s.right[i]);
    // All frames must be direct alone exactly when the bands are cut, and not all of them when
    // they are heard.
    EXPECT_EQ(direct == s.frames(), c.cut == 1) << "cut " << c.cut;
  }
}

TEST(Mu2000IsolatorRandomRom, SettlesAndStaysInRange) {
  mu2000_fx_signals::Noise noise(2828);
  const std::vector<uint8_t> rom = mu2000_fx_flow_runs::random_rom(noise);
  // Requests for kind 28 with handler 60 on a random ROM must settle and produce output within
  // range.
  mu2000_fx_flow_runs::expect_random_requests_in_range(noise, rom, 28, 60, nullptr, 64);
}

}  // namespace
