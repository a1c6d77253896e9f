// The insertion programs' arithmetic and block kinds, the delay memory's
// compressed store with its bookkeeping, and type 00 00 "Thru" end to end.
// Expected values are worked out by hand from the rules.
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/types/insertion_type_0000_Thru.h"

namespace {

using gs88::InsertionCoefficients;
using gs88::InsertionDelayMemory;
using gs88::StereoWord;
namespace ins = gs88::insertion;

// Cells 0.. in order of the list.
InsertionCoefficients cellsOf(std::initializer_list<int> values) {
  // The list must fit in cells, and each value is narrowed to int8_t, so only -128 to 127 keep
  // their value; cells past the list keep their default-constructed contents.
  InsertionCoefficients c;
  size_t i = 0;
  for (int v : values) c.cells[i++] = int8_t(v);
  return c;
}

// rectRaw rounds a negative product away from zero (-1 times 1 gives 1) but truncates a positive
// one (127 times 1 gives 0); only rect then clamps the one result above the 24-bit top, 8388608,
// to 8388607.
TEST(InsertionArithmetic, RectifiedProductsRoundAwayBelowZeroAndStopAtTheTop) {
  EXPECT_EQ(ins::rectRaw(-1, 1), 1);
  EXPECT_EQ(ins::rectRaw(127, 1), 0);
  EXPECT_EQ(ins::rectRaw(-8388608, -128), 8388608);
  EXPECT_EQ(ins::rect(-8388608, -128), 8388607);
  EXPECT_EQ(ins::rect(-300, 1), 3);  // |-300| / 128 rounded up
}

// plain floors the product over 128, and plainLow reads its coefficient as an unsigned byte, so
// -64 counts as 192, and divides by 32768.
TEST(InsertionArithmetic, PlainProductLeavesTheRangeOnlyAtMinusFullScaleTimesMinus128) {
  EXPECT_EQ(ins::plain(-8388608, -128), 8388608);
  EXPECT_EQ(ins::sat(ins::plain(-8388608, -128)), 8388607);
  EXPECT_EQ(ins::plain(-1, 1), -1);  // floored, not truncated
  EXPECT_EQ(ins::plainLow(1000000, int8_t(-64)), 1000000 * 192 / 32768);
}

// The signal works as a two-byte coefficient: its high byte is signed over 128 and its middle byte
// unsigned over 32768. 0x7FFFFF gives 127 and 255, and -8388608 gives -128 and 0, so the product
// is exactly -x.
TEST(InsertionArithmetic, SignalAsCoefficientUsesItsTopTwoBytes) {
  const int64_t x = 1000000;
  EXPECT_EQ(ins::signalProduct(x, 0x7FFFFF), (x * 127 >> 7) + (x * 255 >> 15));
  EXPECT_EQ(ins::signalProduct(x, -8388608), -x);
  EXPECT_EQ(ins::signalProduct(-x, 0x7FFFFF), (-x * 127 >> 7) + (-x * 255 >> 15));
  EXPECT_EQ(ins::signalProduct(x, 0x0000FF), 0);  // bits 0-7 are ignored
  EXPECT_EQ(ins::signalProduct4(x, 0x200000), x);  // hi 32 at /32 is unity
  EXPECT_EQ(ins::negatedSignalProduct(-1, 0x010000), 1);  // floor before the negation
}

// 64 << 17 is 8388608, one past the 24-bit top, so it wraps to the bottom.
TEST(InsertionArithmetic, Wrap24KeepsTheLow24BitsSigned) {
  EXPECT_EQ(ins::wrap24(8388607 + 1), -8388608);
  EXPECT_EQ(ins::wrap24(-8388608 - 1), 8388607);
  EXPECT_EQ(ins::wrap24(64LL << 17), -8388608);
}

// In the positive cases the sample is first shifted right by four (0x7FFFFF becomes 0x7FFFF); the
// range of that value then sets how many low bits are cleared.
TEST(InsertionDelayMemory, CompressedStoreKeepsFourteenSignificantBits) {
  struct Case {
    int32_t sample, stored;
  } cases[] = {
      {0x1FFF0, 0x1FFF},    // below 0x2000: exact
      {0x20030, 0x2000},    // below 0x8000: 2 low bits cleared
      {0x80010, 0x8003},    // below 0x20000: 4 cleared, bit 0 spread to bits 0-1
      {-0x80020, -0x8010},  // negative, bit 0 clear
      {0x7FFFFF, 0x7FFC0},  // top range: 6 cleared
      {-16, -1},            // m = -1, magnitude 0
  };
  for (const Case& c : cases) {
    // The sample is printed in hex so a failing case can be found in the table.
    EXPECT_EQ(InsertionDelayMemory::compress(c.sample), c.stored) << std::hex << c.sample;
  }
}

// store takes a position and a sample. The compressed values 0, 1 and 16 show the window following
// the minimum and maximum of stored words. A spread of 16 stamps the current frame, and the window
// then restarts at the latest word.
TEST(InsertionDelayMemory, WindowStampsActivityOnlyWhenStoresSpreadPastFifteen) {
  InsertionDelayMemory m;
  m.frameCounter = 100;
  m.store(0, 0);
  m.store(1, 16);  // word 1
  EXPECT_EQ(m.windowMax - m.windowMin, 1);
  EXPECT_EQ(m.lastActivityFrame, InsertionDelayMemory::kNoActivity);
  m.store(2, 16 * 16);  // word 16: spread 16
  EXPECT_EQ(m.lastActivityFrame, 100);
  EXPECT_EQ(m.windowMin, 16);
  EXPECT_EQ(m.windowMax, 16);
}

// Writing the same nonzero word over itself must not count it twice. 15 shifted right by four is
// 0, so overwriting with it lowers the count.
TEST(InsertionDelayMemory, NonzeroCountFollowsOverwrites) {
  InsertionDelayMemory m;
  m.store(5, -16);  // stored as -1, which is nonzero
  EXPECT_EQ(m.nonzeroCount, 1);
  m.store(5, -16);
  EXPECT_EQ(m.nonzeroCount, 1);
  m.store(5, 15);  // stored as 0
  EXPECT_EQ(m.nonzeroCount, 0);
  m.wipe();
  // After wipe the test expects -65536 here.
  EXPECT_EQ(m.lastActivityFrame, -65536);
}

// 1600 shifted right by four is word 100. Positions are taken relative to frameCounter, so after
// three frames, position 13 reaches the word written at position 10.
TEST(InsertionDelayMemory, PositionsSlideOneWordPerFrame) {
  InsertionDelayMemory m;
  m.store(10, 1600);  // word 100
  EXPECT_EQ(m.load(10), 100);  // same frame, same position
  m.frameCounter += 3;
  EXPECT_EQ(m.load(13), 100);  // three frames later, three positions up
  EXPECT_EQ(m.load(10), 0);
  // At frame 0, position -1 wraps to near the top of the 65536 range.
  EXPECT_EQ(m.address(-1), 65536u - 4u);
}

// Words are read back times 16. With fraction 0 only the P2 word counts. With 1016 the P word gets
// 127/128 and the P2 word the rest, as the expected expression spells out.
TEST(InsertionBlocks, InterpolatedReadBlendsTwoNeighbouringWords) {
  InsertionDelayMemory m;
  m.words[m.address(0)] = 1000;  // P2 + n = 0
  m.words[m.address(1)] = 3000;  // P + n = 1
  EXPECT_EQ(ins::interpolatedRead(m, 0, 1, 0, 32), 16 * 1000);
  const int64_t a = 16 * 3000, b = 16 * 1000;
  EXPECT_EQ(ins::interpolatedRead(m, 1016, 1, 0, 32), (127 * a >> 7) + b - (127 * b >> 7));
  EXPECT_EQ(ins::interpolatedRead(m, 1024, 0, -1, 32), 16 * 1000);  // n = 1 moves both reads
}

TEST(InsertionBlocks, DcBlockerFirstFrameAndSettling) {
  // gain, gain2, gain2Low, unity, k, kLow
  const InsertionCoefficients c = cellsOf({32, 127, -64, 32, -1, -128});
  const ins::DcBlocker block{0, 1, 2, 3, 4, 5};
  int32_t s = 0;
  // The integrator state starts at 0, so the first frame shows the blocker's plain gain path on a
  // step of 1000000.
  EXPECT_EQ(block.run(c, 1000000, s), 998046);
  EXPECT_EQ(s, -3900) << "s - y / 256, floored";
  int32_t y = 0;
  // After 20000 frames the state settles at minus the first-frame output, and the output reaches
  // 0.
  for (int i = 0; i < 20000; ++i) y = block.run(c, 1000000, s);
  EXPECT_EQ(y, 0) << "a constant input is absorbed by the integrator";
  EXPECT_EQ(s, -998046);
}

TEST(InsertionBlocks, ShelfPairWithUnityCoefficientsPasses) {
  // Only cells 0 and 6 are set. At 32 both act as unity, so even the 24-bit extremes must come out
  // unchanged.
  InsertionCoefficients c;
  c.cells[0] = 32;  // b0
  c.cells[6] = 32;  // b02
  const ins::ShelfPair pair{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  int32_t x1 = 0, z1 = 0, w1 = 0;
  for (int32_t x : {1234567, -8388608, 8388607, -1, 0}) EXPECT_EQ(pair.run(c, x, x1, z1, w1), x);
}

TEST(InsertionBlocks, ShiftRegisterOf27ReturnsTheImpulse27FramesLater) {
  std::array<int32_t, 27> h{};
  for (int frame = 0; frame < 40; ++frame) {
    // The read comes before the push in each frame, so the impulse pushed at frame 0 reappears at
    // frame 27; reading after the push would shift it by one frame.
    const int32_t oldest = ins::shiftRegisterRead(h, 27);
    EXPECT_EQ(oldest, frame == 27 ? 5000 : 0) << "frame " << frame;
    ins::shiftRegisterPush(h, frame == 0 ? 5000 : 0);
  }
}

// The rate cell adds 128 per step (32768 in the fast form), and rateLow adds half its value, so
// rateLow 1 adds nothing. The phase wraps as a 24-bit value.
TEST(InsertionBlocks, LfoPhaseStepsWrapsAndOffsets) {
  // unity, rate, rateLow, gain, offset, offsetLow
  InsertionCoefficients c = cellsOf({32, 0, 1, -128, 64, 0});
  int32_t phase = 1000;
  EXPECT_EQ(ins::lfoPhase(c, phase, 0, 1, 2), 1000) << "rateLow 1: the increment is 0";
  c.cells[2] = 2;
  EXPECT_EQ(ins::lfoPhase(c, phase, 0, 1, 2), 1001);
  phase = 8388606;
  EXPECT_EQ(ins::lfoPhase(c, phase, 0, 1, 2), 8388607);
  EXPECT_EQ(ins::lfoTriangle(c, phase, 3), 8388607);
  EXPECT_EQ(ins::lfoPhase(c, phase, 0, 1, 2), -8388608);
  EXPECT_EQ(ins::lfoTriangle(c, phase, 3), 8388607) << "the triangle holds its top across the wrap";
  c.cells[3] = 32;
  // Offset 64 at gain 32 is 64 << 17, which is 8388608 and wraps to -8388608.
  EXPECT_EQ(ins::lfoPhaseOffset(c, 0, 3, 4, 5), -8388608) << "offset 64 is half a period";
  c.cells[1] = 1;
  c.cells[2] = 0;
  phase = 0;
  EXPECT_EQ(ins::lfoPhase(c, phase, 0, 1, 2), 128);
  // The phase is reset to 0 inside the call, so the fast step is measured from zero.
  EXPECT_EQ(ins::lfoPhaseFast(c, phase = 0, 0, 1, 2), 32768);
}

TEST(InsertionBlocks, Allpass2ModWithoutSweepIsATwoFrameDelay) {
  const InsertionCoefficients c = cellsOf({32});
  // With coefficient 32 and no sweep, the section returns its input from two frames earlier.
  const ins::Allpass2Mod section{0};
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  const int32_t input[] = {700000, -300000, 5, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    const int32_t y = section.run(c, input[i], 0, 0, x1, x2, y1, y2);
    EXPECT_EQ(y, i >= 2 ? input[i - 2] : 0) << "frame " << i;
  }
}

TEST(InsertionBlocks, LeakyLoopHalvesTheDistanceEachFrame) {
  // gain, gain2, unity, k
  const InsertionCoefficients c = cellsOf({-128, 32, 32, 64});
  const ins::LeakyLoop loop{0, 1, 2, 3};
  int32_t p = 0;
  int32_t expected = 0;
  for (int i = 0; i < 8; ++i) {
    // The gap to 1048576 is a power of two, so halving it stays exact: 524288, then 786432, and so
    // on.
    expected += (1048576 - expected) / 2;
    EXPECT_EQ(loop.run(c, 1048576, p), expected) << "frame " << i;
  }
}

TEST(InsertionBlocks, EnvelopeDecaysOnSilenceAndRisesByItsRawOffset) {
  // gain, gainLow, gain2, gain2Low, gain3, gain4, gain4Low, offset
  const InsertionCoefficients c = cellsOf({-128, 0, 120, 0, -128, 32, 0, 7});
  const ins::Envelope env{0, 1, 2, 3, 4, 5, 6, 7};
  int32_t e = 1280000;
  // On silence the envelope decays by gain2 over 128: 1280000 times 120 over 128 is 1200000.
  EXPECT_EQ(env.run(c, 0, e), 1280000 * 120 / 128);
  e = 0;
  EXPECT_EQ(env.run(c, 0, e), 7) << "h is 0 and the raw offset is added";
}

TEST(InsertionBlocks, PiecewiseOfSilenceIsItsOffsetOrItsValue) {
  InsertionCoefficients c = cellsOf({-128, 3, 9});
  // With a zero input, a positive offset cell gives 3 times 32768, while a negative one gives cell
  // 2's raw value, 9.
  EXPECT_EQ(ins::piecewiseFirst(c, 0, 0, 1, 2), 3 * 32768);
  c.cells[1] = -3;
  EXPECT_EQ(ins::piecewiseFirst(c, 0, 0, 1, 2), 9);
}

TEST(InsertionBlocks, FirstOrderAndBiquadSectionsByHand) {
  // iir1 as a one-pole: b0 64, a1 64.
  const InsertionCoefficients one = cellsOf({64, 64});
  // b0 64 halves the input to 500, and a1 64 feeds back half of the last output, giving 250 and
  // then 125.
  const ins::Iir1 pole{0, ins::kNoCell, ins::kNoCell, ins::kNoCell, 1, ins::kNoCell};
  int32_t x1 = 0, y1 = 0;
  for (int32_t expected : {500, 250, 125}) EXPECT_EQ(pole.run(one, expected == 500 ? 1000 : 0, x1, y1), expected);
  // biquad: b0 32 and b1 32 at the four-times scale, a2 64 plain.
  const InsertionCoefficients bq = cellsOf({32, 32, 64});
  // At the four-times scale b0 32 is unity, so the impulse appears at once and b1 repeats it. Then
  // a2 64 adds half the output from two frames back: 50, 50, 25.
  const ins::Biquad section{0, ins::kNoCell, 1, ins::kNoCell, ins::kNoCell, ins::kNoCell,
                            ins::kNoCell, ins::kNoCell, 2, ins::kNoCell, ins::Scale::times4};
  ins::Biquad::State state{};
  const int32_t expected[] = {100, 100, 50, 50, 25};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(section.run(bq, i == 0 ? 100 : 0, state), expected[i]) << "frame " << i;
}

TEST(InsertionBlocks, ControlKindsByHand) {
  // value, value2, gain, offset, coefficient, a1, a1Low, b0, b0Low
  const InsertionCoefficients c = cellsOf({64, -2, 64, 2, -128, 126, -64, 1, 64});
  // Any negative phase selects cell 0, and 64 << 17 is 8388608, which is clamped. Phase 0 selects
  // cell 1: -2 << 17.
  EXPECT_EQ(ins::lfoSquare(c, -1, 0, 1), 8388607) << "64 * 2^17 is limited";
  EXPECT_EQ(ins::lfoSquare(c, 0, 0, 1), -262144);
  EXPECT_EQ(ins::vca(c, 1000000, 0x400000, 1000, 4), 500000 - 1000);
  // Gain 64 halves 1000 to 500, and offset 2 adds 2 times 32768; the four-times form gives 2000
  // and 2 times 131072.
  EXPECT_EQ((ins::OffsetBlock{2, ins::kNoCell, 3}.run(c, 1000)), 500 + 2 * 32768);
  EXPECT_EQ((ins::OffsetBlock{2, ins::kNoCell, 3, ins::Scale::times4}.run(c, 1000)), 2000 + 2 * 131072);
  int32_t y = 0;
  EXPECT_EQ(ins::onePoleSmooth(c, y, 8388607, 5, 6, 7, 8), 65535 + 16383);
  // The magnitude 1000 is scaled by cell 2's 64 over 128.
  EXPECT_EQ(ins::rectifier(c, -1000, 2), 500);
  // 0x400000 is half of full scale, so 1000 becomes 500.
  EXPECT_EQ(ins::lerpTerm(1000, 0x400000), 500);
}

// Thru with the wrapper as a type change leaves it: fades 127, input gains
// 32, output gains 127, levels 127.
InsertionCoefficients openThru() {
  // The cells are fades, input gains, output gains and levels for both channels.
  return cellsOf({127, 127, 127, 32, 32, 127, 32, 32, 127, 127, 127, 32, 32, 127});
}

TEST(InsertionThru, PassesAConstantAtAboutUnityOneFrameLater) {
  namespace thru = gs88::insertion_types::type_0000_Thru;
  const InsertionCoefficients c = openThru();
  InsertionDelayMemory memory;
  thru::Program program;
  const StereoWord in = StereoWord::pack(1048576, 1048576);
  // Output lags by one frame, so the first frame gives only the 128 a silent frame yields per
  // channel. The second frame's 1016317 is the traced 1016189 plus that 128.
  EXPECT_EQ(program.processFrame(c, memory, in), StereoWord::pack(128, 128));
  // 1040384 after the fade, 260096 after the input gain; 258064 after the
  // level, 1024191 after the output gain, 1016189 after the output fade.
  EXPECT_EQ(program.processFrame(c, memory, in), StereoWord::pack(1016317, 1016317));
  // After a left-only frame, the right channel falls back to its silent value, 128, one frame
  // later.
  const StereoWord leftOnly = StereoWord::pack(1048576, 0);
  program.processFrame(c, memory, leftOnly);
  EXPECT_EQ(program.processFrame(c, memory, {}), StereoWord::pack(1016317, 128));
}

TEST(InsertionThru, SilenceGivesTheRoundingValuesFromEitherPath) {
  namespace thru = gs88::insertion_types::type_0000_Thru;
  InsertionCoefficients c = openThru();
  // Lowering this cell moves only the right channel's silent output, from 128 to 80.
  c.cells[4] = 20;  // roundingOffsetRight
  InsertionDelayMemory memory;
  thru::Program program;
  EXPECT_TRUE(program.atRest(memory, {}));
  EXPECT_EQ(program.processFrame(c, memory, {}), StereoWord::pack(128, 80));
  // The at-rest shortcut must give the same words as a full frame of silence.
  EXPECT_EQ(program.processFrameAtRest(c, memory), StereoWord::pack(128, 80));
  program.processFrame(c, memory, StereoWord::pack(64, 0));
  // One small nonzero input leaves the program off rest until clearRestingState is called.
  EXPECT_FALSE(program.atRest(memory, {}));
  program.clearRestingState();
  EXPECT_TRUE(program.atRest(memory, {}));
}

}  // namespace
