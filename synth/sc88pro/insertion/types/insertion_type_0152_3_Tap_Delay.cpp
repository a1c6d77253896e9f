/*
 * Defines the 3 Tap Delay insertion type: a table of named coefficient cells and delay positions,
 * procedures that step those cells when parameters change, and a Program that runs one stereo
 * frame per call. Builder b turns cell and position names into indices while compiling, and the
 * procedures and the frame code share those indices. Each frame writes both inputs and the damped
 * centre tap into one delay line and reads three taps. The centre tap goes to both sides and the
 * left and right taps to their own side, then each side passes through a dry/wet mix and a shelf
 * pair. The state words carry the feedback source, the filter states and a held left input from
 * one frame to the next.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0152_3_Tap_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0152_3_Tap_Delay {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The taps start silent and the filter open until the load's procedures
// write them.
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
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 127, false},
    {"mix_4.gain2", 0, false},
    {"mix_5.gain", 32, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b0Low", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_1.a1Low", 0, false},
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
// Pins the table at 62 cells, so any edit to the table has to be matched here.
static_assert(std::size(kCells) == 62);
// One line written at 0: each tap's position is its delay in frames.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},
    {"delayTap_1.tapPosition", 9600},
    {"delayTap_2.tapPosition", 6400},
    {"delayTap_3.tapPosition", 7520},
};
// b pairs the cell and position tables, and every lookup through it below is evaluated at compile
// time, because its results initialise constexpr and consteval values.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
// The left and right shelf pairs, in that order, handed together to the equaliser procedures so
// that one parameter steps both sides.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Procedure indices: each enumerator's value is the index of its entry in kProcedures, so the two
// must stay in the same order.
enum Procedure : int16_t {
  centreDelay, leftDelay, rightDelay, feedbackLevel, centreLevel, leftLevel, rightLevel, feedbackFilter, balance, eqLow,
  eqHigh, level, mute
};
// Turns the three wet gains back on. mod.mute at the end of kCommands silences the same three
// cells, in another order.
constexpr std::array<ProcedureCommand, 3> kUnmute = {b.stepCell("gain_3.gain", K(32)), b.stepCell("gain_4.gain", K(32)),
                                                     b.stepCell("gain_1.gain", K(32))};
// Five commands: silence the wet gains, set the tap's position through T(6), then unmute, so the
// position jump happens while the wet path is silent.
consteval std::array<ProcedureCommand, 5> moveTap(std::string_view tap) {
  return join(one(b.call(mute)), one(b.setPosition(tap, T(6))), kUnmute);
}

// Commands are laid out in Procedure order, and kProcedures gives each procedure's slice. The
// feedback filter procedure mutes before it steps the iir1_1 pairs and unmutes afterwards. eqHigh
// ends by re-running level with parameter 19's current value.
constexpr auto kCommands = join(
    moveTap("delayTap_1.tapPosition"), moveTap("delayTap_2.tapPosition"), moveTap("delayTap_3.tapPosition"),
    one(b.stepCell("mix_2.gain", T(214))), one(b.stepCell("gain_2.gain", T(217))), one(b.stepCell("mix_3.gain2", T(217))),
    one(b.stepCell("mix_5.gain2", T(217))),
    join(one(b.call(mute)),
         std::array{b.stepPairOf("iir1_1", "b0", T(192)), b.stepPairOf("iir1_1", "a1", T(191))}, kUnmute),
    std::array{b.stepCell("mix_4.gain2", T(216)), b.stepCell("mix_6.gain2", T(216)), b.stepCell("mix_4.gain", T(215)),
               b.stepCell("mix_6.gain", T(215))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    mod.mute(std::array<std::string_view, 3>{"gain_3.gain", "gain_4.gain", "gain_1.gain"}));
// Each entry is {first command, count}. For example, centreDelay covers commands 0 to 4, the five
// of one moveTap, and feedbackLevel is the single command 15.
constexpr ProcedureRange kProcedures[] = {{0, 5},  {5, 5},  {10, 5}, {15, 1}, {16, 1}, {17, 1}, {18, 1},
                                          {19, 6}, {25, 4}, {29, 6}, {35, 9}, {44, 2}, {46, 3}};
// Only the end of the last range is checked here. Inserting a command therefore means shifting
// every later start in kProcedures by hand.
static_assert(46 + 3 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 8 to 14 and 18 keep their value-initialised defs. Each other slot binds a parameter number
// to one Procedure.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 115, 20, centreDelay);
  p[1] = parameter(0, 115, 0, leftDelay);
  p[2] = parameter(0, 115, 7, rightDelay);
  p[3] = parameter(0, 127, 80, feedbackLevel);
  p[4] = parameter(0, 127, 127, centreLevel);
  p[5] = parameter(0, 127, 127, leftLevel);
  p[6] = parameter(0, 127, 127, rightLevel);
  p[7] = parameter(0, 127, 127, feedbackFilter);
  p[15] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::MonoLineInput kLine = monoLineOf(b);
// Indices into the position table. The tap delays themselves are set by the moveTap procedures.
constexpr int16_t kCentreTap = b.position("delayTap_1.tapPosition"), kLeftTap = b.position("delayTap_2.tapPosition"),
                  kRightTap = b.position("delayTap_3.tapPosition");
constexpr insertion::Iir1 kDamping = dampingOf(b, "iir1_1", "iir1_1.a1Low");
constexpr insertion::DryWetOutput kOutLeft{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
constexpr insertion::DryWetOutput kOutRight{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

// Registers the type as 01 52. initProcedure is -1 here rather than a procedure index, and the
// fade and gain fields come from the wrapper cells that b finds.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x52,
    .name = "3 Tap Delay",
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
  // Indices into c: the centre tap's level, its share on each side, the left and right taps'
  // levels, and the two wet gains that mute silences.
  static constexpr int16_t kCentreGain = b.cell("gain_2.gain"), kCentreLeft = b.cell("mix_3.gain"),
                           kLeftLevel = b.cell("mix_3.gain2"), kCentreRight = b.cell("mix_5.gain"),
                           kRightLevel = b.cell("mix_5.gain2"), kWetLeft = b.cell("gain_3.gain"),
                           kWetRight = b.cell("gain_4.gain");
  const int32_t inRight = kRight.input(c, input.right());
  // The left input used in this frame was taken in the previous frame, by the store at the end.
  const int32_t heldLeft = m_words[pendingLeft];
  // The feedback source is last frame's filtered centre tap; every read
  // follows the write.
  kLine.run(c, memory, heldLeft, inRight, m_words[feedbackSource], m_words[integrator]);
  const int32_t centre = insertion::delayTap(memory, c, kCentreTap);
  const int32_t left = insertion::delayTap(memory, c, kLeftTap);
  const int32_t right = insertion::delayTap(memory, c, kRightTap);
  // Scratch input state for the damping filter, dropped after the call. Only the filter's output,
  // stored as the next feedback source, is kept.
  int32_t unusedX1 = 0;
  kDamping.run(c, centre, unusedX1, m_words[feedbackSource]);
  // The centre tap at its level, shared by both sides.
  const int32_t k = sat(plain(centre, c.cell(kCentreGain)));
  // Left wet signal: the centre share and the left tap are summed and saturated, then scaled by
  // the left wet gain and saturated again.
  const int32_t wetLeft = sat(times4(sat(times4(k, c.cell(kCentreLeft)) + plain(left, c.cell(kLeftLevel))), c.cell(kWetLeft)));
  const int32_t wetRight =
      sat(times4(sat(plain(right, c.cell(kRightLevel)) + times4(k, c.cell(kCentreRight))), c.cell(kWetRight)));
  // Left path: a dry/wet mix with the held input as dry, then shelf pair 1, then the wrapper
  // output, all within this frame.
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kOutLeft.run(c, heldLeft, wetLeft), m_words[shelfX1],
                                                         m_words[shelfZ1], m_words[shelfW1]));
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // Runs after the read above, so the shelf's new output waits in shelfW2 for the next frame.
  // Together with the held left input, this means both channels leave one frame after they enter.
  kShelfRight.run(c, kOutRight.run(c, inRight, wetRight), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Held for the next frame. It must come after every use of heldLeft above.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// True only when the input is silent, the delay memory reports no nonzero word and every state
// word is 0. Any leftover state keeps the full frame running.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

// At rest nothing is read or written. The output is whatever the wrappers give with no signal.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes all nine state words, including the held left input.
void Program::clearRestingState() { m_words = {}; }

// Constructs the Program inside the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0152_3_Tap_Delay
