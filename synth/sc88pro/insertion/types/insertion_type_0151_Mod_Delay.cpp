/*
 * Builds the Mod Delay insertion type: two feedback lines with damped fixed taps, as in the stereo
 * delay, where each damped tap is also written into its own modulated line and read back by an
 * interpolating tap swept by one LFO. The delay memory holds four lines, one per quarter, and each
 * frame writes each line before reading it. One phase word drives both sweeps, the right one
 * shifted by the phase-difference offset. That phase is the only state kept through silence:
 * atRest ignores it, processFrameAtRest advances it and clearRestingState keeps it. Parameters
 * select procedures that are {start, count} slices of one command list.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0151_Mod_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0151_Mod_Delay {

using namespace gs88::insertion_build;
using insertion::sat;

namespace {

// The lines start silent (no feedback, no wet) with the filters open and
// no modulation until the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 0, false},
    {"mix_1.gain2", 0, false},
    {"mix_1.gain3", 127, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
    {"mix_2.gain3", 127, false},
    {"mix_3.gain", 127, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 127, false},
    {"mix_4.gain2", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"delayWrite_2.writePositionLow", -64, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b0Low", 0, false},
    {"iir1_1.a1", 0, false},
    {"delayWrite_3.writePositionLow", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b0Low", 0, false},
    {"iir1_2.a1", 0, false},
    {"delayWrite_4.writePositionLow", 0, false},
    {"gain_1.gain", 0, false},
    {"gain_2.gain", 0, false},
    {"gain_3.gain", 0, false},
    {"gain_4.gain", 0, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.gain3", -128, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 64, false},
    {"interpTap_2.offset2", 64, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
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
// A cell added or dropped without updating the count fails here at compile time.
static_assert(std::size(kCells) == 88);
// The feedback lines in the first and second quarters, the modulated lines
// in the third and fourth.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", -32768}, {"delayWrite_2.writePosition", -16384},
    {"delayTap_1.tapPosition", -31488},     {"delayWrite_3.writePosition", 0},
    {"delayTap_2.tapPosition", -9344},      {"delayWrite_4.writePosition", 16384},
    {"interpTap_1.secondTapBase", 1},       {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},       {"interpTap_2.secondTapBase2", 0},
};
// The builder looks up each name while compiling, so every block below holds fixed cell and
// position indices.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Enumerator order is the procedure number and the index into kProcedures: leftTime is 0 and mute
// is 12.
enum Procedure : int16_t {
  leftTime, rightTime, feedbackLevel, feedbackMode, rate, depth, phaseDifference, tapFilter, balance, eqLow, eqHigh,
  level, mute
};
// Restoring after a mute: the feedback gains from their parameter, the wet
// gains to 32.
constexpr std::array<ProcedureCommand, 3> kRestore = {b.callWithCurrent(2, feedbackLevel),
                                                      b.stepCell("gain_3.gain", K(32)), b.stepCell("gain_4.gain", K(32))};

// Procedures in enum order. The taps move by T(190) plus 32768 or 49152, which are -32768 and
// -16384 (the two feedback write positions) taken modulo 65536, so each tap lies T(190) from its
// own line's write. Depth steps both sweep gains from T(180) shifted right by 2, phase difference
// steps the LFO offset pair and rate steps the rate pair, which is the only one left unmuted.
// Depth, phase and filter changes run between mute and restore, like the times.
constexpr auto kCommands = join(
    join(one(b.call(mute)), one(b.setPosition("delayTap_1.tapPosition", T(190).plus(32768))), kRestore),
    join(one(b.call(mute)), one(b.setPosition("delayTap_2.tapPosition", T(190).plus(49152))), kRestore),
    mod.feedback("gain_1", "gain_2"),
    join(eq.levelToZero(),
         std::array{b.stepCell("mix_1.gain", T(105)), b.stepCell("mix_2.gain", T(105)), b.stepCell("mix_1.gain2", T(106)),
                    b.stepCell("mix_2.gain2", T(106)), b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(19, level)}),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(mute)),
         std::array{b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(2)),
                    b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(2))},
         kRestore),
    join(one(b.call(mute)), one(b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(213))), kRestore),
    join(one(b.call(mute)),
         std::array{b.stepPairOf("iir1_1", "b0", T(192)), b.stepPairOf("iir1_2", "b0", T(192)),
                    b.stepPair("iir1_1.a1", "delayWrite_3.writePositionLow", T(191)),
                    b.stepPair("iir1_2.a1", "delayWrite_4.writePositionLow", T(191))},
         kRestore),
    mod.balance("mix_3", "mix_4"), eq.section(kPairs, false, 199, 203, 195),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    mod.mute(std::array<std::string_view, 4>{"gain_3.gain", "gain_4.gain", "gain_1.gain", "gain_2.gain"}));
// Worked slice: depth is {23, 6}, made of the mute call, the two interpTap gain steps and the 3
// restore commands; mute is {63, 4}, one step for each of its four gain cells.
constexpr ProcedureRange kProcedures[] = {{0, 5},  {5, 5},  {10, 2}, {12, 10}, {22, 1}, {23, 6}, {29, 5},
                                          {34, 8}, {42, 4}, {46, 6}, {52, 9},  {61, 2}, {63, 4}};
// The last slice must end at the list's end; changing any procedure's command count shifts every
// later start.
static_assert(63 + 4 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 8 to 14 and 18 are never set and stay value-initialised; slots 2 and 19 are recalled by
// kRestore and the level calls.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 90, leftTime);
  p[1] = parameter(0, 127, 108, rightTime);
  p[2] = parameter(0, 127, 88, feedbackLevel);
  p[3] = parameter(0, 1, 1, feedbackMode);
  p[4] = parameter(0, 127, 12, rate);
  p[5] = parameter(0, 127, 21, depth);
  p[6] = parameter(0, 127, 90, phaseDifference);
  p[7] = parameter(0, 127, 127, tapFilter);
  p[15] = parameter(0, 127, 40, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// The right line's dc blocker and both damping filters borrow a low cell
// from another block's name.
constexpr insertion::DcBlocker kDcRight{b.cell("dcBlocker_2.gain"),  b.cell("dcBlocker_2.gain2"),
                                        b.cell("delayWrite_2.writePositionLow"), b.cell("dcBlocker_2.unity"),
                                        b.cell("dcBlocker_2.k"),     b.cell("dcBlocker_2.kLow")};
constexpr insertion::FeedbackLineInput kLineLeft{b.cell("mix_1.gain3"), b.cell("mix_1.gain"), b.cell("mix_1.gain2"),
                                                 dcBlockerOf(b, "dcBlocker_1"),
                                                 b.position("delayWrite_1.writePosition")};
constexpr insertion::FeedbackLineInput kLineRight{b.cell("mix_2.gain3"), b.cell("mix_2.gain"), b.cell("mix_2.gain2"),
                                                  kDcRight, b.position("delayWrite_2.writePosition")};
constexpr int16_t kTapLeft = b.position("delayTap_1.tapPosition"), kTapRight = b.position("delayTap_2.tapPosition");
// The two modulated lines, at the third and fourth quarter starts 0 and 16384, take the damped
// taps.
constexpr int16_t kModulatedLeft = b.position("delayWrite_3.writePosition"),
                  kModulatedRight = b.position("delayWrite_4.writePosition");
// gain_1.gain and gain_2.gain are the feedback amounts set by the feedbackLevel procedure and
// recalled by kRestore after each mute.
constexpr insertion::DampedTap kDampLeft{dampingOf(b, "iir1_1", "delayWrite_3.writePositionLow"), b.cell("gain_1.gain")};
constexpr insertion::DampedTap kDampRight{dampingOf(b, "iir1_2", "delayWrite_4.writePositionLow"), b.cell("gain_2.gain")};

// Fills one interpolating tap with the offset pair, the three-cell gain group and the two
// second-tap bases, leaving the three kNoCell slots empty; consteval makes each lookup happen
// while compiling.
consteval insertion::InterpTap swept(std::string_view tap) {
  using insertion::kNoCell;
  return {b.cellOf(tap, "offset"), kNoCell, b.cellOf(tap, "offset2"), kNoCell, kNoCell, kNoCell, b.cellOf(tap, "gain"),
          b.cellOf(tap, "gainLow"), b.cellOf(tap, "gain2"), b.positionOf(tap, "secondTapBase"),
          b.positionOf(tap, "secondTapBase2")};
}
// gain_3.gain and gain_4.gain are the wet levels: mute silences them and kRestore sets them back
// to K(32), not from a parameter.
constexpr insertion::WetTap kWetLeft{swept("interpTap_1"), b.cell("gain_3.gain")};
constexpr insertion::WetTap kWetRight{swept("interpTap_2"), b.cell("gain_4.gain")};
// The balance procedure writes these two output mixes through mod.balance.
constexpr insertion::DryWetOutput kOutLeft{b.cell("mix_3.gain"), b.cell("mix_3.gain2")};
constexpr insertion::DryWetOutput kOutRight{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Steps the shared phase word in place using the rate pair against lfo_1.unity and returns the new
// phase; together with clearRestingState keeping the word, this is the only place the phase
// changes.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

// Type number 01 51; both fade directions share the same targets, and the fade and gain cells come
// from the wrapper names.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x51,
    .name = "Mod Delay",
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
  // The sweep cells: lfo_1.gain shapes the left sweep, lfo_1.gain3 the right, and the offset pair
  // that the phaseDifference procedure steps sets the right sweep's shift.
  static constexpr int16_t kGain = b.cell("lfo_1.gain"), kPhaseGain = b.cell("lfo_1.gain2"),
                           kGain3 = b.cell("lfo_1.gain3"), kPhaseOffset = b.cell("lfo_1.offset"),
                           kPhaseOffsetLow = b.cell("lfo_1.offsetLow");
  const int32_t inRight = kRight.input(c, input.right());
  // Left input converted on the previous frame; the right output is delayed by the same frame
  // below.
  const int32_t heldLeft = m_words[pendingLeft];
  kLineLeft.run(c, memory, heldLeft, m_words[feedbackLeft], m_words[feedbackRight], m_words[integratorLeft]);
  kLineRight.run(c, memory, inRight, m_words[feedbackRight], m_words[feedbackLeft], m_words[integratorRight]);
  // Each damped tap is written again into its modulated line.
  const int32_t tapLeft = insertion::delayTap(memory, c, kTapLeft);
  // The damped tap is written into the left modulated line before the swept tap reads it.
  insertion::delayWrite(memory, c, kModulatedLeft, kDampLeft.run(c, tapLeft, m_words[filteredLeft], m_words[feedbackLeft]));
  const int32_t tapRight = insertion::delayTap(memory, c, kTapRight);
  insertion::delayWrite(memory, c, kModulatedRight,
                        kDampRight.run(c, tapRight, m_words[filteredRight], m_words[feedbackRight]));
  // One advance per frame serves both sweeps, so the two sides share a rate and differ only by the
  // offset.
  const int32_t p = advance(c, m_words[phase]);
  const int32_t wetLeft = kWetLeft.run(c, memory, insertion::rect(p, c.cell(kGain)));
  // The right phase is derived from this frame's left phase, not advanced separately.
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kPhaseGain, kPhaseOffset, kPhaseOffsetLow);
  const int32_t wetRight = kWetRight.run(c, memory, insertion::rect(p2, c.cell(kGain3)));

  // Left result: held dry input mixed with the swept wet, shelved with the first shelf state, then
  // scaled by the wrapper.
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kOutLeft.run(c, heldLeft, wetLeft), m_words[shelfX1],
                                                         m_words[shelfZ1], m_words[shelfW1]));
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // This frame's right result stays in shelfW2 until the next frame outputs it.
  kShelfRight.run(c, kOutRight.run(c, inRight, wetRight), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Stored after both lines have used the previous value.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// The phase word is skipped because it keeps moving through silence; checking it would almost
// never let the type rest.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

// The LFO keeps its phase running through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The returned phase is unused; only the stored word matters, so the sweep resumes where real
  // time would have brought it.
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes the filters, lines' feedback, held input and pending output while putting the LFO phase
// back.
void Program::clearRestingState() {
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

// Places the program in the storage the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0151_Mod_Delay
