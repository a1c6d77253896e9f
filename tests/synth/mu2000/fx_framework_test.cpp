// The effect framework: the DSP's 24-bit and memory rounding, the record
// layout, the shared settlement steps and the factories.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "synth/mu2000/effects/amp_sim2.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/effect_lanes.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;
using native_fx::fix24;
using native_fx::mem12;

constexpr float kStep = 1.0f / 8388608.0f;

// Every case is traced through the clamp first and then truncation toward zero. 1.0 and 7.0 clamp
// to the largest value below one, 1 - kStep. 1.9 steps truncates to one step and -1.9 steps to
// minus one step. Half a negative step goes to 0, NaN gives 0 and -infinity clamps to -1.
TEST(Mu2000FxArithmetic, Fix24ClampsThenTruncatesTowardZero) {
  struct Case {
    float in, out;
  } cases[] = {
      {-1.5f, -1.0f},
      {-1.0f, -1.0f},
      {1.0f, 1.0f - kStep},
      {7.0f, 1.0f - kStep},
      {-kStep / 2, 0.0f},
      {1.9f * kStep, kStep},
      {-1.9f * kStep, -kStep},
      {NAN, 0.0f},
      {-INFINITY, -1.0f},
  };
  // Streaming c.in names the failing input when a case differs.
  for (const Case& c : cases) EXPECT_EQ(fix24(c.in), c.out) << c.in;
  // The short name q24 must give exactly what fix24 gives.
  EXPECT_EQ(native_fx::q24(0.25f), fix24(0.25f));
}

// Cases are counts of kStep. Below 4096 in magnitude a value passes unchanged. Past that the low
// bits are cleared toward minus infinity: 4097 becomes 4096, -4097 becomes -4098, 8191 becomes
// 8190, and 0x7FFFFF keeps its top twelve bits as 0x7FF800.
TEST(Mu2000FxArithmetic, Mem12KeepsTwelveSignificantBits) {
  struct Case {
    int in, out;
  } cases[] = {
      {4095, 4095}, {-4096, -4096}, {4097, 4096}, {-4097, -4098}, {8191, 8190}, {0x7FFFFF, 0x7FF800},
      {-0x800000, -0x800000}, {0, 0}, {-1, -1},
  };
  // Both sides are scaled by kStep, so the input and the expected value are compared as floats on
  // the 24-bit grid.
  for (const Case& c : cases) EXPECT_EQ(mem12(float(c.in) * kStep), float(c.out) * kStep) << c.in;
  // m12 is checked against mem12 at 4097 steps, a value that loses a bit.
  EXPECT_EQ(native_fx::m12(4097 * kStep), mem12(4097 * kStep));
}

