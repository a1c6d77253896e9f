/*
 * Builds the Stereo Delay insertion type from compile-time tables of named coefficient cells and
 * delay positions, parameter procedures that rewrite them, and a per-frame program. Each parameter
 * names a procedure, and each procedure is a {start, count} slice of one joined command list whose
 * commands step cells, move taps, wait or call other procedures. Per frame both feedback lines
 * write the delay memory before their fixed taps read it; each tap is then damped, weighed as wet,
 * mixed with the dry input, shelved and scaled by the wrapper. The left input is held one frame in
 * pendingLeft and the right result leaves one frame late through shelfW2, so both channels come
 * out one frame behind their input.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0150_Stereo_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0150_Stereo_Delay {

using namespace gs88::insertion_build;
using insertion::sat;

namespace {

// The lines start silent (no feedback, no wet) with the filters open until
// the load's procedures write them.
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
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 127, false},
    {"mix_4.gain2", 0, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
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
    {"iir1_1.a1Low", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b0Low", 0, false},
    {"iir1_2.a1", 0, false},
    {"iir1_2.a1Low", 0, false},
    {"gain_1.gain", 0, false},
    {"gain_2.gain", 0, false},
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
static_assert(std::size(kCells) == 72);
// The right line lives in the upper half of the memory.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},
    {"delayWrite_2.writePosition", -32768},
    {"delayTap_1.tapPosition", 4800},
    {"delayTap_2.tapPosition", -23168},
};
// The builder looks up every cell and position name while compiling, so the blocks below hold
// fixed indices rather than names.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Enumerator order is the procedure number and the index into kProcedures: leftTime is 0 and mute
// is 11.
enum Procedure : int16_t {
  leftTime, rightTime, feedbackLevel, feedbackMode, leftWet, rightWet, tapFilter, balance, eqLow, eqHigh, level, mute
};
// Restoring after a mute: the feedback mode and both wet gains from their
// parameters.
constexpr std::array<ProcedureCommand, 3> kRestore = {b.callWithCurrent(3, feedbackMode), b.callWithCurrent(4, leftWet),
                                                      b.callWithCurrent(5, rightWet)};

// Procedures in enum order. A time change mutes, moves its tap and restores (5 commands). The
// right tap gets 32768 added, the spacing between the two write positions 0 and -32768, so both
// taps sit T(190) from their own line's write. The mode switch drops the level, steps both line
// mixes, waits three times and recalls the level from parameter 19. The filter change is likewise
// wrapped in mute and restore.
constexpr auto kCommands = join(
    join(one(b.call(mute)), one(b.setPosition("delayTap_1.tapPosition", T(190))), kRestore),
    join(one(b.call(mute)), one(b.setPosition("delayTap_2.tapPosition", T(190).plus(32768))), kRestore),
    mod.feedback("gain_1", "gain_2"),
    join(eq.levelToZero(),
         std::array{b.stepCell("mix_1.gain", T(105)), b.stepCell("mix_2.gain", T(105)), b.stepCell("mix_1.gain2", T(106)),
                    b.stepCell("mix_2.gain2", T(106)), b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(19, level)}),
    one(b.stepCell("mix_3.gain", T(193))), one(b.stepCell("mix_5.gain", T(193))),
    join(one(b.call(mute)),
         std::array{b.stepPairOf("iir1_1", "a1", T(191)), b.stepPairOf("iir1_2", "a1", T(191)),
                    b.stepPairOf("iir1_1", "b0", T(192)), b.stepPairOf("iir1_2", "b0", T(192))},
         kRestore),
    std::array{b.stepCell("mix_4.gain2", T(216)), b.stepCell("mix_6.gain2", T(216)), b.stepCell("mix_4.gain", T(215)),
               b.stepCell("mix_6.gain", T(215))},
    eq.section(kPairs, false, 199, 203, 195),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    mod.mute(std::array<std::string_view, 6>{"mix_3.gain", "mix_5.gain", "mix_1.gain", "mix_2.gain", "mix_1.gain2",
                                             "mix_2.gain2"}));
// Worked slice: feedbackMode is {12, 10}, made of 2 level-to-zero commands, 4 cell steps, 3 waits
// and the level call; eqHigh's 9 is 2 + the 6 of one eq section (as eqLow's {36, 6} shows) + 1.
constexpr ProcedureRange kProcedures[] = {{0, 5},  {5, 5},  {10, 2}, {12, 10}, {22, 1}, {23, 1},
                                          {24, 8}, {32, 4}, {36, 6}, {42, 9},  {51, 2}, {53, 6}};
// The last slice must end exactly at the list's end; changing any procedure's command count shifts
// every later start.
static_assert(53 + 6 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 6, 8 to 14 and 18 are never set and stay value-initialised; slot 19 is the level that
// other procedures recall with callWithCurrent.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 101, leftTime);
  p[1] = parameter(0, 127, 116, rightTime);
  p[2] = parameter(0, 127, 88, feedbackLevel);
  // The feedback mode and both wet switches take only 0 or 1.
  p[3] = parameter(0, 1, 1, feedbackMode);
  p[4] = parameter(0, 1, 0, leftWet);
  p[5] = parameter(0, 1, 0, rightWet);
  p[7] = parameter(0, 127, 127, tapFilter);
  p[15] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// The right line's dc blocker borrows its gain2Low from another block's name.
constexpr insertion::DcBlocker kDcRight{b.cell("dcBlocker_2.gain"),  b.cell("dcBlocker_2.gain2"),
                                        b.cell("delayWrite_2.writePositionLow"), b.cell("dcBlocker_2.unity"),
                                        b.cell("dcBlocker_2.k"),     b.cell("dcBlocker_2.kLow")};
// mix_1.gain and gain2 are the cells the feedbackMode procedure steps from T(105) and T(106) and
// the mute procedure silences; the right line mirrors this with mix_2.
constexpr insertion::FeedbackLineInput kLineLeft{b.cell("mix_1.gain3"), b.cell("mix_1.gain"), b.cell("mix_1.gain2"),
                                                 dcBlockerOf(b, "dcBlocker_1"),
                                                 b.position("delayWrite_1.writePosition")};
constexpr insertion::FeedbackLineInput kLineRight{b.cell("mix_2.gain3"), b.cell("mix_2.gain"), b.cell("mix_2.gain2"),
                                                  kDcRight, b.position("delayWrite_2.writePosition")};
constexpr int16_t kTapLeft = b.position("delayTap_1.tapPosition"), kTapRight = b.position("delayTap_2.tapPosition");
// gain_1.gain and gain_2.gain are the feedback amounts the feedbackLevel procedure writes through
// mod.feedback; the filter cells are stepped by the tapFilter procedure.
constexpr insertion::DampedTap kDampLeft{dampingOf(b, "iir1_1", "iir1_1.a1Low"), b.cell("gain_1.gain")};
constexpr insertion::DampedTap kDampRight{dampingOf(b, "iir1_2", "iir1_2.a1Low"), b.cell("gain_2.gain")};
// mix_3.gain and mix_5.gain are stepped from T(193) by the leftWet and rightWet procedures, and
// are the first cells the mute procedure silences.
constexpr insertion::PhasedWet kWetLeft{b.cell("mix_3.gain"), b.cell("mix_3.gain2")};
constexpr insertion::PhasedWet kWetRight{b.cell("mix_5.gain"), b.cell("mix_5.gain2")};
// The balance procedure steps gain from T(215) and gain2 from T(216) on both sides.
constexpr insertion::DryWetOutput kOutLeft{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
constexpr insertion::DryWetOutput kOutRight{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

// Both fade directions share the same targets, and the fade and gain cells are those the builder
// finds by the wrapper names.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x50,
    .name = "Stereo Delay",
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
  const int32_t inRight = kRight.input(c, input.right());
  // Left input converted on the previous frame; the right output below is delayed by the same
  // frame so the channels stay aligned.
  const int32_t heldLeft = m_words[pendingLeft];
  // The feedback words of the previous frame feed both lines; both writes
  // come before either read, so a tap on its write position is no delay.
  kLineLeft.run(c, memory, heldLeft, m_words[feedbackLeft], m_words[feedbackRight], m_words[integratorLeft]);
  kLineRight.run(c, memory, inRight, m_words[feedbackRight], m_words[feedbackLeft], m_words[integratorRight]);
  const int32_t tapLeft = insertion::delayTap(memory, c, kTapLeft);
  const int32_t tapRight = insertion::delayTap(memory, c, kTapRight);

  // The damper gets the tap and its own filter word; feedbackLeft, which both lines read on the
  // next frame, goes through the damper and then the wet stage.
  const int32_t f = kDampLeft.run(c, tapLeft, m_words[filteredLeft], m_words[feedbackLeft]);
  const int32_t wetLeft = kWetLeft.run(c, f, m_words[feedbackLeft]);
  // Left result: held dry input mixed with the wet, shelved with the first shelf state, then
  // scaled by the wrapper.
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kOutLeft.run(c, heldLeft, wetLeft), m_words[shelfX1],
                                                         m_words[shelfZ1], m_words[shelfW1]));
  const int32_t g = kDampRight.run(c, tapRight, m_words[filteredRight], m_words[feedbackRight]);
  const int32_t wetRight = kWetRight.run(c, g, m_words[feedbackRight]);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // The shelf leaves this frame's right result in shelfW2, which the next frame outputs.
  kShelfRight.run(c, kOutRight.run(c, inRight, wetRight), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Stored only after both lines have used the previous value, so this input reaches the left line
  // next frame.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// Resting needs a zero input word, no nonzero sample in the delay memory and every state word
// zero; the caller can then use processFrameAtRest.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

// Touches neither memory nor state; each channel gives its wrapper's rest output.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Also drops the held left input and the pending right result.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0150_Stereo_Delay
