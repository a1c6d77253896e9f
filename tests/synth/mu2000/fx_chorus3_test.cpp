// DSP kind 18, chorus 3: settlement of handler 32 on a planted record (rate
// codes, depths, feedback, tap addresses in both input modes, levels), the
// piece limit of the feedback taps, and processing against a frame-by-frame
// model written from the rules, on both paths and several block lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/mu2000/effects/chorus3.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_reference.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_reference::q;
using mu2000_fx_signals::Signals;
using native_fx::chorus3_params;

// Mirrors the coefficient ramp the fixture plants. Record coefficient i is 90 i - 4000 read as a
// Q15 fraction, so coef(29) = (2610 - 4000) / 32768. Expectations multiply it by 2, 4 or 16 where
// a field is settled at that scale.
float coef(int i) { return float(90 * i - 4000) / 32768.0f; }

// Plants one kind-18 record for variant 1, with the same coefficients, words and six LFO words, in
// both the insertion and the variation slot. Requests therefore settle from it whichever slot they
// name. The three small tables written after it feed the handler-32 tests.
class Mu2000Chorus3Settle : public mu2000_fx_settles::SettleTest<chorus3_params> {
 protected:
  Mu2000Chorus3Settle() {
    program.effect_tables();
    std::vector<int16_t> coefs = mu2000_fx_settles::coefficient_ramp(90, -4000);
    // Words not set below stay 0, so only the four tap addresses and the two line bases are
    // nonzero.
    std::vector<uint16_t> words(32, 0);
    // Tap addresses 1300, 50, 40000 and 2000 against bases 1000 and 33000.
    words[2] = 1300, words[4] = 50, words[6] = 40000, words[10] = 2000, words[20] = 1000, words[21] = 33000;
    program.effect_record(mu2000_roms::kInsertionKind18, 1, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55, 0x0F66});
    program.effect_record(mu2000_roms::kVariationKind18, 1, 0, coefs, words, {0x0A11, 0x0B22, 0x0C33, 0x0D44, 0x0E55, 0x0F66});
    // Inside this loop q is the table index and hides the quantizer imported above.
    for (int q = 0; q < 128; ++q) {
      // With the next table this gives 3q and q at each index; the tap-address test's I = (3q - q)
      // >> 1 = q comes from their difference.
      program.word(0x189F00 + 2 * q, uint16_t(3 * q));
      program.word(0x189E00 + 2 * q, uint16_t(q));
      // Byte table of 200 - q. The rate code for low byte 5 of parameter 1 reads 195 from here.
      program.byte(0x18989C + q, uint8_t(200 - q));
    }
  }
  // Every request targets kind 18, variant 1. Values are (parameter, value) pairs, and handler
  // chooses which settle rules apply.
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    return kind_request(18, 1, handler, values);
  }
};

// Handler 0 has no rules of its own. Even with parameters 3 and 10 set, each checked field is the
// planted record scaled, and the LFO words come through unchanged.
TEST_F(Mu2000Chorus3Settle, RecordAloneForOtherHandlers) {
  const chorus3_params p = settle(request(0, {{3, 0}, {10, 100}}));
  EXPECT_EQ(p.in_gain[1], 2 * coef(29));
  EXPECT_EQ(p.low_a1[0], 2 * coef(12));
  EXPECT_EQ(p.peak_b0[1], 2 * coef(35));
  EXPECT_EQ(p.peak_a2[0], 2 * coef(20));
  EXPECT_EQ(p.high_b0[1], 16 * coef(44));
  // Distances from bases 1000 and 33000, the nearer one kept.
  const int32_t lengths[4] = {300, 32586, 7000, 1000};
  const int32_t lines[4] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.tap_length[i], lengths[i]) << i;
    EXPECT_EQ(p.tap_line[i], lines[i]) << i;
  }
  // The excursion keeps the raw coefficient, 90 x 26 - 4000 = -1660, as a count of frames rather
  // than a Q15 fraction.
  EXPECT_EQ(p.tap_excursion[3], float(90 * 26 - 4000));
  EXPECT_EQ(p.tap_feedback[2], coef(60));
  EXPECT_EQ(p.line1_in, coef(59));
  EXPECT_EQ(p.tap_mix[3], coef(84));
  EXPECT_EQ(p.wet[1], 4 * coef(91));
  // extras carries the LFO words and the extra word beside the params, and handler 0 leaves them
  // as planted.
  EXPECT_EQ(extras->lfo_words[3], 0x0D44);
  EXPECT_EQ(extras->extra_word, 0x0F66);
}

