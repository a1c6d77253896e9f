/*
 * Builds the insertion type that runs a phaser on the left input and a rotary speaker on the right
 * input, then mixes both into each output with separate pans and levels. The rotary blocks,
 * positions, procedures and parameters come from the rotary helpers and the phaser from the
 * phaser-half helpers; both resolve names against the one cell table defined here. processFrame
 * phases the left input stored last frame. It passes the right input through an input stage and
 * the crossover, reads the horns, the bass rotor and two fixed delay taps, and lets PairOutput
 * combine the two halves for each side. The rotor speeds and phases and the phaser's lfo phase
 * keep running at rest.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1107_PH_Rotary.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_cells.h"
#include "synth/sc88pro/insertion/insertion_phaser_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_modules.h"

namespace gs88::insertion_types::type_1107_PH_Rotary {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start with the phaser still and dry, the
// rotors standing, both halves at moderate levels.
constexpr std::array<InsertionCell, 28> kInputsAndGains = {{
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", 127, false},
    {"gainChain_2.gain", 64, false},
    {"gainChain_2.gain2", 127, false},
    {"gainChain_3.gain", 64, false},
    {"gainChain_3.gain2", 127, false},
    {"gainChain_4.gain", 32, false},
    {"gainChain_4.gain2", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"gain_1.gain", 64, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 32, false},
    {"gain_4.gain", 32, false},
    {"gain_5.gain", 64, false},
    {"gain_6.gain", 127, false},
    {"gain_7.gain", 64, false},
    {"gain_8.gain", 64, false},
}};
constexpr std::array<InsertionCell, 2> kLineLevels = {{
    {"delayWrite_1.gain", 64, false},
    {"delayWrite_2.gain", 127, false},
}};
// lfo_1's cells here start at rest, and the trebleAmplitude procedure writes its offset4 and
// offset7 cells.
constexpr std::array<InsertionCell, 9> kTrebleGlide = {{
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.offset2", 0, false},
    {"lfo_1.offset2Low", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 127, false},
    {"lfo_1.gain2Low", -1, false},
    {"lfo_1.k", 16, false},
    {"lfo_1.unity", 32, false},
}};
// lfo_2 is the bass rotor's glide, and kBass reads its gain4 cell. lfo_3 is the lfo named in
// kPhaserNames.
constexpr std::array<InsertionCell, 23> kBassGlideAndPhaserLfo = {{
    {"lfo_2.offset", 0, false},
    {"lfo_2.offsetLow", 0, false},
    {"lfo_2.offset2", 0, false},
    {"lfo_2.offset2Low", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 127, false},
    {"lfo_2.gain2Low", -1, false},
    {"lfo_2.k", 16, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.gain4", 64, false},
    {"lfo_3.unity", 32, false},
    {"lfo_3.rate", 0, false},
    {"lfo_3.rateLow", 0, false},
    {"lfo_3.gain", -128, false},
    {"lfo_3.gain2", 0, false},
    {"lfo_3.gain2Low", 0, false},
    {"lfo_3.offset", 0, false},
    {"lfo_3.offsetLow", 0, false},
    {"lfo_3.gain3", 0, false},
    {"lfo_3.gain4", 115, false},
    {"lfo_3.gain4Low", 51, false},
    {"lfo_3.gain5", 64, false},
}};
constexpr std::array<InsertionCell, 4> kHornMixes = {{
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 64, false},
    {"mix_2.gain2", 64, false},
}};
// mix_5 and mix_6 belong to the phaser half. mix_7 and mix_8 are the left and right PairOutput
// shares: .gain weights the rotary and .gain2 weights the phaser.
constexpr std::array<InsertionCell, 12> kPhaserMixes = {{
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 16, false},
    {"mix_6.gain", 32, false},
    {"mix_6.gain2", 0, false},
    {"mix_7.gain", 32, false},
    {"mix_7.gain2", 32, false},
    {"mix_8.gain", 32, false},
    {"mix_8.gain2", 32, false},
    {"allpass2Mod_1.gain", 32, false},
    {"allpass2Mod_2.gain", 32, false},
    {"allpass2Mod_3.gain", 32, false},
    {"allpass2Mod_4.gain", 32, false},
}};
// This order fixes every cell index, and the size check below catches any block that changes
// length.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInputsAndGains, kRotaryHighPassCells, kLineLevels,
                                  kRotaryLowPassCells, kTrebleGlide, firstHornCells(87, 64), secondHornCells(87, 64),
                                  kBassGlideAndPhaserLfo, hornTapCells<"interpTap_1">(), hornTapCells<"interpTap_2">(),
                                  kBassTapCells, kHornMixes, rotaryOutputMixCells<"mix_3", "mix_4">(), kPhaserMixes,
                                  wrapperCells<"Left">());
static_assert(std::size(kCells) == 144);
// processFrame reads delayTap_3 and delayTap_4 from these rotary positions directly.
constexpr const auto& kPositions = kRotaryPositions;
constexpr Builder b{kCells, kPositions};
constexpr RotaryProcedures rot{b};
// The names follow PhaserHalfNames' order. gain_6 is the level written by the phaserLevel
// procedure, and lfo_3's phase is the freeRunning phaserPhase word.
constexpr PhaserHalfNames kPhaserNames{"gainChain_4", "mix_5", "dcBlocker_2", "gain_4", "lfo_3", "gain_5", "mix_6", "gain_6",
                                       {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"}};
constexpr PhaserHalfProcedures phaserSteps{b, kPhaserNames};

// The values are procedure numbers, so the order must match kProcedures and the command order in
// kCommands.
enum Procedure : int16_t {
  manual, rate, depth, feedback, wet, bassSlow, bassFast, bassAcceleration, bassLevel, trebleSlow, trebleFast,
  trebleAcceleration, trebleLevel, trebleAmplitude, speed, slowRates, fastRates, phaserPan, phaserLevel, rotaryPan,
  rotaryLevel, level
};

// The phaser's procedures come first, followed by the rotor's twenty commands, the two
// trebleAmplitude steps and the speed's five commands, then the pan and level steps.
constexpr auto kCommands = join(
    phaserSteps.manual(), phaserSteps.rate(), phaserSteps.depth(), phaserSteps.feedback(), phaserSteps.wet(),
    rot.rotorCommands(), std::array{b.stepCell("lfo_1.offset4", T(187)), b.stepCell("lfo_1.offset7", T(187))},
    rot.speedCommands(bassSlow, 5),
    std::array{b.stepCell("gain_7.gain", T(188)), b.stepCell("gain_8.gain", T(189))},
    one(b.stepCell("gain_6.gain", T(217))),
    std::array{b.stepCell("gainChain_2.gain", T(188)), b.stepCell("gainChain_3.gain", T(189))},
    std::array{b.stepCell("gainChain_2.gain2", T(217)), b.stepCell("gainChain_3.gain2", T(217))},
    EqualiserProcedures{b}.level());
// For example, bassSlow (5) covers commands 6 to 9, and speed (14) covers the single command 28.
constexpr ProcedureRange kProcedures[] = {{0, 2},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 4},  {10, 4}, {14, 1},
                                          {15, 1}, {16, 4}, {20, 4}, {24, 1}, {25, 1}, {26, 2}, {28, 1}, {29, 2},
                                          {31, 2}, {33, 2}, {35, 1}, {36, 2}, {38, 2}, {40, 2}};
static_assert(40 + 2 == kCommands.size());
// No procedure here picks another one through a number list.
constexpr std::array<int32_t, 0> kNumberLists{};

// rotorParameters fills the slots from 5 onward with the rotor procedures starting at bassSlow,
// and speed takes slot 14 right after them.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 36, manual);
  p[1] = parameter(0, 127, 16, rate);
  p[2] = parameter(0, 127, 64, depth);
  p[3] = parameter(0, 127, 16, feedback);
  p[4] = parameter(0, 127, 127, wet);
  RotaryProcedures::rotorParameters(p, 5, bassSlow, false);
  p[14] = parameter(0, 127, 0, speed);
  p[15] = parameter(0, 127, 0, phaserPan);
  p[16] = parameter(0, 127, 127, phaserLevel);
  p[17] = parameter(0, 127, 127, rotaryPan);
  p[18] = parameter(0, 127, 127, rotaryLevel);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::PhaserHalf kPhaser = phaserHalfOf(b, kPhaserNames);

// The crossover's input stage is this type's own (a gain chain, the dc
// blocker and a gain); its split is the rotary's.
constexpr insertion::RotaryCrossover kCrossover = rotaryCrossoverOf(b, "dcBlocker_1", b.cell("gain_1.gain"));
constexpr insertion::TrebleRotor kTreble = rotaryTrebleOf(b, "mix_1", "mix_2");
// The bass rotor is assembled from lfo_2's glide, that lfo's gain4 cell and interpTap_3.
constexpr insertion::BassRotor kBass{speedGlideOf(b, "lfo_2"), b.cell("lfo_2.gain4"), rotaryTapOf(b, "interpTap_3")};
constexpr insertion::RotaryOutputMix kMixLeft = rotaryOutputMixOf(b, "mix_3"),
                                     kMixRight = rotaryOutputMixOf(b, "mix_4");

// One output: the phaser's share and the rotary's, each through its own
// gains; the inner products stay unsaturated.
struct PairOutput {
  // These are cell indices: the phaser's pan gain, the rotary's pan and level gains, and the mix's
  // two shares.
  int16_t phaserPan, rotaryGain, rotaryGain2, rotaryShare, phaserShare;
  // The two shared products are added before a single sat. With both mix cells equal, as in the
  // table, the phaser and the rotary enter this output with equal weight.
  int32_t run(const InsertionCoefficients& c, int32_t phased, int32_t rotary) const {
    const int64_t p = plain(phased, c.cell(phaserPan));
    // limitHigh is applied after the rotary's pan gain and before its level gain.
    const int64_t r = plain(limitHigh(plain(rotary, c.cell(rotaryGain))), c.cell(rotaryGain2));
    return sat(times4(p, c.cell(phaserShare)) + times4(r, c.cell(rotaryShare)));
  }
};
// The left side uses gain_7 and gainChain_2, and the right side uses gain_8 and gainChain_3.
// phaserPan and rotaryPan write each pair from two tables.
constexpr PairOutput kOutLeft{b.cell("gain_7.gain"), b.cell("gainChain_2.gain"), b.cell("gainChain_2.gain2"),
                              b.cell("mix_7.gain"), b.cell("mix_7.gain2")};
constexpr PairOutput kOutRight{b.cell("gain_8.gain"), b.cell("gainChain_3.gain"), b.cell("gainChain_3.gain2"),
                               b.cell("mix_8.gain"), b.cell("mix_8.gain2")};

}  // namespace

const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x07,
    .name = "PH / Rotary",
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
  // These names are resolved once at compile time, so each frame reads its coefficients by fixed
  // index.
  static constexpr int16_t kChain = b.cell("gainChain_1.gain"), kChain2 = b.cell("gainChain_1.gain2");
  static constexpr int16_t kGain2 = b.cell("gain_2.gain"), kGain3 = b.cell("gain_3.gain");
  static constexpr int16_t kTap3 = b.position("delayTap_3.tapPosition"), kTap4 = b.position("delayTap_4.tapPosition");
  constexpr size_t kCrossoverWords = insertion::RotaryCrossover::kWords, kPhaserWords = insertion::PhaserHalf::kWords;

  // The phaser hears the left input stored at the end of the previous frame, and it owns the
  // PhaserHalf::kWords words that start at phaser.
  const int32_t ph =
      kPhaser.run(c, m_words[pendingLeft], std::span<int32_t, kPhaserWords>(&m_words[phaser], kPhaserWords));

  const std::span<int32_t, kCrossoverWords> split(&m_words[crossover], kCrossoverWords);
  const int32_t inRight = kRight.input(c, input.right());
  // gainChain_1's two gains shape the right input before the dc blocker, which is this type's own
  // stage in front of the rotary split.
  const int32_t x0 = limitHigh(plain(sat(limitHigh(times4(inRight, c.cell(kChain)))), c.cell(kChain2)));
  // The dc blocker keeps its state in the crossover's integrator word.
  const int32_t y = kCrossover.dcBlocker.run(c, x0, split[insertion::RotaryCrossover::integrator]);
  // The split receives the delay memory before the horns, the bass rotor and the taps below read
  // from it this frame.
  kCrossover.split(c, memory, limitHigh(plain(y, c.cell(kCrossover.splitGain))), split);
  // Each rotor advances its own speed and phase words on every frame.
  const auto horns = kTreble.run(c, memory, m_words[trebleSpeed], m_words[treblePhase]);
  const int32_t bass = sat(limitHigh(kBass.run(c, memory, m_words[bassSpeed], m_words[bassPhase])));
  // Two fixed delay taps, scaled by gain_2 and gain_3, join the horns and the bass in both output
  // mixes.
  const int32_t f3 = sat(limitHigh(times4(insertion::delayTap(memory, c, kTap3), c.cell(kGain2))));
  const int32_t f4 = sat(limitHigh(times4(insertion::delayTap(memory, c, kTap4), c.cell(kGain3))));
  // Both mixes take the same five signals; mix_3 and mix_4 differ only in their cells.
  const int32_t rotLeft = kMixLeft.run(c, horns.horn1, horns.horn2, f3, f4, bass);
  const int32_t rotRight = kMixRight.run(c, horns.horn1, horns.horn2, f3, f4, bass);

  // This is read before it is replaced, so the right output carries last frame's mix.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = kOutRight.run(c, ph, rotRight);
  const int32_t outLeft = kLeft.output(c, kOutLeft.run(c, ph, rotLeft));
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {

// The rotor speeds and phases and the phaser's lfo run on at rest.
constexpr bool freeRunning(size_t word) {
  // trebleSpeed to bassPhase are adjacent in Word, so the range test covers all four rotor words.
  return (word >= Program::trebleSpeed && word <= Program::bassPhase) || word == Program::phaserPhase;
}

}  // namespace

// The delay memory must be empty as well, so a delay line that still holds sound keeps the type
// out of rest.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i) && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The glides keep running without any tap reads, so speed changes continue to ramp through
  // silence.
  kTreble.glide.run(c, m_words[trebleSpeed], m_words[treblePhase]);
  kBass.glide.run(c, m_words[bassSpeed], m_words[bassPhase]);
  // runAtRest receives the whole phaser span, and rest already requires its non-phase words to be
  // 0.
  kPhaser.runAtRest(c, std::span<int32_t, insertion::PhaserHalf::kWords>(&m_words[phaser], insertion::PhaserHalf::kWords));
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// This zeroes every word except the rotor speeds and phases and the phaser's lfo phase.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i)) m_words[i] = 0;
}

// The Program is built in the caller's storage, and its m_words start at zero.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1107_PH_Rotary
