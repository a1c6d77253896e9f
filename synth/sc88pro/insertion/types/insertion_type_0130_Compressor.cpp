/*
 * Runs a mono look-ahead compressor built from shared dynamics modules. Each frame folds this
 * frame's right input and the previous frame's left input into one signal and writes it to delay
 * memory. The same signal becomes an envelope gain, which a one-pole filter smooths and applies to
 * the sample read from 32 frames back. The result is made up, blended with its previous value,
 * scaled twice and handed with the undelayed signal to the output stage, whose right side leaves a
 * frame later. At rest only the envelope and the smoothed gain keep moving.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0130_Compressor.h"

#include "synth/sc88pro/insertion/insertion_dynamics_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0130_Compressor {

using namespace gs88::insertion_build;
using insertion::sat;
using insertion::times4;
using insertion::times4Low;

namespace {

// The cells the procedures write start neutral: no recovery, unity
// detector and make-up, flat shelves, the outputs open.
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
    {"envelope_1.offset3", 0, false},
    {"envelope_1.offset3Low", 0, false},
    {"envelope_1.gain6", -128, false},
    {"iir1_1.b0", 42, false},
    {"iir1_1.a1", 86, false},
    {"gain_2.gain", 32, false},
    {"gain_2.gainLow", 0, false},
    {"fir_1.gain", 64, false},
    {"fir_1.gain2", 64, false},
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", 32, false},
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
static_assert(std::size(kCells) == 60);
// The tap sits 32 frames behind the write point: the look-ahead.
constexpr InsertionPosition kPositions[] = {
    {"delayTap_1.tapPosition", 32},
    {"delayWrite_1.writePosition", 0},
};
constexpr Builder b{kCells, kPositions};
constexpr DynamicsProcedures dyn{b};

enum Procedure : int16_t { recovery, detector, postGain, eqLow, eqHigh, balance, level };

// Detector steps the envelope's gain3 pair and the make-up pair gain_2 from the same table, so
// detector and make-up change together. Post gain steps the two gainChain_1 cells from their own
// tables.
constexpr auto kCommands = join(
    one(b.stepPair("envelope_1.offset3", "envelope_1.offset3Low", T(54))),
    std::array{b.stepPair("envelope_1.gain3", "envelope_1.gain3Low", T(53)), b.stepPair("gain_2.gain", "gain_2.gainLow", T(53))},
    std::array{b.stepCell("gainChain_1.gain", T(55)), b.stepCell("gainChain_1.gain2", T(56))}, dyn.lowEq(), dyn.highEq(),
    dyn.balance(), dyn.level());
// Start and length for each Procedure: recovery 0, detector 1 to 2, post gain 3 to 4, EQ low 5 to
// 7, EQ high 8 to 14, balance 15 to 16, level 17 to 18.
constexpr ProcedureRange kProcedures[] = {{0, 1}, {1, 2}, {3, 2}, {5, 3}, {8, 7}, {15, 2}, {17, 2}};
// Checks that the last block ends exactly at the end of the command list.
static_assert(17 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Post gain takes only 0 to 3. Level starts at 104 rather than 127. Slots 3 to 15 stay default.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 72, recovery);
  p[1] = parameter(0, 127, 100, detector);
  p[2] = parameter(0, 3, 0, postGain);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, 104, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::MonoDynamicsInput kInput = monoDynamicsInputOf(b);
constexpr insertion::EnvelopeGainComputer kEnvelope = envelopeGainComputerOf(b, "gain6");
// A one-pole smoother: only b0 and a1 have cells, and the other coefficients are kNoCell.
constexpr insertion::Iir1 kSmoother{b.cell("iir1_1.b0"), insertion::kNoCell, insertion::kNoCell,
                                    insertion::kNoCell, b.cell("iir1_1.a1"), insertion::kNoCell};
constexpr insertion::DynamicsOutput kOutput = dynamicsOutputOf(b);
constexpr int16_t kTap = b.position("delayTap_1.tapPosition"), kWrite = b.position("delayWrite_1.writePosition");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x30,
    .name = "Compressor",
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

// gnu::flatten has GCC inline every call made in here, so the module run methods become one body
// per frame.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kWriteGain = b.cell("delayWrite_1.gain"), kMakeUp = b.cell("gain_2.gain"),
                           kMakeUpLow = b.cell("gain_2.gainLow"), kFirNew = b.cell("fir_1.gain2"),
                           kFirOld = b.cell("fir_1.gain"), kPost = b.cell("gainChain_1.gain"),
                           kPost2 = b.cell("gainChain_1.gain2");
  // v mixes this frame's right input with the left input stored last frame, so the two sides enter
  // one frame apart.
  const int32_t v = kInput.run(c, m_words[pendingLeft], kRight.input(c, input.right()), m_words[integrator]);
  // The look-ahead: the old sample leaves before this frame's enters.
  const int32_t delayed = insertion::delayTap(memory, c, kTap);
  insertion::delayWrite(memory, c, kWrite, sat(times4(v, c.cell(kWriteGain))));
  // The envelope follows the undelayed v, so a change in level reaches the gain 32 frames before
  // the same samples leave the tap.
  m_words[envelope] = kEnvelope.run(c, v, m_words[envelope]);
  // A fresh zero on every call, so the smoother keeps no input history between frames; only its
  // output in smoothedGain carries over.
  int32_t unusedX1 = 0;
  kSmoother.run(c, m_words[envelope], unusedX1, m_words[smoothedGain]);
  const int32_t a = sat(insertion::signalProduct4(delayed, m_words[smoothedGain]));
  // Make-up combines a high and a low coefficient, the same pair the detector procedure steps.
  const int32_t madeUp = sat(times4(a, c.cell(kMakeUp)) + times4Low(a, c.cell(kMakeUpLow)));
  // A two-tap filter over the made-up signal: this frame times fir_1.gain2 plus last frame times
  // fir_1.gain. Both start at 64, which weights the two taps equally.
  const int32_t h = sat(times4(madeUp, c.cell(kFirNew)) + times4(m_words[madeUpPrevious], c.cell(kFirOld)));
  m_words[madeUpPrevious] = madeUp;
  // Two post gains in series, each result clamped before the next.
  const int32_t k = sat(times4(sat(times4(h, c.cell(kPost))), c.cell(kPost2)));
  // The output stage gets both the undelayed v and the processed k, along with the shelf state.
  const auto sides = kOutput.run(c, v, k, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sides.right;
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(kLeft.output(c, sides.left), outRight);
}

// Any input, any nonzero delay memory or any other nonzero word means the program is not at rest.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  // The gain and its smoothed form move on at rest.
  for (size_t i = 0; i < kWordCount; ++i)
    if (i != envelope && i != smoothedGain && m_words[i] != 0) return false;
  return true;
}

// The envelope runs on a zero input and the smoothed gain follows it. The delay memory is left
// alone, and both outputs come from restOutput.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  m_words[envelope] = kEnvelope.run(c, 0, m_words[envelope]);
  int32_t unusedX1 = 0;
  kSmoother.run(c, m_words[envelope], unusedX1, m_words[smoothedGain]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes every word except the two that atRest ignores, so the gain keeps its place when the
// program leaves rest.
void Program::clearRestingState() {
  const int32_t e = m_words[envelope], y1 = m_words[smoothedGain];
  m_words = {};
  m_words[envelope] = e;
  m_words[smoothedGain] = y1;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0130_Compressor
