#include "synth/sc88pro/insertion/types/insertion_type_0141_TremoloChorus.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"

namespace gs88::insertion_types::type_0141_TremoloChorus {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// No chorus depth and no tremolo until the load's procedures write them.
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
    {"mix_2.gain2", 32, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 127, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 32, false},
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
    {"delayWrite_2.gain", 32, false},
    {"delayWrite_2.gain2", 32, false},
    {"delayWrite_3.gain", 32, false},
    {"delayWrite_3.gain2", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.offset", 64, false},
    {"lfo_1.gain3", -128, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.offset2", 32, false},
    {"lfo_1.gain5", -128, false},
    {"lfo_1.gain6", 32, false},
    {"lfo_1.offset3", 96, false},
    {"lfo_1.gain7", -128, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.rate", 0, false},
    {"lfo_2.rateLow", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 0, false},
    {"lfo_2.offset", 0, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.offset2", 0, false},
    {"lfo_2.offset2Low", 0, false},
    {"lfo_2.gain4", -128, false},
    {"lfo_2.gain5", 0, false},
    {"lfo_2.offset3", 0, false},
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
    {"interpTap_3.offset", 64, false},
    {"interpTap_3.offsetLow", 0, false},
    {"interpTap_3.offset2", 64, false},
    {"interpTap_3.offset2Low", 0, false},
    {"interpTap_3.gain", 0, false},
    {"interpTap_3.gainLow", 0, false},
    {"interpTap_3.gain2", 32, false},
    {"interpTap_3.gain3", 32, false},
    {"interpTap_4.offset", 96, false},
    {"interpTap_4.offsetLow", 0, false},
    {"interpTap_4.offset2", 96, false},
    {"interpTap_4.offset2Low", 0, false},
    {"interpTap_4.gain", 0, false},
    {"interpTap_4.gainLow", 0, false},
    {"interpTap_4.gain2", 32, false},
    {"interpTap_4.gain3", 32, false},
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
// Guards the table's length; the Builder resolves every cell name against this table.
static_assert(std::size(kCells) == 115);
// Three write positions share one delay memory, starting at 0, 16384 and 24576, plus a
// secondTapBase pair for each tap.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},    {"delayWrite_2.writePosition", 16384},
    {"delayWrite_3.writePosition", 24576}, {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0},    {"interpTap_2.secondTapBase", 1},
    {"interpTap_2.secondTapBase2", 0},    {"interpTap_3.secondTapBase", 1},
    {"interpTap_3.secondTapBase2", 0},    {"interpTap_4.secondTapBase", 1},
    {"interpTap_4.secondTapBase2", 0},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
// These wet gains are muted around the writes to tap offsets and depths.
constexpr std::array<std::string_view, 2> kWet = {"gain_2.gain", "gain_3.gain"};

// Order matches kProcedures; parameters() binds each parameter to one of these, and the high-eq
// group reruns level by number.
enum Procedure : int16_t {
  preDelay, chorusRate, chorusDepth, tremoloPhase, tremoloRate, tremoloDepth, balance, eqLow, eqHigh, level
};

// Group sizes, in order: pre-delay 8 (muted offsets of taps 1 and 2 only; taps 3 and 4 keep their
// table offsets), chorus rate 1, chorus depth 8 (all four taps from T(180) >> 4), tremolo phase 1,
// tremolo rate 1, tremolo depth 4 (both channels' tremolo gain from T(217) and offset from
// T(187)), balance 4, low eq 6, high eq 9, level 2. The two rates both come from T(183) but write
// separate lfo cells.
constexpr auto kCommands = join(
    join(mod.mute(kWet),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         mod.unmute(kWet)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(mod.mute(kWet),
         std::array{b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
                    b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)),
                    b.stepPairOf("interpTap_3", "gain", T(180).shiftRight(4)),
                    b.stepPairOf("interpTap_4", "gain", T(180).shiftRight(4))},
         mod.unmute(kWet)),
    one(b.stepPair("lfo_2.offset2", "lfo_2.offset2Low", T(213))), one(b.stepPair("lfo_2.rate", "lfo_2.rateLow", T(183))),
    std::array{b.stepCell("lfo_2.gain2", T(217)), b.stepCell("lfo_2.gain5", T(217)), b.stepCell("lfo_2.offset", T(187)),
               b.stepCell("lfo_2.offset3", T(187))},
    mod.balance("mix_3", "mix_5"), eq.section(kPairs, false, 199, 203, 195),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level());
// {first, count} pairs in Procedure order, contiguous from command 0 to 44.
constexpr ProcedureRange kProcedures[] = {{0, 8},  {8, 1},  {9, 8},  {17, 1}, {18, 1},
                                          {19, 4}, {23, 4}, {27, 6}, {33, 9}, {42, 2}};
// The last range must end exactly at the end of the command list.
static_assert(42 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Slots 6-14 and 18 stay default-constructed; the rest give minimum, maximum, default and
// procedure. Balance defaults to 127 here.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 16, preDelay);
  p[1] = parameter(0, 127, 8, chorusRate);
  p[2] = parameter(0, 127, 40, chorusDepth);
  p[3] = parameter(0, 127, 40, tremoloPhase);
  p[4] = parameter(0, 127, 60, tremoloRate);
  p[5] = parameter(0, 127, 96, tremoloDepth);
  p[15] = parameter(0, 127, 127, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Compile-time blocks holding the cell indices of their named groups.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kDc = dcBlockerOf(b, "dcBlocker_1");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
constexpr insertion::InterpTap kTap1 = modulatedTapOf(b, "interpTap_1"), kTap2 = modulatedTapOf(b, "interpTap_2"),
                               kTap3 = modulatedTapOf(b, "interpTap_3"), kTap4 = modulatedTapOf(b, "interpTap_4");

// Chorus lfo: advances its phase word by lfo_1's rate pair, once per frame and once per rest
// frame.
int32_t advanceChorus(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}
// Tremolo lfo: the same step using lfo_2's own rate pair, so the two sweeps run independently.
int32_t advanceTremolo(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_2.unity"), kRate = b.cell("lfo_2.rate"), kRateLow = b.cell("lfo_2.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

// A chorus channel: the tap on its line plus the previous tap through the
// tap's gain3, mixed with that previous tap, scaled by the tremolo and the
// channel's wet gain.
struct ChorusChannel {
  // The tap read from delay memory, steered by the sweep t passed to run.
  insertion::InterpTap tap;
  // Cell indices: feedForward scales the previous tap into this tap's extra input, mixGain and
  // mixGain2 weight this tap and the previous one, tremoloGain and tremoloOffset form the tremolo
  // multiplier, and wetGain scales the result.
  int16_t feedForward, mixGain, mixGain2, tremoloGain, tremoloOffset, wetGain;

  // q is the rectified tremolo lfo. m = q × tremoloGain plus tremoloOffset times 4, saturated; it
  // multiplies the limited chorus mix through signalProduct, so the tremolo-depth procedure, which
  // writes both cells, sets the multiplier's span.
  int32_t run(const InsertionCoefficients& c, const InsertionDelayMemory& memory, int32_t t, int32_t previous,
              int32_t q) const {
    const int32_t w = tap.run(c, memory, t, times4(previous, c.cell(feedForward)));
    const int32_t ch = limitHigh(times4(previous, c.cell(mixGain2)) + times4(w, c.cell(mixGain)));
    const int32_t m = sat(plain(q, c.cell(tremoloGain)) + insertion::offsetTimes4(c.cell(tremoloOffset)));
    return sat(times4(sat(limitHigh(insertion::signalProduct(sat(ch), m))), c.cell(wetGain)));
  }
};
// Left: tap 3, with tap 1's output as the previous tap, mix_2, the first tremolo gain and offset
// pair, and gain_2.
constexpr ChorusChannel kChannelLeft{kTap3,
                                     b.cell("interpTap_3.gain3"),
                                     b.cell("mix_2.gain"),
                                     b.cell("mix_2.gain2"),
                                     b.cell("lfo_2.gain2"),
                                     b.cell("lfo_2.offset"),
                                     b.cell("gain_2.gain")};
// Right: tap 4, with tap 2's output as the previous tap, mix_4, the second tremolo pair, and
// gain_3.
constexpr ChorusChannel kChannelRight{kTap4,
                                      b.cell("interpTap_4.gain3"),
                                      b.cell("mix_4.gain"),
                                      b.cell("mix_4.gain2"),
                                      b.cell("lfo_2.gain5"),
                                      b.cell("lfo_2.offset3"),
                                      b.cell("gain_3.gain")};

}  // namespace

// Registered as type 01 41, with the same fade targets and gain values as Hexa Chorus.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x41,
    .name = "TremoloChorus",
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

// Each line is written before it is read.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kMixRight = b.cell("mix_1.gain2"), kMixLeft = b.cell("mix_1.gain"),
                           kGain = b.cell("gain_1.gain"), kWrite1 = b.cell("delayWrite_1.gain"),
                           kWrite2Tap = b.cell("delayWrite_2.gain2"), kWrite2Input = b.cell("delayWrite_2.gain"),
                           kWrite3Tap = b.cell("delayWrite_3.gain2"), kWrite3Input = b.cell("delayWrite_3.gain"),
                           kLine1 = b.position("delayWrite_1.writePosition"),
                           kLine2 = b.position("delayWrite_2.writePosition"),
                           kLine3 = b.position("delayWrite_3.writePosition"), kTriangle1 = b.cell("lfo_1.gain"),
                           kOffsetGain2 = b.cell("lfo_1.gain2"), kOffset2 = b.cell("lfo_1.offset"),
                           kTriangle2 = b.cell("lfo_1.gain3"), kOffsetGain3 = b.cell("lfo_1.gain4"),
                           kOffset3 = b.cell("lfo_1.offset2"), kTriangle3 = b.cell("lfo_1.gain5"),
                           kOffsetGain4 = b.cell("lfo_1.gain6"), kOffset4 = b.cell("lfo_1.offset3"),
                           kTriangle4 = b.cell("lfo_1.gain7"), kTremoloTriangle = b.cell("lfo_2.gain"),
                           kTremoloOffsetGain = b.cell("lfo_2.gain3"), kTremoloOffset = b.cell("lfo_2.offset2"),
                           kTremoloOffsetLow = b.cell("lfo_2.offset2Low"), kTremoloTriangle2 = b.cell("lfo_2.gain4"),
                           kDryLeft = b.cell("mix_3.gain"), kBalanceLeft = b.cell("mix_3.gain2"),
                           kDryRight = b.cell("mix_5.gain"), kBalanceRight = b.cell("mix_5.gain2");
  using insertion::lfoPhaseOffset;
  using insertion::rect;
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t held = m_words[heldLeft];
  const int32_t x =
      limitHigh(plain(sat(plain(inRight, c.cell(kMixRight)) + plain(held, c.cell(kMixLeft))), c.cell(kGain)));
  const int32_t y = kDc.run(c, x, m_words[integrator]);
  insertion::delayWrite(memory, c, kLine1, sat(times4(y, c.cell(kWrite1))));

  // One chorus phase steers all four taps: tap 1 directly, and taps 2-4 through the shifts set by
  // lfo_1.offset, offset2 and offset3.
  const int32_t p = advanceChorus(c, m_words[chorusPhase]);
  const int32_t c1 = kTap1.run(c, memory, rect(p, c.cell(kTriangle1)));
  insertion::delayWrite(memory, c, kLine2, sat(plain(c1, c.cell(kWrite2Tap)) + plain(held, c.cell(kWrite2Input))));
  const int32_t c2 = kTap2.run(c, memory, rect(lfoPhaseOffset(c, p, kOffsetGain2, kOffset2), c.cell(kTriangle2)));
  insertion::delayWrite(memory, c, kLine3, sat(plain(c2, c.cell(kWrite3Tap)) + plain(inRight, c.cell(kWrite3Input))));

  const int32_t t3 = rect(lfoPhaseOffset(c, p, kOffsetGain3, kOffset3), c.cell(kTriangle3));
  // The tremolo phase advances once. The left channel uses it directly; the right uses a copy
  // shifted by the lfo_2.offset2 pair, which the tremolo-phase procedure sets from T(213).
  const int32_t q = advanceTremolo(c, m_words[tremoloPhase]);
  // Left wet signal: tap 3, with tap 1's output as the previous tap.
  const int32_t a = kChannelLeft.run(c, memory, t3, c1, rect(q, c.cell(kTremoloTriangle)));
  const int32_t oL = sat(plain(a, c.cell(kBalanceLeft)) + plain(held, c.cell(kDryLeft)));
  const int32_t outLeft = kLeft.output(c, kShelfLeft.run(c, oL, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));

  const int32_t t4 = rect(lfoPhaseOffset(c, p, kOffsetGain4, kOffset4), c.cell(kTriangle4));
  const int32_t q2 = lfoPhaseOffset(c, q, kTremoloOffsetGain, kTremoloOffset, kTremoloOffsetLow);
  // Right wet signal: tap 4, with tap 2's output as the previous tap.
  const int32_t bR = kChannelRight.run(c, memory, t4, c2, rect(q2, c.cell(kTremoloTriangle2)));
  const int32_t oR = sat(plain(bR, c.cell(kBalanceRight)) + plain(inRight, c.cell(kDryRight)));
  // outRight is the value the previous frame's shelf run left in shelfW2, read before the run
  // below updates it, so the right output is one frame late.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, oR, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != chorusPhase && i != tremoloPhase && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Both lfos advance, so their relative phase is kept; memory and filter words are left alone.
  advanceChorus(c, m_words[chorusPhase]);
  advanceTremolo(c, m_words[tremoloPhase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Keeps both lfo phases and zeroes every other word.
  const int32_t chorus = m_words[chorusPhase], tremolo = m_words[tremoloPhase];
  m_words = {};
  m_words[chorusPhase] = chorus;
  m_words[tremoloPhase] = tremolo;
}

// Builds the Program inside storage the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0141_TremoloChorus
