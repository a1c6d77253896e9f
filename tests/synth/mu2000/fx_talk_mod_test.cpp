// DSP kind 10: settlement of handler 46 (vowel, drive, output level, the
// section after the shaper) and processing: the fused path, silence at
// output level 0, and the one-frame lags of the shaped path and of the
// second resonator pair.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/talk_mod.h"
#include "tests/support/mu2000_fx_flow_runs.h"
#include "tests/support/mu2000_fx_settles.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using mu2000_fx_signals::Signals;
using native_fx::talk_mod_params;

// The float value of the coefficient planted at index i: ((i * 37) % 200 - 100) * 60 spans -6000
// to 5940, scaled by 1 / 32768.
float coef(int i) { return float(((i * 37) % 200 - 100) * 60) / 32768.0f; }

class Mu2000TalkMod : public mu2000_fx_settles::SettleTest<talk_mod_params> {
 protected:
  // Plants a kind-10 record for variants 0 to 3, then four 12-byte float triples that settlement
  // reads as formant frequency, band gain and damping, plus two more floats and one byte.
  Mu2000TalkMod() {
    program.effect_tables();
    std::vector<int16_t> coefs(96);
    for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
    for (int v = 0; v < 4; ++v) program.effect_record(mu2000_roms::kInsertionKind10, v, 0, coefs, {}, {1, 2, 3, 4, 5});
    for (int i = 0; i < 4; ++i) {
      program.float32(0x190044 + 96 + 12 * i, 0.5f - 0.1f * float(i));
      // 0.25 × 32767 = 8191.75, which settlement truncates to 8191, as the band-gain check
      // expects.
      program.float32(0x190044 + 96 + 12 * i + 4, 0.25f);
      program.float32(0x190044 + 96 + 12 * i + 8, -0.125f * float(i + 1));
    }
    program.float32(0x18A698, 0.5f).float32(0x18A70C, 1.0f);
    program.byte(0x18B780 + 35 * 10 + 1, 0x40);
  }
  // Vowel goes in values[0], drive in values[2] and output level in values[3].
  fx_settings::effect_request request(int handler, int vowel, int drive, int level) {
    fx_settings::effect_request r = kind_request(10, 1, handler);
    r.values[0] = uint16_t(vowel), r.values[2] = uint16_t(drive), r.values[3] = uint16_t(level);
    return r;
  }
};

TEST_F(Mu2000TalkMod, RecordAndSettlement) {
  // Handler 0 returns the record as stored, with the scalings the checks show: knee slope × 128,
  // out level × 4.
  const talk_mod_params stored = settle(request(0, 2, 127, 127));
  EXPECT_EQ(stored.knee.knee_slope[0], 128 * coef(25));
  EXPECT_EQ(stored.knee.knee_b0, coef(36));
  EXPECT_EQ(stored.formant_low_decay[3], coef(85));
  EXPECT_EQ(stored.out_level[1], 4 * coef(95));

  const talk_mod_params p = settle(request(46, 2, 64, 127));
  for (int i = 0; i < 4; ++i) {
    // Frequency and damping pass through int(value × 32767) / 32768, so they keep the truncation,
    // not the plain float.
    EXPECT_EQ(p.formant_freq[i], float(int(double(0.5f - 0.1f * float(i)) * 32767.0)) / 32768) << i;
    EXPECT_EQ(p.formant_band_gain[i], 8191.0f / 32768);
    EXPECT_EQ(p.formant_damping[i], float(int(-0.125 * (i + 1) * 32767.0)) / 32768);
    EXPECT_EQ(p.formant_gain[i], stored.formant_gain[i]) << "kept from the record";
  }
  // Drive 64 gives 2 × 8256 / 32768, and drive 127 reaches exactly 1.0.
  EXPECT_EQ(p.drive, 2.0f * 8256 / 32768);
  EXPECT_EQ(settle(request(46, 2, 127, 127)).drive, 1.0f);
  // Output level 127 sets both channels to 2.0.
  EXPECT_EQ(p.out_level[0], 2.0f);
  EXPECT_EQ(p.out_level[1], 2.0f);
  // k = 0.5, G = 1: A = 2/3, so b0 and b1 are +-10923 and a1 is 5461.
  EXPECT_EQ(p.post_b0, 2.0f * 10923 / 32768);
  EXPECT_EQ(p.post_b1, -2.0f * 10923 / 32768);
  EXPECT_EQ(p.post_a1, 2.0f * 5461 / 32768);
}

TEST_F(Mu2000TalkMod, FusedPathAndBlockLengthsAgree) {
  // The reference comes from run_path with its flag false in 32-frame blocks. run_flow with 96-
  // and 32-frame calls must then match it bit for bit.
  const talk_mod_params p = settle(request(46, 2, 100, 100));
  const Signals s(3000, 8);
  std::vector<float> refL, refR;
  {
    native_fx::talk_mod_flow flow;
    flow.configure(p);
    mu2000_fx_flow_runs::run_path(flow, false, s, {32}, refL, refR);
  }
  float peak = 0;
  for (float v : refL) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.0f) << "the record's small formant inputs keep it quiet, but not silent";
  native_fx::talk_mod_flow flow;
  flow.configure(p);
  std::vector<float> L, R;
  mu2000_fx_flow_runs::run_flow(flow, s, {96, 32}, L, R);
  EXPECT_TRUE(mu2000_fx_signals::same_bits(L, refL));
  EXPECT_TRUE(mu2000_fx_signals::same_bits(R, refR));
}

TEST_F(Mu2000TalkMod, LevelZeroIsSilentAndTheSecondPairLags) {
  const Signals s(640, 6);
  std::vector<float> L(640), R(640);
  const float* lfo[6] = {};
  native_fx::talk_mod_flow flow;
  // Level 0 must silence the left output over all 640 frames. The LFO pointers are all null.
  flow.configure(settle(request(46, 2, 100, 0)));
  flow.process(s.left.data(), s.right.data(), lfo, nullptr, L.data(), R.data(), 640);
  for (int i = 0; i < 640; ++i) ASSERT_EQ(L[i], 0.0f) << i;

  // Drive 0: only the raw inputs reach the resonators, and through the
  // second pair one frame late.
  talk_mod_params p = settle(request(46, 2, 0, 127));
  // Both formant inputs at 0.5 let the raw input reach the resonators even with drive 0.
  p.formant_in_left = p.formant_in_right = 0.5f;
  flow.reset();
  flow.configure(p);
  std::vector<float> in(32, 0.0f), out(32), out2(32);
  // An impulse at frame 0: out[0] stays zero and out[1] is nonzero, showing the one-frame lag of
  // the second pair.
  in[0] = 0.5f;
  flow.process(in.data(), in.data(), lfo, nullptr, out.data(), out2.data(), 32);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NE(out[1], 0.0f);
  // The variation factory must build a flow for kind 10.
  EXPECT_NE(native_fx::make_variation_effect(10), nullptr);
}

}  // namespace
