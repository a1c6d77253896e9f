/*
 * Defines the 4 Tap Delay insertion type: named cells and positions, procedures that step them
 * when parameters change, and a Program that processes one stereo frame per call. Each frame
 * writes both inputs and the feedback source into one delay line and reads four taps. Each tap is
 * scaled by its own level, and all four are panned into each side with fixed weights. The first
 * tap, low-passed and added to its scaled self, becomes the next frame's feedback source. Each
 * side then goes through a dry/wet mix, a shelf pair and its wrapper; the left input is held one
 * frame and the right output is released one frame late.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0153_4_Tap_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0153_4_Tap_Delay {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::plainLow;
using insertion::sat;
using insertion::times4;

namespace {

// The taps start silent and the feedback filter open until the load's
// procedures write them; the pan weights are fixed.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 0, false},
    {"gain_2.gain", 0, false},
    {"gain_3.gain", 0, false},
    {"gain_4.gain", 0, false},
    {"gain_5.gain", 0, false},
    {"gain_6.gain", 0, false},
    {"gain_7.gain", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gainLow", 0, false},
    {"mix_3.gain2", 127, false},
    {"mix_3.gain3", 0, false},
    {"mix_4.gain", -103, false},
    {"mix_4.gain2", 77, false},
    {"mix_4.gain3", 51, false},
    {"mix_4.gain4", 25, false},
    {"mix_5.gain", 127, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 25, false},
    {"mix_6.gain2", 51, false},
    {"mix_6.gain3", 77, false},
    {"mix_6.gain4", -103, false},
    {"mix_7.gain", 127, false},
    {"mix_7.gain2", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"delayTap_3.tapPositionLow", 0, false},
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
// Pins the table at 70 cells, so edits to the table must update this count.
static_assert(std::size(kCells) == 70);
// One line written at 0: each tap's position is its delay in frames.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},  {"delayTap_1.tapPosition", 16000}, {"delayTap_2.tapPosition", 9600},
    {"delayTap_3.tapPosition", 12800}, {"delayTap_4.tapPosition", 6400},
};
// b pairs the cell and position tables, and every lookup through it below is evaluated at compile
// time, because its results initialise constexpr and consteval values.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Procedure indices: each value is the index of its entry in kProcedures.
enum Procedure : int16_t {
  delay1, delay2, delay3, delay4, level1, level2, level3, level4, feedbackLevel, feedbackFilter, balance, eqLow, eqHigh,
  level, mute
};
// The three wet gains, turned back on after a tap move or a filter change. mod.mute at the end of
// kCommands silences the same three cells.
constexpr std::array<ProcedureCommand, 3> kUnmute = {b.stepCell("gain_1.gain", K(32)), b.stepCell("gain_6.gain", K(32)),
                                                     b.stepCell("gain_7.gain", K(32))};
// Five commands: mute, set the tap's position through T(6), then unmute, so the tap moves while
// the wet path is silent.
consteval std::array<ProcedureCommand, 5> moveTap(std::string_view tap) {
  return join(one(b.call(mute)), one(b.setPosition(tap, T(6))), kUnmute);
}

// Laid out in Procedure order: four tap moves (0 to 19), the four tap levels and the feedback
// level (20 to 24), the muted filter change (25 to 30), then balance, the two EQ sections, level
// and mute. The filter's b0 pair is mix_3.gain2, with the cell named delayTap_3.tapPositionLow as
// its low half; processFrame reads that cell as kFeedbackB0Low.
constexpr auto kCommands = join(
    join(moveTap("delayTap_1.tapPosition"), moveTap("delayTap_2.tapPosition"), moveTap("delayTap_3.tapPosition"),
         moveTap("delayTap_4.tapPosition")),
    std::array{b.stepCell("gain_2.gain", T(217)), b.stepCell("gain_3.gain", T(217)), b.stepCell("gain_4.gain", T(217)),
               b.stepCell("gain_5.gain", T(217)), b.stepCell("mix_2.gain", T(214))},
    join(one(b.call(mute)),
         std::array{b.stepPair("mix_3.gain2", "delayTap_3.tapPositionLow", T(192)), b.stepPairOf("mix_3", "gain", T(191))},
         kUnmute),
    std::array{b.stepCell("mix_5.gain2", T(216)), b.stepCell("mix_7.gain2", T(216)), b.stepCell("mix_5.gain", T(215)),
               b.stepCell("mix_7.gain", T(215))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    mod.mute(std::array<std::string_view, 3>{"gain_6.gain", "gain_7.gain", "gain_1.gain"}));
// Each entry is {first command, count}. For example, delay4 is {15, 5}, the fourth moveTap, and
// feedbackFilter is {25, 6}: the mute, the two coefficient pairs and the three unmutes.
constexpr ProcedureRange kProcedures[] = {{0, 5},  {5, 5},  {10, 5}, {15, 5}, {20, 1}, {21, 1}, {22, 1}, {23, 1},
                                          {24, 1}, {25, 6}, {31, 4}, {35, 6}, {41, 9}, {50, 2}, {52, 3}};
// Only the end of the last range is checked against the command count, so inserting a command
// means shifting every later start by hand.
static_assert(52 + 3 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 10 to 14 and 18 stay value-initialised. Each other slot binds a parameter number to one
// Procedure.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 115, 60, delay1);
  p[1] = parameter(0, 115, 20, delay2);
  p[2] = parameter(0, 115, 40, delay3);
  p[3] = parameter(0, 115, 0, delay4);
  p[4] = parameter(0, 127, 127, level1);
  p[5] = parameter(0, 127, 127, level2);
  p[6] = parameter(0, 127, 127, level3);
  p[7] = parameter(0, 127, 127, level4);
  p[8] = parameter(0, 127, 80, feedbackLevel);
  p[9] = parameter(0, 127, 127, feedbackFilter);
  p[15] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::MonoLineInput kLine = monoLineOf(b);
// Parallel to kLevels: tap i is scaled by the i-th gain cell, gain_2 to gain_5.
constexpr int16_t kTaps[4] = {b.position("delayTap_1.tapPosition"), b.position("delayTap_2.tapPosition"),
                              b.position("delayTap_3.tapPosition"), b.position("delayTap_4.tapPosition")};
constexpr int16_t kLevels[4] = {b.cell("gain_2.gain"), b.cell("gain_3.gain"), b.cell("gain_4.gain"), b.cell("gain_5.gain")};

// One side's pan: the weighted taps (tap 2 first, as the sum is formed),
// then the side's gain at /32.
struct Pan {
  // Cell indices: one weight per tap in tap order, plus the side's gain cell.
  int16_t weight1, weight2, weight3, weight4, gain;

  // The four weighted taps are summed before one saturation, so clipping applies to the total, not
  // to each term.
  int32_t run(const InsertionCoefficients& c, const int32_t (&k)[4]) const {
    const int32_t sum = sat(plain(k[1], c.cell(weight2)) + plain(k[0], c.cell(weight1)) + plain(k[2], c.cell(weight3)) +
                            plain(k[3], c.cell(weight4)));
    return sat(times4(sum, c.cell(gain)));
  }
};
// Builds a Pan from a mix's four gain cells and a separate gain cell. Being consteval, it runs
// only during compilation.
consteval Pan panOf(std::string_view mix, std::string_view gain) {
  return {b.cellOf(mix, "gain"), b.cellOf(mix, "gain2"), b.cellOf(mix, "gain3"), b.cellOf(mix, "gain4"), b.cell(gain)};
}
// The right side's weights are the left's in reverse tap order: tap 1 carries -103 on the left and
// 25 on the right, and tap 4 the reverse.
constexpr Pan kPanLeft = panOf("mix_4", "gain_6.gain"), kPanRight = panOf("mix_6", "gain_7.gain");
constexpr insertion::DryWetOutput kOutLeft{b.cell("mix_5.gain"), b.cell("mix_5.gain2")};
constexpr insertion::DryWetOutput kOutRight{b.cell("mix_7.gain"), b.cell("mix_7.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

// Registers the type as 01 53, with initProcedure -1 rather than a procedure index.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x53,
    .name = "4 Tap Delay",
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

// Flattened so the blocks see their constant cell indices.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  // The feedback filter's cells. a1 and b0 each have a high and a low half, and mix_3.gain3 adds
  // the first tap at its level on top.
  static constexpr int16_t kFeedbackA1 = b.cell("mix_3.gain"), kFeedbackA1Low = b.cell("mix_3.gainLow"),
                           kFeedbackB0 = b.cell("mix_3.gain2"), kFeedbackB0Low = b.cell("delayTap_3.tapPositionLow"),
                           kFirstTapLevel = b.cell("mix_3.gain3");
  const int32_t inRight = kRight.input(c, input.right());
  // The left input used in this frame was stored in the previous frame.
  const int32_t heldLeft = m_words[pendingLeft];
  kLine.run(c, memory, heldLeft, inRight, m_words[feedbackSource], m_words[integrator]);
  int32_t t[4], k[4];
  // All four taps are read after kLine.run has written this frame's sample.
  for (int i = 0; i < 4; ++i) t[i] = insertion::delayTap(memory, c, kTaps[i]);
  // k holds the level-scaled taps used for panning. The feedback filter below takes the raw first
  // tap, t[0].
  for (int i = 0; i < 4; ++i) k[i] = sat(plain(t[i], c.cell(kLevels[i])));
  const int32_t panLeft = kPanLeft.run(c, k);
  // The first tap low-passed, plus its level-scaled self, is next frame's
  // feedback source.
  const int64_t v = plainLow(m_words[filtered], c.cell(kFeedbackA1Low)) + plain(m_words[filtered], c.cell(kFeedbackA1)) +
                    plain(t[0], c.cell(kFeedbackB0)) + plainLow(t[0], c.cell(kFeedbackB0Low));
  // filtered keeps the filter term alone, without the tap-level term, so next frame's recursion
  // runs only on the low-passed part.
  m_words[filtered] = sat(v);
  // The tap-level term is added to the unsaturated 64-bit v before one final saturation. With
  // mix_3.gain3 at its initial 0, the source equals filtered.
  m_words[feedbackSource] = sat(v + plain(k[0], c.cell(kFirstTapLevel)));
  // Left path: a dry/wet mix with the held input as dry, then shelf pair 1, then the wrapper, all
  // within this frame.
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kOutLeft.run(c, heldLeft, panLeft), m_words[shelfX1],
                                                         m_words[shelfZ1], m_words[shelfW1]));
  // The right pan reads the same k as the left.
  const int32_t panRight = kPanRight.run(c, k);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // Runs after the read above, so the new right value waits in shelfW2 for the next frame.
  kShelfRight.run(c, kOutRight.run(c, inRight, panRight), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Held for the next frame. It must come after every use of heldLeft.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// True only with silent input, no nonzero memory word and every state word at 0.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

// At rest nothing is read or written. The output is the wrappers' output with no signal.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes every state word, including the held left input and the feedback filter state.
void Program::clearRestingState() { m_words = {}; }

// Constructs the Program inside the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0153_4_Tap_Delay
