#include "synth/sc88pro/insertion/types/insertion_type_0122_Rotary.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_cells.h"
#include "synth/sc88pro/insertion/insertion_rotary_modules.h"

namespace gs88::insertion_types::type_0122_Rotary {

using namespace gs88::insertion_build;
using insertion::sat;
using insertion::times4;

namespace {

// The rates, accelerations, levels, amplitude depth and pairs start still,
// dry and neutral until the load's procedures write them.
constexpr std::array<InsertionCell, 10> kInput = {{
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"gain_2.gain", 64, false},
}};
constexpr std::array<InsertionCell, 11> kLineLevelsAndTrebleGlide = {{
    {"delayWrite_1.gain", 64, false},
    {"delayWrite_2.gain", 127, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.k", 16, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.offset2", 0, false},
    {"lfo_1.offset2Low", 0, false},
}};
constexpr std::array<InsertionCell, 15> kHornMixesAndBassGlide = {{
    {"mix_2.gain", 64, false},
    {"mix_2.gain2", 64, false},
    {"mix_3.gain", 64, false},
    {"mix_3.gain2", 64, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.k", 16, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.gain2", 0, false},
    {"lfo_2.gain2Low", 0, false},
    {"lfo_2.offset", 0, false},
    {"lfo_2.offsetLow", 0, false},
    {"lfo_2.offset2", 0, false},
    {"lfo_2.offset2Low", 0, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.gain4", 64, false},
}};
constexpr std::array<InsertionCell, 2> kOutputGains = {{
    {"gain_5.gain", 32, false},
    {"gain_6.gain", 32, false},
}};
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInput, kRotaryHighPassCells, kRotaryLowPassCells,
                                  kLineLevelsAndTrebleGlide, firstHornCells(0, 0), secondHornCells(0, 0),
                                  hornTapCells<"interpTap_1">(), hornTapCells<"interpTap_2">(), kHornMixesAndBassGlide,
                                  rotaryBassAndOutputCells<"gain_3", "gain_4", "mix_4", "mix_5">(),
                                  shelfPairCells<"shelfPair_1">(32), shelfPairCells<"shelfPair_2">(32), kOutputGains,
                                  wrapperCells<"Left">());
static_assert(std::size(kCells) == 130);
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},     {"delayWrite_2.writePosition", 16384}, {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0},     {"delayTap_1.tapPosition", 123},       {"interpTap_2.secondTapBase", 1},
    {"interpTap_2.secondTapBase2", 0},     {"delayTap_2.tapPosition", 901},       {"interpTap_3.secondTapBase", 1},
    {"interpTap_3.secondTapBase2", 0},     {"delayTap_3.tapPosition", 16712},     {"delayTap_4.tapPosition", 17572},
};
constexpr Builder b{kCells, kPositions};
constexpr RotaryProcedures rot{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

enum Procedure : int16_t {
  bassSlow, bassFast, bassAcceleration, bassLevel, trebleSlow, trebleFast, trebleAcceleration, trebleLevel,
  trebleAmplitude, speed, slowRates, fastRates, outputLow, outputHigh, level, init
};

constexpr auto kCommands = join(
    rot.slowRate("lfo_2"), rot.fastRate("lfo_2"), rot.acceleration("lfo_2"),
    one(b.stepCell("delayWrite_2.gain", T(217))), rot.slowRate("lfo_1"), rot.fastRate("lfo_1"),
    rot.acceleration("lfo_1"), one(b.stepCell("delayWrite_1.gain", T(217))),
    std::array{b.stepCell("lfo_1.gain6", T(217)), b.stepCell("lfo_1.gain10", T(217)),
               b.stepCell("lfo_1.offset4", T(187)), b.stepCell("lfo_1.offset7", T(187))},
    one(b.storeAndCallByHalf(RotaryProcedures::kSpeedRegister, slowRates, fastRates)),
    std::array{b.callWithCurrent(0, bassSlow), b.callWithCurrent(4, trebleSlow)},
    std::array{b.callWithCurrent(1, bassFast), b.callWithCurrent(5, trebleFast)},
    std::array{b.stepPair("shelfPair_1.b0", "shelfPair_1.b0Low", T(198)),
               b.stepPair("shelfPair_2.b0", "shelfPair_2.b0Low", T(198))},
    join(std::array{b.stepCell("gain_5.gain", K(0)), b.stepCell("gain_6.gain", K(0))},
         EqualiserProcedures{b}.section(kPairs, true, 200, 204, 196),
         std::array{b.stepCell("gain_5.gain", K(32)), b.stepCell("gain_6.gain", K(32))}),
    EqualiserProcedures{b}.level(),
    std::array{b.setPair("lfo_2.gain2", "lfo_2.gain2Low", K(32767)), b.setPair("lfo_1.gain2", "lfo_1.gain2Low", K(32767)),
               b.wait(2)});
constexpr ProcedureRange kProcedures[] = {{0, 4},  {4, 4},  {8, 1},  {9, 1},  {10, 4}, {14, 4}, {18, 1}, {19, 1},
                                          {20, 4}, {24, 1}, {25, 2}, {27, 2}, {29, 2}, {31, 10}, {41, 2}, {43, 3}};
static_assert(43 + 3 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 6, bassSlow);
  p[1] = parameter(0, 127, 113, bassFast);
  p[2] = parameter(0, 127, 24, bassAcceleration, true);
  p[3] = parameter(0, 127, 127, bassLevel);
  p[4] = parameter(0, 127, 17, trebleSlow);
  p[5] = parameter(0, 127, 120, trebleFast);
  p[6] = parameter(0, 127, 88, trebleAcceleration, true);
  p[7] = parameter(0, 127, 64, trebleLevel);
  p[8] = parameter(0, 127, 96, trebleAmplitude);
  p[10] = parameter(0, 127, 0, speed);
  p[16] = parameter(0, 127, 64, outputLow);
  p[17] = parameter(0, 127, 64, outputHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

consteval insertion::RotaryCrossover crossoverOf() {
  auto c = [](std::string_view field) consteval { return b.cellOf("biquad_1", field); };
  return {b.cell("mix_1.gain2"),
          b.cell("mix_1.gain"),
          b.cell("gain_1.gain"),
          dcBlockerOf(b, "dcBlocker_1"),
          b.cell("gain_2.gain"),
          {c("b0"), c("b0Low"), c("b1"), c("b1Low"), c("b2"), c("b2Low"), c("a1"), c("a1Low"), c("a2"), c("a2Low")},
          iir1WideOf(b, "iir1_1"),
          b.cell("delayWrite_1.gain"),
          b.cell("delayWrite_2.gain"),
          b.position("delayWrite_1.writePosition"),
          b.position("delayWrite_2.writePosition")};
}
constexpr insertion::RotaryCrossover kCrossover = crossoverOf();
constexpr insertion::TrebleRotor kTreble = trebleRotorOf(b, "lfo_1", {"interpTap_1", "mix_2", "delayTap_1.tapPosition"},
                                                         {"interpTap_2", "mix_3", "delayTap_2.tapPosition"});
constexpr insertion::BassRotor kBass{speedGlideOf(b, "lfo_2"), b.cell("lfo_2.gain4"), rotaryTapOf(b, "interpTap_3")};
constexpr insertion::RotaryOutputMix kMixLeft = rotaryOutputMixOf(b, "mix_4"),
                                        kMixRight = rotaryOutputMixOf(b, "mix_5");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x22,
    .name = "Rotary",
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

// Flattened so the blocks see their constant cell indices and scales.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) {
  static constexpr int16_t kGain3 = b.cell("gain_3.gain"), kGain4 = b.cell("gain_4.gain");
  static constexpr int16_t kGain5 = b.cell("gain_5.gain"), kGain6 = b.cell("gain_6.gain");
  static constexpr int16_t kTap3 = b.position("delayTap_3.tapPosition"), kTap4 = b.position("delayTap_4.tapPosition");
  constexpr size_t kCrossoverWords = insertion::RotaryCrossover::kWords;

  kCrossover.run(c, memory, kRight.input(c, input.right()), m_words[pendingLeft],
                 std::span<int32_t, kCrossoverWords>(&m_words[crossover], kCrossoverWords));
  const auto horns = kTreble.run(c, memory, m_words[trebleSpeed], m_words[treblePhase]);
  const int32_t bass = kBass.run(c, memory, m_words[bassSpeed], m_words[bassPhase]);
  const int32_t f3 = sat(times4(insertion::delayTap(memory, c, kTap3), c.cell(kGain3)));
  const int32_t f4 = sat(times4(insertion::delayTap(memory, c, kTap4), c.cell(kGain4)));

  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  const int32_t o = kMixRight.run(c, horns.horn1, horns.horn2, f3, f4, bass);
  m_words[pendingRight] = sat(times4(kShelfRight.run(c, o, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]),
                                     c.cell(kGain6)));
  const int32_t e = kMixLeft.run(c, horns.horn1, horns.horn2, f3, f4, bass);
  const int32_t outLeft = kLeft.output(
      c, sat(times4(kShelfLeft.run(c, e, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]), c.cell(kGain5))));
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if ((i < trebleSpeed || i > bassPhase) && m_words[i] != 0) return false;
  return true;
}

// Both rotors keep turning and gliding while the effect rests.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  kTreble.glide.run(c, m_words[trebleSpeed], m_words[treblePhase]);
  kBass.glide.run(c, m_words[bassSpeed], m_words[bassPhase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i < trebleSpeed || i > bassPhase) m_words[i] = 0;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0122_Rotary