// The row forms against the scalar ones, bit for bit: the edges of both
// rules (NaN, infinities, the clamps, -0, each power of two around the
// twelve kept bits) and random values of every exponent that reaches them,
// in rows whose lengths leave every count of values after the vectors.
TEST(Mu2000FxArithmetic, RowFormsGiveTheScalarFormsBitForBit) {
  // The fixed edge values: NaN of both signs, infinities, both zeros, the clamp points, one step,
  // half a step and denormals.
  std::vector<float> values = {NAN, -NAN, INFINITY, -INFINITY, 0.0f, -0.0f, 1.0f, -1.0f, 1.0f - kStep,
                               -1.0f + kStep, 2.0f, -2.0f, kStep, -kStep, kStep / 2, -kStep / 2, 1e-40f, -1e-40f};
  // For each power of two from one step to 2^23 steps, the test adds the count itself and its two
  // neighbours, with both signs. These are the points where the number of bits mem12 keeps
  // changes.
  for (int bit = 0; bit < 24; ++bit) {
    for (int delta = -1; delta <= 1; ++delta) {
      const int n = (1 << bit) + delta;
      values.push_back(float(n) * kStep);
      values.push_back(-float(n) * kStep);
    }
  }
  // A fixed seed makes a failing value reproducible.
  std::mt19937 rng(24);
  for (int i = 0; i < 200000; ++i) {
    uint32_t bits = rng();
    // Exponents of about 2^-30 to 2^3: the clamps, every kept-bit count
    // and values below one step.
    bits = (bits & 0x807FFFFFu) | ((97u + rng() % 33u) << 23);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  // The comparison is by bits, so -0 against 0 counts as a difference and identical NaNs count as
  // equal, which == would not do.
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // Each value in whole vectors at every lane, and in the tails.
  for (const int length : {4, 5, 6, 7, 9, 31, 32}) {
    // Values are taken in chunks of the given length. The last chunk is shorter whenever the count
    // does not divide evenly, and that chunk is the tail.
    for (size_t at = 0; at < values.size(); at += size_t(length)) {
      const int n = int(std::min<size_t>(values.size() - at, size_t(length)));
      std::vector<float> fixed(values.begin() + long(at), values.begin() + long(at) + n);
      std::vector<float> stored = fixed;
      // Both row forms overwrite their buffer in place.
      native_fx::fix24_row(fixed.data(), n);
      native_fx::memory_row(stored.data(), n);
      for (int i = 0; i < n; ++i) {
        const float v = values[at + size_t(i)];
        ASSERT_TRUE(same(fixed[size_t(i)], fix24(v))) << v << " in a row of " << length;
        // memory_row is expected to clamp and truncate as fix24 does before keeping twelve bits,
        // not only to cut bits.
        ASSERT_TRUE(same(stored[size_t(i)], mem12(fix24(v)))) << v << " in a row of " << length;
      }
    }
  }
}

// The vector fused multiply-add against std::fma lane by lane, on every
// path this machine runs (the fused one only where the processor has it).
TEST(Mu2000FxArithmetic, FusedLanesGiveStdFmaInEachLane) {
  std::mt19937 rng(7);
  auto any = [&rng] {
    // This keeps the sign and mantissa and sets the biased exponent to 100..139, about 2^-27 to
    // 2^12.
    uint32_t bits = (rng() & 0x807FFFFFu) | ((100u + rng() % 40u) << 23);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  };
  auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  // Without the fused path, fast is the portable result, so only the portable lanes are checked
  // against std::fma.
  const bool fused = native_fx::fused_path();
  for (int i = 0; i < 20000; ++i) {
    native_fx::float_lanes a, x, c;
    // Every fifth draw sets c to -(a*x). A fused multiply-add then returns just the rounding error
    // of the product, where an unfused one would give 0.
    for (int k = 0; k < 4; ++k) a[k] = any(), x[k] = any(), c[k] = i % 5 == 0 ? -a[k] * x[k] : any();
    // Path 0 must already match std::fma bit for bit.
    const native_fx::float_lanes portable = native_fx::fma_lanes<0>(a, x, c);
    const native_fx::float_lanes fast = fused ? native_fx::fma_lanes<1>(a, x, c) : portable;
    for (int k = 0; k < 4; ++k) {
      const float expected = std::fma(a[k], x[k], c[k]);
      ASSERT_TRUE(same(portable[k], expected)) << a[k] << " " << x[k] << " " << c[k];
      ASSERT_TRUE(same(fast[k], expected)) << a[k] << " " << x[k] << " " << c[k];
    }
  }
}

// Both channels' input chains side by side give each chain's own block,
// state included, whatever the block lengths (past the 32-frame rows too),
// with the middle sections on, off or different, and with the output over
// the input.
TEST(Mu2000FxArithmetic, ShelfPairGivesEachChainsBlock) {
  using native_fx::fx_flow_delay_detail::shelf_chain;
  std::mt19937 rng(31);
  // Each draw is a multiple of range/32768 in [-range, range).
  auto coef = [&rng](float range) { return range * (float(int32_t(rng() % 65536u) - 32768) / 32768.0f); };
  auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  const bool fused = native_fx::fused_path();
  // On set % 3 == 0 both middle sections are on. On 1 only chain 1's is off, and on 2 only chain
  // 0's is off.
  for (int set = 0; set < 12; ++set) {
    shelf_chain chains[2];
    for (shelf_chain& c : chains) {
      c.b0 = coef(1.5f), c.b1 = coef(1.5f), c.a1 = coef(1.0f);
      c.mid_b0 = coef(2.0f), c.mid_b1 = coef(2.0f), c.mid_b2 = coef(1.0f);
      c.mid_a1 = coef(1.9f), c.mid_a2 = coef(0.9f);
      c.last_b0 = coef(1.5f), c.last_b1 = coef(1.5f), c.last_a1 = coef(1.0f);
    }
    chains[0].middle_on = set % 3 != 2;
    chains[1].middle_on = set % 3 != 1;
    const float gain[2] = {coef(2.0f), coef(2.0f)};
    for (int path = 0; path < (fused ? 2 : 1); ++path) {
      // pair and one start as equal copies. They keep their state across all the block lengths
      // below, so a state mismatch carries into later blocks.
      shelf_chain pair[2] = {chains[0], chains[1]}, one[2] = {chains[0], chains[1]};
      // The lengths are under, at and over 32, and 32 repeats after other lengths, so row
      // boundaries fall at different offsets.
      for (const int n : {32, 1, 7, 45, 32, 64, 3, 70}) {
        std::vector<float> in[2];
        for (auto& row : in) {
          row.resize(size_t(n));
          // Loud enough to clip at every stage, now and then silence.
          for (float& v : row) v = rng() % 9 == 0 ? 0.0f : coef(1.3f);
        }
        std::vector<float> expected[2] = {std::vector<float>(size_t(n)), std::vector<float>(size_t(n))};
        // The reference runs each chain alone into its own output buffer.
        for (int c = 0; c < 2; ++c) one[c].block(gain[c], in[c].data(), expected[c].data(), n);
        // got starts as the input, and the same pointers are passed as input and output, which
        // checks in-place use.
        std::vector<float> got[2] = {in[0], in[1]};
        if (path == 0)
          native_fx::fx_flow_delay_detail::shelf_pair_block<0>(pair, gain, got[0].data(), got[1].data(),
                                                               got[0].data(), got[1].data(), n);
        else
          native_fx::fx_flow_delay_detail::shelf_pair_block<1>(pair, gain, got[0].data(), got[1].data(),
                                                               got[0].data(), got[1].data(), n);
        ASSERT_TRUE(same(got[0], expected[0])) << "set " << set << " path " << path << " n " << n;
        ASSERT_TRUE(same(got[1], expected[1])) << "set " << set << " path " << path << " n " << n;
      }
      // After the last block, the six state values of each chain must match bit for bit.
      for (int c = 0; c < 2; ++c) {
        const float a[6] = {pair[c].x_prev, pair[c].y1_prev, pair[c].y1_prev2,
                            pair[c].y2_prev, pair[c].y2_prev2, pair[c].y3_prev};
        const float b[6] = {one[c].x_prev, one[c].y1_prev, one[c].y1_prev2, one[c].y2_prev, one[c].y2_prev2, one[c].y3_prev};
        EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "set " << set << " channel " << c;
      }
    }
  }
}

TEST(Mu2000FxArithmetic, ClipKernelSumsTheLastFiveStages) {
  // Gains of 2 clip step by step; taps weight stages N-5..N-1.
  const float stage[8] = {1, 2, 2, 2, 2, 2, 2, 2};
  const float taps[5] = {0.5f, 0, 0, 0, 0.25f};
  const float in[3] = {0.001f, 0.2f, -0.9f};
  float out[3];
  native_fx::drive_detail::run_clip<8>(stage, taps, in, out, 3);
  for (int i = 0; i < 3; ++i) {
    float t = fix24(in[i]);
    // For in = 0.2, stage 3 reaches 1.6, which clamps to 1 - kStep. Stage 7 stays clamped, so the
    // output is fix24(0.25*(1-kStep) + 0.5*(1-kStep)), about 0.75.
    float s3 = 0, s7 = 0;
    for (int s = 1; s < 8; ++s) {
      t = fix24(2 * t);
      if (s == 3) s3 = t;
      if (s == 7) s7 = t;
    }
    // Stage 7 multiplied by 0.25 is fused with the product 0.5 * s3, and only the sum goes through
    // fix24.
    EXPECT_EQ(out[i], fix24(std::fma(0.25f, s7, 0.5f * s3))) << i;
  }
}

TEST(Mu2000FxArithmetic, ReadersStayInsideTheirBuffers) {
  // Every byte is 0x12, so any in-range read gives a known pattern and an out-of-range read gives
  // 0.
  std::vector<uint8_t> rom(native_fx::kProgramRomBytes, 0x12);
  const native_fx::rom_reader reader(rom.data());
  EXPECT_EQ(reader.u16(0x3FFFFE), 0x1212);
  // A word that starts on the last byte would run past the end, so it reads 0, as do negative
  // offsets and a null image.
  EXPECT_EQ(reader.u16(0x3FFFFF), 0);
  EXPECT_EQ(reader.u8(-1), 0);
  EXPECT_EQ(native_fx::rom_reader(nullptr).u32(0), 0u);
  std::vector<float> memory(native_fx::kEffectMemoryEntries, 0.5f);
  // 262143 is the last entry that can be read. One past it, and -1, read 0.
  EXPECT_EQ(native_fx::memory_at(memory.data(), 262143), 0.5f);
  EXPECT_EQ(native_fx::memory_at(memory.data(), 262144), 0.0f);
  EXPECT_EQ(native_fx::memory_at(memory.data(), -1), 0.0f);
}

// Rows of a delay line, as whole runs, are the entries one by one: at the
// start, in the middle, across the wrap and for a run as long as the line.
TEST(Mu2000FxArithmetic, DelayLineRowsAreTheEntriesInTurn) {
  native_fx::fx_flow::delay_line<16> line;
  for (uint32_t i = 0; i < 16; ++i) line[i] = float(i) + 0.5f;
  const struct {
    uint32_t start;
    int m;
  } cases[] = {{0, 5}, {7, 9}, {13, 6}, {4000000013u, 3}, {uint32_t(-2), 4}, {5, 16}, {9, 1}};
  for (const auto& c : cases) {
    float scratch[16];
    // row gets 16 floats of scratch. Whatever pointer it returns must read as entries start
    // through start + m - 1.
    const float* row = line.row(c.start, c.m, scratch);
    for (int n = 0; n < c.m; ++n) EXPECT_EQ(row[n], line[c.start + uint32_t(n)]) << c.start << " + " << n;
    native_fx::fx_flow::delay_line<16> written;
    float values[16];
    for (int n = 0; n < c.m; ++n) values[n] = -1.0f - float(n);
    written.write_row(c.start, values, c.m);
    for (uint32_t i = 0; i < 16; ++i) {
      // n is the entry's place in the run counted from start modulo 16. Entries outside the run
      // must stay 0, so write_row touches only m entries.
      const uint32_t n = (i - c.start) & 15;
      EXPECT_EQ(written[i], int(n) < c.m ? values[n] : 0.0f) << c.start << " entry " << i;
    }
  }
}

TEST(Mu2000FxFactories, KindsWithoutAFlowGiveNull) {
  // Kinds 8 and 12, and kinds outside 0..31, give no flow. Every other kind in 0..31 must give
  // one.
  for (int kind : {8, 12, 32, -1}) EXPECT_EQ(native_fx::make_variation_effect(kind), nullptr) << kind;
  for (int kind = 0; kind < 32; ++kind) {
    if (kind == 8 || kind == 12) continue;
    EXPECT_NE(native_fx::make_variation_effect(kind), nullptr) << kind;
  }
  // The system chorus factory accepts exactly kinds 0..3.
  for (int kind : {4, -1}) EXPECT_EQ(native_fx::make_system_chorus(kind), nullptr) << kind;
  for (int kind = 0; kind < 4; ++kind) EXPECT_NE(native_fx::make_system_chorus(kind), nullptr) << kind;
}

TEST(Mu2000FxFactories, PlaceholderKindsAreSilent) {
  // The input is nonzero, while the outputs start at 1 and the LFO rows are zero. A silent kind
  // must therefore write zeros over the whole block, not skip it.
  const float in[32] = {0.5f, -0.25f, 0.125f};
  const float zeros[32] = {};
  const float* lfo[6] = {zeros, zeros, zeros, zeros, zeros, zeros};
  for (int kind : {5, 6, 7, 9, 10, 11, 13, 19, 31}) {
    auto flow = native_fx::make_variation_effect(kind);
    fx_settings::effect_request request;
    request.kind = kind;
    fx_settings::effect_extras extras;
    flow->configure(request, extras);
    float left[32], right[32];
    std::fill(left, left + 32, 1.0f);
    std::fill(right, right + 32, 1.0f);
    flow->process(in, in, lfo, nullptr, left, right, 32);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << kind;
  }
}

class Mu2000FxRecords : public ::testing::Test {
 protected:
  mu2000_roms::Program program;
  // Each request in this fixture uses kind 0 and variant 3 on the fixture's image.
  fx_settings::effect_request request(int extra, bool variation) {
    fx_settings::effect_request r;
    r.rom = program.image().data();
    r.kind = 0;
    r.variant = 3;
    r.extra = extra;
    r.is_variation = variation;
    return r;
  }
};

TEST_F(Mu2000FxRecords, StartExtrasReadsTheBlocksRecordAndWindowBase) {
  // The three records carry distinct first and sixth words, so each case shows which record was
  // read.
  program.effect_record(mu2000_roms::kInsertionKind0, 3, 2, {}, {}, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666});
  program.effect_record(mu2000_roms::kVariationKind0, 3, 5, {}, {}, {0x0101, 0, 0, 0, 0, 0x0606});
  program.effect_record(mu2000_roms::kExtraKind0, 3, 1, {}, {}, {0x0A0A, 0, 0, 0, 0, 0x0B0B});
  struct Case {
    int extra;
    bool variation;
    uint16_t word0, extra_word;
    uint32_t base;
  } cases[] = {
      {0, false, 0x1111, 0x6666, 0},   {0, true, 0x0101, 0x0606, 16384}, {1, false, 0x0A0A, 0x0B0B, 0},
      {2, true, 0x0A0A, 0x0B0B, 9472}, {2, false, 0x0A0A, 0x0B0B, 9472}, {3, false, 0x0A0A, 0x0B0B, 20480},
  };
  for (const Case& c : cases) {
    fx_settings::effect_extras extras;
    // present[5] is set beforehand and checked afterward, so start_extras must leave it alone.
    extras.present[5] = 1;
    fx_settings::start_extras(request(c.extra, c.variation), extras);
    EXPECT_EQ(extras.lfo_words[0], c.word0) << c.extra << c.variation;
    EXPECT_EQ(extras.extra_word, c.extra_word) << c.extra << c.variation;
    EXPECT_EQ(extras.memory_base, c.base) << c.extra << c.variation;
    EXPECT_EQ(extras.present[5], 1);  // the window is not touched
  }
}

