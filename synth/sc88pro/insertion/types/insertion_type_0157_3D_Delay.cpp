/*
 * Builds the 3D Delay insertion: constant tables of cells, tap positions, parameters and
 * procedures, and a program that turns one stereo frame into the next. A parameter change runs its
 * procedure's range of kCommands, which step cells or move tap positions, and processFrame reads
 * those cells every frame. Each frame the right input and last frame's left input are summed,
 * mixed with the fed-back centre tap, DC-blocked, one-pole filtered and written to the main line.
 * The side taps feed the crossed network, whose results pass two short lines, a second recursive
 * stage and FIR mixing into the shelves. All per-frame state lives in m_words, carried from one
 * call to the next.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0157_3D_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_spatial_modules.h"

namespace gs88::insertion_types::type_0157_3D_Delay {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::plainLow;
using insertion::sat;
using insertion::times4;

namespace {

// The line input, levels and output weights start at 0 until the load's
// procedures write them; the network's filters are fixed.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 32, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 32, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 0, false},
    {"mix_6.gain2", 0, false},
    {"mix_7.gain", 32, false},
    {"mix_7.gain2", 32, false},
    {"mix_8.gain", 127, false},
    {"mix_8.gain2", 0, false},
    {"mix_9.gain", 32, false},
    {"mix_9.gain2", 32, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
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
    {"delayWrite_1.gain", 0, false},
    {"gain_1.gain", 0, false},
    {"gain_2.gain", 0, false},
    {"gain_3.gain", 0, false},
    {"gain_4.gain", 0, false},
    {"gain_5.gain", 0, false},
    {"gain_6.gain", 0, false},
    {"gain_7.gain", 0, false},
    {"recursive_1.gain", 49, false},
    {"recursive_1.gain2", -57, false},
    {"recursive_1.gain3", 36, false},
    {"recursive_2.gain", 14, false},
    {"recursive_2.gain2", 6, false},
    {"recursive_2.gain3", 95, false},
    {"recursive_3.gain", 49, false},
    {"recursive_3.gain2", -57, false},
    {"recursive_3.gain3", 36, false},
    {"recursive_4.gain", 14, false},
    {"recursive_4.gain2", 6, false},
    {"recursive_4.gain3", 95, false},
    {"recursive_5.gain", 13, false},
    {"recursive_5.gain2", -2, false},
    {"recursive_5.gain3", 0, false},
    {"recursive_5.gain4", 68, false},
    {"recursive_5.gain5", 49, false},
    {"recursive_6.gain", 13, false},
    {"recursive_6.gain2", -2, false},
    {"recursive_6.gain3", 0, false},
    {"recursive_6.gain4", 68, false},
    {"recursive_6.gain5", 49, false},
    {"fir_1.gain", 32, false},
    {"fir_1.gain2", 118, false},
    {"fir_1.gain3", -118, false},
    {"fir_2.gain", 32, false},
    {"fir_2.gain2", 118, false},
    {"fir_2.gain3", -118, false},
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
// Guards the cell count, so a cell added to or dropped from the table without changing this number
// stops the build.
static_assert(std::size(kCells) == 102);
// The main line at 0; the network's two result lines at -32768 and -32512,
// each read back 18 frames after the write.
constexpr InsertionPosition kPositions[] = {
    {"delayTap_1.tapPosition", 6400},       {"delayTap_2.tapPosition", 7680},       {"delayWrite_1.writePosition", 0},
    {"delayTap_3.tapPosition", 9600},       {"delayWrite_2.writePosition", -32768}, {"delayWrite_3.writePosition", -32512},
    {"delayTap_4.tapPosition", -32750},     {"delayTap_5.tapPosition", -32494},
};
// b resolves the names in kCells and kPositions to the constant indices that the procedure helpers
// and processFrame use.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
// Both shelf pairs are handed to each equaliser section together, so one EQ parameter sets both
// sides.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// The order matches kProcedures, one range per enumerator, and the parameter table binds each
// parameter to one of these.
enum Procedure : int16_t {
  centreDelay, leftDelay, rightDelay, feedbackLevel, centreLevel, leftLevel, rightLevel, lineFilter, outputMode, balance,
  eqLow, eqHigh, level, mute
};
// Steps the centre feedback gain_3 and the side wet gains gain_5 and gain_7 back to 32; these are
// the same three cells the mute procedure is given.
constexpr std::array<ProcedureCommand, 3> kUnmute = {b.stepCell("gain_3.gain", K(32)), b.stepCell("gain_5.gain", K(32)),
                                                     b.stepCell("gain_7.gain", K(32))};
// A delay change is five commands: run mute, set the tap's position, then the three unmute steps,
// so the three gains are brought back only after the read position has moved.
consteval std::array<ProcedureCommand, 5> moveTap(std::string_view tap) {
  return join(one(b.call(mute)), one(b.setPosition(tap, T(190))), kUnmute);
}

// Commands laid end to end: 0–14 the centre, left and right tap moves, 15 feedback, 16–17 centre
// level for both sides, 18 and 19 left and right level, 20–23 the line filter with the write gain
// held at 0 while its coefficients change, 24–27 output mode, 28–31 balance, 32–37 low EQ, 38–46
// high EQ, which zeroes the level, rewrites both shelves and hands parameter 19 back to the level
// procedure, 47–48 level and 49–51 mute.
constexpr auto kCommands = join(
    join(moveTap("delayTap_3.tapPosition"), moveTap("delayTap_1.tapPosition"), moveTap("delayTap_2.tapPosition")),
    std::array{b.stepCell("mix_2.gain", T(214)), b.stepCell("gain_4.gain", T(217)), b.stepCell("gain_6.gain", T(217)),
               b.stepCell("gain_1.gain", T(217)), b.stepCell("gain_2.gain", T(217))},
    std::array{b.stepCell("delayWrite_1.gain", K(0)), b.stepPairOf("iir1_1", "b0", T(192)),
               b.stepPairOf("iir1_1", "a1", T(191)), b.stepCell("delayWrite_1.gain", K(127))},
    std::array{b.stepCell("mix_5.gain2", T(106)), b.stepCell("mix_6.gain2", T(106)), b.stepCell("mix_5.gain", T(105)),
               b.stepCell("mix_6.gain", T(105))},
    std::array{b.stepCell("mix_8.gain2", T(216)), b.stepCell("mix_10.gain2", T(216)), b.stepCell("mix_8.gain", T(215)),
               b.stepCell("mix_10.gain", T(215))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    mod.mute(std::array<std::string_view, 3>{"gain_5.gain", "gain_7.gain", "gain_3.gain"}));
// Each entry is {first command, count} into kCommands, indexed by Procedure; centreDelay's {0, 5}
// is the first moveTap.
constexpr ProcedureRange kProcedures[] = {{0, 5},  {5, 5},  {10, 5}, {15, 1}, {16, 2}, {18, 1}, {19, 1},
                                          {20, 4}, {24, 4}, {28, 4}, {32, 6}, {38, 9}, {47, 2}, {49, 3}};
// The last range, mute, must end exactly at the end of kCommands.
static_assert(49 + 3 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 8 to 13 and 18 stay default-constructed; slot 14, the output mode, takes only 0 or 1.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 116, centreDelay);
  p[1] = parameter(0, 127, 106, leftDelay);
  p[2] = parameter(0, 127, 110, rightDelay);
  p[3] = parameter(0, 127, 80, feedbackLevel);
  p[4] = parameter(0, 127, 40, centreLevel);
  p[5] = parameter(0, 127, 64, leftLevel);
  p[6] = parameter(0, 127, 64, rightLevel);
  p[7] = parameter(0, 127, 127, lineFilter);
  p[14] = parameter(0, 1, 0, outputMode);
  p[15] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Each wrapper channel holds one side's input, output and fade cells; input() starts that side's
// path and output() ends it.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kDcBlocker = dcBlockerOf(b, "dcBlocker_1");
constexpr insertion::CrossedRecursiveNetwork kNetwork = crossedNetworkOf(b);
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// The output path of one side: the network result and the FIR output
// weighted, the centre tap added, the side's wet gain.
struct SideOutput {
  // Cell indices: resultWeight and firWeight mix the network result with the FIR output,
  // centreLevel and centreWeight bring in the centre tap, pathWeight scales the mixed side, and
  // wetGain is the gain that mute and unmute step.
  insertion::SpatialFir fir;
  int16_t resultWeight, firWeight, centreLevel, centreWeight, pathWeight, wetGain;
  // Three saturating stages: p mixes result and FIR, q adds the centre tap, scaled by its level
  // and then its weight, to the weighted p, and wetGain scales q. With the starting cells, mix_5
  // is 0 and 0 so p is 0, and gain_4 and gain_5 are 0, so the left side gives 0 until outputMode,
  // centreLevel and unmute have run.
  int32_t path(const InsertionCoefficients& c, int32_t result, int32_t firOut, int32_t centre) const {
    const int32_t p = sat(times4(result, c.cell(resultWeight)) + times4(firOut, c.cell(firWeight)));
    const int32_t q = sat(times4(sat(plain(centre, c.cell(centreLevel))), c.cell(centreWeight)) + times4(p, c.cell(pathWeight)));
    return sat(times4(q, c.cell(wetGain)));
  }
};
// Argument order matters here: mix's gain2 weights the network result and its gain the FIR, while
// centreMix's gain2 weights the centre and its gain the mixed path.
consteval SideOutput sideOf(std::string_view fir, std::string_view mix, std::string_view level, std::string_view centreMix,
                            std::string_view gain) {
  return {spatialFirOf(b, fir),         b.cellOf(mix, "gain2"),      b.cellOf(mix, "gain"), b.cell(level),
          b.cellOf(centreMix, "gain2"), b.cellOf(centreMix, "gain"), b.cell(gain)};
}
// Left uses fir_1, mix_5, gain_4 and gain_5, right uses fir_2, mix_6, gain_6 and gain_7, so
// centreLevel, which steps gain_4 and gain_6, sets the centre on both sides at once.
constexpr SideOutput kSideLeft = sideOf("fir_1", "mix_5", "gain_4.gain", "mix_7", "gain_5.gain");
constexpr SideOutput kSideRight = sideOf("fir_2", "mix_6", "gain_6.gain", "mix_9", "gain_7.gain");
// The second recursive blocks, one per side, which run on what the short lines give back 18 frames
// after the network's write.
constexpr insertion::SecondRecursive kSecondLeft = secondRecursiveOf(b, "recursive_5"),
                                     kSecondRight = secondRecursiveOf(b, "recursive_6");

}  // namespace

// Registered as 01 57; the fade cells come from the wrapper cells through b, and the fade targets
// and gain values are the shared tables the other types use too.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x57,
    .name = "3D Delay",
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
  // mix_2.gain2 weights the input sum and mix_2.gain the feedback, which the feedbackLevel
  // procedure steps.
  static constexpr int16_t kLeftIn = b.cell("mix_1.gain"), kRightIn = b.cell("mix_1.gain2"),
                           kLineGain = b.cell("mix_2.gain2"), kFeedback = b.cell("mix_2.gain"),
                           kB0 = b.cell("iir1_1.b0"), kB0Low = b.cell("iir1_1.b0Low"), kA1 = b.cell("iir1_1.a1"),
                           kA1Low = b.cell("iir1_1.a1Low"), kWriteGain = b.cell("delayWrite_1.gain"),
                           kCentreFeedback = b.cell("gain_3.gain"), kDryLeft = b.cell("mix_8.gain"),
                           kWetLeft = b.cell("mix_8.gain2"), kDryRight = b.cell("mix_10.gain"),
                           kWetRight = b.cell("mix_10.gain2");
  static constexpr int16_t kTapLeft = b.position("delayTap_1.tapPosition"), kTapRight = b.position("delayTap_2.tapPosition"),
                           kCentreTap = b.position("delayTap_3.tapPosition"),
                           kWrite = b.position("delayWrite_1.writePosition"),
                           kWriteLeft = b.position("delayWrite_2.writePosition"),
                           kWriteRight = b.position("delayWrite_3.writePosition"),
                           kReadLeft = b.position("delayTap_4.tapPosition"),
                           kReadRight = b.position("delayTap_5.tapPosition");
  const int32_t inRight = kRight.input(c, input.right());
  // The left input was stored at the end of the previous frame, so the left path runs one frame
  // behind the right input; since the right output also leaves one frame late, both sides come out
  // one frame after they went in.
  const int32_t heldLeft = m_words[pendingLeft];
  // The side taps are read before this frame's write: at position 0 they
  // hear the word of 65536 frames ago.
  const int32_t tapLeft = insertion::delayTap(memory, c, kTapLeft);
  const int32_t tapRight = insertion::delayTap(memory, c, kTapRight);
  // The mono sum of the two sides, with 64 for each in mix_1.
  const int32_t a = sat(plain(inRight, c.cell(kRightIn)) + plain(heldLeft, c.cell(kLeftIn)));
  // feedbackSource holds last frame's centre tap already scaled by gain_3, so the feedback is one
  // frame older than the centre read in this frame.
  const int32_t x = sat(plain(a, c.cell(kLineGain)) + plain(m_words[feedbackSource], c.cell(kFeedback)));
  // integrator carries the DC blocker's state from frame to frame.
  const int32_t o = kDcBlocker.run(c, x, m_words[integrator]);
  // A one-pole filter in split precision: last frame's m, kept in filtered, weighted by a1 and its
  // low part, plus o weighted by b0 and its low part; the lineFilter procedure rewrites these four
  // cells.
  const int32_t m = sat(plain(m_words[filtered], c.cell(kA1)) + plainLow(m_words[filtered], c.cell(kA1Low)) +
                        plainLow(o, c.cell(kB0Low)) + plain(o, c.cell(kB0)));
  // The main-line write comes after both side taps are read and before the centre tap is read.
  insertion::delayWrite(memory, c, kWrite, sat(plain(m, c.cell(kWriteGain))));

  // The spans view m_words itself, so the history the network updates stays in the program's state
  // words between frames.
  const auto [resultLeft, resultRight] =
      kNetwork.run(c, tapLeft, tapRight,
                   {std::span(m_words).subspan(directLeftHistory, 27), m_words[crossLeft],
                    std::span(m_words).subspan(directRightHistory, 27), m_words[crossRight]});
  const int32_t centre = insertion::delayTap(memory, c, kCentreTap);
  insertion::delayWrite(memory, c, kWriteLeft, resultLeft);
  insertion::delayWrite(memory, c, kWriteRight, resultRight);
  // Both reads follow this frame's writes to the short lines.
  const int32_t readLeft = insertion::delayTap(memory, c, kReadLeft);
  const int32_t readRight = insertion::delayTap(memory, c, kReadRight);
  // Updated only after centre has been used for this frame, so the next frame's x picks it up.
  m_words[feedbackSource] = sat(times4(centre, c.cell(kCentreFeedback)));
  m_words[filtered] = m;

  // Histories are newest first: [0] is last frame's second-stage output and [6] the one from seven
  // frames back.
  const std::span<int32_t> y5 = std::span(m_words).subspan(secondLeftHistory, 7);
  const std::span<int32_t> y6 = std::span(m_words).subspan(secondRightHistory, 7);
  // Each side's FIR takes its own oldest second-stage word first and the other side's second; the
  // right call swaps them.
  const int32_t firLeft = kSideLeft.fir.run(c, resultLeft, y5[6], y6[6]);
  const int32_t wetLeft = kSideLeft.path(c, resultLeft, firLeft, centre);
  // The left side mixes wet against the held left input, then runs its shelf and wrapper output in
  // this same frame; the shelf keeps its state in shelfX1, shelfZ1 and shelfW1.
  const int32_t outLeft =
      kLeft.output(c, kShelfLeft.run(c, sat(plain(wetLeft, c.cell(kWetLeft)) + plain(heldLeft, c.cell(kDryLeft))),
                                     m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  const int32_t firRight = kSideRight.fir.run(c, resultRight, y6[6], y5[6]);
  const int32_t wetRight = kSideRight.path(c, resultRight, firRight, centre);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // The right dry signal is this frame's inRight, and the shelf's result waits in shelfW2 for the
  // next frame's output.
  kShelfRight.run(c, sat(plain(wetRight, c.cell(kWetRight)) + plain(inRight, c.cell(kDryRight))), m_words[shelfX2],
                  m_words[shelfZ2], m_words[shelfW2]);
  // The second stage needs this frame's results and FIR outputs while the histories still hold
  // last frame's words, so it must run before the pushes.
  const int32_t n5 = kSecondLeft.run(c, readLeft, y5[0], y5[6], resultLeft, firLeft);
  const int32_t n6 = kSecondRight.run(c, readRight, y6[0], y6[6], resultRight, firRight);
  insertion::shiftRegisterPush(y5, n5);
  insertion::shiftRegisterPush(y6, n6);
  // Saved last: the next frame reads it as heldLeft, both into the mono sum and as the left dry
  // signal.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // Resting needs silent input, an empty delay memory and every state word at 0; one nonzero word
  // keeps the full path running.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

// At rest nothing is read from or written to memory and the state stays zero, so only the
// wrappers' rest outputs are returned.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes every word, pendingLeft and the right shelf's waiting result included.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0157_3D_Delay
