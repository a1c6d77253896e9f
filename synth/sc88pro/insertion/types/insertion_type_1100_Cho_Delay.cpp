/*
 * Builds the "Cho / Delay" insertion type: a chorus fed from the left input and a feedback delay
 * fed from the right, each mixed with its own dry input, then both placed into each output through
 * a shelf pair per side. The constant tables (cells, commands, procedure ranges, parameters) set
 * what the loader's procedures write into the coefficient cells, and Program::processFrame reads
 * those cells every frame. State lives in m_words: the held left input, the previous first tap and
 * echo fed back into the two lines, integrator and shelf states, and the LFO phase. When input,
 * delay memory and every word but the phase are zero, the rest path only advances the phase so the
 * sweep stays continuous.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1100_Cho_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_1100_Cho_Delay {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// Type 11 01 builds the same 98-cell layout with the arguments swapped to (0, 32), so the two
// types differ here only in those two values.
constexpr std::array<InsertionCell, 98> kCells = cellsWithSweep(32, 0);
constexpr Builder b{kCells, kSharedPositions};

enum Procedure : int16_t {
  chorusPreDelay, chorusRate, chorusDepth, chorusBalance, delayTime, delayFeedback, delayFilter, delayBalance,
  chorusPlacement, chorusLevel, delayPlacement, delayLevel, level
};
// The four offset pairs that move both chorus taps, each stepped to T(212); chorusPreDelay wraps
// them between two writes of gain_1.gain.
constexpr std::array<ProcedureCommand, 4> kTapPairs = {
    b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))};

constexpr auto kCommands = join(
    join(one(b.stepCell("gain_1.gain", K(0))), kTapPairs, one(b.stepCell("gain_1.gain", K(32)))),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    std::array{b.stepCell("gain_1.gain", K(0)), b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)), b.stepCell("gain_1.gain", K(32))},
    std::array{b.stepCell("mix_3.gain2", T(216)), b.stepCell("mix_3.gain", T(215))},
    delayAndPlacementCommands(b, delayTime));
// Puts the four own ranges first and the nine shared ones after; delayAndPlacementProcedures gets
// 13, the first command after the own ones, so its ranges point where delayAndPlacementCommands
// was joined.
constexpr auto kProcedures = [] {
  constexpr ProcedureRange kOwn[] = {{0, 6}, {6, 1}, {7, 4}, {11, 2}};
  const std::array<ProcedureRange, 9> shared = delayAndPlacementProcedures(13);
  std::array<ProcedureRange, 13> out{};
  std::copy(std::begin(kOwn), std::end(kOwn), out.begin());
  std::copy(shared.begin(), shared.end(), out.begin() + 4);
  return out;
}();
// Fails the build if the last range does not end exactly at the command count, for example after
// adding a command without widening its range.
static_assert(kProcedures[12].first + kProcedures[12].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Each set slot gives range 0 to 127, a default and the procedure run on change; slots 3 and 8 to
// 14 stay value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 10, chorusPreDelay);
  p[1] = parameter(0, 127, 8, chorusRate);
  p[2] = parameter(0, 127, 120, chorusDepth);
  p[4] = parameter(0, 127, 64, chorusBalance);
  p[5] = parameter(0, 127, 111, delayTime);
  p[6] = parameter(0, 127, 80, delayFeedback);
  p[7] = parameter(0, 127, 127, delayFilter);
  p[9] = parameter(0, 127, 40, delayBalance);
  p[15] = parameter(0, 127, 0, chorusPlacement);
  p[16] = parameter(0, 127, 127, chorusLevel);
  p[17] = parameter(0, 127, 127, delayPlacement);
  p[18] = parameter(0, 127, 127, delayLevel);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Builds a line input from one mix pair (gain2, then gain), a DC blocker, no filter, the write
// gain with a times4 scale and the write position, all looked up by name at compile time.
consteval insertion::DelayLineInput lineOf(std::string_view mix, std::string_view dc, std::string_view write) {
  return {b.cellOf(mix, "gain2"), b.cellOf(mix, "gain"),  dcBlockerOf(b, dc),     insertion::kNoFilter,
          b.cellOf(write, "gain"), insertion::Scale::times4, b.positionOf(write, "writePosition")};
}
constexpr insertion::DelayLineInput kEffectLine = lineOf("mix_1", "dcBlocker_1", "delayWrite_1");
constexpr insertion::DelayLineInput kDelayLine = lineOf("mix_4", "dcBlocker_2", "delayWrite_2");
constexpr insertion::ShapedTriangle kSweep1{b.cell("lfo_1.gain"), b.cell("lfo_1.gain2"), b.cell("lfo_1.gain3")};
constexpr insertion::ShapedTriangle kSweep2{b.cell("lfo_1.gain5"), b.cell("lfo_1.gain6"), b.cell("lfo_1.gain7")};
constexpr insertion::InterpTap kTap1 = modulatedTapOf(b, "interpTap_1"), kTap2 = modulatedTapOf(b, "interpTap_2");
constexpr insertion::DampedEcho kEcho = dampedEchoOf(b, "delayTap_1", "gainChain_1");

// The single lfo_1 phase word drives both sweeps; processFrame derives the second sweep's phase
// from this one through lfoPhaseOffset.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

// An effect's output: its wet signal against its own dry input, then the
// effect's level, limited above only.
int32_t effectOutput(const InsertionCoefficients& c, int32_t wet, int32_t dry, int16_t wetGain, int16_t dryGain,
                     int16_t levelGain) {
  return limitHigh(plain(sat(plain(wet, c.cell(wetGain)) + plain(dry, c.cell(dryGain))), c.cell(levelGain)));
}

}  // namespace

// Registers the type under msb 0x11, lsb 0x00 with no init procedure; fade and gain cell lists
// come from the builder's view of kCells.
const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x00,
    .name = "Cho / Delay",
    .cells = kCells,
    .positions = kSharedPositions,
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

// Both lines are written before any read.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kOffsetGain = b.cell("lfo_1.gain4"), kOffset = b.cell("lfo_1.offset"),
                           kTapsSecond = b.cell("mix_2.gain2"),
                           kTapsFirst = b.cell("mix_2.gain"), kEffectGain = b.cell("gain_1.gain"),
                           kChorusWet = b.cell("mix_3.gain2"), kChorusDry = b.cell("mix_3.gain"),
                           kChorusLevel = b.cell("gain_2.gain"), kDelayWet = b.cell("mix_5.gain2"),
                           kDelayDry = b.cell("mix_5.gain"), kDelayLevel = b.cell("gain_3.gain"),
                           kLeftDelay = b.cell("mix_6.gain2"), kLeftEffect = b.cell("mix_6.gain"),
                           kRightDelay = b.cell("mix_7.gain2"), kRightEffect = b.cell("mix_7.gain");
  int32_t unusedX1 = 0, unusedY1 = 0;
  const int32_t inRight = kRight.input(c, input.right());
  // The chorus runs on the left word stored at the end of the previous frame, so the left input
  // enters one frame late.
  const int32_t held = m_words[heldLeft];
  // Each line writes its input plus last frame's tap (firstTap for the chorus, delayTap for the
  // delay), so both feedback paths lag one frame, and both writes come before any tap reads
  // memory.
  kEffectLine.run(c, memory, held, m_words[firstTap], m_words[integratorLeft], unusedX1, unusedY1);
  kDelayLine.run(c, memory, inRight, m_words[delayTap], m_words[integratorRight], unusedX1, unusedY1);

  // Tap 1 follows the sweep of phase p; tap 2 follows the same phase shifted by lfo_1.gain4 and
  // lfo_1.offset.
  const int32_t p = advance(c, m_words[phase]);
  const int32_t a1 = kTap1.run(c, memory, kSweep1.run(c, p));
  const int32_t a2 = kTap2.run(c, memory, kSweep2.run(c, insertion::lfoPhaseOffset(c, p, kOffsetGain, kOffset)));

  const int32_t d = kEcho.run(c, memory);
  // Stored at once so next frame's delay line write feeds the echo back.
  m_words[delayTap] = d;

  // Chorus wet signal: both taps weighted by mix_2, saturated, scaled by four and by gain_1.gain,
  // the cell the pre-delay and depth procedures step to K(0) while the taps move.
  const int32_t w = sat(times4(sat(plain(a2, c.cell(kTapsSecond)) + plain(a1, c.cell(kTapsFirst))), c.cell(kEffectGain)));
  const int32_t effect = effectOutput(c, w, held, kChorusWet, kChorusDry, kChorusLevel);
  const int32_t delay = effectOutput(c, d, inRight, kDelayWet, kDelayDry, kDelayLevel);
  // mix_6 places the two effects into the left side and mix_7 into the right.
  const int32_t oL = sat(plain(delay, c.cell(kLeftDelay)) + plain(effect, c.cell(kLeftEffect)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, oL, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  const int32_t oR = sat(plain(delay, c.cell(kRightDelay)) + plain(effect, c.cell(kRightEffect)));
  // The right output is the previous frame's shelf result: shelfW2 is read here, before
  // kShelfRight.run overwrites it.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, oR, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Kept for the next frame's effect line write, which takes it as feedback.
  m_words[firstTap] = a1;
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // The phase is left out of the check so a running LFO alone does not keep the program busy; any
  // nonzero input bit, delay memory word or other state word means not at rest.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Keeps the LFO moving while at rest, so the sweep resumes where it would have been.
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Every state word is zeroed except the phase, which atRest also ignores.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1100_Cho_Delay
