/*
 * Defines the "Cho / Flanger" type: a chorus on the left input and a flanger with feedback on the
 * right, each mixed with its own dry input, placed into both outputs and passed through a shelf
 * pair per side. The chorus writes a plain delay line at position 0 and reads it with two
 * interpolated taps swept by lfo_1's triangles; the flanger line starts at 16384 and is read by
 * two taps swept by the squares of lfo_2's triangles, its first tap fed back. Procedures write the
 * cells below, and processFrame reads them each frame, keeping feedback, filter states, the held
 * left input and two LFO phases in m_words.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1102_Cho_Flanger.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_1102_Cho_Flanger {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// No depth, no feedback and both effects off the outputs until the load's
// procedures write them; the output equalisers stay neutral.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 127, false},
    {"gain_4.gain", 32, false},
    {"gain_5.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"delayWrite_2.gain", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.offset", 64, false},
    {"lfo_1.gain3", -128, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.rate", 0, false},
    {"lfo_2.rateLow", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 32, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.offset", 64, false},
    {"lfo_2.gain4", -128, false},
    {"lfo_2.gain5", 32, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 0, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 0, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"interpTap_3.offset", 0, false},
    {"interpTap_3.offsetLow", 0, false},
    {"interpTap_3.offset2", 0, false},
    {"interpTap_3.offset2Low", 0, false},
    {"interpTap_3.gain", 0, false},
    {"interpTap_3.gainLow", 0, false},
    {"interpTap_3.gain2", 32, false},
    {"interpTap_4.offset", 0, false},
    {"interpTap_4.offsetLow", 0, false},
    {"interpTap_4.offset2", 0, false},
    {"interpTap_4.offset2Low", 0, false},
    {"interpTap_4.gain", 0, false},
    {"interpTap_4.gainLow", 0, false},
    {"interpTap_4.gain2", 32, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 127, false},
    {"mix_4.gain", 64, false},
    {"mix_4.gain2", 64, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 127, false},
    {"mix_6.gain", 0, false},
    {"mix_6.gain2", 0, false},
    {"mix_7.gain", 0, false},
    {"mix_7.gain2", 0, false},
    {"shelfPair_1.b0", 32, false},
    {"shelfPair_1.b0Low", 0, false},
    {"shelfPair_1.b1", 0, false},
    {"shelfPair_1.b1Low", 0, false},
    {"shelfPair_1.a1", 0, false},
    {"shelfPair_1.a1Low", 0, false},
    {"shelfPair_1.b02", 32, false},
    {"shelfPair_1.b02Low", 0, false},
    {"shelfPair_1.b12", 0, false},
    {"shelfPair_1.b12Low", 0, false},
    {"shelfPair_1.a12", 0, false},
    {"shelfPair_1.a12Low", 0, false},
    {"shelfPair_2.b0", 32, false},
    {"shelfPair_2.b0Low", 0, false},
    {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false},
    {"shelfPair_2.a1", 0, false},
    {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 32, false},
    {"shelfPair_2.b02Low", 0, false},
    {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false},
    {"shelfPair_2.a12", 0, false},
    {"shelfPair_2.a12Low", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// Fails the build if a cell is added or dropped without updating the count of 113.
static_assert(std::size(kCells) == 113);
// The chorus line writes at 0 and the flanger line at 16384; the flanger tap offset commands add
// 16384 to T(212) to match, while the chorus taps take T(212) as it is.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},   {"interpTap_1.secondTapBase", 1},     {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},    {"interpTap_2.secondTapBase2", 0},    {"delayWrite_2.writePosition", 16384},
    {"interpTap_3.secondTapBase", 1},    {"interpTap_3.secondTapBase2", 0},    {"interpTap_4.secondTapBase", 1},
    {"interpTap_4.secondTapBase2", 0},
};
constexpr Builder b{kCells, kPositions};
// Supplies the two level commands that close the command list before muteFlanger.
constexpr EqualiserProcedures eq{b};

enum Procedure : int16_t {
  chorusPreDelay, chorusRate, chorusDepth, chorusBalance, flangerPreDelay, flangerRate, flangerDepth, flangerFeedback,
  flangerBalance, chorusPlacement, chorusLevel, flangerPlacement, flangerLevel, level, muteFlanger
};
// Re-runs flangerFeedback with parameter 8's current value to rewrite mix_3.gain, then steps
// gain_4.gain, the flanger taps' gain, back to K(32); muteFlanger stepped both to K(0).
constexpr std::array<ProcedureCommand, 2> kRestoreFlanger = {b.callWithCurrent(8, flangerFeedback),
                                                             b.stepCell("gain_4.gain", K(32))};

// Commands follow enum order so each procedure is one contiguous range: chorus pre-delay, rate,
// depth and balance 0 to 12; flanger pre-delay 13 to 19 and depth 21 to 25, each bracketed by a
// call to muteFlanger and kRestoreFlanger; flanger rate 20; feedback 26 on mix_3.gain; balance 27
// and 28; placements and levels 29 to 34; the equaliser level 35 and 36; and muteFlanger itself at
// 37 and 38.
constexpr auto kCommands = join(
    join(one(b.stepCell("gain_2.gain", K(0))),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         one(b.stepCell("gain_2.gain", K(32)))),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    std::array{b.stepCell("gain_2.gain", K(0)), b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)), b.stepCell("gain_2.gain", K(32))},
    std::array{b.stepCell("mix_2.gain2", T(216)), b.stepCell("mix_2.gain", T(215))},
    join(one(b.call(muteFlanger)),
         std::array{b.stepPairOf("interpTap_3", "offset", T(212).plus(16384)),
                    b.stepPairOf("interpTap_3", "offset2", T(212).plus(16384)),
                    b.stepPairOf("interpTap_4", "offset", T(212).plus(16384)),
                    b.stepPairOf("interpTap_4", "offset2", T(212).plus(16384))},
         kRestoreFlanger),
    one(b.stepPair("lfo_2.rate", "lfo_2.rateLow", T(183))),
    join(one(b.call(muteFlanger)),
         std::array{b.stepPairOf("interpTap_3", "gain", T(180).shiftRight(4)),
                    b.stepPairOf("interpTap_4", "gain", T(180).shiftRight(4))},
         kRestoreFlanger),
    one(b.stepCell("mix_3.gain", T(214))), std::array{b.stepCell("mix_5.gain2", T(216)), b.stepCell("mix_5.gain", T(215))},
    std::array{b.stepCell("mix_6.gain", T(188)), b.stepCell("mix_7.gain", T(189))}, one(b.stepCell("gain_3.gain", T(217))),
    std::array{b.stepCell("mix_6.gain2", T(188)), b.stepCell("mix_7.gain2", T(189))}, one(b.stepCell("gain_5.gain", T(217))),
    eq.level(), std::array{b.stepCell("gain_4.gain", K(0)), b.stepCell("mix_3.gain", K(0))});
// Hand-written, one range per enum entry in order; inserting or removing a command in kCommands
// shifts the first index of every later range.
constexpr ProcedureRange kProcedures[] = {{0, 6},  {6, 1},  {7, 4},  {11, 2}, {13, 7}, {20, 1}, {21, 5}, {26, 1},
                                          {27, 2}, {29, 2}, {31, 1}, {32, 2}, {34, 1}, {35, 2}, {37, 2}};
// Checks that the last range, muteFlanger at 37 with two commands, ends at the command count.
static_assert(37 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 3 and 10 to 14 stay value-initialised; muteFlanger has no slot and runs only through
// b.call from other procedures.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 16, chorusPreDelay);
  p[1] = parameter(0, 127, 8, chorusRate);
  p[2] = parameter(0, 127, 120, chorusDepth);
  p[4] = parameter(0, 127, 64, chorusBalance);
  p[5] = parameter(0, 127, 16, flangerPreDelay);
  p[6] = parameter(0, 127, 11, flangerRate);
  p[7] = parameter(0, 127, 24, flangerDepth);
  p[8] = parameter(0, 127, 104, flangerFeedback);
  p[9] = parameter(0, 127, 64, flangerBalance);
  p[15] = parameter(0, 127, 0, chorusPlacement);
  p[16] = parameter(0, 127, 127, chorusLevel);
  p[17] = parameter(0, 127, 127, flangerPlacement);
  p[18] = parameter(0, 127, 127, flangerLevel);
  p[19] = parameter(0, 127, 88, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
// The chorus side takes no feedback, so it uses a bare DC blocker and a direct delayWrite rather
// than a DelayLineInput.
constexpr insertion::DcBlocker kDcLeft = dcBlockerOf(b, "dcBlocker_1");
// The flanger's line: mix_3 weighs the right input against last frame's first flanger tap,
// mix_3.gain being the cell flangerFeedback writes; the sum is DC-blocked and written scaled by
// four at delayWrite_2's position.
constexpr insertion::DelayLineInput kFlangerLine{b.cell("mix_3.gain2"),
                                                 b.cell("mix_3.gain"),
                                                 dcBlockerOf(b, "dcBlocker_2"),
                                                 insertion::kNoFilter,
                                                 b.cell("delayWrite_2.gain"),
                                                 insertion::Scale::times4,
                                                 b.position("delayWrite_2.writePosition")};
constexpr insertion::InterpTap kTap1 = modulatedTapOf(b, "interpTap_1"), kTap2 = modulatedTapOf(b, "interpTap_2"),
                               kTap3 = modulatedTapOf(b, "interpTap_3"), kTap4 = modulatedTapOf(b, "interpTap_4");

// Each LFO has its own phase word and rate cells, so the chorus and flanger rates are set apart.
int32_t advanceChorus(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}
int32_t advanceFlanger(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_2.unity"), kRate = b.cell("lfo_2.rate"), kRateLow = b.cell("lfo_2.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}
// The flanger's sweep: the square of the triangle, scaled and limited.
int32_t squaredSweep(const InsertionCoefficients& c, int32_t phase, int16_t rectifier, int16_t gain) {
  // The product is limited above both before and after the times4 gain, then saturated.
  const int32_t u = insertion::rect(phase, c.cell(rectifier));
  return sat(limitHigh(times4(limitHigh(insertion::signalProduct(u, u)), c.cell(gain))));
}
// Two taps mixed and gained, against the effect's dry input, then its level.
int32_t effectOutput(const InsertionCoefficients& c, int32_t first, int32_t second, int32_t dry, int16_t secondWeight,
                     int16_t firstWeight, int16_t tapsGain, int16_t wetGain, int16_t dryGain, int16_t levelGain) {
  // The two weighted taps are saturated, scaled by four and the taps gain, limited above, then
  // saturated again before the wet weight; the final level stage is limited above only.
  const int32_t taps =
      limitHigh(times4(sat(plain(second, c.cell(secondWeight)) + plain(first, c.cell(firstWeight))), c.cell(tapsGain)));
  return limitHigh(plain(sat(plain(sat(taps), c.cell(wetGain)) + plain(dry, c.cell(dryGain))), c.cell(levelGain)));
}

}  // namespace

const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x02,
    .name = "Cho / Flanger",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = -1,
    .locked = false,
    .inputFadeCells = b.inputFadeCells(),
    .outputFadeCells = b.outputFadeCells(),
    .gainCells = b.gainCells(),
    .inputFadeTargets = kFadeTargets,
    .outputFadeTargets = kFadeTargets,
    .gainValues = kUsualGains,
    .createProgram = createProgram,
};

// Both lines are written before any read.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kInputGain = b.cell("gain_1.gain"), kWrite = b.cell("delayWrite_1.gain"),
                           kLine = b.position("delayWrite_1.writePosition"), kTriangle = b.cell("lfo_1.gain"),
                           kOffsetGain = b.cell("lfo_1.gain2"), kOffset = b.cell("lfo_1.offset"),
                           kTriangle2 = b.cell("lfo_1.gain3"), kFlangerRect = b.cell("lfo_2.gain"),
                           kFlangerGain = b.cell("lfo_2.gain2"), kFlangerOffsetGain = b.cell("lfo_2.gain3"),
                           kFlangerOffset = b.cell("lfo_2.offset"), kFlangerRect2 = b.cell("lfo_2.gain4"),
                           kFlangerGain2 = b.cell("lfo_2.gain5"), kLeftFlanger = b.cell("mix_6.gain2"),
                           kLeftChorus = b.cell("mix_6.gain"), kRightFlanger = b.cell("mix_7.gain2"),
                           kRightChorus = b.cell("mix_7.gain");
  static constexpr int16_t kChorusSecond = b.cell("mix_1.gain2"), kChorusFirst = b.cell("mix_1.gain"),
                           kChorusGain = b.cell("gain_2.gain"), kChorusWet = b.cell("mix_2.gain2"),
                           kChorusDry = b.cell("mix_2.gain"), kChorusLevel = b.cell("gain_3.gain"),
                           kFlangerSecond = b.cell("mix_4.gain2"), kFlangerFirst = b.cell("mix_4.gain"),
                           kFlangerTapsGain = b.cell("gain_4.gain"), kFlangerWet = b.cell("mix_5.gain2"),
                           kFlangerDry = b.cell("mix_5.gain"), kFlangerLevel = b.cell("gain_5.gain");
  int32_t unusedX1 = 0, unusedY1 = 0;
  const int32_t inRight = kRight.input(c, input.right());
  // The chorus runs on the left word stored at the end of the previous frame, so the left input
  // enters one frame late.
  const int32_t held = m_words[heldLeft];
  // Chorus input: the held left sample scaled by gain_1.gain, DC-blocked, then written scaled by
  // four at the chorus line's position, with nothing fed back.
  const int32_t e = kDcLeft.run(c, sat(plain(held, c.cell(kInputGain))), m_words[integratorLeft]);
  insertion::delayWrite(memory, c, kLine, sat(times4(e, c.cell(kWrite))));
  // flangerTap still holds the previous frame's first flanger tap here, so the feedback lags one
  // frame.
  kFlangerLine.run(c, memory, inRight, m_words[flangerTap], m_words[integratorRight], unusedX1, unusedY1);

  const int32_t p = advanceChorus(c, m_words[chorusPhase]);
  // The first chorus tap follows lfo_1's triangle; the second follows the same phase shifted by
  // lfo_1.gain2 and lfo_1.offset.
  const int32_t a1 = kTap1.run(c, memory, insertion::rect(p, c.cell(kTriangle)));
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kOffsetGain, kOffset);
  const int32_t a2 = kTap2.run(c, memory, insertion::rect(p2, c.cell(kTriangle2)));
  const int32_t q = advanceFlanger(c, m_words[flangerPhase]);
  const int32_t b1 = kTap3.run(c, memory, squaredSweep(c, q, kFlangerRect, kFlangerGain));
  // Stored for the next frame's flanger line write, which takes it as feedback.
  m_words[flangerTap] = b1;
  const int32_t q2 = insertion::lfoPhaseOffset(c, q, kFlangerOffsetGain, kFlangerOffset);
  const int32_t b2 = kTap4.run(c, memory, squaredSweep(c, q2, kFlangerRect2, kFlangerGain2));

  // Chorus: a1 weighted by mix_1.gain and a2 by mix_1.gain2, scaled by gain_2.gain, which the
  // chorus tap procedures step to K(0) while they move the taps, then set against the held left
  // dry signal.
  const int32_t chorus =
      effectOutput(c, a1, a2, held, kChorusSecond, kChorusFirst, kChorusGain, kChorusWet, kChorusDry, kChorusLevel);
  // Flanger: the same shape with mix_4 weights, gain_4.gain (stepped to K(0) by muteFlanger) and
  // the right input as dry.
  const int32_t flanger = effectOutput(c, b1, b2, inRight, kFlangerSecond, kFlangerFirst, kFlangerTapsGain, kFlangerWet,
                                       kFlangerDry, kFlangerLevel);
  const int32_t oL = sat(plain(flanger, c.cell(kLeftFlanger)) + plain(chorus, c.cell(kLeftChorus)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, oL, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  const int32_t oR = sat(plain(flanger, c.cell(kRightFlanger)) + plain(chorus, c.cell(kRightChorus)));
  // The right output is the previous frame's shelf result: shelfW2 is read before kShelfRight.run
  // updates it.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, oR, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Held for the next frame's chorus input.
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // Both phases are left out of the check so running LFOs alone do not keep the program busy; any
  // nonzero input bit, delay memory word or other state word means not at rest.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != chorusPhase && i != flangerPhase && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Both LFOs keep moving while at rest, so each sweep resumes where it would have been.
  advanceChorus(c, m_words[chorusPhase]);
  advanceFlanger(c, m_words[flangerPhase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Every state word is zeroed except the two phases, which atRest also ignores.
  const int32_t chorus = m_words[chorusPhase], flanger = m_words[flangerPhase];
  m_words = {};
  m_words[chorusPhase] = chorus;
  m_words[flangerPhase] = flanger;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1102_Cho_Flanger
