#include "synth/sc88pro/insertion/types/insertion_type_0300_Rotary_Multi.h"

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_cells.h"

namespace gs88::insertion_types::type_0300_Rotary_Multi {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0 (the pairs neutral), and the
// middle band's cells that table 224 steps start at 0 too, so the first
// walk from a table value sets each flag; the band's two input gains start
// with their flags set.
constexpr std::array<InsertionCell, 18> kOverdriveStage = {{
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
    {"gainChain_1.gain", -128, false},
    {"gainChain_1.gain2", -128, false},
    {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", 32, false},
    {"gainChain_1.gain5", 32, false},
    {"piecewise_1.gain", 127, false},
    {"piecewise_1.offset", -64, false},
    {"piecewise_1.value", 0, false},
    {"offset_1.gain", 64, false},
    {"offset_1.offset", 32, false},
    {"offset_2.offset", 64, false},
    {"offset_2.gain", -128, false},
    {"gainChain_2.gain", 64, false},
    {"gainChain_2.gain2", 0, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
}};
// Unlike the multis' middle band, the band's two input gains start with
// their scaler flags set.
constexpr std::array<InsertionCell, 11> kMiddleBand = {{
    {"svf2_1.gain", 0, true},
    {"svf2_1.gain2", 0, true},
    {"svf2_1.k", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.unity2", 32, false},
    {"svf2_1.k2", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
}};
constexpr std::array<InsertionCell, 7> kSplitInput = {{
    {"gain_2.gain", 127, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
}};
constexpr std::array<InsertionCell, 9> kTrebleGlide = {{
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.offset2", 0, false},
    {"lfo_1.offset2Low", 0, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.k", 16, false},
    {"lfo_1.unity", 32, false},
}};
constexpr std::array<InsertionCell, 2> kFirstHornMix = {{
    {"mix_5.gain", 64, false},
    {"mix_5.gain2", 64, false},
}};
constexpr std::array<InsertionCell, 13> kSecondHornMixAndBassGlide = {{
    {"mix_6.gain", 64, false},
    {"mix_6.gain2", 64, false},
    {"lfo_2.offset", 0, false},
    {"lfo_2.offsetLow", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.offset2", 0, false},
    {"lfo_2.offset2Low", 0, false},
    {"lfo_2.gain2", 0, false},
    {"lfo_2.gain2Low", 0, false},
    {"lfo_2.k", 16, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.gain4", 64, false},
}};
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kMonoInputCells, kOverdriveStage,
                                  shelfPairCells<"shelfPair_1">(32), kMiddleBand, kSplitInput,
                                  kSilentRotarySplitCells, kTrebleGlide, firstHornCells(0, 0), secondHornCells(0, 0),
                                  hornTapCells<"interpTap_1">(), kFirstHornMix, hornTapCells<"interpTap_2">(),
                                  kSecondHornMixAndBassGlide,
                                  rotaryBassAndOutputCells<"gain_3", "gain_4", "mix_7", "mix_8">(),
                                  wrapperCells<"Left">());
static_assert(std::size(kCells) == 151);
constexpr const auto& kPositions = kRotaryPositions;
constexpr Builder b{kCells, kPositions};
constexpr RotaryProcedures rot{b};
constexpr DriveProcedures drv{b};

enum Procedure : int16_t {
  drive, driveUp, driveDown, overdriveSwitch, lowEq, middleFrequency, middleColumn, middleGain, middleBand, highEq,
  lowSlow, lowFast, lowAcceleration, lowLevel, highSlow, highFast, highAcceleration, highLevel, highAmplitude, speed,
  slowRates, fastRates, level, init
};
// Work registers: the k2 element and a zero; the middle band's row, column
// and gain step, the row's base and the index within the row.
constexpr int16_t kK2Index = 21, kZero = 24, kRow = 31, kColumn = 32, kGainStep = 33, kRowBase = 25, kWithinRow = 23;
constexpr int16_t kFrequency = 3, kColumnParameter = 4, kGainParameter = 5;

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
// The drive: the louder of the compensation and the drive moves first when
// the drive rises, the quieter first when it falls.
constexpr auto kDriveCommands = join(one(b.callByCellCompare("mix_2.gain", 58, driveUp, driveDown)),
                                     drv.driveUp("gainChain_2.gain2", "mix_2.gain", 104),
                                     drv.driveDown("gainChain_2.gain2", "mix_2.gain", 104),
                                     drv.amplifierSwitch("mix_3"),
                                     std::array{b.stepPairOf("shelfPair_1", "b0", T(198)),
                                                b.stepPairOf("shelfPair_1", "b1", T(202)),
                                                b.stepPairOf("shelfPair_1", "a1", T(194))});
// The middle band: k2 from element 2(f >> 3) of table 224, then from the
// row of f >> 3 at clamp(gain - 52, 0, 24) * 25 + column * 5 the two input
// gains, the two loop gains, k and the band's mix, each with its flag; the
// band is silent while it changes.
constexpr auto kMiddleCommands = join(
    std::array{b.stepCell("mix_4.gain2", K(0)), b.shiftRight3(kFrequency, kK2Index), b.doubled(kK2Index, kK2Index),
               b.load(0, kZero), b.stepCellAndScaler("svf2_1.k2", kK2Index, kZero, 0, 1, 7), b.call(middleBand)},
    one(b.call(middleBand)), one(b.call(middleBand)),
    std::array{b.stepCell("mix_4.gain2", K(0)), b.shiftRight3(kFrequency, kRow), b.copy(kColumnParameter, kColumn),
               b.clampOffset52(kGainParameter, kGainStep), b.lookupList(kRow, kRowBase, 0, 17),
               b.combine25And5(kGainStep, kColumn, kWithinRow),
               b.stepCellAndScaler("svf2_1.gain2", kRowBase, kWithinRow, 0, 4, 7),
               b.stepCellAndScaler("svf2_1.gain", kRowBase, kWithinRow, 0, 4, 7),
               b.stepCellAndScaler("svf2_1.gain3", kRowBase, kWithinRow, 1, 4, 6),
               b.stepCellAndScaler("svf2_1.gain4", kRowBase, kWithinRow, 1, 4, 6),
               b.stepCellAndScaler("svf2_1.k", kRowBase, kWithinRow, 2, 4, 5),
               b.stepCellAndScaler("mix_4.gain2", kRowBase, kWithinRow, 3, 4, 4)},
    std::array{b.stepCell("gain_2.gain", K(0)), b.stepPairOf("shelfPair_1", "b02", T(200)),
               b.stepPairOf("shelfPair_1", "b12", T(204)), b.stepPairOf("shelfPair_1", "a12", T(196)),
               b.stepCell("gain_2.gain", K(127))});
// The rotors: each rate writes only on its side of the speed switch.
constexpr auto kRotorCommands = join(rot.rotorCommands(), rot.trebleAmplitudeCommands(), rot.speedCommands(lowSlow, 7),
                                     EqualiserProcedures{b}.level(), rot.fastStartCommands());

constexpr auto kCommands = join(kDriveCommands, kMiddleCommands, kRotorCommands);
constexpr ProcedureRange kProcedures[] = {
    {0, 1},  {1, 2},  {3, 2},  {5, 2},  {7, 3},  {10, 6}, {16, 1}, {17, 1}, {18, 12}, {30, 5}, {35, 4}, {39, 4},
    {43, 1}, {44, 1}, {45, 4}, {49, 4}, {53, 1}, {54, 1}, {55, 4}, {59, 1}, {60, 2},  {62, 2}, {64, 2}, {66, 3}};
static_assert(66 + 3 == kCommands.size());
// Table 224's row bases, one per eighth of the frequency's range.
constexpr int32_t kNumberLists[] = {34,   660,  1286, 1912, 2538, 3164, 3790, 4416, 5042,
                                    5668, 6294, 6920, 7546, 8172, 8798, 9424, 43356};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 13, drive);
  p[1] = parameter(0, 1, 1, overdriveSwitch);
  p[2] = parameter(0, 127, 64, lowEq);
  p[3] = parameter(0, 127, 72, middleFrequency);
  p[4] = parameter(0, 4, 0, middleColumn);
  p[5] = parameter(0, 127, 64, middleGain);
  p[6] = parameter(0, 127, 64, highEq);
  RotaryProcedures::rotorParameters(p, 7, lowSlow, true);
  p[16] = parameter(0, 127, 0, speed);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

constexpr insertion::RotaryEnds kEnds{
    b.wrapper("Right"), b.wrapper("Left"),
    rotaryRotorsOf(b, rotaryTrebleOf(b, "mix_5", "mix_6"), {"gain_3", "gain_4", "mix_7", "mix_8"})};
constexpr insertion::DcBlocker kInputBlocker = dcBlockerOf(b, "dcBlocker_1");
// DRV's distortion with its five-step chain.
constexpr insertion::Distortion<5> kOverdrive{
    {b.cell("gainChain_1.gain"), b.cell("gainChain_1.gain2"), b.cell("gainChain_1.gain3"), b.cell("gainChain_1.gain4"),
     b.cell("gainChain_1.gain5")},
    b.cell("piecewise_1.gain"),
    b.cell("piecewise_1.offset"),
    b.cell("piecewise_1.value"),
    b.cell("offset_1.gain"),
    b.cell("offset_1.offset"),
    b.cell("offset_2.gain"),
    b.cell("offset_2.offset")};
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");
constexpr insertion::EqualiserBand kMiddle = middleBandOf(b, "svf2_1", "mix_4");
// Only the split and the dc blocker in front of it: the mono input stage
// is the overdrive's.
constexpr insertion::RotaryCrossover kCrossover = rotaryCrossoverOf(b, "dcBlocker_2", insertion::kNoCell);

}  // namespace

const InsertionType kType{
    .msb = 0x03,
    .lsb = 0x00,
    .name = "Rotary Multi",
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

// Flattened so the blocks see their constant cell indices and scales. Both
// bands are written before any tap reads.
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  static constexpr int16_t kMonoLeft = b.cell("mix_1.gain"), kMonoRight = b.cell("mix_1.gain2"),
                           kInputGain = b.cell("gain_1.gain"), kDrive = b.cell("mix_2.gain"),
                           kMemoryWeight = b.cell("mix_2.gain2"), kShapedGain = b.cell("gainChain_2.gain"),
                           kCompensation = b.cell("gainChain_2.gain2"), kClean = b.cell("mix_3.gain"),
                           kDriven = b.cell("mix_3.gain2"), kBandGain = b.cell("gain_2.gain");
  constexpr size_t kCrossoverWords = insertion::RotaryCrossover::kWords;
  int32_t* w = m_words.data();

  const int32_t inRight = kEnds.right.input(c, input.right());
  const int32_t m1 = sat(plain(inRight, c.cell(kMonoRight)) + plain(m_words[heldLeft], c.cell(kMonoLeft)));
  const int32_t y = kInputBlocker.run(c, sat(plain(m1, c.cell(kInputGain))), w[integratorInput]);
  const int32_t m = sat(plain(w[integratorInput], c.cell(kMemoryWeight)) + times4(y, c.cell(kDrive)));
  const int32_t shaped = kOverdrive.run(c, m);
  const int32_t compensated = sat(plain(sat(plain(shaped, c.cell(kShapedGain))), c.cell(kCompensation)));
  const int32_t od = sat(times4(compensated, c.cell(kDriven)) + times4(y, c.cell(kClean)));

  const int32_t previousShelved = w[shelfW1];
  const int32_t e = kShelf.run(c, od, w[shelfX1], w[shelfZ1], w[shelfW1]);
  const int32_t band = kMiddle.run(c, e, previousShelved, w[middleS1], w[middleS2]);
  const int32_t bandOut = sat(plain(band, c.cell(kBandGain)));

  const std::span<int32_t, kCrossoverWords> split(&w[crossover], kCrossoverWords);
  const int32_t x = kCrossover.dcBlocker.run(c, bandOut, split[insertion::RotaryCrossover::integrator]);
  kCrossover.split(c, memory, x, split);

  const auto [left, right] = kEnds.rotors.run(c, memory, rotorWords());

  const int32_t outRight = kEnds.right.output(c, w[pendingRight]);
  w[pendingRight] = right;
  const int32_t outLeft = kEnds.left.output(c, left);
  w[heldLeft] = kEnds.left.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

const insertion::RotaryEnds& Program::ends() { return kEnds; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0300_Rotary_Multi
