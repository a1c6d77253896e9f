// Filter control: the cutoff value from the envelope, controller and LFOs,
// and the command ramp 2 follows with its creeping resonance.
#include <gtest/gtest.h>

#include "synth/sc55/envelope_segment.h"
#include "synth/sc55/filter_control.h"

namespace {

using namespace sc55;

// With an envelope value of 0 the result is the cutoff moved by the offset's distance from 64, in
// steps of 256. A raise stops 16 above the cutoff (100 with offset 127 gives 116, not 163) and
// never passes 127. A lowering has no such limit, so 100 with offset 40 gives 76, and 10 with
// offset 0 falls to 0.
TEST(Sc55FilterControl, CutoffOffsetRaisesAtMostSixteenSteps) {
  struct Case {
    uint8_t cutoff, offset;
    bool blockRaise;
    uint16_t value;
  };
  const Case cases[] = {
      {100, 64, false, 100 * 256}, {100, 70, false, 106 * 256}, {100, 127, false, 116 * 256},
      {120, 127, false, 127 * 256},  // and never past 127
      {100, 127, true, 100 * 256},   // some partials forbid raising
      {100, 40, true, 76 * 256},     // lowering always counts
      {10, 0, false, 0},
  };
  for (const Case& c : cases) {
    SecondEnvelopeOutputInputs in;
    in.cutoff = c.cutoff;
    in.cutoffOffset = c.offset;
    in.blockRaise = c.blockRaise;
    EXPECT_EQ(PrepareSecondEnvelopeOutput(0, in), c.value) << int(c.cutoff) << " " << int(c.offset);
  }
  // A cutoff or an offset of 128 is out of range: the call yields a result that tests false
  // instead of a value.
  SecondEnvelopeOutputInputs bad;
  bad.cutoff = 128;
  EXPECT_FALSE(PrepareSecondEnvelopeOutput(0, bad));
  bad.cutoff = 0, bad.cutoffOffset = 128;
  EXPECT_FALSE(PrepareSecondEnvelopeOutput(0, bad));
}

// The envelope value adds to cutoff x 256 and the sum is clamped to 0..0x7FFF, so 64 x 256 - 20000
// gives 0 and 64 x 256 + 30000 gives 0x7FFF. In the first LFO 1 case depth and control sum to
// 12000 but count only as 6144, which the full positive value then adds.
TEST(Sc55FilterControl, EnvelopeControlAndLfosClampTheCutoff) {
  struct Case {
    int16_t value;
    SecondEnvelopeOutputInputs in;
    uint16_t cutoff;
  };
  const Case cases[] = {
      {1000, {.cutoff = 64}, 64 * 256 + 1000},
      {-20000, {.cutoff = 64}, 0},
      {30000, {.cutoff = 64}, 0x7FFF},
      {0, {.cutoff = 64, .cutoffControl = 24576}, 0x7FFF},
      {0, {.cutoff = 64, .cutoffControl = -24576}, 0},
      // (32767 x 2 x 6144 + 0x8000) >> 16 = 6144, with depth and control capped together
      {0, {.cutoff = 64, .lfo1Depth = 6000, .lfo1DepthControl = 6000, .lfo1Value = 32767}, 64 * 256 + 6144},
      {0, {.cutoff = 64, .lfo1Depth = 6144, .lfo1Value = -32767}, 64 * 256 - 6144},
      {0, {.cutoff = 64, .lfo2Depth = 6144, .lfo2Value = -32768}, 64 * 256},  // -32768 counts as 0
      {0, {.cutoff = 1, .lfo2Depth = -6144, .lfo2Value = 32767}, 0},
  };
  // Designated initializers leave the cases without names, so a failure reports the case index.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(PrepareSecondEnvelopeOutput(cases[i].value, cases[i].in), cases[i].cutoff) << "case " << i;
}

// A flat byte table of 127, a word table rising 256 a step from 0 to 128 x 256, and a tail table
// of 0xF0 everywhere but index 100, the resonance the lower-cap case below uses, where it is 0x40.
SecondEnvelopePcmTables Tables() {
  SecondEnvelopePcmTables t{};
  t.byteTable.fill(127);
  for (int i = 0; i <= 128; ++i) t.wordTable[i] = uint16_t(i * 256);
  t.tailTable.fill(0xF0);
  t.tailTable[100] = 0x40;
  return t;
}

// Inputs with only the cutoff set, every other field left at its default.
SecondEnvelopeOutputInputs Cutoff(uint8_t cutoff) {
  SecondEnvelopeOutputInputs in;
  in.cutoff = cutoff;
  return in;
}

// The last argument of advance indexes SHORT_SEGMENT_LIMITS (0 to 8, 9 is refused below); 0 makes
// the command jump, as the low byte 0xAF shows. With cutoff 127 currentCutoff is held at
// kHighestCutoff while outputValue keeps the unclamped 127 x 256.
TEST(Sc55FilterControl, TargetStaysBelowTheCaps) {
  const SecondEnvelopePcmTables tables = Tables();
  SecondEnvelopePcmState s;
  s.resonance = 10;
  ASSERT_TRUE(s.advance(0, Cutoff(127), 10, 64, 127, 0, tables));
  EXPECT_EQ(s.currentCutoff, SecondEnvelopePcmState::kHighestCutoff);
  EXPECT_EQ(s.controlWord, 0xE6AF);
  EXPECT_EQ(s.outputValue, 127 * 256);
  // A resonance whose cap is lower.
  SecondEnvelopePcmState high;
  high.resonance = 100;
  ASSERT_TRUE(high.advance(0, Cutoff(127), 100, 64, 127, 0, tables));
  EXPECT_EQ(high.currentCutoff, 0x4000);
  // Mid-scale: curve value interpolated, doubled.
  SecondEnvelopePcmState mid;
  mid.resonance = 10;
  ASSERT_TRUE(mid.advance(0x80, Cutoff(32), 10, 64, 127, 8, tables));
  EXPECT_EQ(mid.currentCutoff, (32 * 256 + 0x80) * 2);
  EXPECT_EQ(mid.controlWord, 0x41 << 8 | EnvelopeRateCode(0x4100, SHORT_SEGMENT_LIMITS[8]));
}

// The third argument is the resonance aimed at, shifted by the offset's distance from 64; each
// advance moves the stored resonance only one step toward it, 20 to 21 while aiming at 30, then
// back to 20 once the aim drops to 10.
TEST(Sc55FilterControl, ResonanceCreepsOneStepAndNeverStaysBelowEight) {
  const SecondEnvelopePcmTables tables = Tables();
  SecondEnvelopePcmState s;
  s.resonance = 20;
  ASSERT_TRUE(s.advance(0, Cutoff(64), 30, 64, 127, 0, tables));
  EXPECT_EQ(s.resonance, 21);
  ASSERT_TRUE(s.advance(0, Cutoff(64), 30, 74, 127, 0, tables));  // offset 74: target 10
  EXPECT_EQ(s.resonance, 20);
  ASSERT_TRUE(s.advance(0, Cutoff(64), 30, 64, 25, 0, tables));  // the limit bounds the target
  EXPECT_EQ(s.resonance, 21);
  // A resonance below 8 goes straight to 8 in one advance, not by a single step, even when the aim
  // is 0.
  SecondEnvelopePcmState low;
  low.resonance = 0;
  ASSERT_TRUE(low.advance(0, Cutoff(64), 0, 64, 127, 0, tables));
  EXPECT_EQ(low.resonance, 8);
  ASSERT_TRUE(low.advance(0, Cutoff(64), 0, 64, 127, 0, tables));
  EXPECT_EQ(low.resonance, 8);
  // The limit by the current cutoff catches a moving resonance.
  SecondEnvelopePcmTables capped = Tables();
  // With every byte table entry at 40 the resonance of 60 drops to 40 in one advance, however far
  // that is.
  capped.byteTable.fill(40);
  SecondEnvelopePcmState c;
  c.resonance = 60;
  ASSERT_TRUE(c.advance(0, Cutoff(64), 127, 64, 127, 0, capped));
  EXPECT_EQ(c.resonance, 40);
}

// Cutoff 32 doubled is 0x4000: index 0 jumps there with 0x40AF, and a second advance to the same
// cutoff keeps the ramp. Envelope 0x20 then gives 0x2020, doubled 0x4040.
TEST(Sc55FilterControl, CommandReachesTheTargetWithinItsTicks) {
  const SecondEnvelopePcmTables tables = Tables();
  SecondEnvelopePcmState s;
  s.resonance = 10;
  ASSERT_TRUE(s.advance(0, Cutoff(32), 10, 64, 127, 0, tables));
  EXPECT_EQ(s.controlWord, 0x40AF);
  ASSERT_TRUE(s.advance(0, Cutoff(32), 10, 64, 127, 4, tables));
  EXPECT_EQ(s.controlWord, kKeepRamp);  // already there
  // A rise inside one high byte aims one byte higher.
  ASSERT_TRUE(s.advance(0x20, Cutoff(32), 10, 64, 127, 8, tables));
  EXPECT_EQ(s.currentCutoff, 0x4040);
  EXPECT_EQ(s.controlWord >> 8, 0x41);
  // Out of range inputs change nothing.
  const SecondEnvelopePcmState before = s;
  // Index 9, a cutoff of 128 and a resonance aim of 128 each return false, and the state copied
  // before must be unchanged afterwards.
  EXPECT_FALSE(s.advance(0, Cutoff(32), 10, 64, 127, 9, tables));
  EXPECT_FALSE(s.advance(0, Cutoff(128), 10, 64, 127, 1, tables));
  EXPECT_FALSE(s.advance(0, Cutoff(32), 128, 64, 127, 1, tables));
  EXPECT_EQ(s.currentCutoff, before.currentCutoff);
  EXPECT_EQ(s.controlWord, before.controlWord);
  EXPECT_EQ(s.resonance, before.resonance);
}

}  // namespace
