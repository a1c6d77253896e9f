/*
 * Defines the "Cho-> Flanger" type (02 0B) and the Program that renders it. The type has its own
 * cell and position tables, the commands that parameter procedures run over those cells, and the
 * per-frame signal path. Each frame, the mono sum goes through a DC blocker into the first memory
 * area. Two chorus taps, driven by lfo_1, mix with each side's dry input. The two chorus sides are
 * then summed and written at position 16384, where tap 1 of the flanger feeds back. The two
 * flanger taps, swept by lfo_2, mix into the chorus sides before the shelves and the output
 * wrappers. When the program is at rest, only the two LFO phases keep moving.
 */
#include "synth/sc88pro/insertion/types/insertion_type_020b_Cho_Flanger.h"

#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"

namespace gs88::insertion_types::type_020b_Cho_Flanger {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// Rates, depths, offsets, feedback, balances, pairs and levels start still,
// dry and neutral until the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 32, false},
    {"mix_1.gain2", 32, false},
    {"gain_1.gain", 127, false},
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
    {"lfo_1.offset", 64, false},
    {"lfo_1.gain3", -128, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"gain_2.gain", 32, false},
    {"mix_2.gain", 127, false},
    {"mix_2.gain2", 0, false},
    {"interpTap_2.offset", 0, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 0, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"gain_3.gain", 32, false},
    {"mix_3.gain", 127, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 32, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 127, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"delayWrite_2.gain", 32, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.rate", 0, false},
    {"lfo_2.rateLow", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 32, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.offset", 0, false},
    {"lfo_2.gain4", -128, false},
    {"lfo_2.gain5", 32, false},
    {"interpTap_3.offset", 0, false},
    {"interpTap_3.offsetLow", 0, false},
    {"interpTap_3.offset2", 0, false},
    {"interpTap_3.offset2Low", 0, false},
    {"interpTap_3.gain", 0, false},
    {"interpTap_3.gainLow", 0, false},
    {"interpTap_3.gain2", 32, false},
    {"gain_4.gain", 32, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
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
    {"interpTap_4.offset", 0, false},
    {"interpTap_4.offsetLow", 0, false},
    {"interpTap_4.offset2", 0, false},
    {"interpTap_4.offset2Low", 0, false},
    {"interpTap_4.gain", 0, false},
    {"interpTap_4.gainLow", 0, false},
    {"interpTap_4.gain2", 32, false},
    {"gain_5.gain", 32, false},
    {"mix_7.gain", 127, false},
    {"mix_7.gain2", 0, false},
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
// Pins the table size, so adding or dropping a cell has to be a deliberate change.
static_assert(std::size(kCells) == 113);
// The chorus writes at 0 and the flanger at 16384, which splits the delay memory into two areas.
// This is why the flanger's offset targets add 16384.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},    {"interpTap_1.secondTapBase", 1},  {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},     {"interpTap_2.secondTapBase2", 0}, {"delayWrite_2.writePosition", 16384},
    {"interpTap_3.secondTapBase", 1},     {"interpTap_3.secondTapBase2", 0}, {"interpTap_4.secondTapBase", 1},
    {"interpTap_4.secondTapBase2", 0},
};
// Every b.cell and b.position below resolves a name in these two tables at compile time.
constexpr Builder b{kCells, kPositions};
constexpr ModulatedDelayProcedures mod{b};
// Muted while the chorus read points or depth move, then restored by unmute.
constexpr std::array<std::string_view, 2> kChorusGains = {"gain_2.gain", "gain_3.gain"};
// The same idea for the flanger taps. muteFlanger also silences mix_5.gain, the flanger line's
// feedback cell.
constexpr std::array<std::string_view, 2> kFlangerGains = {"gain_4.gain", "gain_5.gain"};

// Enumerator i names kProcedures[i]. The parameters and call commands refer to procedures by these
// values.
enum Procedure : int16_t {
  chorusPreDelay, chorusRate, chorusDepth, chorusBalance, flangerPreDelay, flangerRate, flangerDepth, flangerFeedback,
  flangerBalance, lowEq, highEq, level, muteChorus, muteFlanger
};

// Taps fall silent while their read points move; the flanger's feedback
// goes with them and comes back from parameter 9 first. The flanger's
// offsets carry the second area of the memory.
constexpr auto kCommands = join(
    join(one(b.call(muteChorus)),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         mod.unmute(kChorusGains)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(muteChorus)), mod.depth("interpTap_1", "interpTap_2", true), mod.unmute(kChorusGains)),
    mod.balance("mix_2", "mix_3"),
    join(one(b.call(muteFlanger)),
         std::array{b.stepPairOf("interpTap_3", "offset", T(212).plus(16384)),
                    b.stepPairOf("interpTap_3", "offset2", T(212).plus(16384)),
                    b.stepPairOf("interpTap_4", "offset", T(212).plus(16384)),
                    b.stepPairOf("interpTap_4", "offset2", T(212).plus(16384))},
         one(b.callWithCurrent(8, flangerFeedback)), mod.unmute(kFlangerGains)),
    one(b.stepPair("lfo_2.rate", "lfo_2.rateLow", T(183))),
    join(one(b.call(muteFlanger)), mod.depth("interpTap_3", "interpTap_4", true),
         one(b.callWithCurrent(8, flangerFeedback)), mod.unmute(kFlangerGains)),
    one(b.stepCell("mix_5.gain", T(214))), type_0206_EH_Chorus::outputCommands(b, "mix_6", "mix_7", level),
    mod.mute(kChorusGains), mod.mute(std::array<std::string_view, 3>{"gain_4.gain", "gain_5.gain", "mix_5.gain"}));
// The ranges must tile kCommands. For example, chorusPreDelay is 7: one mute call, four offset
// pairs and two unmutes. flangerPreDelay is 8 because it also recalls the feedback. chorusDepth's
// 5 leaves 2 for the depth module. flangerFeedback is the single mix_5.gain step at 32. The four
// output ranges start at 33 and take flangerBalance, lowEq, highEq and level. muteChorus covers 2
// gains at 54, and muteFlanger covers 3 cells at 56, for a total of 59.
constexpr auto kProcedures = [] {
  const std::array<ProcedureRange, 4> output = type_0206_EH_Chorus::outputProcedures(33);
  return std::array<ProcedureRange, 14>{{{0, 7}, {7, 1}, {8, 5}, {13, 4}, {17, 8}, {25, 1}, {26, 6}, {32, 1},
                                         output[0], output[1], output[2], output[3], {54, 2}, {56, 3}}};
}();
// Adding or removing a command without moving these ranges stops the build here.
static_assert(kProcedures[13].first + kProcedures[13].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Unset slots (3, 10 to 15 and 18) keep a value-initialised definition. Slot 8 is the value that
// callWithCurrent(8, flangerFeedback) passes back in.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 10, chorusPreDelay);
  p[1] = parameter(0, 127, 8, chorusRate);
  p[2] = parameter(0, 127, 120, chorusDepth);
  p[4] = parameter(0, 127, 64, chorusBalance);
  p[5] = parameter(0, 127, 16, flangerPreDelay);
  p[6] = parameter(0, 127, 11, flangerRate);
  p[7] = parameter(0, 127, 24, flangerDepth);
  p[8] = parameter(0, 127, 104, flangerFeedback);
  p[9] = parameter(0, 127, 64, flangerBalance);
  p[16] = parameter(0, 127, 64, lowEq);
  p[17] = parameter(0, 127, 64, highEq);
  p[19] = parameter(0, 127, 112, level);
  return p;
}

// The wrapper channels apply each side's input gain, fades and output gain.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kChorusBlocker = dcBlockerOf(b, "dcBlocker_1");
// The flanger line's input mixes the chorus sum with the fed-back tap. mix_5.gain is the cell that
// the flanger feedback procedure steps. It starts at 0, so there is no feedback until that
// procedure runs. The line has its own DC blocker, no filter, and writes with a times4 scale at
// delayWrite_2's position.
constexpr insertion::DelayLineInput kFlangerLine{b.cell("mix_5.gain2"),     b.cell("mix_5.gain"),
                                                 dcBlockerOf(b, "dcBlocker_2"), insertion::kNoFilter,
                                                 b.cell("delayWrite_2.gain"), insertion::Scale::times4,
                                                 b.position("delayWrite_2.writePosition")};
// Each wet tap reads the memory at a swept offset and weights the result by its gain cell, which
// the mute commands zero while offsets move.
constexpr insertion::WetTap kChorusTap1{modulatedTapOf(b, "interpTap_1"), b.cell("gain_2.gain")};
constexpr insertion::WetTap kChorusTap2{modulatedTapOf(b, "interpTap_2"), b.cell("gain_3.gain")};
constexpr insertion::WetTap kFlangerTap1{modulatedTapOf(b, "interpTap_3"), b.cell("gain_4.gain")};
constexpr insertion::WetTap kFlangerTap2{modulatedTapOf(b, "interpTap_4"), b.cell("gain_5.gain")};
// Dry and wet weights per side. The 127/0 starting values pass only the dry signal until the
// balance procedures write them.
constexpr insertion::DryWetOutput kChorusLeft{b.cell("mix_2.gain"), b.cell("mix_2.gain2")};
constexpr insertion::DryWetOutput kChorusRight{b.cell("mix_3.gain"), b.cell("mix_3.gain2")};
constexpr insertion::DryWetOutput kMixLeft{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr insertion::DryWetOutput kMixRight{b.cell("mix_7.gain"), b.cell("mix_7.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Advances the phase word in place from the lfo_1 rate pair and returns the result. Both
// processFrame and processFrameAtRest call it, so the sweep keeps time through silence.
int32_t advanceChorus(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"),
                           kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}
int32_t advanceFlanger(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_2.unity"), kRate = b.cell("lfo_2.rate"),
                           kRateLow = b.cell("lfo_2.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}
// The flanger's sweep: the squared triangle, weighted, with no linear part.
int32_t squaredSweep(const InsertionCoefficients& c, int32_t phase, int16_t rectifier, int16_t gain) {
  // The rectified phase is squared, capped by limitHigh, scaled up by times4 with the gain cell,
  // and saturated. No linear term is added.
  const int32_t t = insertion::rect(phase, c.cell(rectifier));
  return sat(times4(limitHigh(insertion::signalProduct(t, t)), c.cell(gain)));
}

}  // namespace

// The initProcedure of -1 names no entry in kProcedures.
const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x0B,
    .name = "Cho-> Flanger",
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

// Flattened so the blocks see their constant cell indices and scales.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  // Static constexpr indices, so the name lookups happen once at compile time.
  static constexpr int16_t kMonoLeft = b.cell("mix_1.gain"), kMonoRight = b.cell("mix_1.gain2"),
                           kInputGain = b.cell("gain_1.gain"), kWriteGain = b.cell("delayWrite_1.gain"),
                           kWrite = b.position("delayWrite_1.writePosition"), kChorusRect = b.cell("lfo_1.gain"),
                           kChorusOffsetGain = b.cell("lfo_1.gain2"), kChorusOffset = b.cell("lfo_1.offset"),
                           kChorusRect2 = b.cell("lfo_1.gain3"), kSumLeft = b.cell("mix_4.gain"),
                           kSumRight = b.cell("mix_4.gain2"), kFlangerRect = b.cell("lfo_2.gain"),
                           kFlangerGain = b.cell("lfo_2.gain2"), kFlangerOffsetGain = b.cell("lfo_2.gain3"),
                           kFlangerOffset = b.cell("lfo_2.offset"), kFlangerRect2 = b.cell("lfo_2.gain4"),
                           kFlangerGain2 = b.cell("lfo_2.gain5");
  // The left input was stored at the end of the previous frame, so the left side enters one frame
  // after the right.
  const int32_t inLeft = m_words[heldLeft];
  const int32_t inRight = kRight.input(c, input.right());
  // The mono sum uses the held left and the current right, each weighted by its mix_1 cell (32
  // each at load).
  const int32_t m = sat(plain(inRight, c.cell(kMonoRight)) + plain(inLeft, c.cell(kMonoLeft)));
  const int32_t y = kChorusBlocker.run(c, sat(plain(m, c.cell(kInputGain))), m_words[integratorChorus]);
  // The chorus area is written before any tap reads, so a zero offset reads this frame's sample.
  insertion::delayWrite(memory, c, kWrite, sat(times4(y, c.cell(kWriteGain))));

  const int32_t p = advanceChorus(c, m_words[chorusPhase]);
  const int32_t a1 = kChorusTap1.run(c, memory, insertion::rect(p, c.cell(kChorusRect)));
  // Tap 2 reads at the lfo_1 phase shifted by lfo_1.offset, so the two taps sweep apart instead of
  // together.
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kChorusOffsetGain, kChorusOffset);
  const int32_t a2 = kChorusTap2.run(c, memory, insertion::rect(p2, c.cell(kChorusRect2)));
  // The right side mixes its dry input with tap 2, and the left side mixes its dry input with tap
  // 1. The dry signals are the per-side inputs, not the mono sum.
  const int32_t r1 = kChorusRight.run(c, inRight, a2);
  const int32_t l1 = kChorusLeft.run(c, inLeft, a1);

  // The chorus sides are summed with the mix_4 weights before entering the flanger.
  const int32_t s = sat(plain(r1, c.cell(kSumRight)) + plain(l1, c.cell(kSumLeft)));
  // kFlangerLine has no filter, so these filter-state locals are discarded after the call.
  int32_t unusedX1 = 0, unusedY1 = 0;
  // The feedback comes from flangerTap, which holds tap 1's output from the previous frame, not
  // this one.
  kFlangerLine.run(c, memory, s, m_words[flangerTap], m_words[integratorFlanger], unusedX1, unusedY1);
  const int32_t q = advanceFlanger(c, m_words[flangerPhase]);
  const int32_t c3 = kFlangerTap1.run(c, memory, squaredSweep(c, q, kFlangerRect, kFlangerGain));
  // Stored only after the line has been written, so next frame's write sees this frame's tap. Only
  // tap 1 feeds back.
  m_words[flangerTap] = c3;
  // The left output is finished within this frame: chorus left plus flanger tap 1, shelved, then
  // passed through the wrapper.
  const int32_t outLeft = kLeft.output(
      c, kShelfLeft.run(c, kMixLeft.run(c, l1, c3), m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  const int32_t q2 = insertion::lfoPhaseOffset(c, q, kFlangerOffsetGain, kFlangerOffset);
  const int32_t c4 = kFlangerTap2.run(c, memory, squaredSweep(c, q2, kFlangerRect2, kFlangerGain2));
  // The right output is the shelf result from the previous frame, read before kShelfRight
  // overwrites shelfW2. Together with the held left input, this gives each side one frame of
  // delay.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, kMixRight.run(c, r1, c4), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  // Held for the next frame's mono sum and left dry path.
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// The program is at rest only when the input is silent, the memory holds no nonzero words, and
// every state word except the two phases is zero.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != chorusPhase && i != flangerPhase && m_words[i] != 0) return false;
  return true;
}

// At rest, the memory is left untouched, the phases advance as they would in processFrame, and
// each side gives its wrapper's rest output.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  advanceChorus(c, m_words[chorusPhase]);
  advanceFlanger(c, m_words[flangerPhase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes the signal state but keeps both phases, so the LFOs resume where they were and do not
// restart from zero.
void Program::clearRestingState() {
  const int32_t chorus = m_words[chorusPhase], flanger = m_words[flangerPhase];
  m_words = {};
  m_words[chorusPhase] = chorus;
  m_words[flangerPhase] = flanger;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_020b_Cho_Flanger
