// The dynamic kinds' front end (envelope, gate, release acceleration and
// control mapping, checked against a frame-by-frame model), its settlement
// from planted ROM tables, and the modulation helpers the rotary, dynamic
// and ring kinds share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "synth/mu2000/effects/dyna_front.h"
#include "synth/mu2000/effects/modulation_helpers.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::dyna_front_coef;
using native_fx::dyna_front_state;
using native_fx::phase_detail::dyna_front_run;

// 1 - 2^-23, the largest register value below 1.
constexpr float kTop = 0.99999988079071044921875f;

// Register arithmetic written out from the rules, kept apart from the code
// under test.
float reg(double x) {
  // x != x holds only for NaN, which maps to 0.
  if (x != x) return 0.0f;
  // Clamps to [-1, kTop], then truncates toward zero on the 2^-23 grid, so reg(2.0) is kTop.
  const double t = x < -1.0 ? -1.0 : (x > double(kTop) ? double(kTop) : x);
  return float(std::trunc(t * 8388608.0) / 8388608.0);
}
// Zero, negative and NaN inputs give 0.
float reg_unsigned(double x) { return x > 0 ? reg(x) : 0.0f; }

// One frame of the front end, channel filters included.
struct FrameModel {
  dyna_front_coef c;
  // Per channel: the previous scaled input, the previous low-stage output and the previous
  // high-stage output.
  float x1[2] = {}, low1[2] = {}, high1[2] = {};
  // level is the envelope, and rate is the release rate that grows while the envelope falls.
  float level = 0, rate = 0;
  // Selects the signed output mapping of dyna_front_run<true>.
  bool sign = false;

  float frame(float left, float right, float* eq) {
    const float in[2] = {left, right};
    for (int s = 0; s < 2; ++s) {
      const auto& k = c.ch[s];
      const float x = reg(k.in_gain * in[s]);
      const float y = reg(std::fma(k.low_a1, low1[s], std::fma(k.low_b0, x, k.low_b1 * x1[s])));
      // The high stage's previous input is the low stage's previous output low1. That is why the
      // run's state must end with low1 equal to high_x1.
      const float z = reg(std::fma(k.high_a1, high1[s], std::fma(k.high_b0, y, k.high_b1 * low1[s])));
      x1[s] = x, low1[s] = y, high1[s] = z;
      eq[s] = z;
    }
    float m = 0;
    // The detector is the larger of the two channels' gained magnitudes, each clamped to kTop.
    for (int s = 0; s < 2; ++s) m = std::max(m, std::min(std::fabs(c.detect_gain * eq[s]), kTop));
    // Below the threshold the detector counts as zero; a value equal to it passes.
    const float g = m < c.threshold ? 0.0f : m;
    // d is the smoothed distance from the envelope to the gated detector.
    const float d = reg(std::fma(-c.smoothing, level, c.smoothing * g));
    float step = c.attack;
    // While falling, the rate grows by the factor 1 + release_growth each frame, and the step is
    // release * rate truncated to 2^-23. Otherwise the rate resets to release_start and the step
    // is attack.
    if (d < 0) {
      rate = reg(std::fma(c.release_growth, rate, rate));
      step = float(std::trunc(double(c.release * rate) * 8388608.0) / 8388608.0);
    } else {
      rate = c.release_start;
    }
    // The distance is floored to Q15 before the step is applied.
    level = reg(std::fma(step, float(std::floor(double(d) * 32768.0) / 32768.0), level));
    const float u = std::min(std::max(c.out_scale * level, 0.0f), kTop);
    // The unsigned form clamps G and H at zero and uses fall_ref - G; the signed form uses
    // fall_ref + G.
    const float G = sign ? reg(c.out_offset + u) : reg_unsigned(c.out_offset + u);
    const float H = sign ? reg(c.fall_ref + G) : reg_unsigned(c.fall_ref - G);
    return reg(std::fma(c.rise_weight, G, c.fall_weight * H));
  }
};

