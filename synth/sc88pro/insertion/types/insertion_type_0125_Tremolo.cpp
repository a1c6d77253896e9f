/*
 * Builds the Tremolo insertion type, taking its cells, commands, parameters and procedures from
 * the shared tremolo helpers, and a Program that never uses delay memory. processFrame runs one
 * lfo and derives a depth per channel. The left channel goes through vca with both depths, and the
 * right through a plain product with its own depth. Each side then mixes dry with wet and passes
 * through its shelving pair. processFrameAtRest keeps the lfo and the left output chain running.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0125_Tremolo.h"

#include "synth/sc88pro/insertion/insertion_tremolo_modules.h"

namespace gs88::insertion_types::type_0125_Tremolo {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;

namespace {

// Built with a right gain of 64 and pinned at 85 cells. No delay positions are used.
constexpr std::array<InsertionCell, 85> kCells = cellsWithRightGain(64);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr auto kCommands = commandsOf(b);
// The shared builder's command count is pinned at 27.
static_assert(kCommands.size() == 27);
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::FiveWaveLfo kLfo = fiveWaveLfoOf(b, "lfo_1");
constexpr insertion::TremoloDepth kDepthLeft{b.cell("lfo_1.gain12"), b.cell("lfo_1.offset3"), b.cell("lfo_1.gain14"),
                                             b.cell("lfo_1.offset5")};
constexpr insertion::TremoloDepth kDepthRight{b.cell("lfo_1.gain13"), b.cell("lfo_1.offset4"), b.cell("lfo_1.gain15"),
                                              b.cell("lfo_1.offset6")};
constexpr insertion::DcBlocker kDcLeft = dcBlockerOf(b, "dcBlocker_1");
// The right blocker names its input and state coefficients the other way
// round: gain / gainLow take the input, gain2 the state.
constexpr insertion::DcBlocker kDcRight{b.cell("dcBlocker_2.gain2"), b.cell("dcBlocker_2.gain"),
                                        b.cell("dcBlocker_2.gainLow"), b.cell("dcBlocker_2.unity"),
                                        b.cell("dcBlocker_2.k"), b.cell("dcBlocker_2.kLow")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
constexpr int16_t kGainLeft = b.cell("gain_1.gain"), kGainRight = b.cell("gain_2.gain");
constexpr int16_t kVca = b.cell("vca_1.coefficient");
constexpr int16_t kMix1Dry = b.cell("mix_1.gain"), kMix1Wet = b.cell("mix_1.gain2");
constexpr int16_t kMix2Dry = b.cell("mix_2.gain"), kMix2Wet = b.cell("mix_2.gain2");

}  // namespace

// Type 0x01 0x25 takes its parameters and procedure ranges from the shared tremolo set.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x25,
    .name = "Tremolo",
    .cells = kCells,
    .positions = kPositions,
    .parameters = sharedParameters(),
    .commands = kCommands,
    .procedures = kSharedProcedures,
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

[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  const int32_t inRight = kRight.input(c, input.right());
  // The lfo runs first because both depths come from its value m.
  const int32_t m = kLfo.run(c, m_words[phase], m_words[smoothed]);
  // The left channel starts from the input held over from the previous frame, scaled by gain_1 and
  // saturated before the blocker.
  const int32_t left = kDcLeft.run(c, sat(plain(m_words[heldLeft], c.cell(kGainLeft))), m_words[integratorLeft]);
  const int32_t mL = kDepthLeft.run(c, m);
  const int32_t mR = kDepthRight.run(c, m);
  const int32_t a = insertion::vca(c, left, mL, mR, kVca);
  const int32_t o = sat(plain(a, c.cell(kMix1Wet)) + plain(left, c.cell(kMix1Dry)));
  const int32_t right = kDcRight.run(c, int32_t(plain(inRight, c.cell(kGainRight))), m_words[integratorRight]);
  const int32_t o2 = sat(plain(sat(insertion::signalProduct(right, mR)), c.cell(kMix2Wet)) + plain(right, c.cell(kMix2Dry)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, o, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  // The right output is the previous frame's shelf word, read before this frame's right shelf run.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, o2, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// Leaves out the phase, the lfo's smoothed word and the left shelf words, since processFrameAtRest
// keeps writing them. The delay memory is not consulted.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  return input.bits == 0 && m_words[integratorLeft] == 0 && m_words[integratorRight] == 0 && m_words[shelfX2] == 0 &&
         m_words[shelfZ2] == 0 && m_words[shelfW2] == 0 && m_words[heldLeft] == 0;
}

// The lfo and the left output chain keep going on the vca's second term.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  const int32_t m = kLfo.run(c, m_words[phase], m_words[smoothed]);
  const int32_t mR = kDepthRight.run(c, m);
  const int32_t o = sat(plain(sat(plain(mR, c.cell(kVca))), c.cell(kMix1Wet)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, o, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  return StereoWord::pack(outLeft, kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Zeroes exactly the words that atRest checks, so the lfo and the left shelf carry on.
  for (const Word w : {integratorLeft, integratorRight, shelfX2, shelfZ2, shelfW2, heldLeft}) m_words[w] = 0;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0125_Tremolo
