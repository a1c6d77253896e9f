// The envelope arithmetic shared by the amplitude, pitch and filter
// envelopes: sensitivity scaling of times and the segment step with the
// ramp control word it hands the tone generator.
#include <gtest/gtest.h>

#include <numeric>

#include "synth/sc55/envelope_segment.h"

namespace {

using namespace sc55;

std::array<uint16_t, 256> IdentityFactors() {
  std::array<uint16_t, 256> t{};
  std::iota(t.begin(), t.end(), uint16_t(0));
  return t;
}

TEST(Sc55EnvelopeSegment, CurveRisesFromOneToFullScale) {
  EXPECT_EQ(ENVELOPE_CURVE[0], 1);
  EXPECT_EQ(ENVELOPE_CURVE[255], 65535);
  EXPECT_EQ(ENVELOPE_CURVE[256], 65535);
  for (size_t i = 1; i < ENVELOPE_CURVE.size(); ++i) EXPECT_LE(ENVELOPE_CURVE[i - 1], ENVELOPE_CURVE[i]) << i;
}

TEST(Sc55EnvelopeSegment, KeyFactorReadsEitherSideOfTheTableMiddle) {
  const auto factors = IdentityFactors();
  struct Case {
    uint8_t sensitivity, curve;
    uint16_t factor;
  };
  const Case cases[] = {
      {64, 200, 256},  // neutral sensitivity
      {84, 128, 256},  // neutral curve
      {84, 200, 200},  // strength 128: d = 72 above the middle
      {84, 50, 50},    // d = 78 below
      {74, 200, 164},  // strength 64: d = 36
      {44, 200, 56},   // negative sensitivity mirrors the curve: 56, d = 72 below
      {44, 0, 255},    // 0 mirrors to 255, not 256
      {84, 0, 0},      // d = 128 reaches the first entry
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeyScaleFactor(c.sensitivity, c.curve, factors), c.factor) << int(c.sensitivity) << " " << int(c.curve);
}

TEST(Sc55EnvelopeSegment, VelocityTimeFactorKeepsTheSixteenBitWrap) {
  struct Case {
    uint8_t sensitivity, velocity;
    uint16_t factor;
  };
  const Case cases[] = {
      {64, 0, 256},     {84, 127, 256},  // G = 0: 2080768 / 8128
      {84, 64, 32512},                   // G = 8064, divisor 64
      {78, 37, 0xFFFF},                  // G = 8100, divisor 28: the guard
      {84, 63, 31},                      // G = 8192: divisor wraps to 65472
      {84, 0, 36},                       // G = 16256: divisor wraps to 57408
      {44, 127, 255},   {54, 27, 54},    // below 64: (1048512 - 129 G) >> 12
      {44, 0, 4},                        // G above 8000
  };
  for (const Case& c : cases)
    EXPECT_EQ(VelocityTimeFactor(c.sensitivity, c.velocity), c.factor)
        << int(c.sensitivity) << " " << int(c.velocity);
}

TEST(Sc55EnvelopeSegment, ScaledTimesSaturate) {
  EXPECT_EQ(ScaleTime(1000, 256, 256), 1000);
  EXPECT_EQ(ScaleTime(1000, 512, 128), 1000);
  EXPECT_EQ(ScaleTime(0xFFFF, 0x200, 256), 0xFFFF);
  EXPECT_EQ(ScaleTime(0x8000, 256, 0x200), 0xFFFF);
}

TEST(Sc55EnvelopeSegment, RateCodes) {
  struct Case {
    uint16_t difference;
    uint8_t limit, code;
  };
  const Case cases[] = {
      {0x8000, 7, 0x70},  // bit 15 at once: exponent of 7 shifts to spare
      {0x7C00, 7, 0x6F},  // one shift, mantissa (30 + 1) >> 1
      {0xFC00, 7, 0x70},  // mantissa 16 spills into the exponent bits
      {0x0080, 10, 0x20}, // eight shifts of ten
      {0x7FF0, 0, 0x08},  // no shift allowed: bits 11-14 rounded
      {0x0001, 10, 0x00}, // too small to ramp
  };
  for (const Case& c : cases)
    EXPECT_EQ(EnvelopeRateCode(c.difference, c.limit), c.code) << std::hex << c.difference << " " << int(c.limit);
}

TEST(Sc55EnvelopeSegment, RampTargets) {
  EXPECT_EQ(RampTowards(0x2000, 0x2000, 7), kKeepRamp);
  EXPECT_EQ(RampTowards(0x2010, 0x2090, 7) >> 8, 0x21);  // rising inside one byte aims one higher
  EXPECT_EQ(RampTowards(0x2090, 0x2010, 7) >> 8, 0x20);  // falling does not
  EXPECT_EQ(RampTowards(0xFF00, 0xFF80, 7) >> 8, 0xFF);  // 255 stays 255
  EXPECT_EQ(RampTowards(0x1000, 0x1001, 7), kKeepRamp);  // a code of 0
}

TEST(Sc55EnvelopeSegment, ShortSegmentsEndAtOnce) {
  struct Case {
    uint16_t time;
    uint16_t current;
    uint16_t word;
  };
  const Case cases[] = {
      {0, 0x0000, 0x80AF},  // time 0 jumps
      {0, 0x8000, 0x80AF},
      {3, 0x8000, kKeepRamp},  // already there
      {1, 0x0000, 0x80A0},  // limit 10: difference 0x8000 shifts 0 of 10
      {3, 0x0000, 0x8090},  // limit 9
      {8, 0x0000, 0x8070},  // limit 7
      {8, 0x4000, 0x8060},  // 0x4000 shifts once, exponent of 6 to spare
  };
  for (const Case& c : cases) {
    const EnvelopeSegmentStep s = StepEnvelopeSegment(c.time, 1, {0, 5}, 0, 0x80, false, c.current);
    EXPECT_EQ(s.progress.progress, 0xFFFF) << c.time;
    EXPECT_EQ(s.progress.carry, 5) << c.time;
    EXPECT_EQ(s.level, 0x8000) << c.time;
    EXPECT_EQ(s.controlWord, c.word) << c.time << " " << c.current;
  }
}

TEST(Sc55EnvelopeSegment, LongSegmentsProgressAndCarryPastTheirEnd) {
  // t = 256: 2048 progress a tick.
  EnvelopeSegmentStep s = StepEnvelopeSegment(256, 1, {0, 0}, 0x00, 0x10, false, 0);
  EXPECT_EQ(s.progress.progress, 2048);
  EXPECT_EQ(s.level, 0x0080);
  EXPECT_EQ(s.controlWord, 0x0104);  // rising inside byte 0: aims at byte 1

  s = StepEnvelopeSegment(256, 10, {60000, 0}, 0x00, 0x10, false, 0x0F00);
  EXPECT_EQ(s.progress.progress, 0xFFFF);
  EXPECT_EQ(s.progress.carry, 7);  // (60000 + 20480 - 65535) / 2048
  EXPECT_EQ(s.level, 0x1000);

  // A carry counts as ticks and is used up.
  s = StepEnvelopeSegment(256, 1, {0, 3}, 0x00, 0x10, false, 0);
  EXPECT_EQ(s.progress.progress, 4 * 2048);
  EXPECT_EQ(s.progress.carry, 0);

  // Linear falling, and a step that lands on the current level.
  s = StepEnvelopeSegment(256, 16, {0, 0}, 0x80, 0x00, false, 0);
  EXPECT_EQ(s.level, 0x4000);
  s = StepEnvelopeSegment(256, 16, {0, 0}, 0x80, 0x00, false, 0x4000);
  EXPECT_EQ(s.controlWord, kKeepRamp);
}

TEST(Sc55EnvelopeSegment, CurvedSegmentsFollowTheCurveBothWays) {
  // Half way: E = curve[127] + (255 x (curve[128] - curve[127]) >> 8) = 260.
  const EnvelopeSegmentStep rise = StepEnvelopeSegment(256, 16, {0, 0}, 0x00, 0xFF, true, 0);
  EXPECT_EQ(rise.level, (65535 - 260) * 0xFF00u >> 16);
  const EnvelopeSegmentStep fall = StepEnvelopeSegment(256, 16, {0, 0}, 0xFF, 0x00, true, 0xFF00);
  EXPECT_EQ(fall.level, 260 * 0xFF00u >> 16);
}

}  // namespace
