/*
 * Builds the Step Flanger insertion type: its cell and position tables, the commands each
 * parameter runs, and a Program whose delay taps move in held steps. runControl is the control
 * path. It advances the lfo phase and moves a ramp toward its restart. On each restart it holds a
 * scaled phase, then passes the held value through two rectify-and-smooth stages, the right one
 * after a phase offset. processFrame writes both delay lines, takes the two control values and
 * squares each to set its tap, then mixes and shelves. The five control words keep running through
 * processFrameAtRest, and both atRest and clearRestingState leave them out.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0124_Step_Flanger.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0124_Step_Flanger {

using namespace gs88::insertion_build;
using insertion::offsetTimes4;
using insertion::plain;
using insertion::plainLow;
using insertion::sat;
using insertion::signalProduct;
using insertion::times4;

namespace {

// The taps start at the lines' heads with no depth, the steps and the
// phase difference still and the output dry until the load's procedures
// write them; the right tap's pairs carry the 16384 frames to the right
// line from the start.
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
    {"delayWrite_1.gain", 32, false},
    {"delayWrite_2.gain", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.gain", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"envelope_1.gain", 32, false},
    {"envelope_1.gain2", 32, false},
    {"envelope_1.offset", 0, false},
    {"envelope_1.offsetLow", 0, false},
    {"envelope_2.gain", 32, false},
    {"const_1.value", -64, false},
    {"control_1.gain", -128, false},
    {"control_1.b0", 1, false},
    {"control_1.b0Low", 64, false},
    {"control_1.a1", 126, false},
    {"control_1.a1Low", -64, false},
    {"control_2.gain", 32, false},
    {"control_2.gain2", -128, false},
    {"control_2.offset", 0, false},
    {"control_2.offsetLow", 0, false},
    {"control_2.b0", 1, false},
    {"control_2.b0Low", 64, false},
    {"control_2.a1", 126, false},
    {"control_2.a1Low", -64, false},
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
static_assert(std::size(kCells) == 97);
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"delayWrite_2.writePosition", 16384}, {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0}, {"interpTap_2.secondTapBase", 1},      {"interpTap_2.secondTapBase2", 0},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Procedure indices, in the same order as the blocks of kCommands and the entries of kProcedures.
// There are no filter procedures here, so no procedure is picked by selector.
enum Procedure : int16_t {
  preDelay, rate, depth, feedback, phaseDifference, stepRate, balance, eqLow, eqHigh, level
};
// Muted around a pre-delay or depth change. The tap gains come back through unmute, and the mix
// wet gains through the balance call that closes each block.
constexpr std::array<std::string_view, 4> kWet = {"mix_3.gain2", "mix_4.gain2", "gain_1.gain", "gain_2.gain"};
constexpr std::array<std::string_view, 2> kTapGains = {"gain_1.gain", "gain_2.gain"};

// Rate, phase difference and step rate each come to one table-driven pair step. Rate steps lfo_1's
// rate pair. Phase difference steps control_2's offset pair, which runControl adds on the right
// only. Step rate steps envelope_1's offset pair, which sets the ramp's climb.
constexpr auto kCommands = join(
    join(mod.mute(kWet), mod.preDelay("interpTap_1", "interpTap_2"), mod.unmute(kTapGains),
         one(b.callWithCurrent(15, balance))),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(mod.mute(kWet), mod.depth("interpTap_1", "interpTap_2", true), mod.unmute(kTapGains),
         one(b.callWithCurrent(15, balance))),
    mod.feedback("mix_1", "mix_2"), one(b.stepPair("control_2.offset", "control_2.offsetLow", T(213))),
    one(b.stepPair("envelope_1.offset", "envelope_1.offsetLow", T(183))), mod.balance("mix_3", "mix_4"),
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level());
// Ranges are {first command, count} and follow each other without gaps in Procedure order:
// preDelay covers 0 to 10, depth 12 to 20, and level ends at 44 + 2 = 46.
constexpr ProcedureRange kProcedures[] = {{0, 11}, {11, 1}, {12, 9}, {21, 2}, {23, 1},
                                          {24, 1}, {25, 4}, {29, 6}, {35, 9}, {44, 2}};
static_assert(44 + 2 == kCommands.size());
// Empty, since no command here calls a procedure through a number list.
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 0 to 5, 15 to 17 and 19 are set, each 0 to 127 with its default and Procedure. The other
// slots stay value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 10, preDelay);
  p[1] = parameter(0, 127, 5, rate);
  p[2] = parameter(0, 127, 95, depth);
  p[3] = parameter(0, 127, 79, feedback);
  p[4] = parameter(0, 127, 90, phaseDifference);
  p[5] = parameter(0, 127, 54, stepRate);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// Builds the same write path as a filtered line, but all six filter cells are kNoCell. The write
// gain is read at times4 scale, and its cell starts at 32 rather than 127.
consteval insertion::DelayLineInput lineOf(std::string_view mix, std::string_view dc, std::string_view write) {
  using insertion::kNoCell;
  return {b.cellOf(mix, "gain2"), b.cellOf(mix, "gain"), dcBlockerOf(b, dc), {kNoCell, kNoCell, kNoCell, kNoCell, kNoCell, kNoCell},
          b.cellOf(write, "gain"), insertion::Scale::times4, b.positionOf(write, "writePosition")};
}
constexpr insertion::DelayLineInput kLineLeft = lineOf("mix_1", "dcBlocker_1", "delayWrite_1");
constexpr insertion::DelayLineInput kLineRight = lineOf("mix_2", "dcBlocker_2", "delayWrite_2");
constexpr insertion::WetTap kTapLeft{modulatedTapOf(b, "interpTap_1"), b.cell("gain_1.gain")};
constexpr insertion::WetTap kTapRight{modulatedTapOf(b, "interpTap_2"), b.cell("gain_2.gain")};
constexpr insertion::DryWetOutput kOutLeft{b.cell("mix_3.gain"), b.cell("mix_3.gain2")};
constexpr insertion::DryWetOutput kOutRight{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// A control smoother: |x| through the rectifying cell into a one-pole
// low-pass (b0 + a1 = 1 with the fixed cells).
struct Smoother {
  // Indices into kCells for the rectifier gain and the two smoothing pairs.
  int16_t gain, b0, b0Low, a1, a1Low;
  // Rectifies x with the gain cell, then smooths it through onePoleSmooth. y holds the filter
  // state between frames and is updated in place.
  int32_t run(const InsertionCoefficients& c, int32_t x, int32_t& y) const {
    const int32_t p = insertion::rect(x, c.cell(gain));
    return insertion::onePoleSmooth(c, y, p, a1, a1Low, b0, b0Low);
  }
};
// The rectifier cell is named per control: control_1 uses its gain, control_2 its gain2. This is
// because control_2.gain already scales the right phase offset in runControl.
consteval Smoother smootherOf(std::string_view control, std::string_view rectifier) {
  return {b.cellOf(control, rectifier), b.cellOf(control, "b0"), b.cellOf(control, "b0Low"), b.cellOf(control, "a1"),
          b.cellOf(control, "a1Low")};
}
constexpr Smoother kSmoothLeft = smootherOf("control_1", "gain");
constexpr Smoother kSmoothRight = smootherOf("control_2", "gain2");

}  // namespace

// Ties the tables to msb 0x01 and lsb 0x24, with empty number lists and createProgram to build the
// Program.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x24,
    .name = "Step Flanger",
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

// The ramp climbs from the const's value toward 0 at the step rate; each
// arrival (the product with envelope_1.gain2 no longer negative) restarts
// it and samples the lfo's phase, which the two smoothers then follow.
Program::Control Program::runControl(const InsertionCoefficients& c) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  static constexpr int16_t kLfoGain = b.cell("lfo_1.gain");
  static constexpr int16_t kRampGain = b.cell("envelope_1.gain"), kRampDirection = b.cell("envelope_1.gain2"),
                           kRampOffset = b.cell("envelope_1.offset"), kRampOffsetLow = b.cell("envelope_1.offsetLow");
  static constexpr int16_t kHoldGain = b.cell("envelope_2.gain"), kRestart = b.cell("const_1.value");
  static constexpr int16_t kPhaseGain = b.cell("control_2.gain"), kPhaseOffset = b.cell("control_2.offset"),
                           kPhaseOffsetLow = b.cell("control_2.offsetLow");

  // The phase advances every frame whether or not a step is taken, so each restart samples a
  // running lfo.
  const int32_t p = insertion::lfoPhase(c, m_words[phase], kUnity, kRate, kRateLow);
  // Computes the ramp's next value: times4 of the last ramp by envelope_1.gain, plus the offset
  // pair as high * 128 + low byte / 2, wrapped to 24 bits. Example: with offset 2 and offsetLow
  // -128, the low byte reads 128 and shifts to 64, so the step adds 256 + 64 = 320.
  const int32_t r = insertion::wrap24(times4(m_words[ramp], c.cell(kRampGain)) + int64_t(c.cell(kRampOffset)) * 128 +
                                      (uint8_t(c.cell(kRampOffsetLow)) >> 1));
  int32_t h;
  // While the product is negative, the ramp keeps moving and the held word is only rescaled by
  // envelope_2.gain. Once the product reaches zero or flips sign, the else branch restarts. A
  // direction cell of 0 always gives a zero product, so the ramp restarts and resamples every
  // frame.
  if (int64_t(c.cell(kRampDirection)) * r < 0) {
    m_words[ramp] = r;
    h = sat(times4(m_words[held], c.cell(kHoldGain)));
  } else {
    // On restart, the ramp jumps back to the const's offset value and the held word takes the
    // current phase scaled by lfo_1.gain.
    m_words[ramp] = sat(offsetTimes4(c.cell(kRestart)));
    h = sat(times4(p, c.cell(kLfoGain)));
  }
  m_words[held] = h;
  // The left smoother follows the held value directly. The right one follows it after
  // lfoPhaseOffset adds control_2's offset, so phase difference moves only the right tap.
  const int32_t s1 = kSmoothLeft.run(c, h, m_words[smoothLeft]);
  const int32_t p2 = insertion::lfoPhaseOffset(c, h, kPhaseGain, kPhaseOffset, kPhaseOffsetLow);
  const int32_t s2 = kSmoothRight.run(c, p2, m_words[smoothRight]);
  return {s1, s2};
}

// Flattened so the blocks see their constant cell indices and scales.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) {
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t heldLeft = m_words[pendingLeft];
  // The lines have no input filter, so both runs share the same throwaway filter state words,
  // which are zeroed each frame.
  int32_t unusedX1 = 0, unusedY1 = 0;
  kLineLeft.run(c, memory, heldLeft, m_words[wetLeft], m_words[integratorLeft], unusedX1, unusedY1);
  kLineRight.run(c, memory, inRight, m_words[wetRight], m_words[integratorRight], unusedX1, unusedY1);
  // Control runs after both delay writes and before either tap read.
  const Control control = runControl(c);
  // The tap position comes from the square of the smoothed control. On the left the square passes
  // through limitHigh before sat; on the right it goes to sat directly.
  m_words[wetLeft] = kTapLeft.run(c, memory, sat(insertion::limitHigh(signalProduct(control.left, control.left))));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, kOutLeft.run(c, heldLeft, m_words[wetLeft]), m_words[shelfX1],
                                                         m_words[shelfZ1], m_words[shelfW1]));
  m_words[wetRight] = kTapRight.run(c, memory, sat(signalProduct(control.right, control.right)));
  // The right output is the shelf word as the previous frame left it, the same one-frame offset as
  // the left channel's held input.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, kOutRight.run(c, inRight, m_words[wetRight]), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {
// These are the five words that runControl writes. atRest and clearRestingState both skip them, so
// the steps keep going through silence.
constexpr bool isControl(size_t word) {
  return word == Program::phase || word == Program::ramp || word == Program::held || word == Program::smoothLeft ||
         word == Program::smoothRight;
}
}  // namespace

// The program is at rest only with silent input, an empty delay memory and every signal word at
// zero.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!isControl(i) && m_words[i] != 0) return false;
  return true;
}

// The steps, the held phase and the smoothers run on while the effect
// rests.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The control values are discarded; only the control state words move.
  runControl(c);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes the signal words and keeps the control words as they are.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!isControl(i)) m_words[i] = 0;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0124_Step_Flanger