dyna_front_coef lively_coef() {
  dyna_front_coef c{};
  c.ch[0] = {0.75f, 0.125f, 0.5f, 0.625f, -0.25f, 0.375f, 0.875f};
  c.ch[1] = {1.5f, -0.0625f, 0.25f, 0.5f, 0.125f, -0.125f, 1.0f};
  c.detect_gain = 3.0f;
  c.threshold = 0.05f;
  c.smoothing = 0.9f;
  c.attack = 0.3f;
  c.release = 0.02f;
  c.release_start = 0.01f;
  c.release_growth = 0.05f;
  c.out_scale = 1.7f;
  c.out_offset = 0.1f;
  c.rise_weight = 0.6f;
  c.fall_weight = 0.35f;
  c.fall_ref = 0.8f;
  return c;
}

// Bursts of noise between silences, so the envelope attacks, releases and
// the gate closes.
std::vector<float> bursts(unsigned seed, int frames) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> v(frames);
  // Noise plays in 0-299, 600-899, 1200-1499 and 1800-2099, scaled 0.4, 0.8, 1.2 and 0.4. The 1.2
  // span can go past full scale.
  for (int i = 0; i < frames; ++i) v[i] = (i / 300) % 2 ? 0.0f : u(gen) * float(1 + (i / 600) % 3) * 0.4f;
  return v;
}

template <bool Signed>
void compare_with_model(int block) {
  const dyna_front_coef c = lively_coef();
  const int n = 2400;
  const std::vector<float> L = bursts(1, n), R = bursts(2, n);
  FrameModel model{};
  model.c = c;
  model.sign = Signed;
  dyna_front_state s{};
  std::vector<float> eqL(n), eqR(n), ctl(n);
  for (int at = 0; at < n; at += block) {
    // The last call may be short: 2400 frames in blocks of 7 end with a 6-frame call.
    const int k = std::min(block, n - at);
    dyna_front_run<Signed>(c, s, &L[at], &R[at], &eqL[at], &eqR[at], &ctl[at], k);
  }
  float lo = 1, hi = -1;
  for (int i = 0; i < n; ++i) {
    float eq[2];
    const float want = model.frame(L[i], R[i], eq);
    ASSERT_EQ(eqL[i], eq[0]) << i;
    ASSERT_EQ(eqR[i], eq[1]) << i;
    ASSERT_EQ(ctl[i], want) << "frame " << i << " block " << block;
    lo = std::min(lo, ctl[i]), hi = std::max(hi, ctl[i]);
  }
  // Makes sure the control really moves, so matching the model means something.
  EXPECT_GT(hi - lo, 0.1f) << "the control should follow the bursts";
  EXPECT_EQ(s.ch[0].low1, s.ch[0].high_x1);
  EXPECT_EQ(s.ch[1].low1, s.ch[1].high_x1);
}

TEST(Mu2000DynaFront, MatchesFrameModelInAnyBlockSplit) {
  // Blocks of 1, 7 and 31 do not divide 32, showing that all state carries across calls of any
  // size.
  for (int block : {32, 1, 7, 31}) {
    compare_with_model<false>(block);
    compare_with_model<true>(block);
  }
}

// In silence the envelope stays at 0 and never falls, so the rate sits at release_start. For
// offset -0.3, G is 0 and H is 0.5, so the control is 1.0 * 0 + 0 * 0.5 = 0.
TEST(Mu2000DynaFront, SilenceGivesTheRestingControl) {
  dyna_front_coef c = lively_coef();
  const struct {
    float offset, ref, rise, fall;
  } cases[] = {{0.1f, 0.8f, 0.6f, 0.35f}, {-0.3f, 0.5f, 1.0f, 0.0f}, {0.7f, 0.2f, 0.0f, 32767.0f / 32768}};
  for (const auto& k : cases) {
    c.out_offset = k.offset, c.fall_ref = k.ref, c.rise_weight = k.rise, c.fall_weight = k.fall;
    dyna_front_state s{};
    float zero[32] = {}, eqL[32], eqR[32], ctl[32];
    dyna_front_run<false>(c, s, zero, zero, eqL, eqR, ctl, 32);
    const float G = reg_unsigned(k.offset), H = reg_unsigned(k.ref - G);
    for (float v : ctl) EXPECT_EQ(v, reg(std::fma(k.rise, G, k.fall * H)));
    EXPECT_EQ(s.level, 0.0f);
    EXPECT_EQ(s.release_rate, c.release_start);
  }
}

