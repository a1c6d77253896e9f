// Known answers of the chip's tables and of the per-operator rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "machine/fmcore/fmcore_fmout.h"
#include "machine/fmcore/fmcore_opm.h"
#include "machine/fmcore/fmcore_phase.h"

namespace fmcore {
namespace {

TEST(FmcoreDac, RoundTripKeepsTenMantissaBits) {
  struct Case {
    int32_t in, out;
  };
  // Ten bits of mantissa are kept. Values up to 512 pass unchanged, larger ones round down (513 →
  // 512, 20000 → 19968, -513 → -514), and values beyond 16 bits clamp to 32767 or -32768.
  const Case cases[] = {
      {0, 0},         {1, 1},          {-1, -1},        {511, 511},      {512, 512},
      {513, 512},     {1001, 1000},    {20000, 19968},  {-20000, -20032}, {-513, -514},
      {32767, 32704}, {-32768, -32768}, {40000, 32767}, {-40000, -32768}, {2046, 2044},
      {-2046, -2048},
  };
  for (const Case& c : cases) EXPECT_EQ(dac_round_trip(c.in), c.out) << "input " << c.in;
}

// The run form against the rule, over every value near the 16-bit range and
// the extremes, in runs whose lengths do not divide evenly.
TEST(FmcoreDac, RunFormEqualsTheRule) {
  std::vector<int32_t> inputs = {INT32_MIN, INT32_MIN + 1, -1000000, 1000000, INT32_MAX - 1, INT32_MAX};
  // Every value from -70000 to 70000, plus the extremes, is packed two to a stereo sample.
  for (int32_t x = -70000; x <= 70000; ++x) inputs.push_back(x);
  std::vector<fmcore_output<2>> samples((inputs.size() + 1) / 2);
  for (size_t i = 0; i < inputs.size(); ++i) samples[i / 2].data[i % 2] = inputs[i];
  for (size_t at = 0; at < samples.size();) {
    // Runs of at most 61 samples do not divide the sample count evenly, so the last run is
    // shorter.
    const unsigned run = std::min<unsigned>(static_cast<unsigned>(samples.size() - at), 61);
    dac_round_trip_run(&samples[at], run);
    at += run;
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_EQ(samples[i / 2].data[i % 2], dac_round_trip(inputs[i])) << "input " << inputs[i];
  }
}

TEST(FmcoreTables, SineIsTheLogSineWithSignBit) {
  struct Case {
    uint32_t index;
    uint16_t value;
  };
  // The first quarter falls from 2137 to 0 at 254. The second quarter mirrors it (510 = 1731, 511
  // = 2137), and the second half repeats the first with sign bit 0x8000.
  const Case cases[] = {
      {0, 2137},   {1, 1731},   {16, 846},   {64, 352},   {128, 127},  {200, 22},
      {254, 0},    {255, 0},    {256, 0},    {257, 0},    {511, 2137}, {510, 1731},
      {512, 0x8000 | 2137},     {768, 0x8000}, {1023, 0x8000 | 2137},
  };
  for (const Case& c : cases) EXPECT_EQ(g_sine_waveform[c.index], c.value) << "sine entry " << c.index;
  opm_registers regs;
  // The table the registers hand out must be the same as the global sine table.
  for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(regs.sine()[i], g_sine_waveform[i]) << "entry " << i;
}

TEST(FmcoreTables, PowerTable) {
  struct Case {
    uint32_t index;
    uint16_t value;
  };
  // The power table falls from 8168 at index 0 to 4096 at 255, strictly at every step.
  const Case cases[] = {{0, 8168}, {1, 8148}, {64, 6868}, {128, 5776}, {192, 4856}, {254, 4108}, {255, 4096}};
  for (const Case& c : cases) EXPECT_EQ(g_power_table[c.index], c.value) << "power entry " << c.index;
  for (uint32_t k = 1; k < 256; ++k) EXPECT_LT(g_power_table[k], g_power_table[k - 1]) << "entry " << k;
}

TEST(FmcoreTables, PhaseTableKnownRowsAndBounds) {
  const uint32_t first16[16] = {41568, 41600, 41632, 41664, 41696, 41728, 41760, 41792,
                                41856, 41888, 41920, 41952, 42016, 42048, 42080, 42112};
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g_phase_step_table[i], first16[i]) << "entry " << i;
  const uint32_t semitones[12] = {41568, 44032, 46656, 49440, 52384, 55488,
                                  58784, 62272, 65984, 69920, 74080, 78464};
  // Each semitone takes 64 entries, so 768 entries cover one octave.
  for (uint32_t s = 0; s < 12; ++s) EXPECT_EQ(g_phase_step_table[s * 64], semitones[s]) << "semitone " << s;
  const uint32_t last8[8] = {82464, 82528, 82592, 82656, 82752, 82848, 82880, 82976};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(g_phase_step_table[760 + i], last8[i]) << "entry " << 760 + i;