TEST_F(Mu2000Chorus3Settle, RatesDepthsAndFeedback) {
  const struct {
    int p3;
    float feedback;
    int32_t chunk;
  } cases[] = {{64, 0.0f, 32}, {0, -16000.0f / 32768, 32}, {127, 15750.0f / 32768, 32}};
  // Parameter 3 sets one feedback shared by all taps, moving 250 per step from the centre: 0 gives
  // (0 - 64) x 250 = -16000, 127 gives 63 x 250 = 15750, and 64 gives 0.
  for (const auto& k : cases) {
    const chorus3_params p = settle(request(32, {{1, 0x105}, {2, 0x150}, {3, k.p3}, {4, 20}, {10, 127}}));
    for (float fb : p.tap_feedback) EXPECT_EQ(fb, k.feedback) << "parameter 3 " << k.p3;
    native_fx::chorus3_flow flow;
    flow.configure(p);
    // The piece length stays 32 whichever feedback is chosen, zero feedback included.
    EXPECT_EQ(flow.chunk(), k.chunk) << "parameter 3 " << k.p3;
    // Depth by the low byte of parameter 2: f = 3 x 0x50, g = 0x50.
    const float excursion[4] = {240, 80, 80, 240};
    // Taps 0 and 3 take the larger depth, and taps 1 and 2 the smaller.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.tap_excursion[i], excursion[i]) << i;
    // Rate code of the low byte of parameter 1 in words 2-4 and the extra
    // word only.
    EXPECT_EQ(extras->lfo_words[0], 0x0A11);
    // Words 0 and 1 keep the record's values. Words 2 and 4 and the extra word keep their high
    // byte, while their low byte becomes 200 - 5 from the byte table. Word 3 is not checked.
    EXPECT_EQ(extras->lfo_words[1], 0x0B22);
    EXPECT_EQ(extras->lfo_words[2], 0x0C00 | (200 - 5));
    EXPECT_EQ(extras->lfo_words[4], 0x0E00 | (200 - 5));
    EXPECT_EQ(extras->extra_word, 0x0F00 | (200 - 5));
  }
}

TEST_F(Mu2000Chorus3Settle, TapAddressesInBothInputModes) {
  // G = (200 x 18063) >> 12 = 881, so H = 1881; I = (3q - q) >> 1 = q.
  const struct {
    int p16;
    float in_left, in_right;
    int32_t lengths[4], lines[4];
  } cases[] = {
      {0, 0.5f, 0.5f, {882, 981, 982, 882}, {0, 0, 0, 0}},
      // The second line starts at 32769 and takes taps 2 and 3.
      {1, 32767.0f / 32768, 0.0f, {882, 981, 982, 882}, {0, 0, 1, 1}},
  };
  for (const auto& k : cases) {
    const chorus3_params p = settle(request(32, {{2, 100}, {3, 64}, {4, 20}, {16, k.p16}}));
    EXPECT_EQ(p.line0_in[0], k.in_left);
    EXPECT_EQ(p.line0_in[1], k.in_right);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p.tap_length[i], k.lengths[i]) << "parameter 16 " << k.p16 << " tap " << i;
      EXPECT_EQ(p.tap_line[i], k.lines[i]) << "parameter 16 " << k.p16 << " tap " << i;
    }
  }
}

// Sets one byte of the connection level table, which multiplies into the wet gain. It then settles
// the same variation request unconnected and connected.
TEST_F(Mu2000Chorus3Settle, LevelsFollowTheConnection) {
  program.byte(0x18B320 + 35 * 18 + 1, 200);
  for (bool connected : {false, true}) {
    fx_settings::effect_request r = request(32, {{10, 30}});
    r.is_variation = true;
    // Mix word 9 marks the connection; when it is set, the level index becomes 127 in place of
    // parameter 10's 30.
    r.mix[9] = connected ? 1 : 0;
    const chorus3_params p = settle(r);
    const int i = connected ? 127 : 30;
    // Unconnected, i = 30 gives W = 3840 and D = 12544, so the wet word is (3840 x 200) >> 6 =
    // 12000. Connected, i = 127 gives D = 128 and (16256 x 200) >> 6 = 50800, which the 16-bit
    // cast reads as -14736.
    const int W = (256 * i) >> 1, D = (256 * (128 - i)) >> 1;
    EXPECT_EQ(p.dry[0], 4.0f * float(D) / 32768) << connected;
    EXPECT_EQ(p.wet[1], 4.0f * float(int16_t(uint16_t((W * 200) >> 6))) / 32768) << connected;
  }
}