// A flat channel: the equalised signal is the input.
dyna_front_coef flat_coef() {
  dyna_front_coef c{};
  // The low and high stages pass the input unchanged, so eq equals the input.
  for (auto& k : c.ch) k = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f};
  c.detect_gain = 1.0f;
  c.smoothing = 1.0f;
  c.attack = 0.5f;
  c.release = 0.25f;
  c.release_start = 0.125f;
  c.release_growth = 0.5f;
  c.out_scale = 1.0f;
  c.rise_weight = 1.0f;
  return c;
}

// With the threshold at 0.25 an input of 0.25 passes: d is 0.25, the step is attack 0.5, and the
// level becomes 0.125. With the threshold one float higher the gate shuts and the level stays 0.
TEST(Mu2000DynaFront, DetectorEqualToThresholdPasses) {
  dyna_front_coef c = flat_coef();
  float in[1] = {0.25f}, eqL[1], eqR[1], ctl[1];
  c.threshold = 0.25f;
  dyna_front_state open{};
  dyna_front_run<false>(c, open, in, in, eqL, eqR, ctl, 1);
  EXPECT_EQ(open.level, 0.125f);
  c.threshold = std::nextafter(0.25f, 1.0f);
  dyna_front_state shut{};
  dyna_front_run<false>(c, shut, in, in, eqL, eqR, ctl, 1);
  EXPECT_EQ(shut.level, 0.0f);
  // Beyond full scale the detector clamps, so clipping changes nothing.
  c.threshold = 0;
  float loud[1] = {0.5f}, louder[1] = {0.75f};
  dyna_front_state a{}, b{};
  // 0.5 * 4 and 0.75 * 4 both clamp to kTop, so both envelopes match.
  c.detect_gain = 4.0f;
  dyna_front_run<false>(c, a, loud, loud, eqL, eqR, ctl, 1);
  dyna_front_run<false>(c, b, louder, louder, eqL, eqR, ctl, 1);
  EXPECT_EQ(a.level, b.level);
}

TEST(Mu2000DynaFront, ReleaseAcceleratesThenSnapsBack) {
  dyna_front_coef c = flat_coef();
  float eqL[1], eqR[1], ctl[1];
  dyna_front_state s{};
  float hit[1] = {0.75f}, rest[1] = {0.0f};
  dyna_front_run<false>(c, s, hit, hit, eqL, eqR, ctl, 1);
  // The envelope moves by attack times the distance: 0.5 * 0.75 = 0.375.
  ASSERT_EQ(s.level, 0.375f);
  float rate = c.release_start, level = s.level;
  // The rate grows by 1.5 each falling frame: 0.125, 0.1875, 0.28125, 0.421875, 0.6328125,
  // 0.94921875, then 1.42 clamps to kTop on the sixth.
  for (int i = 0; i < 6; ++i) {
    dyna_front_run<false>(c, s, rest, rest, eqL, eqR, ctl, 1);
    rate = reg(rate * 1.5);
    EXPECT_EQ(s.release_rate, rate) << i;
    EXPECT_LT(s.level, level) << i;
    level = s.level;
  }
  EXPECT_EQ(s.release_rate, kTop) << "the rate is a register too";
  // One rising frame resets the rate to release_start.
  dyna_front_run<false>(c, s, hit, hit, eqL, eqR, ctl, 1);
  EXPECT_EQ(s.release_rate, c.release_start);

  // A distance below 1/32768 still moves the envelope one floor step.
  dyna_front_state tiny{};
  // d is about -1/65536 and floors to -1/32768. The step is 1.0 * 0.5, so the level drops by
  // 0.5/32768 to exactly 0.
  tiny.level = 1.0f / 65536;
  tiny.release_rate = 0.5f;
  c.release_growth = 0;
  c.release = 1.0f;
  dyna_front_run<false>(c, tiny, rest, rest, eqL, eqR, ctl, 1);
  EXPECT_EQ(tiny.level, reg(1.0 / 65536 - 0.5 / 32768));
}

