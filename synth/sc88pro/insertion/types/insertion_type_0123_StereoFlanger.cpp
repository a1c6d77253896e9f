/*
 * Builds the StereoFlanger insertion type's tables and the Program that runs it once a frame. The
 * cell and position tables give every coefficient its starting value. Each parameter slot names a
 * Procedure, and that Procedure's ProcedureRange picks a slice of kCommands. The filter type and
 * filter frequency procedures choose among the filter procedures through the number lists. Program
 * keeps all its state in sixteen words: processFrame writes both delay lines, advances the one
 * shared sweep phase, reads both taps, then mixes and shelves. Once atRest holds,
 * processFrameAtRest only moves the phase, and clearRestingState zeroes everything else.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0123_StereoFlanger.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0123_StereoFlanger {

using namespace gs88::insertion_build;
using insertion::sat;

namespace {

// The taps start at the lines' heads with no depth, the filters open and
// the output dry until the load's procedures write them; the right tap's
// pairs carry the 16384 frames to the right line from the start.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 0, false},
    {"mix_1.gain2", 127, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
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
    {"iir1_1.b0", 127, false},
    {"iir1_1.b1", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"delayWrite_1.gain", 127, false},
    {"delayWrite_2.gain", 127, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain3", 32, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain5", -128, false},
    {"lfo_1.gain6", 0, false},
    {"lfo_1.gain7", 32, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 64, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 64, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"gain_1.gain", 32, false},
    {"gain_2.gain", 32, false},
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
// The count is pinned so that a cell added or dropped shows up at compile time.
static_assert(std::size(kCells) == 92);
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"delayWrite_2.writePosition", 16384}, {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0}, {"interpTap_2.secondTapBase", 1},      {"interpTap_2.secondTapBase2", 0},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// The number list names the filter procedures by index: 1 (none), 2 and 3
// (the two filters), 4 (empty) for the selectors beyond the range.
enum Procedure : int16_t {
  // Each enumerator is an index into kProcedures, so this order must match the ranges there:
  // filterType owns {0, 10}, noChange the empty {28, 0}, and level {88, 2}.
  filterType, noFilter, firstFilter, secondFilter, noChange, filterFrequency, filterFrequencyBody, preDelay, rate,
  depth, feedback, phaseDifference, balance, eqLow, eqHigh, level
};
// Muted before the lines or taps change, and only partly restored afterwards. Each block unmutes
// just the tap gains and then calls balance, whose procedure writes the mix_3 and mix_4 gains
// back.
constexpr std::array<std::string_view, 4> kWet = {"mix_3.gain2", "mix_4.gain2", "gain_1.gain", "gain_2.gain"};
constexpr std::array<std::string_view, 2> kTapGains = {"gain_1.gain", "gain_2.gain"};
// The filter-frequency body also mutes the delay-line write gains, and kLinesOpen then steps them
// back up.
constexpr std::array<std::string_view, 4> kLineInputs = {"gain_1.gain", "gain_2.gain", "delayWrite_1.gain",
                                                         "delayWrite_2.gain"};
// Steps both write gains back to 127, their starting value, after a mute.
constexpr auto kLinesOpen = std::array{b.stepCell("delayWrite_1.gain", K(127)), b.stepCell("delayWrite_2.gain", K(127))};

// Blocks appear in Procedure order, so each ProcedureRange below is a running sum of block sizes.
// For example, the filter-type block comes to 10 commands, matching {0, 10}. The filter-frequency
// procedure is a single call that runs the body block with parameter 0's current value.
constexpr auto kCommands = join(
    join(mod.mute(kWet), one(b.callListedBySelector(0, 1, 0, 6)), kLinesOpen, mod.unmute(kTapGains),
         one(b.callWithCurrent(15, balance))),
    mod.noFilter("iir1_1", "iir1_2"), mod.filter("iir1_1", "iir1_2", 208, 210, 206),
    mod.filter("iir1_1", "iir1_2", 209, 211, 207), one(b.callWithCurrent(0, filterFrequencyBody)),
    join(mod.mute(kLineInputs), one(b.callListedBySelector(0, 1, 6, 6)), kLinesOpen, mod.unmute(kTapGains)),
    join(mod.mute(kWet), mod.preDelay("interpTap_1", "interpTap_2"), mod.unmute(kTapGains),
         one(b.callWithCurrent(15, balance))),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(mod.mute(kWet), mod.depth("interpTap_1", "interpTap_2", false), mod.unmute(kTapGains),
         one(b.callWithCurrent(15, balance))),
    mod.feedback("mix_1", "mix_2"),
    join(mod.mute(kWet), one(b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(213))), mod.unmute(kTapGains),
         one(b.callWithCurrent(15, balance))),
    mod.balance("mix_3", "mix_4"), eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level());
// Ranges are {first command, count} and follow each other without gaps: 0+10=10, 10+6=16, 16+6=22,
// 22+6=28. noChange's {28, 0} is empty, so a selector that lands on it runs nothing.
// filterFrequency's single command at 28 hands over to the body starting at 29.
constexpr ProcedureRange kProcedures[] = {{0, 10}, {10, 6}, {16, 6}, {22, 6},  {28, 0},  {28, 1},  {29, 9}, {38, 11},
                                          {49, 1}, {50, 9}, {59, 2}, {61, 8},  {69, 4},  {73, 6},  {79, 9}, {88, 2}};
// The last range must end exactly at the command count: 88 + 2 = 90.
static_assert(88 + 2 == kCommands.size());
// The second six entries mirror the first, so the filter-type block and the filter-frequency body
// pick the same filter procedure for the same selector.
constexpr int32_t kNumberLists[] = {noFilter, firstFilter, secondFilter, noChange, noChange, noChange,
                                    noFilter, firstFilter, secondFilter, noChange, noChange, noChange};

// Twenty slots, of which 0 to 6, 15 to 17 and 19 are set; the rest stay value-initialised. Each
// set slot gives a range, a default and the Procedure to run. Slot 0 takes only 0 to 2, one value
// per filter choice.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 2, 0, filterType);
  p[1] = parameter(0, 127, 0, filterFrequency);
  p[2] = parameter(0, 127, 16, preDelay);
  p[3] = parameter(0, 127, 11, rate);
  p[4] = parameter(0, 127, 24, depth);
  p[5] = parameter(0, 127, 104, feedback);
  p[6] = parameter(0, 127, 90, phaseDifference);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 104, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// Gathers one channel's write path: the feedback mix gains (the ones mod.feedback writes), the dc
// blocker, the one-pole input filter, the write gain at plain scale and the write position.
consteval insertion::DelayLineInput lineOf(std::string_view mix, std::string_view dc, std::string_view filter,
                                           std::string_view write) {
  return {b.cellOf(mix, "gain2"), b.cellOf(mix, "gain"), dcBlockerOf(b, dc), iir1Of(b, filter), b.cellOf(write, "gain"),
          insertion::Scale::plain, b.positionOf(write, "writePosition")};
}
constexpr insertion::DelayLineInput kLineLeft = lineOf("mix_1", "dcBlocker_1", "iir1_1", "delayWrite_1");
constexpr insertion::DelayLineInput kLineRight = lineOf("mix_2", "dcBlocker_2", "iir1_2", "delayWrite_2");
// Both sweeps shape a phase through their own lfo cells. The right one is given the phase after
// lfoPhaseOffset.
constexpr insertion::ShapedTriangle kSweepLeft{b.cell("lfo_1.gain"), b.cell("lfo_1.gain2"), b.cell("lfo_1.gain3")};
constexpr insertion::ShapedTriangle kSweepRight{b.cell("lfo_1.gain5"), b.cell("lfo_1.gain6"), b.cell("lfo_1.gain7")};
constexpr insertion::WetTap kTapLeft{modulatedTapOf(b, "interpTap_1"), b.cell("gain_1.gain")};
constexpr insertion::WetTap kTapRight{modulatedTapOf(b, "interpTap_2"), b.cell("gain_2.gain")};
constexpr insertion::DryWetOutput kOutLeft{b.cell("mix_3.gain"), b.cell("mix_3.gain2")};
constexpr insertion::DryWetOutput kOutRight{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Steps the stored phase by lfo_1's rate pair and returns lfoPhase's result. processFrame and
// processFrameAtRest each call it once a frame, so the sweep keeps the same speed whether or not
// the program rests.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

// Ties the tables above to msb 0x01 and lsb 0x23, and hands the loader createProgram to build a
// Program in its storage.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x23,
    .name = "StereoFlanger",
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
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) {
  static constexpr int16_t kPhaseGain = b.cell("lfo_1.gain4"), kPhaseOffset = b.cell("lfo_1.offset"),
                           kPhaseOffsetLow = b.cell("lfo_1.offsetLow");
  // The right input is used in this same frame. The left input used here is the word stored at the
  // end of the previous frame, so the left channel enters one frame late.
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t heldLeft = m_words[pendingLeft];
  // Both writes come before any read.
  kLineLeft.run(c, memory, heldLeft, m_words[wetLeft], m_words[integratorLeft], m_words[filterInputLeft],
                m_words[filterOutputLeft]);
  kLineRight.run(c, memory, inRight, m_words[wetRight], m_words[integratorRight], m_words[filterInputRight],
                 m_words[filterOutputRight]);
  // One phase advance serves both channels. The right sweep takes an offset copy built from
  // lfo_1.offset, which the phaseDifference procedure steps, so phase difference moves only the
  // right tap.
  const int32_t p = advance(c, m_words[phase]);
  // The wet word stored here is what the next frame's line write feeds back through mix_1.
  m_words[wetLeft] = kTapLeft.run(c, memory, kSweepLeft.run(c, p));
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kPhaseGain, kPhaseOffset, kPhaseOffsetLow);
  m_words[wetRight] = kTapRight.run(c, memory, kSweepRight.run(c, p2));

  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kOutLeft.run(c, heldLeft, m_words[wetLeft]), m_words[shelfX1],
                                                         m_words[shelfZ1], m_words[shelfW1]));
  // The right output is read from shelfW2 before this frame's right shelf run, so it is the value
  // the previous run left. The right channel therefore leaves one frame late, matching the left
  // channel's late entry.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, kOutRight.run(c, inRight, m_words[wetRight]), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Holds this frame's left input for the next frame's left path.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// The program is at rest only with silent input, an all-zero delay memory and every word except
// the phase at zero. The phase is excluded because it keeps advancing and would otherwise hold the
// check false.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

// The sweep keeps its phase through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  advance(c, m_words[phase]);
  // Both channels give only the wrapper's rest output, and the delay memory is not touched.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Saves the phase across the reset so the sweep continues from where it was.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0123_StereoFlanger
