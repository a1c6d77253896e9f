/*
 * Builds the Enhancer insertion type and runs it: each channel passes through an input gain, an
 * enhancer stage built from a dc blocker, two iir1 sections, a gain chain and a mix, then a
 * shelving pair. Five procedures drive the cells: sensitivity and mix step the gainChain and mix
 * cells of both channels from one table each, the two section procedures write both shelving
 * pairs, and level sets the wrapper level. processFrame reads the cells directly on every frame,
 * with all filter memory held in m_words, which atRest and clearRestingState work on.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0102_Enhancer.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0102_Enhancer {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;

namespace {

// Sensitivity, mix, shelving pairs and levels start where a load leaves
// them with a neutral ROM: no excitation, both pairs passing the signal.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},         {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},   {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false}, {"wrapper.outputFadeRight", 0, false},
    // Left channel.
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false}, {"dcBlocker_1.gain2", 127, false}, {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false}, {"dcBlocker_1.k", -1, false}, {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 73, false}, {"iir1_1.b1", -73, false}, {"iir1_1.a1", 18, false},
    {"gainChain_1.gain", 0, false}, {"gainChain_1.gain2", -128, false}, {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", 16, false},
    {"iir1_2.b0", 67, false}, {"iir1_2.b1", -67, false}, {"iir1_2.a1", 6, false},
    {"mix_1.gain", 32, false}, {"mix_1.gain2", 0, false},
    {"shelfPair_1.b0", 32, false}, {"shelfPair_1.b0Low", 0, false}, {"shelfPair_1.b1", 0, false},
    {"shelfPair_1.b1Low", 0, false}, {"shelfPair_1.a1", 0, false}, {"shelfPair_1.a1Low", 0, false},
    {"shelfPair_1.b02", 32, false}, {"shelfPair_1.b02Low", 0, false}, {"shelfPair_1.b12", 0, false},
    {"shelfPair_1.b12Low", 0, false}, {"shelfPair_1.a12", 0, false}, {"shelfPair_1.a12Low", 0, false},
    // Right channel.
    {"gain_2.gain", 127, false},
    {"dcBlocker_2.gain", 32, false}, {"dcBlocker_2.gain2", 127, false}, {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false}, {"dcBlocker_2.k", -1, false}, {"dcBlocker_2.kLow", -128, false},
    {"iir1_3.b0", 73, false}, {"iir1_3.b1", -73, false}, {"iir1_3.a1", 18, false},
    {"gainChain_2.gain", 0, false}, {"gainChain_2.gain2", -128, false}, {"gainChain_2.gain3", -128, false},
    {"gainChain_2.gain4", 16, false},
    {"iir1_4.b0", 67, false}, {"iir1_4.b1", -67, false}, {"iir1_4.a1", 6, false},
    {"mix_2.gain", 32, false}, {"mix_2.gain2", 0, false},
    {"shelfPair_2.b0", 32, false}, {"shelfPair_2.b0Low", 0, false}, {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false}, {"shelfPair_2.a1", 0, false}, {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 32, false}, {"shelfPair_2.b02Low", 0, false}, {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false}, {"shelfPair_2.a12", 0, false}, {"shelfPair_2.a12Low", 0, false},
    {"wrapper.levelLeft", 127, false},          {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},  {"wrapper.outputFadeLeft", 0, false},
};
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
// Both channels' shelving pairs, which each section procedure writes together.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Procedure indices; the parameter table points at them, and kProcedures lists their command
// ranges in this order.
enum Procedure : int16_t { sensitivity, mix, firstSections, secondSections, level };

constexpr auto kCommands = join(
    // sensitivity
    std::array{b.stepCell("gainChain_1.gain", T(58)), b.stepCell("gainChain_2.gain", T(58))},
    // mix
    std::array{b.stepCell("mix_1.gain2", T(217)), b.stepCell("mix_2.gain2", T(217))},
    // firstSections
    eq.section(kPairs, false, 199, 203, 195),
    // secondSections: silent while the second sections move, then the level
    // comes back from parameter 20.
    eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level)),
    // level
    eq.level());
// Sensitivity at 0 and mix at 2 take two commands each; the first sections at 4 take six; the
// second sections at 10 take nine, the level-to-zero pair, six section commands and the call;
// level at 19 takes two.
constexpr ProcedureRange kProcedures[] = {{0, 2}, {2, 2}, {4, 6}, {10, 9}, {19, 2}};
constexpr std::array<int32_t, 0> kNumberLists{};

// Only indices 0, 1, 16, 17 and 19 are defined; the rest keep their value-initialised state.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, sensitivity);
  p[1] = parameter(0, 127, 127, mix);
  p[16] = parameter(0, 127, 67, firstSections);
  p[17] = parameter(0, 127, 64, secondSections);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Each channel's wrapper cells, for input, output and the rest output.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// Input gains: the left one scales the stored left input, the right one this frame's right input.
constexpr int16_t kGain1 = b.cell("gain_1.gain");
constexpr int16_t kGain2 = b.cell("gain_2.gain");
// Blocks bound to each channel's cells by name: the left chain uses dcBlocker_1, iir1_1,
// gainChain_1, iir1_2 and mix_1, the right chain the _2 blocks with iir1_3, iir1_4 and mix_2.
constexpr insertion::EnhancerChannel kEnhancerLeft =
    enhancerChannelOf(b, "dcBlocker_1", "iir1_1", "gainChain_1", "iir1_2", "mix_1");
constexpr insertion::EnhancerChannel kEnhancerRight =
    enhancerChannelOf(b, "dcBlocker_2", "iir1_3", "gainChain_2", "iir1_4", "mix_2");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1");
constexpr insertion::ShelfPair kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x02,
    .name = "Enhancer",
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

StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  int32_t* w = m_words.data();
  // The left chain starts from pendingLeft, the left wrapper input saved by the previous frame, so
  // the left channel runs one frame late at its input.
  const int32_t a = sat(plain(m_words[pendingLeft], c.cell(kGain1)));
  const int32_t m = kEnhancerLeft.run(c, a, {w[dcOutputLeft], w[integratorLeft], w[highPassLeft], w[chainLeft],
                                             w[highPass2Left]});
  const int32_t left = kShelfLeft.run(c, m, w[mixLeft], w[shelfZLeft], w[shelfWLeft]);
  const int32_t outLeft = kLeft.output(c, left);

  // Taken from shelfWRight as the previous frame left it, before the right shelf runs below, so
  // the right channel runs one frame late at its output.
  const int32_t outRight = kRight.output(c, m_words[shelfWRight]);
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t ar = int32_t(plain(inRight, c.cell(kGain2)));
  const int32_t mr = kEnhancerRight.run(c, ar, {w[dcOutputRight], w[integratorRight], w[highPassRight],
                                                w[chainRight], w[highPass2Right]});
  // The shelf's return value is dropped; the next frame reads the right result from shelfWRight.
  kShelfRight.run(c, mr, w[mixRight], w[shelfZRight], w[shelfWRight]);

  // Saved last, after the left chain has used the previous frame's value.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// At rest only with silent input and every state word zero.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (int32_t word : m_words)
    if (word != 0) return false;
  return true;
}

// Leaves m_words untouched; each wrapper channel gives its output from the cells alone.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes all filter memory and the pending left input.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0102_Enhancer
