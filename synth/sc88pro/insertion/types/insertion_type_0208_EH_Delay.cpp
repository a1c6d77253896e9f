/*
 * Defines insertion type 02 08 as a cell table, a command list grouped into procedures that
 * parameters drive, and a per-frame Program that runs the signal path on those cells. processFrame
 * reads coefficients from c through cell indices the builder resolves at compile time. It keeps
 * every filter, echo and hold value in m_words, while the delay line itself lives in the shared
 * delay memory. atRest, processFrameAtRest and clearRestingState form the silent path. Once input,
 * memory and every word are zero, frames come from the wrappers alone.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0208_EH_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"

namespace gs88::insertion_types::type_0208_EH_Delay {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;

namespace {

// Sensitivities, mixes, feedback, damping, balance, pairs and levels start
// neutral until the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 73, false},
    {"iir1_1.b1", -73, false},
    {"iir1_1.a1", 18, false},
    {"gainChain_1.gain", 0, false},
    {"gainChain_1.gain2", -128, false},
    {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", 16, false},
    {"iir1_2.b0", 67, false},
    {"iir1_2.b1", -67, false},
    {"iir1_2.a1", 6, false},
    {"mix_1.gain", 32, false},
    {"mix_1.gain2", 0, false},
    {"gain_2.gain", 127, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"iir1_3.b0", 73, false},
    {"iir1_3.b1", -73, false},
    {"iir1_3.a1", 18, false},
    {"gainChain_2.gain", 0, false},
    {"gainChain_2.gain2", -128, false},
    {"gainChain_2.gain3", -128, false},
    {"gainChain_2.gain4", 16, false},
    {"iir1_4.b0", 67, false},
    {"iir1_4.b1", -67, false},
    {"iir1_4.a1", 6, false},
    {"mix_2.gain", 32, false},
    {"mix_2.gain2", 0, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 32, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 127, false},
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"dcBlocker_3.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"inert.cell1", 0, false},
    {"inert.cell2", 0, false},
    {"gainChain_3.gain", 0, false},
    {"gainChain_3.gainLow", 0, false},
    {"gainChain_3.coefficient", 0, false},
    {"gainChain_3.gain2", 32, false},
    {"mix_5.gain", 127, false},
    {"mix_5.gain2", 0, false},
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
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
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
// Indices from b.cell depend on this order, and the count check catches an added or dropped cell
// at compile time.
static_assert(std::size(kCells) == 95);
// The write head starts at 0 and the echo tap at 8000; the delayTime procedure moves the tap.
constexpr InsertionPosition kPositions[] = {{"delayWrite_1.writePosition", 0}, {"delayTap_1.tapPosition", 8000}};
constexpr Builder b{kCells, kPositions};

// Enumerators index kProcedures, so their order must follow the ranges built below.
enum Procedure : int16_t {
  sensitivity, enhancerMix, delayTime, feedback, damping, balance, lowEq, highEq, level, muteEcho
};

// The echo and its feedback fall silent while the tap moves; the feedback
// comes back from parameter 7 before the echo.
constexpr auto kCommands = join(
    std::array{b.stepCell("gainChain_1.gain", T(58)), b.stepCell("gainChain_2.gain", T(58)),
               b.stepCell("mix_1.gain2", T(217)), b.stepCell("mix_2.gain2", T(217))},
    std::array{b.call(muteEcho), b.setPosition("delayTap_1.tapPosition", T(190)), b.callWithCurrent(6, feedback),
               b.stepCell("gainChain_3.gain2", K(32))},
    one(b.stepCell("mix_4.gain", T(214))),
    std::array{b.stepPair("gainChain_3.gain", "gainChain_3.gainLow", T(192)),
               b.stepPair("inert.cell1", "inert.cell2", T(191))},
    type_0206_EH_Chorus::outputCommands(b, "mix_5", "mix_6", level),
    std::array{b.stepCell("gainChain_3.gain2", K(0)), b.stepCell("mix_4.gain", K(0))});
constexpr auto kProcedures = [] {
  const std::array<ProcedureRange, 4> output = type_0206_EH_Chorus::outputProcedures(11);
  // Worked layout: sensitivity {0, 2} steps both gainChain gains, and enhancerMix {2, 2} steps
  // both mix gain2 cells. delayTime {4, 4} is the mute call, the tap move, the feedback re-run and
  // the echo level back to 32. feedback {8, 1} is mix_4.gain, and damping {9, 2} is the two pairs.
  // The four output ranges run from 11 to 32, and muteEcho {32, 2} zeroes the echo level and
  // mix_4.gain.
  return std::array<ProcedureRange, 10>{{{0, 2}, {2, 2}, {4, 4}, {8, 1}, {9, 2}, output[0], output[1], output[2],
                                         output[3], {32, 2}}};
}();
// Here the last range ends at 32 + 2 = 34, which must equal the command count, so a range table
// left unchanged after editing the commands fails to compile.
static_assert(kProcedures[9].first + kProcedures[9].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, sensitivity);
  p[1] = parameter(0, 127, 127, enhancerMix);
  p[5] = parameter(0, 127, 111, delayTime);
  // Steps mix_4.gain, the second cell kLine takes. delayTime replays this procedure with parameter
  // 6's current value after moving the tap.
  p[6] = parameter(0, 127, 80, feedback);
  p[7] = parameter(0, 127, 127, damping);
  p[9] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, lowEq);
  p[17] = parameter(0, 127, 64, highEq);
  p[19] = parameter(0, 127, 88, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::EnhancerChannel kEnhancerLeft =
    enhancerChannelOf(b, "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1");
constexpr insertion::EnhancerChannel kEnhancerRight =
    enhancerChannelOf(b, "dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2");
// The line takes mix_4.gain2 and mix_4.gain, a DC blocker, no filter and a write gain scaled by
// four, and writes at delayWrite_1's position.
constexpr insertion::DelayLineInput kLine{b.cell("mix_4.gain2"),     b.cell("mix_4.gain"),
                                          dcBlockerOf(b, "dcBlocker_3"), insertion::kNoFilter,
                                          b.cell("delayWrite_1.gain"), insertion::Scale::times4,
                                          b.position("delayWrite_1.writePosition")};
// The echo reads at delayTap_1 and is shaped by the gainChain_3 cells that the damping, delayTime
// and muteEcho procedures step.
constexpr insertion::DampedEcho kEcho = dampedEchoOf(b, "delayTap_1", "gainChain_3");
constexpr insertion::DryWetOutput kMixLeft{b.cell("mix_5.gain"), b.cell("mix_5.gain2")};
constexpr insertion::DryWetOutput kMixRight{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x08,
    .name = "EH -> Delay",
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

// Flattened so the blocks see their constant cell indices and scales.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  // These are resolved from names once; mix_3 weights the two enhanced sides into the line input.
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain2 = b.cell("gain_2.gain"),
                           kLeftIn = b.cell("mix_3.gain"), kRightIn = b.cell("mix_3.gain2");
  int32_t* w = m_words.data();
  // The right input passes the wrapper in this frame. The left input is the one stored in heldLeft
  // at the end of the previous frame, so the left side runs one frame behind the right.
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t r = kEnhancerRight.run(c, sat(plain(inRight, c.cell(kGain2))),
                                       {w[dcOutputRight], w[integratorRight], w[highPassRight], w[chainRight],
                                        w[highPass2Right]});
  const int32_t l = kEnhancerLeft.run(c, sat(plain(m_words[heldLeft], c.cell(kGain1))),
                                      {w[dcOutputLeft], w[integratorLeft], w[highPassLeft], w[chainLeft],
                                       w[highPass2Left]});

  int32_t unusedX1 = 0, unusedY1 = 0;
  // With mix_3.gain and mix_3.gain2 both at their initial 32, the two enhanced sides enter the
  // line with equal weight.
  const int32_t j = sat(plain(r, c.cell(kRightIn)) + plain(l, c.cell(kLeftIn)));
  // m_words[echo] still holds the previous frame's echo here, so the feedback is one frame old.
  // The line is written before kEcho reads the tap.
  kLine.run(c, memory, j, m_words[echo], w[integratorLine], unusedX1, unusedY1);
  const int32_t e = kEcho.run(c, memory);
  // Stored as the feedback for the next frame's line write.
  m_words[echo] = e;

  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kMixLeft.run(c, l, e), w[shelfX1], w[shelfZ1], w[shelfW1]));
  // Read from shelfW2 before kShelfRight updates it on the next line, so the right output lags its
  // shelf by one frame. Swapping the two lines would change that timing.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, kMixRight.run(c, r, e), w[shelfX2], w[shelfZ2], w[shelfW2]);
  // Stored last so the next frame's enhancer sees it; storing it earlier would remove the
  // one-frame left delay.
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // The program is not at rest while any input bit is set or the delay memory still holds a
  // nonzero sample.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  // Every word is checked, so a lingering shelf, echo or held value keeps full processing running.
  for (int32_t word : m_words)
    if (word != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Only the wrappers' rest outputs are produced and no word changes, which is consistent with
  // atRest having required them all to be zero.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes all 19 words, including heldLeft and the shelf states.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0208_EH_Delay