  for (uint32_t i = 0; i < 768; ++i) {
    // The ideal entry is 32 × round(1299 × 2^(i/768)); at i = 0 this gives 41568, the first entry.
    // Each entry is a multiple of 32 and may lie up to 96 below the ideal, but never above it.
    const uint32_t ideal = 32 * static_cast<uint32_t>(std::lround(1299.0 * std::exp2(i / 768.0)));
    EXPECT_EQ(g_phase_step_table[i] % 32, 0u) << "entry " << i;
    EXPECT_LE(g_phase_step_table[i], ideal) << "entry " << i;
    EXPECT_GE(g_phase_step_table[i] + 96, ideal) << "entry " << i;
    if (i > 0) {
      EXPECT_GE(g_phase_step_table[i], g_phase_step_table[i - 1]) << "entry " << i;
    }
  }
}

TEST(FmcoreTables, DetuneRows) {
  struct Case {
    uint32_t keycode;
    uint8_t row[4];
  };
  const Case cases[] = {
      {0, {0, 0, 1, 2}},    {3, {0, 0, 1, 2}},    {4, {0, 1, 2, 2}},    {7, {0, 1, 2, 3}},
      {8, {0, 1, 2, 4}},    {10, {0, 1, 3, 4}},   {11, {0, 1, 3, 5}},   {12, {0, 2, 4, 5}},
      {15, {0, 2, 5, 7}},   {16, {0, 2, 5, 8}},   {19, {0, 3, 7, 10}},  {23, {0, 5, 10, 14}},
      {24, {0, 5, 11, 16}}, {26, {0, 6, 13, 19}}, {27, {0, 7, 14, 20}}, {31, {0, 8, 16, 22}},
  };
  // DT1 0 adds 0 for every key code shown, and each higher DT1 adds more as the key code rises.
  for (const Case& c : cases)
    for (uint32_t dt = 0; dt < 4; ++dt)
      EXPECT_EQ(detune_adjustment[c.keycode][dt], c.row[dt]) << "key code " << c.keycode << " DT1 " << dt;
}

TEST(FmcoreTables, IncrementWords) {
  struct Case {
    uint32_t rate;
    uint32_t word;
  };
  const Case cases[] = {
      {0, 0},           {1, 0},           {2, 0x10101010},  {5, 0x10101010},  {6, 0x11101110},
      {7, 0x11101110},  {8, 0x10101010},  {9, 0x10111010},  {10, 0x11101110}, {11, 0x11111110},
      {44, 0x10101010}, {47, 0x11111110}, {48, 0x11111111}, {49, 0x21112111}, {50, 0x21212121},
      {51, 0x22212221}, {52, 0x22222222}, {53, 0x42224222}, {54, 0x42424242}, {55, 0x44424442},
      {56, 0x44444444}, {57, 0x84448444}, {58, 0x84848484}, {59, 0x88848884}, {60, 0x88888888},
      {63, 0x88888888},
  };
  // Each rate packs eight hex digits. Rates 0 and 1 are all zero, and rates from 60 up are all 8.
  for (const Case& c : cases) EXPECT_EQ(attenuation_increment_packed[c.rate], c.word) << "rate " << c.rate;
}

TEST(FmcoreTables, AlgorithmWordsEncodeTheConnections) {
  // O2 from, O3 from, O4 from (as V indices), outputs O1 O2 O3.
  struct Case {
    uint32_t word;
    uint32_t o2, o3, o4;
    bool out1, out2, out3;
  };
  const Case cases[8] = {
      {53, 1, 2, 3, false, false, false},  {58, 0, 5, 3, false, false, false},
      {100, 0, 2, 6, false, false, false}, {113, 1, 0, 7, false, false, false},
      {305, 1, 0, 3, false, true, false},  {787, 1, 1, 1, false, true, true},
      {769, 1, 0, 0, false, true, true},   {896, 0, 0, 0, true, true, true},
  };
  for (uint32_t alg = 0; alg < 8; ++alg) {
    const Case& c = cases[alg];
    // Bit 0 selects O2's source, bits 1 to 3 O3's, bits 4 to 6 O4's, and bits 7 to 9 mark O1 to O3
    // as outputs. For example, 53 = 0b110101 gives O2 1, O3 2 and O4 3; 896 sets only bits 7 to 9.
    const uint32_t w = algorithm_ops_for(alg);
    EXPECT_EQ(w, c.word) << "algorithm " << alg;
    EXPECT_EQ(w & 1, c.o2) << "algorithm " << alg;
    EXPECT_EQ((w >> 1) & 7, c.o3) << "algorithm " << alg;
    EXPECT_EQ((w >> 4) & 7, c.o4) << "algorithm " << alg;
    EXPECT_EQ(((w >> 7) & 1) != 0, c.out1) << "algorithm " << alg;
    EXPECT_EQ(((w >> 8) & 1) != 0, c.out2) << "algorithm " << alg;
    EXPECT_EQ(((w >> 9) & 1) != 0, c.out3) << "algorithm " << alg;
  }
}

TEST(FmcorePhaseStep, Rule) {
  struct Case {
    const char* what;
    uint32_t note_code, fraction;
    int32_t block, delta, detune;
    uint32_t multiple_x8;
    uint32_t step;
  };
  const Case cases[] = {
      {"key code 0x4A, MUL 1", 10, 0, 4, 0, 0, 16, 65984 >> 3},
      {"key code 0x4A, MUL 0 is half", 10, 0, 4, 0, 0, 8, (65984 >> 3) / 2},
      {"MUL 3", 10, 0, 4, 0, 0, 48, 3 * (65984 >> 3)},
      {"DT1 +3 at key code 18", 10, 0, 4, 0, 9, 16, (65984 >> 3) + 9},
      {"DT1 -3 at key code 18", 10, 0, 4, 0, -9, 16, (65984 >> 3) - 9},
      {"fraction 1", 0, 1, 7, 0, 0, 16, 41600},
      {"note code 3 equals note code 4", 3, 0, 7, 0, 0, 16, 49440},
      {"note code 4", 4, 0, 7, 0, 0, 16, 49440},
      {"note code 15 reaches the next octave", 15, 0, 3, 0, 0, 16, 41568 >> 3},
      {"note code 15 in block 7 stays at the top", 15, 0, 7, 0, 0, 16, 82976},
      {"DT2 384 is six semitones", 0, 0, 5, 384, 0, 16, 58784 >> 2},
      {"below the octave borrows from the block below", 0, 0, 5, -64, 0, 16, 78464 >> 3},
      {"below block 0 floors", 0, 0, 0, -64, 0, 16, 324},
      {"two octaves up", 14, 63, 2, 608 + 504, 0, 16, g_phase_step_table[767 + 1112 - 1536] >> 3},
      {"two octaves up from block 6 caps", 14, 63, 6, 608 + 504, 0, 16, 82976},
  };
  for (const Case& c : cases) {
    // multiple_x8 is 16 for MUL 1 and 8 for MUL 0. Detune is added before the multiple is applied,
    // so DT1 ±9 moves the step by exactly ±9. A delta of 1536 is two octaves, so 767 + 1112 − 1536
    // = 343 is the table index. The result floors at 324 below block 0 and caps at 82976, the last
    // entry.
    const uint32_t step = compute_phase_step(phase_base_code(c.note_code, c.fraction), c.block, c.delta,
                                             c.detune, c.multiple_x8);
    EXPECT_EQ(step, c.step) << c.what;
  }
}

}  // namespace
}  // namespace fmcore