// Block lengths of 0 or less leave both the outputs and the state as they were.
TEST(Mu2000DynaFront, NothingHappensForAnEmptyBlock) {
  const dyna_front_coef c = lively_coef();
  dyna_front_state s{};
  s.level = 0.5f;
  float in[1] = {0.5f}, out[1] = {7.0f};
  dyna_front_run<true>(c, s, in, in, out, out, out, 0);
  dyna_front_run<true>(c, s, in, in, out, out, out, -3);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_EQ(s.level, 0.5f);
}

// Builds kind-22 requests by hand. Parameter n goes to values[n - 1] as 16 bits, with every other
// value 0. Two float tables are filled with 0.001 p and 0.0005 p.
class Mu2000DynaFrontSettle : public ::testing::Test {
 protected:
  Mu2000DynaFrontSettle() {
    program.effect_tables();
    for (int p = 0; p < 128; ++p) {
      program.float32(0x18D9D4 + 4 * p, 0.001f * float(p));
      program.float32(0x18DBD4 + 4 * p, 0.0005f * float(p));
    }
  }
  fx_settings::effect_request request(int handler, std::vector<std::pair<int, int>> values) {
    fx_settings::effect_request r;
    r.rom = program.image().data();
    r.kind = r.second_kind = 22;
    r.handler = handler;
    for (int i = 0; i < 16; ++i) r.values[i] = 0;
    for (auto [n, v] : values) r.values[n - 1] = uint16_t(v);
    return r;
  }
  mu2000_roms::Program program;
};

TEST_F(Mu2000DynaFrontSettle, EnvelopeTimesAndLevelsFromTheirTables) {
  // The expected attack combines 0x1234 = 4660 in units of 2^-15 with 16385 in units of 2^-30.
  program.word(0x18D5D4 + 4 * 20, 0x1234).word(0x18D5D4 + 4 * 20 + 2, 0x8003);
  // Bit 31 of a release word is not part of the value.
  program.dword(0x18D7D4 + 4 * 30, 0xC0008123);
  program.float32(0x18DBD4 + 4 * 40, 0.5f);
  // flanger: attack 4, release 5, growth 6, threshold 8, offset 9 (x 129)
  native_fx::dyna_front_block f{};
  f.smoothing = 0.25f;
  const auto r = request(53, {{4, 20}, {5, 30}, {6, 40000}, {8, 40}, {9, 100}});
  ASSERT_TRUE(fx_settings::settle_dyna_front(r, fx_settings::dyna_kind::flanger, f));
  EXPECT_EQ(f.attack, float(4660.0 / 32768 + 16385.0 / 1073741824));
  EXPECT_EQ(f.release, float(-32767.0 / 32768 + 291.0 / 1073741824));
  // Parameter 6 = 40000 reads as a signed 16-bit value, 40000 - 65536.
  EXPECT_EQ(f.release_growth, float(40000 - 65536) / 32768);
  EXPECT_EQ(f.threshold, 16383.0f / 32768);
  EXPECT_EQ(f.out_offset, float(12900) / 32768);
  EXPECT_EQ(f.smoothing, 0.25f) << "left to the stored record";
  // The phaser's offset factor 258 wraps: 200 x 258 = 51600.
  const auto ph = request(54, {{2, 200}});
  ASSERT_TRUE(fx_settings::settle_dyna_front(ph, fx_settings::dyna_kind::phaser, f));
  EXPECT_EQ(f.out_offset, float(51600 - 65536) / 32768);
}