TEST_F(Mu2000FxRecords, StoredCoefficientsAreQ15AndWordsUnsigned) {
  std::vector<int16_t> planted(96, 0);
  planted[0] = -32768;
  planted[1] = 16384;
  planted[95] = 7;
  program.effect_record(mu2000_roms::kInsertionKind0, 3, 4, planted,
                        {0xFFFF, 2}, {});
  float coefs[96];
  int words[32];
  fx_settings::read_stored(request(0, false), coefs, words);
  // Q15: -32768 is read as -1 and 16384 as 0.5. The word 0xFFFF is read as unsigned, 65535.
  EXPECT_EQ(coefs[0], -1.0f);
  EXPECT_EQ(coefs[1], 0.5f);
  EXPECT_EQ(coefs[95], 7.0f / 32768.0f);
  EXPECT_EQ(words[0], 65535);
  EXPECT_EQ(words[1], 2);
}

TEST_F(Mu2000FxRecords, AKindOutsideTheTablesReadsNothing) {
  fx_settings::effect_request r = request(0, false);
  // Kind 8 is inside the index range but has no record, the same as kinds -1 and 32.
  for (int kind : {-1, 32, 8}) {
    r.kind = kind;
    EXPECT_EQ(xg::effect_rom_layout::record_offset(r), -1) << kind;
    fx_settings::effect_extras extras;
    fx_settings::start_extras(r, extras);
    // With no record, start_extras leaves the first LFO word at its initial value of 0.
    EXPECT_EQ(extras.lfo_words[0], 0);
  }
}

