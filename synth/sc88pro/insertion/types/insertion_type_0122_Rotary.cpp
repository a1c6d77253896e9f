/*
 * Defines type 01 22, a rotary speaker. The right input and the previous frame's left input go
 * into a crossover that is given the delay memory. The rotors then produce left and right signals
 * from that memory and their own words, and each channel passes a shelving pair and an output
 * gain. Cells are assembled from shared rotary, wrapper and shelf groups, and most commands come
 * from RotaryProcedures.
 */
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
constexpr std::array<InsertionCell, 1> kSplitGain = {{{"gain_2.gain", 64, false}}};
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
// The order of the groups fixes each cell's index; blocks and procedures find cells by name
// through the builder, and the total is checked against 130 below.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kMonoInputCells, kSplitGain, kRotaryHighPassCells,
                                  kRotaryLowPassCells, kLineLevelsAndTrebleGlide, firstHornCells(0, 0),
                                  secondHornCells(0, 0), hornTapCells<"interpTap_1">(), hornTapCells<"interpTap_2">(),
                                  kHornMixesAndBassGlide,
                                  rotaryBassAndOutputCells<"gain_3", "gain_4", "mix_4", "mix_5">(),
                                  shelfPairCells<"shelfPair_1">(32), shelfPairCells<"shelfPair_2">(32), kOutputGains,
                                  wrapperCells<"Left">());
static_assert(std::size(kCells) == 130);
constexpr const auto& kPositions = kRotaryPositions;
constexpr Builder b{kCells, kPositions};
constexpr RotaryProcedures rot{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

enum Procedure : int16_t {
  bassSlow, bassFast, bassAcceleration, bassLevel, trebleSlow, trebleFast, trebleAcceleration, trebleLevel,
  trebleAmplitude, speed, slowRates, fastRates, outputLow, outputHigh, level, init
};

// rotorCommands, trebleAmplitudeCommands and speedCommands fill commands 0–28, the ranges of
// bassSlow through fastRates. outputLow steps both low b0 pairs from table 198. outputHigh sets
// gain_5 and gain_6 to 0, rewrites the upper sections, then returns both to 32, their starting
// value. fastStartCommands close the list as the init procedure.
constexpr auto kCommands = join(
    rot.rotorCommands(), rot.trebleAmplitudeCommands(), rot.speedCommands(bassSlow, 0),
    std::array{b.stepPair("shelfPair_1.b0", "shelfPair_1.b0Low", T(198)),
               b.stepPair("shelfPair_2.b0", "shelfPair_2.b0Low", T(198))},
    join(std::array{b.stepCell("gain_5.gain", K(0)), b.stepCell("gain_6.gain", K(0))},
         EqualiserProcedures{b}.section(kPairs, true, 200, 204, 196),
         std::array{b.stepCell("gain_5.gain", K(32)), b.stepCell("gain_6.gain", K(32))}),
    EqualiserProcedures{b}.level(), rot.fastStartCommands());
// {first, count} per Procedure; outputHigh spans 10 commands (2 + 6 + 2) and init the last 3.
constexpr ProcedureRange kProcedures[] = {{0, 4},  {4, 4},  {8, 1},  {9, 1},  {10, 4}, {14, 4}, {18, 1}, {19, 1},
                                          {20, 4}, {24, 1}, {25, 2}, {27, 2}, {29, 2}, {31, 10}, {41, 2}, {43, 3}};
static_assert(43 + 3 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  // Fills the rotor slots from 0, bound to procedures starting at bassSlow; any slot left unset
  // stays value-initialised.
  RotaryProcedures::rotorParameters(p, 0, bassSlow, true);
  p[10] = parameter(0, 127, 0, speed);
  p[16] = parameter(0, 127, 64, outputLow);
  p[17] = parameter(0, 127, 64, outputHigh);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Right and left wrappers plus the rotors; the treble reads through mix_2 and mix_3, the bass
// through gain_3, gain_4, mix_4 and mix_5.
constexpr insertion::RotaryEnds kEnds{
    b.wrapper("Right"), b.wrapper("Left"),
    rotaryRotorsOf(b, rotaryTrebleOf(b, "mix_2", "mix_3"), {"gain_3", "gain_4", "mix_4", "mix_5"})};
constexpr insertion::RotaryCrossover kCrossover =
    rotaryCrossoverOf(b, "dcBlocker_1", b.cell("gain_2.gain"),
                      {b.cell("mix_1.gain2"), b.cell("mix_1.gain"), b.cell("gain_1.gain")});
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
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kGain5 = b.cell("gain_5.gain"), kGain6 = b.cell("gain_6.gain");
  // With 12 enumerators after rotors and kWordCount fixed at 18, this is 6 words starting at
  // crossover.
  constexpr size_t kCrossoverWords = insertion::RotaryCrossover::kWords;

  // Feeds this frame's right input and the left input latched last frame.
  kCrossover.run(c, memory, kEnds.right.input(c, input.right()), m_words[pendingLeft],
                 std::span<int32_t, kCrossoverWords>(&m_words[crossover], kCrossoverWords));
  const auto [left, right] = kEnds.rotors.run(c, memory, rotorWords());

  // Read before the update below, so the right output trails the left by one frame.
  const int32_t outRight = kEnds.right.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(times4(kShelfRight.run(c, right, m_words[shelfX2], m_words[shelfZ2], m_words[shelfW2]),
                                     c.cell(kGain6)));
  const int32_t outLeft = kEnds.left.output(
      c, sat(times4(kShelfLeft.run(c, left, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]), c.cell(kGain5))));
  // Latched after the crossover has used the old value.
  m_words[pendingLeft] = kEnds.left.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// Gives callers of the static ends() the same wrappers and rotors processFrame uses, without
// needing an instance.
const insertion::RotaryEnds& Program::ends() { return kEnds; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0122_Rotary