TEST_F(Mu2000DynaFrontSettle, DetectorGainWrapsAtSixteenBits) {
  using fx_settings::dyna_kind;
  program.float32(0x18D9D4 + 4 * 90, 1.0f);
  program.float32(0x18DBD4 + 4 * 91, 0.5f);
  const struct {
    int handler;
    dyna_kind kind;
    int detector_param, p, direction_param, direction;
    double sens;
    float base;
  } cases[] = {
      {53, dyna_kind::flanger, 1, 90, 7, 0, 38196.01171875, 1.0f},  // 38196 wraps negative
      {53, dyna_kind::flanger, 1, 90, 7, 1, 23401.783203125, 1.0f},
      {54, dyna_kind::phaser, 1, 91, 7, 0, 21532.595703125, 0.5f},
      {55, dyna_kind::filter, 2, 91, 8, 1, 17103.8515625, 0.5f},
      {56, dyna_kind::ring, 1, 91, 7, 0, 12010.6435546875, 0.5f},
      {56, dyna_kind::ring, 1, 91, 7, 1, 14650.974609375, 0.5f},
  };
  for (const auto& k : cases) {
    native_fx::dyna_front_block f{};
    ASSERT_TRUE(fx_settings::settle_dyna_front(
        request(k.handler, {{k.detector_param, k.p}, {k.direction_param, k.direction}}), k.kind, f));
    // Sensitivity times base is truncated to an integer and kept to 16 bits, so 38196 becomes
    // 38196 - 65536 = -27340. The gain is then 32 * s / 32768.
    const int16_t s = int16_t(uint16_t(int64_t(float(k.sens * k.base))));
    EXPECT_EQ(f.detect_gain, float(32 * s) / 32768) << k.handler << " direction " << k.direction;
  }
  native_fx::dyna_front_block f{};
  fx_settings::settle_dyna_front(request(53, {{1, 90}}), dyna_kind::flanger, f);
  // The same wrap makes a flanger at parameter 90 with direction 0 give a negative detector gain.
  EXPECT_LT(f.detect_gain, 0.0f);
}

TEST_F(Mu2000DynaFrontSettle, WeightsByDirectionAndOwnHandlerOnly) {
  using fx_settings::dyna_kind;
  constexpr float N = 32767.0f / 32768;
  float minus;
  const uint32_t bits = 0xBF7F4000;
  // The phaser's "on" rise weight is given by its bit pattern.
  std::memcpy(&minus, &bits, 4);
  const struct {
    int handler;
    dyna_kind kind;
    int direction_param;
    float off[2], on[2];
  } cases[] = {
      {53, dyna_kind::flanger, 7, {0, N}, {N, 0}},
      {54, dyna_kind::phaser, 7, {0, N}, {minus, 0}},
      {55, dyna_kind::filter, 8, {N, 0}, {0, N}},
      {56, dyna_kind::ring, 7, {N, 0}, {0, N}},
  };
  for (const auto& k : cases) {
    for (int direction : {0, 1}) {
      native_fx::dyna_front_block f{};
      ASSERT_TRUE(fx_settings::settle_dyna_front(request(k.handler, {{k.direction_param, direction}}), k.kind, f));
      const float* w = direction ? k.on : k.off;
      EXPECT_EQ(f.rise_weight, w[0]) << k.handler;
      EXPECT_EQ(f.fall_weight, w[1]) << k.handler;
    }
    // Handler + 1 is not this kind's own handler (for 53 it is the phaser's 54), so settle must
    // return false and leave the block unchanged.
    native_fx::dyna_front_block untouched{};
    untouched.threshold = 0.125f;
    EXPECT_FALSE(fx_settings::settle_dyna_front(request(k.handler + 1, {{1, 5}}), k.kind, untouched));
    EXPECT_EQ(untouched.threshold, 0.125f);
  }
}

// The filter's dry and wet levels must each be a quarter of the ring's, whose dry is 4 * 0x1000 /
// 32768 = 0.5.
TEST_F(Mu2000DynaFrontSettle, FilterLevelsAreAQuarterOfTheOthers) {
  program.word(0x18AD18 + 2 * 100, 0x4000).word(0x18AD18 + 2 * 28, 0x2000);
  auto r = request(55, {{10, 100}});
  const fx_settings::dry_wet ring = fx_settings::dyna_dry_wet(r, fx_settings::dyna_kind::ring);
  const fx_settings::dry_wet filter = fx_settings::dyna_dry_wet(r, fx_settings::dyna_kind::filter);
  EXPECT_EQ(ring.dry, 4.0f * 0x1000 / 32768);
  EXPECT_EQ(filter.dry, ring.dry / 4);
  EXPECT_EQ(filter.wet, ring.wet / 4);
}

// Only the low byte counts, read as signed. 135 is -121, so its depth is +(121 * 32768 / 127) /
// 32768, and 0x181 reads as -127.
TEST(Mu2000ModulationHelpers, DepthOfAnEightBitValue) {
  const struct {
    int x;
    float depth;
  } cases[] = {
      {0, 0.0f},
      {127, -1.0f},
      {64, -float(64 * 32768 / 127) / 32768},
      {0x181, 32767.0f / 32768},  // low byte -127
      {135, float(121 * 32768 / 127) / 32768},
      {128, float(128 * 32768 / 127) / 32768},
  };
  for (const auto& k : cases) EXPECT_EQ(native_fx::depth_of(k.x), k.depth) << k.x;
}