// Stable tone chains and taps on both lines, some fed back.
chorus3_params lively() {
  // Starts from zeroed params, then sets each channel's input gain, a stable tone chain from the
  // reference helpers, and its dry and wet levels.
  chorus3_params p{};
  for (int ch = 0; ch < 2; ++ch) {
    p.in_gain[ch] = ch ? 0.75f : 0.875f;
    mu2000_fx_reference::stable_tone_chain(p, ch);
    p.dry[ch] = ch ? 0.3f : 0.45f;
    p.wet[ch] = ch ? 1.25f : 0.9f;
  }
  // Tap 1 has length 0, no excursion and no feedback. Taps 0, 2 and 3 feed back, and tap 3's
  // length of 7 is the shortest among them, matching the piece length of 7 the flow test expects.
  const int32_t lengths[4] = {40, 0, 600, 7};
  const int32_t lines[4] = {1, 0, 1, 0};
  const float excursion[4] = {30, 0, 200, 5};
  const float feedback[4] = {0.3f, 0, -0.45f, 0.2f};
  for (int i = 0; i < 4; ++i) {
    p.tap_length[i] = lengths[i], p.tap_line[i] = lines[i], p.tap_excursion[i] = excursion[i];
    p.tap_feedback[i] = feedback[i];
    // Mix gains run -0.35, -0.15, 0.05 and 0.25 for taps 0 to 3.
    p.tap_mix[i] = 0.2f * float(i) - 0.35f;
  }
  p.line0_in[0] = 0.5f, p.line0_in[1] = 0.375f, p.line1_in = 0.625f;
  return p;
}

// The rules frame by frame: feedback taps before the frame's writes, the
// others after them.
void model(const chorus3_params& p, const Signals& s, std::vector<float>& L, std::vector<float>& R) {
  // Both lines hold 4096 frames and are indexed modulo 4096, so a tap length counts frames back
  // from the slot written this frame.
  const int N = s.frames();
  L.assign(N, 0), R.assign(N, 0);
  std::vector<float> line[2] = {std::vector<float>(4096), std::vector<float>(4096)};
  mu2000_fx_reference::tone_chain chain[2];
  auto tone = [&](int ch, float in) { return chain[ch](p, ch, in); };
  // LFO array read by each tap: tap 0 uses array 3, tap 1 array 5, tap 2 array 2 and tap 3 array
  // 4.
  const int arrays[4] = {3, 5, 2, 4};
  auto tap = [&](int i, int g) {
    const std::vector<float>& l = line[i >= 2 && p.tap_line[i] ? 1 : 0];
    const int at = g - p.tap_length[i];
    // With no excursion the slot is returned unquantized and without interpolation.
    if (p.tap_excursion[i] == 0) return l[size_t(at & 4095)];
    // Modulation uses the LFO sample of the previous frame, and there is none on frame 0.
    const float P = p.tap_excursion[i] * (g > 0 ? s.lfo[arrays[i]][g - 1] : 0.0f);
    // int truncates toward zero. The read blends slot at - k with the slot one further back by the
    // fraction P - k, so P = 2.25 takes 0.75 of slot at - 2 and 0.25 of slot at - 3.
    const int k = int(P);
    const float a = l[size_t((at - k) & 4095)], b = l[size_t((at - k - 1) & 4095)];
    return q(std::fma(P - float(k), b - a, a));
  };
  for (int g = 0; g < N; ++g) {
    const float SL = tone(0, s.left[g]), SR = tone(1, s.right[g]);
    float T[4] = {};
    // Fed-back taps read before this frame's writes, so a length-0 one still sees the value
    // written 4096 frames earlier.
    for (int i = 0; i < 4; ++i)
      if (p.tap_feedback[i] != 0) T[i] = tap(i, g);
    // The fused multiply-adds follow one fixed order, so the flow can be compared with the model
    // bit for bit.
    float a = p.line0_in[1] * SR;
    a = std::fma(p.line0_in[0], SL, a);
    a = std::fma(p.tap_feedback[0], T[0], a);
    a = std::fma(p.tap_feedback[1], T[1], a);
    float b = p.tap_feedback[2] * T[2];
    b = std::fma(p.line1_in, SR, b);
    b = std::fma(p.tap_feedback[3], T[3], b);
    // Each line stores its quantized sum after passing it through mem12.
    line[0][size_t(g & 4095)] = native_fx::mem12(q(a));
    line[1][size_t(g & 4095)] = native_fx::mem12(q(b));
    // The remaining taps read after the writes, so a length-0 one hears this frame's own input.
    for (int i = 0; i < 4; ++i)
      if (p.tap_feedback[i] == 0) T[i] = tap(i, g);
    // Taps 0 and 1 mix into the left wet signal, and taps 2 and 3 into the right.
    const float u = std::fma(p.tap_mix[0], T[0], p.tap_mix[1] * T[1]);
    const float v = std::fma(p.tap_mix[2], T[2], p.tap_mix[3] * T[3]);
    L[g] = q(std::fma(p.dry[0], SL, p.wet[0] * u));
    R[g] = q(std::fma(p.dry[1], SR, p.wet[1] * v));
  }
}

