/*
 * Builds the Hexa Chorus insertion type: a table of starting cell values, a command list that ten
 * parameter procedures run to rewrite those cells, and a per-frame program that reads them. Each
 * frame the right input and the left input held from the previous frame are summed, DC-blocked and
 * written to one delay line. One lfo phase, advanced once per frame and shifted five more times,
 * steers six interpolating taps. The taps are summed into left and right through separate weight
 * pairs, scaled by the wet gains, mixed with the dry inputs by the balance cells, shelved and sent
 * out through the wrapper channels. Only the lfo phase survives rest; atRest needs every other
 * state word at zero, and clearRestingState zeroes them.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0140_Hexa_Chorus.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0140_Hexa_Chorus {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The six taps start at a quarter weight each on both sides, without
// depth, until the load's procedures write them; tap 1 keeps 76 frames.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 32, false},
    {"mix_2.gainLow", 0, false},
    {"mix_2.gain2", 32, false},
    {"mix_2.gain2Low", 0, false},
    {"mix_2.gain3", 32, false},
    {"mix_2.gain3Low", 0, false},
    {"mix_2.gain4", 32, false},
    {"mix_2.gain4Low", 0, false},
    {"mix_2.gain5", 32, false},
    {"mix_2.gain5Low", 0, false},
    {"mix_2.gain6", 32, false},
    {"mix_2.gain6Low", 0, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 127, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gainLow", 0, false},
    {"mix_4.gain2", 32, false},
    {"mix_4.gain2Low", 0, false},
    {"mix_4.gain3", 32, false},
    {"mix_4.gain3Low", 0, false},
    {"mix_4.gain4", 32, false},
    {"mix_4.gain4Low", 0, false},
    {"mix_4.gain5", 32, false},
    {"mix_4.gain5Low", 0, false},
    {"mix_4.gain6", 32, false},
    {"mix_4.gain6Low", 0, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 127, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 32, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.offset", 21, false},
    {"lfo_1.offsetLow", 85, false},
    {"lfo_1.gain3", -128, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.offset2", 42, false},
    {"lfo_1.offset2Low", -86, false},
    {"lfo_1.gain5", -128, false},
    {"lfo_1.gain6", 32, false},
    {"lfo_1.offset3", 64, false},
    {"lfo_1.offset3Low", 0, false},
    {"lfo_1.gain7", -128, false},
    {"lfo_1.gain8", 32, false},
    {"lfo_1.offset4", 85, false},
    {"lfo_1.offset4Low", 85, false},
    {"lfo_1.gain9", -128, false},
    {"lfo_1.gain10", 32, false},
    {"lfo_1.offset5", 106, false},
    {"lfo_1.offset5Low", -86, false},
    {"lfo_1.gain11", -128, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 76, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 76, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 0, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 0, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"interpTap_3.offset", 0, false},
    {"interpTap_3.offsetLow", 0, false},
    {"interpTap_3.offset2", 0, false},
    {"interpTap_3.offset2Low", 0, false},
    {"interpTap_3.gain", 0, false},
    {"interpTap_3.gainLow", 0, false},
    {"interpTap_3.gain2", 32, false},
    {"interpTap_4.offset", 0, false},
    {"interpTap_4.offsetLow", 0, false},
    {"interpTap_4.offset2", 0, false},
    {"interpTap_4.offset2Low", 0, false},
    {"interpTap_4.gain", 0, false},
    {"interpTap_4.gainLow", 0, false},
    {"interpTap_4.gain2", 32, false},
    {"interpTap_5.offset", 0, false},
    {"interpTap_5.offsetLow", 0, false},
    {"interpTap_5.offset2", 0, false},
    {"interpTap_5.offset2Low", 0, false},
    {"interpTap_5.gain", 0, false},
    {"interpTap_5.gainLow", 0, false},
    {"interpTap_5.gain2", 32, false},
    {"interpTap_6.offset", 0, false},
    {"interpTap_6.offsetLow", 0, false},
    {"interpTap_6.offset2", 0, false},
    {"interpTap_6.offset2Low", 0, false},
    {"interpTap_6.gain", 0, false},
    {"interpTap_6.gainLow", 0, false},
    {"interpTap_6.gain2", 32, false},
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
// Guards the table's length, so adding or removing a cell without updating this count fails the
// build; the Builder resolves every cell name against this table.
static_assert(std::size(kCells) == 142);
// One write position for the single delay line, at 0, and for each tap a secondTapBase pair
// starting at 1 and 0.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},
    {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1}, {"interpTap_2.secondTapBase2", 0},
    {"interpTap_3.secondTapBase", 1}, {"interpTap_3.secondTapBase2", 0},
    {"interpTap_4.secondTapBase", 1}, {"interpTap_4.secondTapBase2", 0},
    {"interpTap_5.secondTapBase", 1}, {"interpTap_5.secondTapBase2", 0},
    {"interpTap_6.secondTapBase", 1}, {"interpTap_6.secondTapBase2", 0},
};
// Every name lookup below (cell, cellOf, position, stepPair, stepPairOf) resolves through this
// builder against kCells and kPositions.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
constexpr std::array<std::string_view, 6> kTaps = {"interpTap_1", "interpTap_2", "interpTap_3",
                                                   "interpTap_4", "interpTap_5", "interpTap_6"};
constexpr std::array<std::string_view, 2> kWet = {"gain_2.gain", "gain_3.gain"};
constexpr std::array<std::string_view, 6> kWeights = {"gain", "gain2", "gain3", "gain4", "gain5", "gain6"};

// Procedure numbers, in the same order as the ranges in kProcedures; parameters() binds each
// parameter to one of them, and callWithCurrent reruns one by number.
enum Procedure : int16_t { preDelay, rate, depth, delaySpread, depthSpread, panSpread, balance, eqLow, eqHigh, level };
// Zero-based parameter slots: 0 is pre-delay, 2 depth, 3 delay spread, 4 depth spread, 5 pan
// spread and 19 level, the same indices parameters() fills.
constexpr int16_t kCurrentFromP1 = 0, kCurrentFromP3 = 2, kP4 = 3, kP5 = 4, kP6 = 5, kP20 = 19;
// Register numbers: the depth-spread step lives in register 21, pan spread in 29 and delay spread
// in 30. The copy and conversion commands write them, and plusRegister and nudgePair read them.
constexpr int16_t kDepthStep = 21, kPanSpread = 29, kDelaySpread = 30;

// Taps 2-6 at table 212's pre-delay plus 32 frames of spread per tap.
consteval std::array<ProcedureCommand, 10> spreadPreDelays() {
  // Two commands per tap, offset then offset2, both given the same value.
  std::array<ProcedureCommand, 10> out{};
  // k starts at 1, so tap 1's offsets are never written here and keep their table values. With
  // delay spread 5, tap 2 gets T(212) + 160 and tap 6 gets T(212) + 800.
  for (size_t k = 1; k < 6; ++k) {
    const Value v = T(212).plusRegister(kDelaySpread, int32_t(32 * k));
    out[2 * (k - 1)] = b.stepPairOf(kTaps[k], "offset", v);
    out[2 * (k - 1) + 1] = b.stepPairOf(kTaps[k], "offset2", v);
  }
  return out;
}
// Tap 1 from table 180, taps 2-6 nudged away from it by the depth spread.
constexpr std::array<ProcedureCommand, 6> kSpreadDepths = {
    b.stepPair("interpTap_1.gain", "interpTap_1.gainLow", T(180).shiftRight(4)),
    b.nudgePair("interpTap_2.gain", "interpTap_2.gainLow", 180, kDepthStep, 1),
    b.nudgePair("interpTap_3.gain", "interpTap_3.gainLow", 180, kDepthStep, 2),
    b.nudgePair("interpTap_4.gain", "interpTap_4.gainLow", 180, kDepthStep, 3),
    b.nudgePair("interpTap_5.gain", "interpTap_5.gainLow", 180, kDepthStep, 4),
    b.nudgePair("interpTap_6.gain", "interpTap_6.gainLow", 180, kDepthStep, 5),
};
// Left weights 8192 + R29 * (408, 272, 136, -136, -272, -408), the right
// ones mirrored, each tap's left pair before its right one.
consteval std::array<ProcedureCommand, 12> panWeights() {
  // The steps are mirrored about zero, so the six left weights always sum to 6 × 8192 = 49152,
  // whatever the pan spread; taps 1 and 6 are pushed furthest apart.
  constexpr int32_t kSteps[] = {408, 272, 136, -136, -272, -408};
  std::array<ProcedureCommand, 12> out{};
  for (size_t k = 0; k < 6; ++k) {
    // With the default pan spread of 16, tap 1's left weight is 8192 + 16 × 408 = 14720 and its
    // right one is 8192 − 6528 = 1664; each tap's left and right weights always sum to 16384.
    out[2 * k] = b.stepPairOf("mix_2", kWeights[k], K(8192).plusRegister(kPanSpread, kSteps[k]));
    out[2 * k + 1] = b.stepPairOf("mix_4", kWeights[k], K(8192).plusRegister(kPanSpread, -kSteps[k]));
  }
  return out;
}

// Commands are laid out in procedure order: pre-delay 15, rate 1, depth 11, delay spread 2, depth
// spread 6, pan spread 13, balance 4, low eq 6, high eq 9 and level 2. The two spread procedures
// store their parameter in a register and then rerun pre-delay or depth with that parameter's
// current value. The high-eq group sets the level to zero, rewrites the shelves, then reruns the
// level procedure to restore it.
constexpr auto kCommands = join(
    join(mod.mute(kWet), one(b.copyIfAtMost20(kP4, kDelaySpread)), spreadPreDelays(), mod.unmute(kWet)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(mod.mute(kWet), one(b.centredToSignMagnitude(kP5, kDepthStep)), kSpreadDepths, mod.unmute(kWet)),
    std::array{b.copyIfAtMost20(kP4, kDelaySpread), b.callWithCurrent(kCurrentFromP1, preDelay)},
    join(mod.mute(kWet), one(b.centredToSignMagnitude(kP5, kDepthStep)), one(b.callWithCurrent(kCurrentFromP3, depth)),
         mod.unmute(kWet)),
    join(one(b.copyIfAtMost20(kP6, kPanSpread)), panWeights()), mod.balance("mix_3", "mix_5"),
    eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(kP20, level))), eq.level());
// Each entry is {first command, count} into kCommands, indexed by Procedure. The ranges are
// contiguous, so lengthening one group means shifting every later start.
constexpr ProcedureRange kProcedures[] = {{0, 15}, {15, 1}, {16, 11}, {27, 2}, {29, 6},
                                          {35, 13}, {48, 4}, {52, 6}, {58, 9}, {67, 2}};
// The last range must end exactly at the end of the command list.
static_assert(67 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 6-14 and 18 stay default-constructed. Each filled slot gives minimum, maximum, default and
// the procedure its changes run. Delay spread and pan spread allow only 0-20, the same bound
// copyIfAtMost20 tests; depth spread runs 44-84.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 24, preDelay);
  p[1] = parameter(0, 127, 8, rate);
  p[2] = parameter(0, 127, 127, depth);
  p[3] = parameter(0, 20, 5, delaySpread);
  p[4] = parameter(44, 84, 66, depthSpread);
  p[5] = parameter(0, 20, 16, panSpread);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 112, level);
  return p;
}

// Each block holds the cell indices of its named group, so processFrame reads coefficients by
// index rather than by name.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kDc = dcBlockerOf(b, "dcBlocker_1");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
constexpr std::array<insertion::InterpTap, 6> kTapBlocks = {
    modulatedTapOf(b, "interpTap_1"), modulatedTapOf(b, "interpTap_2"), modulatedTapOf(b, "interpTap_3"),
    modulatedTapOf(b, "interpTap_4"), modulatedTapOf(b, "interpTap_5"), modulatedTapOf(b, "interpTap_6")};
// Each tap's phase cells (gain, offset, offsetLow) and rectifier; tap 1
// reads the phase itself.
struct TapPhase {
  // All four are cell indices into the coefficient table, not values.
  int16_t gain, offset, offsetLow, rectifier;
};
// Entry k−1 serves tap k+1: its gain and offset pair shift the shared phase, and its rectifier
// cell is handed to rect with that shifted phase.
constexpr std::array<TapPhase, 5> kTapPhases = {{
    {b.cell("lfo_1.gain2"), b.cell("lfo_1.offset"), b.cell("lfo_1.offsetLow"), b.cell("lfo_1.gain3")},
    {b.cell("lfo_1.gain4"), b.cell("lfo_1.offset2"), b.cell("lfo_1.offset2Low"), b.cell("lfo_1.gain5")},
    {b.cell("lfo_1.gain6"), b.cell("lfo_1.offset3"), b.cell("lfo_1.offset3Low"), b.cell("lfo_1.gain7")},
    {b.cell("lfo_1.gain8"), b.cell("lfo_1.offset4"), b.cell("lfo_1.offset4Low"), b.cell("lfo_1.gain9")},
    {b.cell("lfo_1.gain10"), b.cell("lfo_1.offset5"), b.cell("lfo_1.offset5Low"), b.cell("lfo_1.gain11")},
}};
// The weight pairs (gk, gkLow) of taps 1-6 on one side.
consteval std::array<std::array<int16_t, 2>, 6> weightCells(std::string_view mix) {
  // The second cell of each pair is the low half; plainTerm in processFrame takes the high and low
  // cells of a weight together.
  constexpr std::array<std::string_view, 6> kLows = {"gainLow", "gain2Low", "gain3Low", "gain4Low", "gain5Low", "gain6Low"};
  std::array<std::array<int16_t, 2>, 6> out{};
  for (size_t k = 0; k < 6; ++k) out[k] = {b.cellOf(mix, kWeights[k]), b.cellOf(mix, kLows[k])};
  return out;
}
// Left weights come from mix_2 and right ones from mix_4, the same mixes panWeights writes.
constexpr auto kLeftWeights = weightCells("mix_2"), kRightWeights = weightCells("mix_4");

// Moves the phase word on by the lfo_1 rate pair and returns this frame's phase. It runs once per
// frame both in processFrame and at rest, so the sweep keeps its place while silent.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

// Registers the type under 01 40; both fade target sets share kFadeTargets.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x40,
    .name = "Hexa Chorus",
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

// The left input is stored at the end of the frame and used on the next one, so the left path runs
// one frame behind the right. The right output is one frame late through shelfW2. Reordering the
// held read, the heldLeft write or the right shelf lines changes these timings.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kMixRight = b.cell("mix_1.gain2"), kMixLeft = b.cell("mix_1.gain"),
                           kGain = b.cell("gain_1.gain"), kWrite = b.cell("delayWrite_1.gain"),
                           kWritePosition = b.position("delayWrite_1.writePosition"),
                           kTriangle = b.cell("lfo_1.gain"), kWetLeft = b.cell("gain_2.gain"),
                           kWetRight = b.cell("gain_3.gain"), kDryLeft = b.cell("mix_3.gain"),
                           kBalanceLeft = b.cell("mix_3.gain2"), kDryRight = b.cell("mix_5.gain"),
                           kBalanceRight = b.cell("mix_5.gain2");
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t held = m_words[heldLeft];
  // Mono sum: right times mix_1.gain2 plus held left times mix_1.gain, saturated, scaled by gain_1
  // and capped by limitHigh before the DC blocker.
  const int32_t x = insertion::limitHigh(
      plain(sat(plain(inRight, c.cell(kMixRight)) + plain(held, c.cell(kMixLeft))), c.cell(kGain)));
  const int32_t y = kDc.run(c, x, m_words[integrator]);
  // The single delay write comes before any tap reads, so this frame's sample is already in the
  // line.
  insertion::delayWrite(memory, c, kWritePosition, sat(times4(y, c.cell(kWrite))));

  // One phase per frame serves all six taps. Tap 1 uses it directly, and taps 2-6 use copies
  // shifted by their own lfo_1 cells, so the offset cells set the taps' spacing.
  const int32_t p = advance(c, m_words[phase]);
  std::array<int32_t, 6> taps{};
  taps[0] = kTapBlocks[0].run(c, memory, insertion::rect(p, c.cell(kTriangle)));
  for (size_t k = 1; k < 6; ++k) {
    const TapPhase& t = kTapPhases[k - 1];
    const int32_t pk = insertion::lfoPhaseOffset(c, p, t.gain, t.offset, t.offsetLow);
    taps[k] = kTapBlocks[k].run(c, memory, insertion::rect(pk, c.cell(t.rectifier)));
  }
  // 64-bit sums hold all six terms, and each side is saturated only once, after all six are added.
  int64_t sumLeft = 0, sumRight = 0;
  for (size_t k = 0; k < 6; ++k) {
    sumLeft += insertion::plainTerm(c, taps[k], kLeftWeights[k][0], kLeftWeights[k][1]);
    sumRight += insertion::plainTerm(c, taps[k], kRightWeights[k][0], kRightWeights[k][1]);
  }
  // Wet left is the saturated sum times gain_2 times 4, then mixed with the held dry left through
  // mix_3.gain2 and mix_3.gain.
  const int32_t l = sat(times4(sat(sumLeft), c.cell(kWetLeft)));
  const int32_t oL = sat(plain(l, c.cell(kBalanceLeft)) + plain(held, c.cell(kDryLeft)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, oL, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  const int32_t r = sat(times4(sat(sumRight), c.cell(kWetRight)));
  const int32_t oR = sat(plain(r, c.cell(kBalanceRight)) + plain(inRight, c.cell(kDryRight)));
  // outRight takes the value the previous frame's shelf run left in shelfW2, read before
  // kShelfRight.run updates it; swapping these two lines removes that frame of delay.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, oR, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Held for the next frame's mono sum and dry left.
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // Any set input bit, or any nonzero word in delay memory, means the program is not at rest.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Only the phase moves; delay memory and filter words are left alone, and each side outputs its
  // wrapper's rest value.
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Zeroes the signal state but keeps the phase, so the sweep resumes where it was.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

// Builds the Program inside storage the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0140_Hexa_Chorus
