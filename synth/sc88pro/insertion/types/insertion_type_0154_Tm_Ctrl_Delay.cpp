/*
 * Defines the Tm Ctrl Delay insertion type: a single interpolated delay tap whose delay glides
 * towards a target set by a parameter. Each frame mixes both inputs with the last filtered tap,
 * DC-blocks the result and writes it to the line. It then advances the smoother once and reads the
 * line at the smoothed delay through interpolatedRead. The damped tap becomes the next frame's
 * feedback source and is mixed into each side at its own level before the shelf pairs and
 * wrappers. The smoother word outlives silence: at rest it keeps gliding, and clearing keeps it,
 * while the other state words follow the usual rest rules.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0154_Tm_Ctrl_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay {

using namespace gs88::insertion_build;
using insertion::pairPlain;
using insertion::plain;
using insertion::plainLow;
using insertion::sat;
using insertion::times4;

namespace {

// The delay target, glide and levels start at 0 and the filter open until
// the load's procedures write them.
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
    {"control_1.offset", 0, false},
    {"control_1.offsetLow", 0, false},
    {"control_1.offset2", 0, false},
    {"control_1.offset2Low", 0, false},
    {"control_1.gain", -128, false},
    {"control_1.gain2", 0, false},
    {"control_1.gain2Low", 0, false},
    {"control_1.k", 16, false},
    {"control_1.unity", 32, false},
    {"interpTap_1.gain", 127, false},
    {"interpTap_1.gain2", 32, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b0Low", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_1.a1Low", 0, false},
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
// Pins the table at 67 cells, so edits to the table must update this count.
static_assert(std::size(kCells) == 67);
// One line written at 0; the tap's delay is the smoother's value.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0}};
// b pairs the cell and position tables, and every lookup through it is evaluated at compile time.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Procedure indices matching kProcedures entry by entry. restoreBalance and init have no parameter
// of their own: restoreBalance is reached by call, and init through initProcedure.
enum Procedure : int16_t {
  delayTime, glideSpeed, feedbackLevel, tapFilter, delayedLevels, balance, eqLow, eqHigh, level, restoreBalance, init
};

// Laid out in Procedure order. delayTime steps both offset pairs, which the smoother sums into its
// target. tapFilter first zeroes both wet gains, steps the filter, and then calls restoreBalance,
// which re-runs balance with parameter 15's current value to bring the wet gains back.
constexpr auto kCommands = join(
    std::array{b.stepPairOf("control_1", "offset", T(218)), b.stepPairOf("control_1", "offset2", T(218))},
    one(b.stepPairOf("control_1", "gain2", T(103))), one(b.stepCell("mix_2.gain", T(214))),
    std::array{b.stepCell("mix_3.gain2", K(0)), b.stepCell("mix_4.gain2", K(0)), b.stepPairOf("iir1_1", "b0", T(192)),
               b.stepPairOf("iir1_1", "a1", T(191)), b.call(restoreBalance)},
    std::array{b.stepCell("gain_1.gain", T(188)), b.stepCell("gain_2.gain", T(189))},
    std::array{b.stepCell("mix_3.gain2", T(216)), b.stepCell("mix_4.gain2", T(216)), b.stepCell("mix_3.gain", T(215)),
               b.stepCell("mix_4.gain", T(215))},
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level(),
    one(b.callWithCurrent(15, balance)),
    // The glide speed is set when the type starts, although its parameter
    // is deferred.
    one(b.callWithCurrent(1, glideSpeed)));
// Each entry is {first command, count}. For example, tapFilter is {4, 5}: the two wet zeros, the
// two filter pairs and the restoreBalance call. init is the single command 33.
constexpr ProcedureRange kProcedures[] = {{0, 2},  {2, 1},  {3, 1},  {4, 5},  {9, 2}, {11, 4},
                                          {15, 6}, {21, 9}, {30, 2}, {32, 1}, {33, 1}};
// Only the end of the last range is checked against the command count.
static_assert(33 + 1 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 5 to 14 and 18 stay value-initialised. The single delayedLevels parameter drives both side
// levels through gain_1 and gain_2.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 60, delayTime);
  p[1] = parameter(0, 127, 80, glideSpeed, true);
  p[2] = parameter(0, 127, 80, feedbackLevel);
  p[3] = parameter(0, 127, 127, tapFilter);
  p[4] = parameter(0, 127, 64, delayedLevels);
  p[15] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The line input mixes the feedback source in unscaled (there is no source
// gain cell), so it is written out in the frame.
constexpr insertion::DcBlocker kDcBlocker = dcBlockerOf(b, "dcBlocker_1");
// The write point, plus the two bases that interpolatedRead takes along with the smoothed delay.
constexpr int16_t kWrite = b.position("delayWrite_1.writePosition"), kBase = b.position("interpTap_1.secondTapBase"),
                  kBase2 = b.position("interpTap_1.secondTapBase2");
// Low-pass on the tap. Its output is stored as the feedback source for the next frame.
constexpr insertion::Iir1 kDamping = dampingOf(b, "iir1_1", "iir1_1.a1Low");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// The delay-time smoother: S' = S + (target - S) * rate / 8 with the fixed
// cells, the target the sum of the two offset pairs.
int32_t smooth(const InsertionCoefficients& c, int32_t& s) {
  static constexpr int16_t kOffset = b.cell("control_1.offset"), kOffsetLow = b.cell("control_1.offsetLow"),
                           kOffset2 = b.cell("control_1.offset2"), kOffset2Low = b.cell("control_1.offset2Low"),
                           kGain = b.cell("control_1.gain"), kGain2 = b.cell("control_1.gain2"),
                           kGain2Low = b.cell("control_1.gain2Low"), kK = b.cell("control_1.k"),
                           kUnity = b.cell("control_1.unity");
  // e is the distance to the target: the two offset pairs make the target, and the s term through
  // control_1.gain supplies the minus S of the formula above.
  const int32_t e = sat(pairPlain(c.cell(kOffset), c.cell(kOffsetLow)) + plain(s, c.cell(kGain)) +
                        pairPlain(c.cell(kOffset2), c.cell(kOffset2Low)));
  // d scales e by the glide pair that glideSpeed steps. While that pair is at its initial 0, d is
  // 0 and s does not move.
  const int32_t d = sat(plain(e, c.cell(kGain2)) + plainLow(e, c.cell(kGain2Low)));
  // The new s is the step plus s through the unity cell, saturated. It is both stored in the
  // caller's word and returned.
  s = sat(plain(d, c.cell(kK)) + times4(s, c.cell(kUnity)));
  return s;
}

}  // namespace

// Registers the type as 01 54, with init as its start procedure, so glideSpeed runs when the type
// starts.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x54,
    .name = "Tm Ctrl Delay",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = init,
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
  // Indices into c for the input mix, line gain, feedback level, tap read, side levels, and dry
  // and wet gains.
  static constexpr int16_t kLeftIn = b.cell("mix_1.gain"), kRightIn = b.cell("mix_1.gain2"),
                           kLineGain = b.cell("mix_2.gain2"), kFeedback = b.cell("mix_2.gain"),
                           kTapGain = b.cell("interpTap_1.gain"), kTapWeight = b.cell("interpTap_1.gain2"),
                           kLevelLeft = b.cell("gain_1.gain"), kLevelRight = b.cell("gain_2.gain"),
                           kDryLeft = b.cell("mix_3.gain"), kWetLeft = b.cell("mix_3.gain2"),
                           kDryRight = b.cell("mix_4.gain"), kWetRight = b.cell("mix_4.gain2");
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t heldLeft = m_words[pendingLeft];
  // a is the mono mix of the two inputs, the left one taken from the previous frame.
  const int32_t a = sat(plain(inRight, c.cell(kRightIn)) + plain(heldLeft, c.cell(kLeftIn)));
  // x adds last frame's filtered tap, at the feedback level, to the scaled mono input.
  const int32_t x = sat(plain(a, c.cell(kLineGain)) + plain(m_words[feedbackSource], c.cell(kFeedback)));
  insertion::delayWrite(memory, c, kWrite, kDcBlocker.run(c, x, m_words[integrator]));
  // The smoother advances exactly once per frame here and once per frame at rest, so the glide
  // keeps the same pace through silence.
  const int32_t s = smooth(c, m_words[smoother]);
  // The read delay is the smoothed value through the tap gain. The weight cell and the two bases
  // complete the interpolated read.
  const int32_t t = insertion::interpolatedRead(memory, times4(s, c.cell(kTapGain)), c.position(kBase),
                                                c.position(kBase2), c.cell(kTapWeight));
  // Scratch input state for the damping filter, dropped after the call.
  int32_t unusedX1 = 0;
  const int32_t f = kDamping.run(c, t, unusedX1, m_words[feedbackSource]);
  // Left: the filtered tap at the left level and then the left wet gain, plus the held left input
  // as dry, saturated at each stage.
  const int32_t o = sat(plain(sat(plain(f, c.cell(kLevelLeft))), c.cell(kWetLeft)) + plain(heldLeft, c.cell(kDryLeft)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, o, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // Right: built the same way, and only after the delayed right output has been read from shelfW2.
  const int32_t r = sat(plain(sat(plain(f, c.cell(kLevelRight))), c.cell(kWetRight)) + plain(inRight, c.cell(kDryRight)));
  kShelfRight.run(c, r, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Held for the next frame. It must come after every use of heldLeft.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// The smoother word is skipped, so a delay that is still gliding does not keep the program out of
// rest. Every other word must be 0.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != smoother && m_words[i] != 0) return false;
  return true;
}

// The delay keeps gliding towards its target through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Only the smoother moves. Memory and the other state words are left as they are.
  smooth(c, m_words[smoother]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Keeps the smoother's value across the clear, so the delay does not restart from 0 when sound
// resumes.
void Program::clearRestingState() {
  const int32_t kept = m_words[smoother];
  m_words = {};
  m_words[smoother] = kept;
}

// Constructs the Program inside the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0154_Tm_Ctrl_Delay
