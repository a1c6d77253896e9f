/*
 * Runs a mono look-ahead limiter from the same dynamics modules as the compressor. Each frame
 * folds this frame's right input and the previous frame's left input into one signal and writes it
 * to delay memory. It then advances the gain: an envelope, a piecewise curve over that envelope,
 * then a one-pole smoother. The smoothed gain scales the sample read 120 frames back, three gain
 * stages follow, and the output stage takes the undelayed signal as well, releasing the right side
 * one frame late. advanceGain is shared with the resting path, which feeds it zero.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0131_Limiter.h"

#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0131_Limiter {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start neutral: a unity detector, the
// curve passing the envelope through, flat shelves, the outputs open.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"envelope_1.gain", 32, false},
    {"envelope_1.gain2", -128, false},
    {"envelope_1.gain3", 32, false},
    {"envelope_1.gain3Low", 0, false},
    {"envelope_1.gain4", 127, false},
    {"envelope_1.offset", -3, false},
    {"envelope_1.offsetLow", -7, false},
    {"envelope_1.offset2", 64, false},
    {"envelope_1.gain5", -128, false},
    {"envelope_1.gain6", 0, false},
    {"envelope_1.gain6Low", 0, false},
    {"envelope_1.gain7", -128, false},
    {"envelope_1.offset3", 0, false},
    {"envelope_1.offset3Low", 8, false},
    {"envelope_1.gain8", 0, false},
    {"envelope_1.gain8Low", 16, false},
    {"piecewise_1.gain", 32, false},
    {"piecewise_1.offset", -2, false},
    {"piecewise_1.offsetLow", -71, false},
    {"piecewise_1.offset2", -2, false},
    {"piecewise_1.offset2Low", -71, false},
    {"piecewise_1.gain2", 32, false},
    {"piecewise_1.gain2Low", 0, false},
    {"piecewise_1.gain3", 127, false},
    {"piecewise_1.offset3", 0, false},
    {"piecewise_1.offset3Low", 0, false},
    {"piecewise_1.offset4", 0, false},
    {"piecewise_1.offset4Low", 0, false},
    {"piecewise_1.gain4", 32, false},
    {"piecewise_1.offset5", -13, false},
    {"piecewise_1.offset5Low", 52, false},
    {"piecewise_1.offset6", -13, false},
    {"piecewise_1.offset6Low", 52, false},
    {"piecewise_1.gain5", 32, false},
    {"piecewise_1.gain5Low", 0, false},
    {"piecewise_1.offset7", 0, false},
    {"piecewise_1.offset7Low", 0, false},
    {"piecewise_1.offset8", 0, false},
    {"piecewise_1.offset8Low", 0, false},
    {"piecewise_1.gain6", 64, false},
    {"piecewise_1.gain6Low", 0, false},
    {"piecewise_1.gain7", 64, false},
    {"piecewise_1.gain7Low", 0, false},
    {"piecewise_1.offset9", 0, false},
    {"piecewise_1.offset9Low", 0, false},
    {"piecewise_1.offset10", 0, false},
    {"piecewise_1.offset10Low", 0, false},
    {"iir1_1.b0", 42, false},
    {"iir1_1.a1", 86, false},
    {"gainChain_1.gain", 127, false},
    {"gainChain_1.gain2", 32, false},
    {"gainChain_1.gain3", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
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
    {"gainChain_2.gain", 127, false},
    {"gainChain_2.gain2", 32, false},
    {"gainChain_3.gain", 127, false},
    {"gainChain_3.gain2", 32, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// Catches a cell added to or dropped from the table.
static_assert(std::size(kCells) == 92);
// The tap sits 120 frames behind the write point: the look-ahead.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},
    {"delayTap_1.tapPosition", 120},
};
constexpr Builder b{kCells, kPositions};
constexpr DynamicsProcedures dyn{b};

enum Procedure : int16_t { detector, curve, release, postGain, eqLow, eqHigh, balance, level };

// Curve steps ten piecewise cell pairs; gain6 and gain7, offset9 and offset10, offset7 and
// offset8, and offset3 and offset4 each start equal and are stepped from one shared table. Release
// steps envelope_1.gain6, which reaches the envelope only through the override in kEnvelope. Post
// gain reuses the compressor's tables 55 and 56, here on gain2 and gain3.
constexpr auto kCommands = join(
    one(b.stepPair("envelope_1.gain3", "envelope_1.gain3Low", T(116))),
    std::array{b.stepPairOf("piecewise_1", "gain6", T(120)), b.stepPairOf("piecewise_1", "gain7", T(120)),
               b.stepPairOf("piecewise_1", "offset9", T(123)), b.stepPairOf("piecewise_1", "offset10", T(123)),
               b.stepPairOf("piecewise_1", "gain5", T(119)), b.stepPairOf("piecewise_1", "offset7", T(122)),
               b.stepPairOf("piecewise_1", "offset8", T(122)), b.stepPairOf("piecewise_1", "gain2", T(118)),
               b.stepPairOf("piecewise_1", "offset3", T(121)), b.stepPairOf("piecewise_1", "offset4", T(121))},
    one(b.stepPair("envelope_1.gain6", "envelope_1.gain6Low", T(117))),
    std::array{b.stepCell("gainChain_1.gain2", T(55)), b.stepCell("gainChain_1.gain3", T(56))}, dyn.lowEq(),
    dyn.highEq(), dyn.balance(), dyn.level());
// Start and length for each Procedure: detector 0, curve 1 to 10, release 11, post gain 12 to 13,
// EQ low 14 to 16, EQ high 17 to 23, balance 24 to 25, level 26 to 27.
constexpr ProcedureRange kProcedures[] = {{0, 1}, {1, 10}, {11, 1}, {12, 2}, {14, 3}, {17, 7}, {24, 2}, {26, 2}};
// Checks only that the last block ends at the end of the list.
static_assert(26 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Curve takes 0 to 3 and starts at 3, release starts at 16, and post gain takes 0 to 3. Level
// starts at 127, where the compressor's starts at 104.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 85, detector);
  p[1] = parameter(0, 3, 3, curve);
  p[2] = parameter(0, 127, 16, release);
  p[3] = parameter(0, 3, 0, postGain);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::MonoDynamicsInput kInput = monoDynamicsInputOf(b);
// Starts from the shared envelope computer, then points its release fields at the gain6 and gain8
// pairs. The gain6 pair is the one the release procedure steps.
constexpr insertion::EnvelopeGainComputer kEnvelope = [] {
  insertion::EnvelopeGainComputer e = envelopeGainComputerOf(b, "gain7");
  e.releaseGain = b.cell("envelope_1.gain6");
  e.releaseGainLow = b.cell("envelope_1.gain6Low");
  e.releaseMix = b.cell("envelope_1.gain8");
  e.releaseMixLow = b.cell("envelope_1.gain8Low");
  return e;
}();
// Maps the envelope to a gain through the piecewise_1 cells that the curve procedure steps.
constexpr insertion::LimiterCurve kCurve = limiterCurveOf(b, "piecewise_1");
// A one-pole smoother as in the compressor, with only b0 and a1 in cells.
constexpr insertion::Iir1 kSmoother{b.cell("iir1_1.b0"), insertion::kNoCell, insertion::kNoCell,
                                    insertion::kNoCell, b.cell("iir1_1.a1"), insertion::kNoCell};
constexpr insertion::DynamicsOutput kOutput = dynamicsOutputOf(b);
constexpr int16_t kTap = b.position("delayTap_1.tapPosition"), kWrite = b.position("delayWrite_1.writePosition");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x31,
    .name = "Limiter",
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

namespace {

// The envelope, its curve and the smoothed gain: the part that runs on at
// rest.
void advanceGain(const InsertionCoefficients& c, int32_t v, int32_t& e, int32_t& y1) {
  // The stored envelope is the value before the curve; only the smoother sees the curve's output.
  e = kEnvelope.run(c, v, e);
  // A fresh zero on each call, so no input history is kept; y1, stored in smoothedGain, is the
  // smoother's only state.
  int32_t unusedX1 = 0;
  kSmoother.run(c, kCurve.run(c, e), unusedX1, y1);
}

}  // namespace

// flatten inlines every call made in here, advanceGain included.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kWriteGain = b.cell("delayWrite_1.gain"), kChain = b.cell("gainChain_1.gain"),
                           kChain2 = b.cell("gainChain_1.gain2"), kChain3 = b.cell("gainChain_1.gain3");
  // v combines this frame's right input with last frame's left input, held in pendingLeft.
  const int32_t v = kInput.run(c, m_words[pendingLeft], kRight.input(c, input.right()), m_words[integrator]);
  // Written first: the tap, read after it, is 120 frames behind.
  insertion::delayWrite(memory, c, kWrite, sat(times4(v, c.cell(kWriteGain))));
  // The gain advances on the undelayed v before the delayed sample is read, so it reflects a level
  // change 120 frames ahead of that sample.
  advanceGain(c, v, m_words[envelope], m_words[smoothedGain]);
  const int32_t delayed = insertion::delayTap(memory, c, kTap);
  // Uses signalProduct, where the compressor uses signalProduct4.
  const int32_t a = sat(insertion::signalProduct(delayed, m_words[smoothedGain]));
  // Three stages: gainChain_1.gain through plain, then gain2 and gain3 through times4, each
  // clamped before the next. The post-gain procedure steps only the last two.
  const int32_t k = sat(times4(sat(times4(sat(plain(a, c.cell(kChain))), c.cell(kChain2))), c.cell(kChain3)));
  // Receives the undelayed v and the processed k, along with the shelf state.
  const auto sides = kOutput.run(c, v, k, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sides.right;
  // Held for the next frame's kInput.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(kLeft.output(c, sides.left), outRight);
}

// Returns false on any input, any nonzero delay memory or any other nonzero word.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  // The gain and its smoothed form move on at rest.
  for (size_t i = 0; i < kWordCount; ++i)
    if (i != envelope && i != smoothedGain && m_words[i] != 0) return false;
  return true;
}

// Runs the gain path on zero and leaves the delay memory untouched; both outputs come from
// restOutput.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  advanceGain(c, 0, m_words[envelope], m_words[smoothedGain]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Keeps envelope and smoothedGain, the two words that atRest ignores, and zeroes the rest.
void Program::clearRestingState() {
  const int32_t e = m_words[envelope], y1 = m_words[smoothedGain];
  m_words = {};
  m_words[envelope] = e;
  m_words[smoothedGain] = y1;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0131_Limiter