TEST_F(Mu2000FxRecords, LayoutRowsSitWhereTheFirmwareKeepsThem) {
  using namespace xg::effect_rom_layout;
  EXPECT_EQ(insertion_records[0].variant_table, 0x17C1E8u);
  EXPECT_EQ(variation_records[17].defaults_base, 0x1695B0u);
  EXPECT_EQ(extra_insertion_records[31].record_base, 0x1B9160u);
  // Insertion kind 8 has no variant table, in line with the factory giving no flow for kind 8.
  EXPECT_EQ(insertion_records[8].variant_table, 0u);
  EXPECT_EQ(system_chorus_records[3].record_base, 0x179650u);
}

TEST_F(Mu2000FxRecords, TempoLfoSpeedFollowsTheRangeTable) {
  // f = 960 / (2 t) / 10: t = 48 gives 1 Hz.
  program.float32(mu2000_roms::kTempoLengths + 4 * 1, 48.0f)
      .float32(mu2000_roms::kTempoLengths + 4 * 2, 48.0f / 42.0f)
      .float32(mu2000_roms::kTempoLengths + 4 * 3, 48.0f / 43.0f)
      .float32(mu2000_roms::kTempoLengths + 4 * 4, 96.0f);
  const uint8_t* rom = program.image().data();
  // Entry 2 gives 960 / (2·48/42) / 10 = 42 Hz, which is 254. 43 Hz is 255, the top of the byte.
  EXPECT_EQ(fx_settings::tempo_lfo_speed(rom, 1), 79);
  EXPECT_EQ(fx_settings::tempo_lfo_speed(rom, 2), 254);
  EXPECT_EQ(fx_settings::tempo_lfo_speed(rom, 3), 255);
  EXPECT_EQ(fx_settings::tempo_lfo_speed(rom, 4), 47);  // 0.5 Hz, range 0
}

