/*
 * Builds the 2PitchShifter insertion: two pitch voices read one mono line, each voice is placed on
 * both sides, and the result is mixed with the dry input and shelved. Parameter changes run ranges
 * of kCommands. The coarse values are copied into registers 31 and 32, and the rate commands
 * rebuild each voice's LFO rate from coarse, fine and mode. Offset or mode changes mute the wet
 * weights, rewrite the taps and rerun balance to bring the weights back. processFrame writes the
 * DC-blocked mono sum at position 0, and both voices read it using their phase words. Those phases
 * keep advancing at rest and survive clearRestingState, while all other state is cleared.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0160_2PitchShifter.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_pitch_modules.h"

namespace gs88::insertion_types::type_0160_2PitchShifter {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start with the voices still, unshifted
// and silent, the shelves flat.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_2.gain", 64, false},
    {"mix_2.gain2", 64, false},
    {"mix_2.gain3", 127, false},
    {"mix_3.gain", 64, false},
    {"mix_3.gain2", 64, false},
    {"mix_4.gain", 64, false},
    {"mix_4.gain2", 64, false},
    {"mix_5.gain", 127, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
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
    {"lfo_1.gain2", 32, false},
    {"lfo_1.gain3", -128, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.offset", 64, false},
    {"lfo_1.gain6", 32, false},
    {"lfo_1.gain7", -128, false},
    {"lfo_1.gain8", 32, false},
    {"lfo_1.gain9", 32, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.rate", 0, false},
    {"lfo_2.rateLow", 0, false},
    {"lfo_2.gain2", 32, false},
    {"lfo_2.gain3", -128, false},
    {"lfo_2.gain4", 32, false},
    {"lfo_2.offset", 64, false},
    {"lfo_2.gain6", 32, false},
    {"lfo_2.gain7", -128, false},
    {"lfo_2.gain8", 32, false},
    {"lfo_2.gain9", 32, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.offset3", 0, false},
    {"interpTap_1.offset3Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 0, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 0, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.offset3", 0, false},
    {"interpTap_2.offset3Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"interpTap_3.offset", 0, false},
    {"interpTap_3.offsetLow", 0, false},
    {"interpTap_3.offset2", 0, false},
    {"interpTap_3.offset2Low", 0, false},
    {"interpTap_3.offset3", 0, false},
    {"interpTap_3.offset3Low", 0, false},
    {"interpTap_3.gain", 0, false},
    {"interpTap_3.gainLow", 0, false},
    {"interpTap_3.gain2", 32, false},
    {"interpTap_4.offset", 0, false},
    {"interpTap_4.offsetLow", 0, false},
    {"interpTap_4.offset2", 0, false},
    {"interpTap_4.offset2Low", 0, false},
    {"interpTap_4.offset3", 0, false},
    {"interpTap_4.offset3Low", 0, false},
    {"interpTap_4.gain", 0, false},
    {"interpTap_4.gainLow", 0, false},
    {"interpTap_4.gain2", 32, false},
    {"gain_1.gain", 64, false},
    {"gain_2.gain", 64, false},
    {"gain_3.gain", 64, false},
    {"gain_4.gain", 64, false},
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
// Guards the cell count, so the table and this number must change together.
static_assert(std::size(kCells) == 116);
// One line written at 0; every tap reads from position 1 and 0 on.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},  {"interpTap_2.secondTapBase2", 0}, {"interpTap_3.secondTapBase", 1},
    {"interpTap_3.secondTapBase2", 0}, {"interpTap_4.secondTapBase", 1}, {"interpTap_4.secondTapBase2", 0},
};
constexpr Builder b{kCells, kPositions};
constexpr PitchProcedures pit{b};
// Both shelf pairs are passed together so each EQ parameter sets both sides.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// The coarse pitches live in registers 31 and 32; the fine and mode
// procedures read them back.
constexpr int16_t kCoarseA = 31, kCoarseB = 32;
// These are parameter slots, matching p[1], p[5] and p[8] below: fine A, fine B and mode.
constexpr int16_t kFineA = 1, kFineB = 5, kMode = 8;

// One range per enumerator in kProcedures, in this order.
enum Procedure : int16_t {
  coarseA, fineA, offsetA, panA, coarseB, fineB, offsetB, panB, mode, voiceBalance, balance, eqLow, eqHigh, level, mute
};

// One rate command per voice, reading the fine and mode parameters and the coarse register; the
// coarse and fine procedures of each voice and the mode procedure all include it, so a change to
// any of the three rebuilds the rate.
constexpr ProcedureCommand kRateA = pit.rate("lfo_1.rate", "lfo_1.rateLow", kFineA, kCoarseA, kMode);
constexpr ProcedureCommand kRateB = pit.rate("lfo_2.rate", "lfo_2.rateLow", kFineB, kCoarseB, kMode);
constexpr std::array<ProcedureCommand, 1> kBalanceAgain = {b.callWithCurrent(15, balance)};

// Layout: 0–1 coarse A copies parameter 0 into register 31 and rebuilds the rate, 2 fine A, 3–8
// offset A (mute, four tap-offset commands, balance), 9–10 pan A; 11–21 repeat this for voice B
// with parameter 4 and register 32; 22–33 mode (mute, eight mode commands over all four taps, both
// rates, balance), 34–37 voice balance, 38–41 balance, 42–47 low EQ, 48–56 high EQ, 57–58 level,
// 59–60 mute.
constexpr auto kCommands = join(
    std::array{b.copy(0, kCoarseA), kRateA}, one(kRateA),
    join(one(b.call(mute)), pit.offsets("interpTap_1", "interpTap_2"), kBalanceAgain),
    std::array{b.stepCell("gain_1.gain", T(188)), b.stepCell("gain_2.gain", T(189))},
    std::array{b.copy(4, kCoarseB), kRateB}, one(kRateB),
    join(one(b.call(mute)), pit.offsets("interpTap_3", "interpTap_4"), kBalanceAgain),
    std::array{b.stepCell("gain_3.gain", T(188)), b.stepCell("gain_4.gain", T(189))},
    join(one(b.call(mute)),
         pit.mode(std::array<std::string_view, 4>{"interpTap_1", "interpTap_2", "interpTap_3", "interpTap_4"}),
         std::array{kRateA, kRateB}, kBalanceAgain),
    std::array{b.stepCell("mix_3.gain", T(215)), b.stepCell("mix_4.gain", T(215)), b.stepCell("mix_3.gain2", T(216)),
               b.stepCell("mix_4.gain2", T(216))},
    std::array{b.stepCell("mix_5.gain2", T(216)), b.stepCell("mix_6.gain2", T(216)), b.stepCell("mix_5.gain", T(215)),
               b.stepCell("mix_6.gain", T(215))},
    EqualiserProcedures{b}.section(kPairs, false, 198, 202, 194),
    join(EqualiserProcedures{b}.levelToZero(), EqualiserProcedures{b}.section(kPairs, true, 200, 204, 196),
         one(b.callWithCurrent(19, level))),
    EqualiserProcedures{b}.level(), std::array{b.stepCell("mix_5.gain2", K(0)), b.stepCell("mix_6.gain2", K(0))});
// {first command, count} per Procedure; mode's {22, 12} is the longest range.
constexpr ProcedureRange kProcedures[] = {{0, 2},  {2, 1},  {3, 6},  {9, 2},  {11, 2}, {13, 1}, {14, 6}, {20, 2},
                                          {22, 12}, {34, 4}, {38, 4}, {42, 6}, {48, 9}, {57, 2}, {59, 2}};
static_assert(59 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 10 to 14 and 18 are left default-constructed; coarse runs from 40 to 76 and mode from 0 to
// 4.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(40, 76, 71, coarseA);
  p[1] = parameter(0, 127, 62, fineA);
  p[2] = parameter(0, 127, 0, offsetA);
  p[3] = parameter(0, 127, 127, panA);
  p[4] = parameter(40, 76, 59, coarseB);
  p[5] = parameter(0, 127, 66, fineB);
  p[6] = parameter(0, 127, 0, offsetB);
  p[7] = parameter(0, 127, 0, panB);
  p[8] = parameter(0, 4, 2, mode);
  p[9] = parameter(0, 127, 64, voiceBalance);
  p[15] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 95, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kDcBlocker = dcBlockerOf(b, "dcBlocker_1");
// Each voice pairs one LFO with two taps; its phase word is passed in on every frame.
constexpr insertion::PitchVoice kVoiceA = pitchVoiceOf(b, "lfo_1", "interpTap_1", "interpTap_2");
constexpr insertion::PitchVoice kVoiceB = pitchVoiceOf(b, "lfo_2", "interpTap_3", "interpTap_4");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

// Registered as 01 60, using the same shared fade targets and gain values as the other types.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x60,
    .name = "2PitchShifter",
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
  // mix_2.gain and mix_2.gain2 weight left and right into the mono sum, and mix_2.gain3 adds a
  // further scaled copy of that sum.
  static constexpr int16_t kMonoRight = b.cell("mix_2.gain2"), kMonoLeft = b.cell("mix_2.gain"),
                           kMonoBoost = b.cell("mix_2.gain3"), kWriteGain = b.cell("delayWrite_1.gain");
  // gain_1 and gain_2 place voice A on left and right, gain_3 and gain_4 place voice B; the pan
  // procedures step these.
  static constexpr int16_t kALeft = b.cell("gain_1.gain"), kARight = b.cell("gain_2.gain"), kBLeft = b.cell("gain_3.gain"),
                           kBRight = b.cell("gain_4.gain");
  // mix_3 and mix_4 weight voice A against voice B on each side; the voiceBalance procedure steps
  // all four.
  static constexpr int16_t kLeftA = b.cell("mix_3.gain"), kLeftB = b.cell("mix_3.gain2"), kRightA = b.cell("mix_4.gain"),
                           kRightB = b.cell("mix_4.gain2");
  // Dry and wet weights per side, set by balance and, for the wet ones, zeroed by mute.
  static constexpr int16_t kLeftDry = b.cell("mix_5.gain"), kLeftWet = b.cell("mix_5.gain2"),
                           kRightDry = b.cell("mix_6.gain"), kRightWet = b.cell("mix_6.gain2");
  static constexpr int16_t kWrite = b.position("delayWrite_1.writePosition");
  const int32_t inRight = kRight.input(c, input.right());
  // Last frame's left input, so the left path runs one frame late, just as the right output does
  // below; both sides leave one frame after they arrive.
  const int32_t heldLeft = m_words[pendingLeft];
  // Kept in 64 bits so the boost adds to the unsaturated sum; only the copy weighted by
  // mix_2.gain3 is saturated first.
  const int64_t s = plain(inRight, c.cell(kMonoRight)) + plain(heldLeft, c.cell(kMonoLeft));
  const int32_t mono = sat(s + plain(sat(s), c.cell(kMonoBoost)));
  // integrator carries the DC blocker's state between frames.
  const int32_t y = kDcBlocker.run(c, mono, m_words[integrator]);
  // Written before either voice reads the line in this frame.
  insertion::delayWrite(memory, c, kWrite, sat(times4(y, c.cell(kWriteGain))));
  // Each voice reads the line and moves its own phase word, which is the state that keeps running
  // at rest.
  const int32_t a = kVoiceA.run(c, memory, m_words[phaseA]);
  const int32_t v = kVoiceB.run(c, memory, m_words[phaseB]);
  // Left: voice B through gain_3 and mix_3.gain2 plus voice A through gain_1 and mix_3.gain, each
  // product saturated before the sum.
  const int32_t wetLeft = sat(plain(sat(plain(v, c.cell(kBLeft))), c.cell(kLeftB)) + plain(sat(plain(a, c.cell(kALeft))), c.cell(kLeftA)));
  const int32_t mixLeft = sat(plain(wetLeft, c.cell(kLeftWet)) + plain(heldLeft, c.cell(kLeftDry)));
  const int32_t wetRight =
      sat(plain(sat(plain(v, c.cell(kBRight))), c.cell(kRightB)) + plain(sat(plain(a, c.cell(kARight))), c.cell(kRightA)));
  // The right dry signal is this frame's inRight, where the left side uses heldLeft.
  const int32_t mixRight = sat(plain(wetRight, c.cell(kRightWet)) + plain(inRight, c.cell(kRightDry)));
  // The left shelf's result goes out in this frame through kLeft.output when the frame is packed.
  const int32_t outLeft = kShelfLeft.run(c, mixLeft, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  // Leaves its result in shelfW2 for the next frame's outRight.
  kShelfRight.run(c, mixRight, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Stored last so the next frame reads it as heldLeft.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(kLeft.output(c, outLeft), outRight);
}

// Silent input and empty memory are not enough; every word except the two phases must also be 0.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  // The two phases run on at rest.
  for (size_t i = 0; i < kWordCount; ++i)
    if (i != phaseA && i != phaseB && m_words[i] != 0) return false;
  return true;
}

// Advances both phases without reading or writing the line, and returns the wrappers' rest
// outputs.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  kVoiceA.advance(c, m_words[phaseA]);
  kVoiceB.advance(c, m_words[phaseB]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Saves the phases and puts them back around the reset, so the rest check, which skips them, still
// sees every other word at 0.
void Program::clearRestingState() {
  const int32_t a = m_words[phaseA], v = m_words[phaseB];
  m_words = {};
  m_words[phaseA] = a;
  m_words[phaseB] = v;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0160_2PitchShifter
