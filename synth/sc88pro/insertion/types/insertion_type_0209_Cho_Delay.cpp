/*
 * Defines insertion type 02 09 on the program and cells declared in its header. A chorus made of
 * two swept taps on one delay line feeds an echo line in a second area of the delay memory.
 * Parameters drive procedures, which are ranges of kCommands, and the delay and output ranges come
 * from shared helpers given their first command index. processFrame carries the left input and the
 * right shelf output across frames in m_words. The LFO phase is the one word that keeps moving at
 * rest, so the three rest methods treat it apart.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0209_Cho_Delay.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"

namespace gs88::insertion_types::type_0209_Cho_Delay {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;

namespace {

constexpr std::array<InsertionCell, 99> kCells = cellsWithSweep(32, 0, 64, 0);
// The first write head is at 0 and the second line's write at 16384. The echo tap's default of
// 24384 sits 8000 past it.
constexpr Builder b{kCells, kSharedPositions};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kTapGains = {"gain_1.gain", "gain_2.gain"};

// Enumerators index kProcedures, so their order must follow the ranges built below.
enum Procedure : int16_t {
  chorusPreDelay, chorusRate, chorusDepth, chorusBalance, delayTime, delayFeedback, damping, delayBalance, lowEq,
  highEq, level, muteChorus, muteEcho
};

// The chorus taps fall silent while their read points move.
constexpr auto kCommands = join(
    join(one(b.call(muteChorus)),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         mod.unmute(kTapGains)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(muteChorus)), mod.depth("interpTap_1", "interpTap_2", true), mod.unmute(kTapGains)),
    mod.balance("mix_3", "mix_4"), delayCommands(b, muteEcho, delayFeedback),
    type_0206_EH_Chorus::outputCommands(b, "mix_7", "mix_8", level), mod.mute(kTapGains), muteEchoCommands(b));
constexpr auto kProcedures = [] {
  const std::array<ProcedureRange, 3> delay = delayProcedures(17);
  const std::array<ProcedureRange, 4> output = type_0206_EH_Chorus::outputProcedures(24);
  // Worked layout: chorusPreDelay {0, 7}, chorusRate {7, 1}, chorusDepth {8, 5} and chorusBalance
  // {13, 4} come first. The delay ranges from 17 are {17, 4}, {21, 1} and {22, 2}, and the output
  // ranges run from 24 to 45. muteChorus {45, 2} and muteEcho {47, 2} follow, ending at 49.
  return std::array<ProcedureRange, 13>{{{0, 7}, {7, 1}, {8, 5}, {13, 4}, delay[0], delay[1], delay[2], output[0],
                                         output[1], output[2], output[3], {45, 2}, {47, 2}}};
}();
static_assert(kProcedures[12].first + kProcedures[12].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 10, chorusPreDelay);
  p[1] = parameter(0, 127, 9, chorusRate);
  p[2] = parameter(0, 127, 120, chorusDepth);
  p[4] = parameter(0, 127, 64, chorusBalance);
  p[5] = parameter(0, 127, 111, delayTime);
  p[6] = parameter(0, 127, 80, delayFeedback);
  p[7] = parameter(0, 127, 127, damping);
  p[9] = parameter(0, 127, 48, delayBalance);
  p[16] = parameter(0, 127, 64, lowEq);
  p[17] = parameter(0, 127, 64, highEq);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The fields are mix gain2, mix gain, DC blocker, no filter, write gain times four and write
// position. mix_2.gain is the chorus line's feedback cell, and mix_6.gain is the one the delay
// feedback procedure steps.
consteval insertion::DelayLineInput lineOf(std::string_view mix, std::string_view dc, std::string_view write) {
  return {b.cellOf(mix, "gain2"),  b.cellOf(mix, "gain"),      dcBlockerOf(b, dc),
          insertion::kNoFilter,    b.cellOf(write, "gain"),    insertion::Scale::times4,
          b.positionOf(write, "writePosition")};
}
constexpr insertion::DelayLineInput kModulatedLine = lineOf("mix_2", "dcBlocker_1", "delayWrite_1");
constexpr insertion::DelayLineInput kDelayLine = lineOf("mix_6", "dcBlocker_2", "delayWrite_2");
constexpr insertion::ShapedTriangle kSweep1{b.cell("lfo_1.gain"), b.cell("lfo_1.gain2"), b.cell("lfo_1.gain3")};
constexpr insertion::ShapedTriangle kSweep2{b.cell("lfo_1.gain5"), b.cell("lfo_1.gain6"), b.cell("lfo_1.gain7")};
// Each tap is scaled by gain_1 or gain_2, the cells muteChorus zeroes while the read points move.
constexpr insertion::WetTap kTap1{modulatedTapOf(b, "interpTap_1"), b.cell("gain_1.gain")};
constexpr insertion::WetTap kTap2{modulatedTapOf(b, "interpTap_2"), b.cell("gain_2.gain")};
constexpr insertion::DryWetOutput kFirstLeft{b.cell("mix_3.gain"), b.cell("mix_3.gain2")};
constexpr insertion::DryWetOutput kFirstRight{b.cell("mix_4.gain"), b.cell("mix_4.gain2")};
// The echo tap reads in the second memory area and is damped by the gainChain_1 cells.
constexpr insertion::DampedEcho kEcho = dampedEchoOf(b, "delayTap_1", "gainChain_1");
constexpr insertion::DryWetOutput kMixLeft{b.cell("mix_7.gain"), b.cell("mix_7.gain2")};
constexpr insertion::DryWetOutput kMixRight{b.cell("mix_8.gain"), b.cell("mix_8.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Steps the stored phase with lfo_1's rate pair. It is called once per frame from both
// processFrame and processFrameAtRest, so the sweep keeps time through silence.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"),
                           kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x09,
    .name = "Cho -> Delay",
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

// Flattened so the blocks see their constant cell indices and scales. The
// delay line is written before its tap reads: a tap at the write position
// hears this frame.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kMonoLeft = b.cell("mix_1.gain"), kMonoRight = b.cell("mix_1.gain2"),
                           kSumLeft = b.cell("mix_5.gain"), kSumRight = b.cell("mix_5.gain2"),
                           kOffsetGain = b.cell("lfo_1.gain4"), kOffset = b.cell("lfo_1.offset");
  int32_t unusedX1 = 0, unusedY1 = 0;
  // The left input is the previous frame's, stored in heldLeft, while the right input is this
  // frame's.
  const int32_t inLeft = m_words[heldLeft];
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t m = sat(plain(inRight, c.cell(kMonoRight)) + plain(inLeft, c.cell(kMonoLeft)));
  // firstTap still holds the previous frame's first tap, which goes back into the line through
  // mix_2.gain before this frame's taps are read.
  kModulatedLine.run(c, memory, m, m_words[firstTap], m_words[integratorFirst], unusedX1, unusedY1);

  // The phase advances after the line is written and before either tap reads.
  const int32_t p = advance(c, m_words[phase]);
  const int32_t c1 = kTap1.run(c, memory, kSweep1.run(c, p));
  m_words[firstTap] = c1;
  // Each tap pairs with its own side: tap 1 with the left input, tap 2 with the right.
  const int32_t l1 = kFirstLeft.run(c, inLeft, c1);
  const int32_t c2 = kTap2.run(c, memory, kSweep2.run(c, insertion::lfoPhaseOffset(c, p, kOffsetGain, kOffset)));
  const int32_t r1 = kFirstRight.run(c, inRight, c2);

  // Both chorused sides, weighted by mix_5, feed the echo line, whose feedback is the previous
  // frame's echo.
  const int32_t s = sat(plain(r1, c.cell(kSumRight)) + plain(l1, c.cell(kSumLeft)));
  kDelayLine.run(c, memory, s, m_words[echo], m_words[integratorDelay], unusedX1, unusedY1);
  const int32_t d = kEcho.run(c, memory);
  m_words[echo] = d;

  const int32_t outLeft = kLeft.output(
      c, kShelfLeft.run(c, kMixLeft.run(c, l1, d), m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]));
  // Read before kShelfRight updates shelfW2, so the right output lags its shelf by one frame.
  const int32_t outRight = kRight.output(c, m_words[shelfW2]);
  kShelfRight.run(c, kMixRight.run(c, r1, d), m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]);
  m_words[heldLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The phase keeps advancing while silent, so the sweep resumes where continuous running would
  // have put it.
  advance(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // The phase survives the reset; every other word is zeroed.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0209_Cho_Delay