TEST_F(Mu2000FxRecords, FullyWetVariationReadsTheEndsOfTheCurve) {
  program.effect_tables();
  // Entries 1, 30, 98 (128 - 30) and 127 are planted with distinct values. Each expected level
  // below is half of one of them.
  program.word(mu2000_roms::kMixCurve + 2 * 127, 20000).word(mu2000_roms::kMixCurve + 2 * 1, 600);
  program.word(mu2000_roms::kMixCurve + 2 * 30, 4000).word(mu2000_roms::kMixCurve + 2 * 98, 9000);
  fx_settings::effect_request r = request(0, true);
  r.mix[9] = 1;
  // With mix[9] set on a variation, wet is half of entry 127 (10000) and dry is half of entry 1
  // (300), whatever the value 30.
  const fx_settings::dry_wet full = fx_settings::dry_wet_levels(r, 30, mu2000_roms::kMixCurve);
  EXPECT_EQ(full.wet, float((10000 * 64) >> 6) / 8192.0f);
  EXPECT_EQ(full.dry, 300.0f / 8192.0f);
  // The same mix[9] on a non-variation request is ignored. Wet then follows entry 30 (2000) and
  // dry follows entry 98 (4500).
  r.is_variation = false;
  const fx_settings::dry_wet follows = fx_settings::dry_wet_levels(r, 30, mu2000_roms::kMixCurve);
  EXPECT_EQ(follows.wet, 2000.0f / 8192.0f);
  EXPECT_EQ(follows.dry, 4500.0f / 8192.0f);
}

