/*
 * Builds the Space D insertion type: cell and position tables, the procedures that parameters run,
 * and a program that processes one stereo frame at a time. Each input passes a DC blocker and is
 * written into its own line. One lfo phase drives a tap on each line, the right tap through an
 * added phase offset. Each output mixes both taps with crossed weights, adds the dry signal,
 * passes a shelf pair and leaves through the wrapper. State lives in m_words, and only the lfo
 * phase is kept across rest.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0143_Space_D.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0143_Space_D {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// "delayWrite_2.writePositionLow" is the low byte of the right blocker's
// input coefficient (the lines are written without a gain).
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 127, false},
    {"gain_3.gain", 32, false},
    {"gain_4.gain", 32, false},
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
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain3", -128, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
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
    {"mix_1.gain", 32, false},
    {"mix_1.gain2", -128, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", -128, false},
    {"mix_3.gain2", 32, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 127, false},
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
// Guards the cell count against edits to the table above.
static_assert(std::size(kCells) == 82);
// Both lines share one delay memory; the right line's writes start 16384 words after the left's.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},    {"delayWrite_2.writePosition", 16384}, {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0},    {"interpTap_2.secondTapBase", 1},      {"interpTap_2.secondTapBase2", 0},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
// Every tap-changing procedure mutes these two wet gains first and unmutes them last, so taps are
// rewritten only while the wet path is silent.
constexpr std::array<std::string_view, 2> kWet = {"gain_3.gain", "gain_4.gain"};

// The enumerators index kProcedures in this order. There is no selector, so kNumberLists is empty.
enum Procedure : int16_t { preDelay, rate, depth, phaseDifference, balance, eqLow, eqHigh, level };

// The right tap reads the right line (16384 on) 16 frames further back.
constexpr auto kCommands = join(
    join(mod.mute(kWet),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212).plus(16400)),
                    b.stepPairOf("interpTap_2", "offset2", T(212).plus(16400))},
         mod.unmute(kWet)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(mod.mute(kWet),
         std::array{b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(6)),
                    b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(6))},
         mod.unmute(kWet)),
    join(mod.mute(kWet), one(b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(213))), mod.unmute(kWet)),
    mod.balance("mix_2", "mix_4"), eq.section(kPairs, false, 199, 203, 195),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level());
// These are {first, count} runs. Pre-delay {0, 8} is two mutes, four offset steps and two unmutes.
// Phase difference {15, 5} is two mutes, one offset pair step and two unmutes. The last run ends
// at 41.
constexpr ProcedureRange kProcedures[] = {{0, 8}, {8, 1}, {9, 6}, {15, 5}, {20, 4}, {24, 6}, {30, 9}, {39, 2}};
static_assert(39 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 4 to 14 and 18 stay value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 32, preDelay);
  p[1] = parameter(0, 127, 8, rate);
  p[2] = parameter(0, 127, 127, depth);
  p[3] = parameter(0, 127, 90, phaseDifference);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kDcLeft = dcBlockerOf(b, "dcBlocker_1");
// Spelled out by hand, while the left one uses dcBlockerOf, because kCells has no
// dcBlocker_2.gain2Low entry.
constexpr insertion::DcBlocker kDcRight{b.cell("dcBlocker_2.gain"),  b.cell("dcBlocker_2.gain2"),
                                        b.cell("delayWrite_2.writePositionLow"), b.cell("dcBlocker_2.unity"),
                                        b.cell("dcBlocker_2.k"),     b.cell("dcBlocker_2.kLow")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
constexpr insertion::InterpTap kTapLeft = modulatedTapOf(b, "interpTap_1"), kTapRight = modulatedTapOf(b, "interpTap_2");

// Steps the phase word in place from the rate pair. processFrame and processFrameAtRest both call
// it, so the lfo moves the same way whether or not the program is at rest.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x43,
    .name = "Space D",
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

// Runs one frame, with both channels one frame late. The left input is used through heldLeft,
// stored by the previous call, and this call's left input is stored only at the end. The right
// output is the shelf state left by the previous frame. The gnu::flatten attribute asks GCC to
// inline every call made here.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kGainLeft = b.cell("gain_1.gain"), kGainRight = b.cell("gain_2.gain"),
                           kWetLeft = b.cell("gain_3.gain"), kWetRight = b.cell("gain_4.gain"),
                           kLineLeft = b.position("delayWrite_1.writePosition"),
                           kLineRight = b.position("delayWrite_2.writePosition"), kTriangle = b.cell("lfo_1.gain"),
                           kOffsetGain = b.cell("lfo_1.gain2"), kOffset = b.cell("lfo_1.offset"),
                           kOffsetLow = b.cell("lfo_1.offsetLow"), kTriangle2 = b.cell("lfo_1.gain3"),
                           kLeftOwn = b.cell("mix_1.gain"), kLeftOther = b.cell("mix_1.gain2"),
                           kRightOther = b.cell("mix_3.gain"), kRightOwn = b.cell("mix_3.gain2"),
                           kDryLeft = b.cell("mix_2.gain"), kBalanceLeft = b.cell("mix_2.gain2"),
                           kDryRight = b.cell("mix_4.gain"), kBalanceRight = b.cell("mix_4.gain2");
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t held = m_words[heldLeft];
  // The left line gets the held left input times gain_1, saturated, through the left blocker. The
  // blocker's integrator word lives in m_words.
  const int32_t e = kDcLeft.run(c, sat(plain(held, c.cell(kGainLeft))), m_words[integratorLeft]);
  insertion::delayWrite(memory, c, kLineLeft, e);
  const int32_t f = kDcRight.run(c, int32_t(plain(inRight, c.cell(kGainRight))), m_words[integratorRight]);
  insertion::delayWrite(memory, c, kLineRight, f);

  // Both taps use this frame's phase. The right tap's phase is p shifted by the lfo offset cells,
  // which the phase difference procedure writes.
  const int32_t p = advance(c, m_words[phase]);
  const int32_t cL = kTapLeft.run(c, memory, insertion::rect(p, c.cell(kTriangle)));
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kOffsetGain, kOffset, kOffsetLow);
  const int32_t cR = kTapRight.run(c, memory, insertion::rect(p2, c.cell(kTriangle2)));

  // Each side weights its own tap with times4 and the other tap with plain, then applies its wet
  // gain. The defaults of mix_1 give the two terms opposite signs.
  const int32_t l = sat(times4(sat(plain(cR, c.cell(kLeftOther)) + times4(cL, c.cell(kLeftOwn))), c.cell(kWetLeft)));
  // Wet times balance, plus the held dry left, both weighted by mix_2 cells that the balance
  // procedure writes.
  const int32_t oL = sat(plain(l, c.cell(kBalanceLeft)) + plain(held, c.cell(kDryLeft)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, oL, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  const int32_t r = sat(times4(sat(times4(cR, c.cell(kRightOwn)) + plain(cL, c.cell(kRightOther))), c.cell(kWetRight)));
  const int32_t oR = sat(plain(r, c.cell(kBalanceRight)) + plain(inRight, c.cell(kDryRight)));
  // Read before kShelfRight.run overwrites shelfW2. Swapping these two lines would take the right
  // channel's one-frame delay away while the left keeps its own, misaligning the channels.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, oR, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Stored only after every use of held in this frame.
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// At rest only if the input is zero, the delay memory has no nonzero word, and every state word
// except the phase is zero.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

// Keeps the lfo moving without touching the delay memory, and outputs whatever the wrappers give
// at rest.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes every state word except the phase, so the sweep continues where it was.
void Program::clearRestingState() {
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0143_Space_D
