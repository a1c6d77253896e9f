// Number formats of the tone generator: pitch and cutoff words, the
// mantissa table behind both, the packed ramp controls and the
// interpolation kernel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "synth/sc88pro/voice_tables.h"

namespace {

using gs88::kInterpolationCoefficient;

// In these cases a pitch word of 0x38000 gives one cell per frame (65536), and each 0x4000 step
// doubles or halves both the phase step and the cutoff.
TEST(PitchWords, KnownAnswers) {
  struct Case {
    int word;
    int phaseStep;
    int cutoff;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0x38000, 65536, 0x40000},  // one cell per frame
      {0x34000, 32768, 0x20000},  // an octave down halves it
      {0x3C000, 131072, 0x80000},  // a filter coefficient of 1.0
      {0x3FFFF, 262132, 0xFFFD2},
      {0x00001, 4, 16},  // the lowest octave
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gs88::pitchToPhaseStep(c.word), c.phaseStep) << std::hex << c.word;
    EXPECT_EQ(gs88::decodeCutoff(c.word), c.cutoff) << std::hex << c.word;
  }
}

TEST(PitchWords, MantissasAndPairs) {
  EXPECT_EQ(gs88::kPitchMantissaTable[0], 16384);
  EXPECT_EQ(gs88::kPitchMantissaTable[1], 16428);
  // Entries run from 16384 to 32768 over 256 steps; index 128 is 16384 times the square root of 2,
  // rounded down.
  EXPECT_EQ(gs88::kPitchMantissaTable[128], 23170);
  EXPECT_EQ(gs88::kPitchMantissaTable[255], 32679);
  EXPECT_EQ(gs88::kPitchMantissaTable[256], 32768);
  for (int i = 0; i < 256; ++i) {
    // Each pair packs entry i in the low 32 bits and entry i + 1 in the high 32.
    EXPECT_EQ(gs88::kPitchMantissaPairs[i] & 0xFFFFFFFF, uint32_t(gs88::kPitchMantissaTable[i])) << i;
    EXPECT_EQ(gs88::kPitchMantissaPairs[i] >> 32, uint32_t(gs88::kPitchMantissaTable[i + 1])) << i;
  }
}

// The low 12 bits are the rate, bits 12 and 13 the range and the top two bits the mode, where
// 0xC000 also gives mode 2; hold and the end flag stay 0 in every case.
TEST(RampControls, Unpacking) {
  struct Case {
    uint16_t word;
    int rate, range, mode;
  };
  const Case cases[] = {
      {0x0000, 0, 0, 0}, {0x0FFF, 0xFFF, 0, 0}, {0x3123, 0x123, 3, 0},
      {0x4001, 1, 0, 1}, {0x8002, 2, 0, 2},     {0xC003, 3, 0, 2},
  };
  for (const Case& c : cases) {
    const gs88::RampControl control = gs88::unpackRampControl(c.word);
    EXPECT_EQ(control.rate, c.rate) << std::hex << c.word;
    EXPECT_EQ(control.rampRange, c.range) << std::hex << c.word;
    EXPECT_EQ(control.rampMode, c.mode) << std::hex << c.word;
    EXPECT_EQ(control.hold, 0);
    EXPECT_EQ(control.envelopeEndFlag, 0);
  }
}

TEST(InterpolationKernel, PinnedRows) {
  struct Case {
    int row, c0, c1, c2;
  };
  const Case cases[] = {
      {0, 3385, 710, 0},     {1, 3401, 726, 0},     {3, 3432, 758, 1},     {32, 3787, 1314, 20},
      {64, 3995, 2048, 100}, {96, 4077, 2783, 310}, {127, 4095, 3370, 694},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kInterpolationCoefficient[c.row].c0, c.c0) << c.row;
    EXPECT_EQ(kInterpolationCoefficient[c.row].c1, c.c1) << c.row;
    EXPECT_EQ(kInterpolationCoefficient[c.row].c2, c.c2) << c.row;
  }
}

TEST(InterpolationKernel, MonotonicSymmetricAndPacked) {
  for (int i = 1; i < 128; ++i) {
    EXPECT_LE(kInterpolationCoefficient[i - 1].c0, kInterpolationCoefficient[i].c0) << i;
    EXPECT_LE(kInterpolationCoefficient[i - 1].c1, kInterpolationCoefficient[i].c1) << i;
    EXPECT_LE(kInterpolationCoefficient[i - 1].c2, kInterpolationCoefficient[i].c2) << i;
  }
  // The four tap weights sum to 4096 for any row, since the differences cancel.
  auto weights = [](int row) {
    const gs88::InterpolationTaps& t = kInterpolationCoefficient[row];
    return std::array<int, 4>{4096 - t.c0, t.c0 - t.c1, t.c1 - t.c2, t.c2};
  };
  for (int i = 1; i < 128; ++i) {
    const auto a = weights(i);
    const auto b = weights(128 - i);
    for (int k = 0; k < 4; ++k) {
      // Row i and row 128 - i are mirror images within 2, and no weight is negative.
      EXPECT_LE(std::abs(a[k] - b[3 - k]), 2) << "rows " << i << " and " << 128 - i << ", weight " << k;
      EXPECT_GE(a[k], 0) << i;
    }
  }
  for (int i = 0; i < 128; ++i) {
    const gs88::InterpolationTaps& t = kInterpolationCoefficient[i];
    const uint32_t word = gs88::kPackedTaps[size_t(i)];
    // c0 sits in the low 10 bits, offset by kTapWordBase, c1 in the next 12, and c2 from bit 22
    // up.
    EXPECT_EQ(int32_t(word & 0x3FF) + gs88::kTapWordBase, t.c0) << i;
    EXPECT_EQ(int32_t((word >> 10) & 0xFFF), t.c1) << i;
    EXPECT_EQ(int32_t(word >> 22), t.c2) << i;
  }
}

}  // namespace