TEST(Mu2000ModulationHelpers, CodesLandInTheirBitsOfAnLfoWord) {
  mu2000_roms::Program program;
  // Plants a rate byte at index 0x45 and a phase byte at index 9.
  program.byte(0x18989C + 0x45, 0xAB).byte(0x18991C + 9, 0xF7);
  uint16_t word = 0x1234;
  // Only the low byte 0x45 of 0x145 indexes the table. Its 0xAB replaces the word's low byte:
  // 0x1234 becomes 0x12AB.
  fx_settings::put_rate_code(word, program.image().data(), 0x145);  // the low byte indexes
  EXPECT_EQ(word, 0x12AB);
  // The phase byte's low nibble 7 replaces the top nibble: 0x12AB becomes 0x72AB.
  fx_settings::put_phase_code(word, program.image().data(), 9);
  EXPECT_EQ(word, 0x72AB);
}

TEST(Mu2000ModulationHelpers, InterpolatedReads) {
  float ring[16];
  for (int i = 0; i < 16; ++i) ring[i] = float(i) / 16;
  // floor_tap reads back from a position with a mask of 15. At 2.5 from 5 it lies halfway between
  // ring[3] and ring[2]. At 1.25 from 1 it wraps to ring[15], a quarter of the way from ring[0].
  EXPECT_EQ(native_fx::floor_tap<15>(ring, 5, 0.0f), ring[5]);
  EXPECT_EQ(native_fx::floor_tap<15>(ring, 5, 2.5f), reg((ring[3] + ring[2]) / 2));
  EXPECT_EQ(native_fx::floor_tap<15>(ring, 1, 1.25f), reg(ring[0] + 0.25 * (ring[15] - ring[0])));

  std::vector<float> memory(native_fx::kEffectMemoryEntries);
  memory[10] = 0.5f, memory[11] = 0.25f;
  memory.back() = 0.75f;
  // Position 10.5 lies halfway between 0.5 and 0.25, giving 0.375; a whole position reads its
  // entry exactly.
  EXPECT_EQ(native_fx::memory_lerp(memory.data(), 10.5f), 0.375f);
  EXPECT_EQ(native_fx::memory_lerp(memory.data(), 10.0f), 0.5f);
  // At and past the ends both neighbours clamp into the memory.
  EXPECT_EQ(native_fx::memory_lerp(memory.data(), 262143.5f), 0.75f);
  EXPECT_EQ(native_fx::memory_lerp(memory.data(), 1.0e9f), 0.75f);
  memory[0] = -0.5f;
  // Negative and NaN positions read entry 0.
  EXPECT_EQ(native_fx::memory_lerp(memory.data(), -20.0f), -0.5f);
  EXPECT_EQ(native_fx::memory_lerp(memory.data(), std::nanf("")), -0.5f);
}

TEST(Mu2000ModulationHelpers, PhaseAccumulatorWrapsInTwentyFourBits) {
  native_fx::phase_accumulator a;
  a.set(0x7FFFF0);
  // The accumulator holds a signed 24-bit value scaled by 2^-23.
  EXPECT_EQ(a.value(), float(0x7FFFF0) / 8388608);
  a.advance(32.0f / 8388608);
  // 0x7FFFF0 + 32 goes past 0x7FFFFF and wraps to -0x800000 + 0x10.
  EXPECT_EQ(a.raw(), -0x800000 + 0x10);
  // The sum is truncated toward zero.
  a.set(0);
  a.advance(-1.5f / 8388608);
  EXPECT_EQ(a.raw(), -1);
  a.advance(0.75f);
  // 0.75 is 6291456 units, added to -1.
  EXPECT_EQ(a.raw(), 6291455);
  // A NaN advance leaves the raw value unchanged.
  a.advance(std::nanf(""));
  EXPECT_EQ(a.raw(), 6291455);
}

}  // namespace