// Compares the flow with the model on the plain and the fused path. It uses two ways of cutting
// the input into blocks, one of which includes a one-frame block.
TEST(Mu2000Chorus3Flow, PiecesMatchTheFrameModelOnBothPaths) {
  const chorus3_params p = lively();
  const Signals s(6000, 21);
  std::vector<float> wantL, wantR;
  model(p, s, wantL, wantR);
  float peak = 0;
  for (float x : wantR) peak = std::max(peak, std::fabs(x));
  // Guards against a silent model, which would let the comparison pass without testing anything.
  ASSERT_GT(peak, 0.01f);
  for (std::vector<int> lengths : {std::vector<int>{32}, {5, 27, 1, 32}}) {
    for (bool fused : {false, true}) {
      native_fx::chorus3_flow flow;
      flow.configure(p);
      // 7 is the shortest fed-back tap length in lively().
      ASSERT_EQ(flow.chunk(), 7);
      mu2000_fx_flow_runs::expect_run_equals(flow, fused, s, lengths, nullptr, wantL, wantR);
    }
  }
}

TEST(Mu2000Chorus3Flow, FeedbackTapOfLengthZeroHearsTheWholeLineBack) {
  chorus3_params p{};
  p.in_gain[0] = 1.0f;
  p.low_b0[0] = 1.0f, p.peak_b0[0] = 1.0f, p.high_b0[0] = 1.0f;
  p.line0_in[0] = 1.0f;
  p.tap_feedback[0] = 0.5f;  // tap 0 feeds back and has length 0
  p.tap_mix[0] = 1.0f;
  p.wet[0] = 1.0f;
  native_fx::chorus3_flow flow;
  flow.configure(p);
  // A fed-back tap of length 0 limits pieces to one frame.
  EXPECT_EQ(flow.chunk(), 1);
  std::vector<float> in(32, 0.0f), L(32), R(32);
  std::vector<float> lfo(32, 0.0f);
  // All six LFO pointers share one silent buffer, and no tap here has an excursion.
  const float* lfos[6] = {lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data(), lfo.data()};
  int heard_at = -1;
  // 129 blocks of 32 cover frames 0 to 4127, which reaches past frame 4096.
  for (int block = 0; block < 4096 / 32 + 1; ++block) {
    in[0] = block == 0 ? 0.5f : 0.0f;
    flow.process(in.data(), in.data(), lfos, nullptr, L.data(), R.data(), 32);
    for (int t = 0; t < 32; ++t)
      if (L[t] != 0.0f && heard_at < 0) heard_at = 32 * block + t;
  }
  EXPECT_EQ(heard_at, 4096) << "the tap reads the slot the frame is about to write";
}

// The factory for variation kind 18 returns the wrapper around chorus3_flow. Configuring it
// through flow() and running noise fills the lines, and after reset silent input must give silent
// output.
TEST(Mu2000Chorus3Flow, FactoryBuildsTheKindAndResetForgets) {
  auto flow = native_fx::make_variation_effect(18);
  ASSERT_TRUE(flow);
  using kind18 = native_fx::effect_flow_of<native_fx::chorus3_flow, chorus3_params>;
  auto* typed = dynamic_cast<kind18*>(flow.get());
  ASSERT_NE(typed, nullptr);
  typed->flow().configure(lively());
  const Signals s(64, 3);
  std::vector<float> zero(32, 0.0f), L(32), R(32);
  const float* lfo[6];
  for (int k = 0; k < 6; ++k) lfo[k] = s.lfo[k].data();
  flow->process(s.left.data(), s.right.data(), lfo, nullptr, L.data(), R.data(), 32);
  flow->reset();
  flow->process(zero.data(), zero.data(), lfo, nullptr, L.data(), R.data(), 32);
  // Checks the sum of both channels at each frame.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(L[i] + R[i], 0.0f) << i;
}

}  // namespace
