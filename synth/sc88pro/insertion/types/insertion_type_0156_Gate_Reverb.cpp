#include "synth/sc88pro/insertion/types/insertion_type_0156_Gate_Reverb.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_reverb_modules.h"

namespace gs88::insertion_types::type_0156_Gate_Reverb {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start with even weights and flat shelves.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"dcBlocker_1.gain", 127, false},
    {"dcBlocker_1.gainLow", -64, false},
    {"dcBlocker_1.gain2", 32, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"mix_2.gain", -77, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 77, false},
    {"mix_3.gain2", 32, false},
    {"mix_3.gain3", -77, false},
    {"mix_4.gain", 77, false},
    {"mix_4.gain2", 32, false},
    {"mix_4.gain3", -77, false},
    {"mix_5.gain", 77, false},
    {"mix_5.gain2", 32, false},
    {"mix_5.gain3", -77, false},
    {"delayWrite_6.gain", 77, false},
    {"delayWrite_6.gain2", 32, false},
    {"mix_6.gain", 64, false},
    {"mix_6.gain2", 64, false},
    {"mix_6.gain3", 64, false},
    {"mix_6.gain4", 64, false},
    {"mix_6.gain5", 64, false},
    {"mix_6.gain6", 64, false},
    {"mix_6.gain7", 64, false},
    {"mix_6.gain8", 64, false},
    {"mix_6.gain9", 64, false},
    {"mix_6.gain10", 64, false},
    {"mix_6.gain11", 64, false},
    {"mix_6.gain12", 64, false},
    {"mix_7.gain", 64, false},
    {"mix_7.gain2", 64, false},
    {"mix_8.gain", 64, false},
    {"mix_8.gain2", 64, false},
    {"mix_8.gain3", 64, false},
    {"mix_8.gain4", 64, false},
    {"mix_8.gain5", 64, false},
    {"mix_8.gain6", 64, false},
    {"mix_8.gain7", 64, false},
    {"mix_8.gain8", 64, false},
    {"mix_8.gain9", 64, false},
    {"mix_8.gain10", 64, false},
    {"mix_8.gain11", 64, false},
    {"mix_8.gain12", 64, false},
    {"mix_9.gain", 64, false},
    {"mix_9.gain2", 64, false},
    {"gain_1.gain", 32, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 32, false},
    {"gain_4.gain", 32, false},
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
// Guards the cell count that the builder's names index into.
static_assert(std::size(kCells) == 89);
// The diffuser's lines and taps are fixed (stages of 917, 377, 110 and 76
// frames); the pre-delay reads line 1 and the gate taps line 6.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},
    {"delayWrite_2.writePosition", 4096},
    {"delayWrite_3.writePosition", 5014},
    {"delayWrite_4.writePosition", 5392},
    {"delayWrite_5.writePosition", 5503},
    {"delayWrite_6.writePosition", 8192},
    {"delayTap_1.tapPosition", 5013},
    {"delayTap_2.tapPosition", 5},
    {"delayTap_3.tapPosition", 5391},
    {"delayTap_4.tapPosition", 5502},
    {"delayTap_5.tapPosition", 5579},
    {"delayTap_6.tapPosition", 8292},
    {"delayTap_7.tapPosition", 8392},
    {"delayTap_8.tapPosition", 8492},
    {"delayTap_9.tapPosition", 8592},
    {"delayTap_10.tapPosition", 8692},
    {"delayTap_11.tapPosition", 8792},
    {"delayTap_12.tapPosition", 8892},
    {"delayTap_13.tapPosition", 8992},
    {"delayTap_14.tapPosition", 9092},
    {"delayTap_15.tapPosition", 9192},
    {"delayTap_16.tapPosition", 9292},
    {"delayTap_17.tapPosition", 9392},
    {"delayTap_18.tapPosition", 9492},
    {"delayTap_19.tapPosition", 9592},
    {"delayTap_20.tapPosition", 9692},
    {"delayTap_21.tapPosition", 9792},
    {"delayTap_22.tapPosition", 9892},
    {"delayTap_23.tapPosition", 9992},
    {"delayTap_24.tapPosition", 10092},
    {"delayTap_25.tapPosition", 10192},
    {"delayTap_26.tapPosition", 10292},
    {"delayTap_27.tapPosition", 10392},
    {"delayTap_28.tapPosition", 10492},
    {"delayTap_29.tapPosition", 10592},
};
static_assert(std::size(kPositions) == 35);
// Every name below resolves against these two tables in a constant evaluation.
constexpr Builder b{kCells, kPositions};
constexpr ReverbProcedures reverb{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// The twelve left and twelve right weights of each pattern.
struct WeightPattern {
  // left holds mix_6's twelve weights, and right holds mix_8's.
  std::array<uint8_t, 12> left, right;
};
constexpr std::array<uint8_t, 12> kEven = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
// kSwell climbs from 4 to 64; kRising goes from 0 to 127 in steps of 11 or 12, and kFalling is its
// mirror.
constexpr std::array<uint8_t, 12> kSwell = {4, 5, 7, 10, 14, 19, 24, 30, 37, 45, 54, 64};
constexpr std::array<uint8_t, 12> kRising = {0, 11, 23, 34, 46, 58, 69, 81, 93, 104, 116, 127};
constexpr std::array<uint8_t, 12> kFalling = {127, 116, 104, 93, 81, 69, 58, 46, 34, 23, 11, 0};
// Pattern 2 rises on the left and falls on the right, and pattern 3 does the reverse; patterns 0
// and 1 treat both sides alike.
constexpr WeightPattern kPatterns[4] = {{kEven, kEven}, {kSwell, kSwell}, {kRising, kFalling}, {kFalling, kRising}};

// Indices into kProcedures, in the order the blocks are joined into kCommands.
enum Procedure : int16_t { pattern, pattern0, pattern1, pattern2, pattern3, preDelay, gate, balance, eqLow, eqHigh, level, mute };

// Maps a weight index onto its field name; i must be below 12.
consteval std::string_view weightField(size_t i) {
  constexpr std::string_view kFields[12] = {"gain",  "gain2", "gain3", "gain4",  "gain5",  "gain6",
                                            "gain7", "gain8", "gain9", "gain10", "gain11", "gain12"};
  return kFields[i];
}
// 24 steps: the left weights into mix_6, then the right weights into mix_8; index must be 0 to 3.
consteval std::array<ProcedureCommand, 24> patternOf(int index) {
  std::array<ProcedureCommand, 24> out{};
  for (size_t i = 0; i < 12; ++i) out[i] = b.stepCellOf("mix_6", weightField(i), K(kPatterns[index].left[i]));
  for (size_t i = 0; i < 12; ++i) out[12 + i] = b.stepCellOf("mix_8", weightField(i), K(kPatterns[index].right[i]));
  return out;
}
// The gate taps: 6 to 9 from tables 99 to 102, 10 to 29 from tables 79 to
// 98, all on line 6.
consteval std::array<ProcedureCommand, 24> gateTaps() {
  constexpr std::string_view kTaps[24] = {
      "delayTap_6.tapPosition",  "delayTap_7.tapPosition",  "delayTap_8.tapPosition",  "delayTap_9.tapPosition",
      "delayTap_10.tapPosition", "delayTap_11.tapPosition", "delayTap_12.tapPosition", "delayTap_13.tapPosition",
      "delayTap_14.tapPosition", "delayTap_15.tapPosition", "delayTap_16.tapPosition", "delayTap_17.tapPosition",
      "delayTap_18.tapPosition", "delayTap_19.tapPosition", "delayTap_20.tapPosition", "delayTap_21.tapPosition",
      "delayTap_22.tapPosition", "delayTap_23.tapPosition", "delayTap_24.tapPosition", "delayTap_25.tapPosition",
      "delayTap_26.tapPosition", "delayTap_27.tapPosition", "delayTap_28.tapPosition", "delayTap_29.tapPosition"};
  std::array<ProcedureCommand, 24> out{};
  for (size_t i = 0; i < 24; ++i) {
    const romdir::InsertionTable table = romdir::InsertionTable(i < 4 ? 99 + i : 79 + (i - 4));
    out[i] = b.setPosition(kTaps[i], T(table).plus(8192));
  }
  return out;
}

// The pattern procedure is a single listed call into pattern0 to pattern3. Gate calls mute, moves
// all 24 taps, then brings gain_1 and gain_2 back to 32. eqHigh zeroes gain_3 and gain_4 around
// its section instead of the level. The last block is mute itself, which zeroes gain_1 and gain_2.
constexpr auto kCommands = join(
    one(b.callListed(0, 4)), patternOf(0), patternOf(1), patternOf(2), patternOf(3), reverb.preDelay(T(212)),
    join(one(b.call(mute)), gateTaps(), std::array{b.stepCell("gain_1.gain", K(32)), b.stepCell("gain_2.gain", K(32))}),
    std::array{b.stepCell("mix_7.gain2", T(216)), b.stepCell("mix_9.gain2", T(216)), b.stepCell("mix_7.gain", T(215)),
               b.stepCell("mix_9.gain", T(215))},
    EqualiserProcedures{b}.section(kPairs, false, 198, 202, 194),
    join(std::array{b.stepCell("gain_3.gain", K(0)), b.stepCell("gain_4.gain", K(0))},
         EqualiserProcedures{b}.section(kPairs, true, 200, 204, 196),
         std::array{b.stepCell("gain_3.gain", K(32)), b.stepCell("gain_4.gain", K(32))}),
    EqualiserProcedures{b}.level(), std::array{b.stepCell("gain_1.gain", K(0)), b.stepCell("gain_2.gain", K(0))});
// Each entry is a start and a length: gate begins at 97 + 3 = 100 and holds 1 + 24 + 2 = 27
// commands, while eqHigh holds 2 + 6 + 2 = 10.
constexpr ProcedureRange kProcedures[] = {{0, 1},   {1, 24},   {25, 24},  {49, 24},  {73, 24},  {97, 3},
                                          {100, 27}, {127, 4}, {131, 6},  {137, 10}, {147, 2},  {149, 2}};
static_assert(149 + 2 == kCommands.size());
// Entry n of this list is pattern n's procedure, for the pattern block's listed call.
constexpr int32_t kNumberLists[] = {pattern0, pattern1, pattern2, pattern3};

// Pattern spans 0 to 3. Only slots 0 to 2, 15 to 17 and 19 have procedures, so mute is reached
// only from gate.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 3, 0, pattern);
  p[1] = parameter(0, 127, 5, preDelay);
  p[2] = parameter(0, 127, 12, gate);
  p[15] = parameter(0, 127, 42, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 61, eqHigh);
  p[19] = parameter(0, 127, 112, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::ReverbInput kInput = reverbInputOf(b);
constexpr insertion::DiffuserStage kStage2 = diffuserStageOf(b, "delayTap_3.tapPosition", "delayWrite_3.writePosition", "mix_3"),
                                   kStage3 = diffuserStageOf(b, "delayTap_4.tapPosition", "delayWrite_4.writePosition", "mix_4"),
                                   kStage4 = diffuserStageOf(b, "delayTap_5.tapPosition", "delayWrite_5.writePosition", "mix_5");
// firstTap picks 12 consecutive names starting at delayTap_firstTap: 18 gives index 12, that is
// delayTap_18 to delayTap_29. The weights come from mix's gain to gain12, and the sum is scaled by
// the gain cell of gain, plain rather than times four.
consteval insertion::WeightedTaps<12> gateOf(int firstTap, std::string_view mix, std::string_view gain) {
  constexpr std::string_view kTaps[24] = {
      "delayTap_6.tapPosition",  "delayTap_7.tapPosition",  "delayTap_8.tapPosition",  "delayTap_9.tapPosition",
      "delayTap_10.tapPosition", "delayTap_11.tapPosition", "delayTap_12.tapPosition", "delayTap_13.tapPosition",
      "delayTap_14.tapPosition", "delayTap_15.tapPosition", "delayTap_16.tapPosition", "delayTap_17.tapPosition",
      "delayTap_18.tapPosition", "delayTap_19.tapPosition", "delayTap_20.tapPosition", "delayTap_21.tapPosition",
      "delayTap_22.tapPosition", "delayTap_23.tapPosition", "delayTap_24.tapPosition", "delayTap_25.tapPosition",
      "delayTap_26.tapPosition", "delayTap_27.tapPosition", "delayTap_28.tapPosition", "delayTap_29.tapPosition"};
  insertion::WeightedTaps<12> w{};
  for (size_t i = 0; i < 12; ++i) {
    w.taps[i] = b.position(kTaps[size_t(firstTap - 6) + i]);
    w.weights[i] = b.cellOf(mix, weightField(i));
  }
  w.scale = insertion::Scale::plain;
  w.gain = b.cellOf(gain, "gain");
  return w;
}
constexpr insertion::WeightedTaps<12> kGateLeft = gateOf(6, "mix_6", "gain_1"), kGateRight = gateOf(18, "mix_8", "gain_2");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x56,
    .name = "Gate Reverb",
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

// Flattened so the blocks see their constant cell indices. Every load sees
// the stores made before it in the frame.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kPreDelayGain = b.cell("mix_2.gain2"), kStage1Gain = b.cell("mix_2.gain"),
                           kGateTapGain = b.cell("delayWrite_6.gain2"), kGateInGain = b.cell("delayWrite_6.gain");
  static constexpr int16_t kLeftWet = b.cell("mix_7.gain2"), kLeftDry = b.cell("mix_7.gain"),
                           kRightWet = b.cell("mix_9.gain2"), kRightDry = b.cell("mix_9.gain"),
                           kLeftOut = b.cell("gain_3.gain"), kRightOut = b.cell("gain_4.gain");
  static constexpr int16_t kWrite1 = b.position("delayWrite_1.writePosition"),
                           kWrite2 = b.position("delayWrite_2.writePosition"),
                           kWrite6 = b.position("delayWrite_6.writePosition"),
                           kTap1 = b.position("delayTap_1.tapPosition"), kTap2 = b.position("delayTap_2.tapPosition");
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t heldLeft = m_words[pendingLeft];
  insertion::delayWrite(memory, c, kWrite1, kInput.run(c, heldLeft, inRight, m_words[integrator]));
  const int32_t d1 = insertion::delayTap(memory, c, kTap1);
  const int32_t a = sat(plain(insertion::delayTap(memory, c, kTap2), c.cell(kPreDelayGain)) + plain(d1, c.cell(kStage1Gain)));
  insertion::delayWrite(memory, c, kWrite2, a);
  const auto s2 = kStage2.run(c, memory, d1, a);
  const auto s3 = kStage3.run(c, memory, s2.tap, s2.out);
  const auto s4 = kStage4.run(c, memory, s3.tap, s3.out);
  // The gate line takes stage 4's tap times four and its output, weighted by delayWrite_6's gain2
  // and gain (32 and 77 at the start).
  insertion::delayWrite(memory, c, kWrite6, sat(times4(s4.tap, c.cell(kGateTapGain)) + plain(s4.out, c.cell(kGateInGain))));
  // Left mixes the held left, the same word kInput used, with the left gate sum; right uses the
  // current right.
  const int32_t mixLeft = sat(plain(heldLeft, c.cell(kLeftDry)) + plain(kGateLeft.run(c, memory), c.cell(kLeftWet)));
  const int32_t mixRight = sat(plain(inRight, c.cell(kRightDry)) + plain(kGateRight.run(c, memory), c.cell(kRightWet)));
  // The left output is the shelf result times four, scaled by gain_3, which eqHigh holds at 0
  // while it changes the shelves.
  const int32_t outLeft =
      sat(times4(kShelfLeft.run(c, mixLeft, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]), c.cell(kLeftOut)));
  // The right result leaves one frame after it is made.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  // Stored for the next frame's output; the right shelf runs after pendingRight has been read.
  m_words[pendingRight] =
      sat(times4(kShelfRight.run(c, mixRight, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]), c.cell(kRightOut)));
  // Held so it becomes next frame's heldLeft.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(kLeft.output(c, outLeft), outRight);
}

// Rest needs a zero input word, no nonzero delay memory and all state words zero, held samples
// included.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

// Touches neither memory nor state and returns only each wrapper's rest output.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes every state word at once, the held samples included.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0156_Gate_Reverb