TEST(Mu2000FxTables, AmpShapeRunsFromMinusOneToOne) {
  std::vector<float> table(native_fx::kAmpShapeEntries);
  native_fx::fill_amp_sim2_shape(table.data());
  EXPECT_EQ(table[0], -1.0f);
  EXPECT_EQ(table[2048], 0.0f);
  EXPECT_EQ(table[4096], 1.0f);
  EXPECT_EQ(table[4097], 1.0f);
  // The first 4097 entries must never decrease. Entry 4097 repeats the value 1.
  for (int i = 1; i <= 4096; ++i) ASSERT_LE(table[i - 1], table[i]) << i;
  // Each entry already lies on the twelve-bit memory grid, so storing it changes nothing.
  for (float v : table) ASSERT_EQ(mem12(v), v);
  // Kind 19 is built with it.
  auto flow = native_fx::make_variation_effect(19);
  // The cast succeeds only if kind 19 is built as the amp flow. Its shape must match the filled
  // table byte for byte.
  auto* amp = dynamic_cast<native_fx::effect_flow_of<native_fx::amp_sim2_flow, native_fx::amp_sim2_params>*>(flow.get());
  ASSERT_NE(amp, nullptr);
  EXPECT_EQ(std::memcmp(amp->flow().shape(), table.data(), table.size() * sizeof(float)), 0);
}

}  // namespace
