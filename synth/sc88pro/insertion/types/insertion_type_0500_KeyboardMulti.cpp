/*
 * Defines insertion type 05 00 as four parts: a table of named coefficient cells with defaults, a
 * list of delay-line positions, procedures that rewrite those cells when a parameter changes, and
 * a per-frame Program. Each parameter names a procedure; the procedure runs a slice of kCommands,
 * and processFrame later reads the cells it stepped through InsertionCoefficients by compile-time
 * index. Each frame, the two channels are ring-modulated and equalised apart, then summed into the
 * pitch shifter's line. The shifted sum is mixed back per channel and a mono phaser is mixed into
 * both. Finally both feed one damped feedback delay, and the wrapper cells shape input and output.
 * All filter, delay and oscillator state lives in m_words, and the pitch line and delay line share
 * one InsertionDelayMemory.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0500_KeyboardMulti.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_pitch_modules.h"

namespace gs88::insertion_types::type_0500_KeyboardMulti {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0 with their flags clear: the
// effects stay silent until the load's procedures write them, and a
// middle-band cell the table leaves at 0 contributes nothing whatever its
// flag.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.offset", 64, false},
    {"lfo_1.gain", 32, false},
    {"lfo_1.gain2", 64, false},
    {"lfo_1.gain3", -128, false},
    {"lfo_1.gain4", 64, false},
    {"lfo_1.offset2", 64, false},
    {"lfo_1.gain5", 32, false},
    {"lfo_1.gain6", 64, false},
    {"lfo_1.gain7", -128, false},
    {"mix_1.gain", 0, false},
    {"mix_1.gain2", 0, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
    {"gain_1.gain", 0, false},
    {"shelfPair_1.b0", 0, false},
    {"shelfPair_1.b0Low", 0, false},
    {"shelfPair_1.b1", 0, false},
    {"shelfPair_1.b1Low", 0, false},
    {"shelfPair_1.a1", 0, false},
    {"shelfPair_1.a1Low", 0, false},
    {"shelfPair_1.b02", 0, false},
    {"shelfPair_1.b02Low", 0, false},
    {"shelfPair_1.b12", 0, false},
    {"shelfPair_1.b12Low", 0, false},
    {"shelfPair_1.a12", 0, false},
    {"shelfPair_1.a12Low", 0, false},
    {"svf2_1.gain", 0, false},
    {"svf2_1.gain2", 0, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.k2", 0, false},
    {"svf2_1.unity2", 32, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"gain_2.gain", 0, false},
    {"shelfPair_2.b0", 0, false},
    {"shelfPair_2.b0Low", 0, false},
    {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false},
    {"shelfPair_2.a1", 0, false},
    {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 0, false},
    {"shelfPair_2.b02Low", 0, false},
    {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false},
    {"shelfPair_2.a12", 0, false},
    {"shelfPair_2.a12Low", 0, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", 0, false},
    {"svf2_2.gain3", 0, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.gain5", 32, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.k2", 0, false},
    {"svf2_2.unity2", 32, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
    {"mix_5.gain", 64, false},
    {"mix_5.gain2", 64, false},
    {"gain_3.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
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
    {"gain_4.gain", 94, false},
    {"gain_5.gain", 94, false},
    {"mix_6.gain", 0, false},
    {"mix_6.gain2", 0, false},
    {"mix_7.gain", 0, false},
    {"mix_7.gain2", 0, false},
    {"mix_8.gain", 64, false},
    {"mix_8.gain2", 64, false},
    {"gain_6.gain", 127, false},
    {"mix_9.gain", 0, false},
    {"mix_9.gain2", 16, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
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
    {"gain_7.gain", 32, false},
    {"allpass2Mod_1.gain", 32, false},
    {"allpass2Mod_2.gain", 32, false},
    {"allpass2Mod_3.gain", 32, false},
    {"allpass2Mod_4.gain", 32, false},
    {"gain_8.gain", 64, false},
    {"mix_10.gain", 32, false},
    {"mix_10.gain2", 0, false},
    {"mix_11.gain", 32, false},
    {"mix_11.gain2", 0, false},
    {"mix_11.gain3", 0, false},
    {"mix_12.gain", 0, false},
    {"mix_12.gain2", 64, false},
    {"mix_12.gain3", 64, false},
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"dcBlocker_3.kLow", -128, false},
    {"delayWrite_2.gain", 32, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b0Low", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_1.a1Low", 0, false},
    {"mix_13.gain", 127, false},
    {"mix_13.gain2", 0, false},
    {"mix_14.gain", 127, false},
    {"mix_14.gain2", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// The cell count is pinned at 173, so adding or dropping a cell without updating this assertion
// stops the build.
static_assert(std::size(kCells) == 173);
// The pitch shifter's line is written at 0; the delay line at 16384, its
// tap 3200 frames behind until the delay time moves it.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1},  {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},  {"interpTap_2.secondTapBase2", 0}, {"delayTap_1.tapPosition", 19584},
    {"delayWrite_2.writePosition", 16384},
};
// Every cell and position name used below, in commands, module descriptors and processFrame, is
// resolved to an index against these two tables through b.
constexpr Builder b{kCells, kPositions};
// The equaliser and pitch procedure helpers wrap the same builder, so the commands they emit index
// the same cells as the rest of the file.
constexpr EqualiserProcedures eq{b};
constexpr PitchProcedures pitch{b};

enum Procedure : int16_t {
  ringFrequency, ringBalance, lowEq, middleFrequency, middleQ, middleGain, middleBand, middleCoefficients, highEq,
  pitchCoarse, pitchFine, pitchMode, pitchBalance, manual, phaserRate, phaserDepth, resonance, phaserMix, delayTime,
  delayFeedback, delayLevel, level
};
// Registers: the pitch shifter's fine, coarse and mode parameters; the k2
// element and a zero; the middle band's row, Q, gain step, row base and
// index within the row.
constexpr int16_t kFine = 8, kCoarse = 7, kMode = 9;
// Registers 0 to 19 hold the parameters at their own indices, which is why fine, coarse and mode
// are 8, 7 and 9, matching p[8], p[7] and p[9]. The middle band's scratch registers sit above
// them, from 21 to 33. Worked example with the defaults: frequency 0 gives row 0 and base 34, gain
// 69 gives clamp(17) = 17, and Q 2 gives 17 * 25 + 2 * 5 = 435 within the row. A gain of 40 clamps
// to step 0 and a gain of 90 clamps to step 24.
constexpr int16_t kK2Index = 21, kZero = 24, kRow = 31, kColumn = 32, kGainStep = 33, kRowBase = 25, kWithinRow = 23;

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kRingCommands = join(
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(115))),
    std::array{b.stepCell("mix_1.gain", T(216)), b.stepCell("mix_2.gain", T(216)), b.stepCell("mix_1.gain2", T(215)),
               b.stepCell("mix_2.gain2", T(215))},
    eq.section(std::array<std::string_view, 2>{"shelfPair_1", "shelfPair_2"}, false, 198, 202, 194));
// The middle band of both channels: k2 from element 2(f >> 3) of table
// 224, then from the row of f >> 3 at clamp(gain - 52, 0, 24) * 25 + Q * 5
// the input gains, the loop gains, k and the band's mix, each with its
// flag, left then right.
constexpr auto kMiddleCommands = join(
    std::array{b.stepCell("mix_3.gain2", K(0)), b.stepCell("mix_4.gain2", K(0)), b.shiftRight3(3, kK2Index),
               b.doubled(kK2Index, kK2Index), b.load(0, kZero),
               b.stepCellAndScaler("svf2_1.k2", kK2Index, kZero, 0, 1, 7),
               b.stepCellAndScaler("svf2_2.k2", kK2Index, kZero, 0, 1, 7), b.call(middleBand)},
    one(b.call(middleBand)), one(b.call(middleBand)),
    std::array{b.stepCell("mix_3.gain2", K(0)), b.stepCell("mix_4.gain2", K(0)), b.shiftRight3(3, kRow),
               b.copy(4, kColumn), b.clampOffset52(5, kGainStep), b.lookupList(kRow, kRowBase, 0, 17),
               b.combine25And5(kGainStep, kColumn, kWithinRow), b.call(middleCoefficients)},
    eq.bandCoefficients(std::array<std::string_view, 2>{"svf2_1", "svf2_2"},
                        std::array<std::string_view, 2>{"mix_3", "mix_4"}, kRowBase, kWithinRow));
// The shelves' input gains gain_1 and gain_2 are stepped to 0 before the high shelf coefficients
// are rewritten and back to 127 afterwards. The shelves therefore see no new input while their
// coefficients change; the low shelf section runs without this muting.
constexpr auto kHighEqCommands = join(
    std::array{b.stepCell("gain_1.gain", K(0)), b.stepCell("gain_2.gain", K(0))},
    eq.section(std::array<std::string_view, 2>{"shelfPair_1", "shelfPair_2"}, true, 200, 204, 196),
    std::array{b.stepCell("gain_1.gain", K(127)), b.stepCell("gain_2.gain", K(127))});
// One rate command is built from the fine, coarse and mode registers and reused. pitchCoarse and
// pitchFine are each just this command, and pitchMode runs it too, because any of the three
// changes the rate.
constexpr ProcedureCommand kPitchRate = pitch.rate("lfo_2.rate", "lfo_2.rateLow", kFine, kCoarse, kMode);
// pitchMode first steps the shifted mixes mix_6.gain2 and mix_7.gain2 to 0, then rewrites the
// taps' mode and recomputes the rate. It then re-runs pitchBalance with the current parameter 10,
// and that procedure's four steps bring all four mixes back.
constexpr auto kPitchCommands = join(
    std::array{kPitchRate, kPitchRate, b.stepCell("mix_6.gain2", K(0)), b.stepCell("mix_7.gain2", K(0))},
    pitch.mode(std::array<std::string_view, 2>{"interpTap_1", "interpTap_2"}),
    std::array{kPitchRate, b.callWithCurrent(10, pitchBalance), b.stepCell("mix_6.gain2", T(216)),
               b.stepCell("mix_7.gain2", T(216)), b.stepCell("mix_6.gain", T(215)), b.stepCell("mix_7.gain", T(215))});
// These seven commands split into five procedures: manual takes the offset pair and gain3, rate
// and depth take one command each, resonance steps mix_9.gain, and the phaser mix steps both
// mixes' gain2.
constexpr auto kPhaserCommands =
    std::array{b.stepPair("lfo_3.offset", "lfo_3.offsetLow", T(182)), b.stepCell("lfo_3.gain3", T(181)),
               b.stepPair("lfo_3.rate", "lfo_3.rateLow", T(78)), b.stepPair("lfo_3.gain2", "lfo_3.gain2Low", T(180)),
               b.stepCell("mix_9.gain", T(184)), b.stepCell("mix_10.gain2", T(217)), b.stepCell("mix_11.gain2", T(217))};
// The delay time walks the delay's level and feedback to 0 before the tap
// moves and restores them from their parameters.
constexpr auto kDelayCommands = join(
    std::array{b.stepCell("mix_13.gain2", K(0)), b.stepCell("mix_14.gain2", K(0)), b.stepCell("mix_12.gain", K(0)),
               b.setPosition("delayTap_1.tapPosition", T(64).plus(16384)), b.callWithCurrent(17, delayFeedback),
               b.callWithCurrent(18, delayLevel), b.stepCell("mix_12.gain", T(184)), b.stepCell("mix_13.gain2", T(217)),
               b.stepCell("mix_14.gain2", T(217))},
    eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands =
    join(kRingCommands, kMiddleCommands, kHighEqCommands, kPitchCommands, kPhaserCommands, kDelayCommands);
// Each entry is {first command, count}, and the 22 ranges run back to back over all 83 commands.
// For example, delayTime {72, 6} zeroes three mixes, moves the tap, then calls delayFeedback
// (command 78) and delayLevel (commands 79 and 80) with parameters 17 and 18.
constexpr ProcedureRange kProcedures[] = {
    {0, 1},   {1, 4},   {5, 6},   {11, 8},  {19, 1},  {20, 1},  {21, 8},  {29, 12}, {41, 10}, {51, 1}, {52, 1},
    {53, 8},  {61, 4},  {65, 2},  {67, 1},  {68, 1},  {69, 1},  {70, 2},  {72, 6},  {78, 1},  {79, 2}, {81, 2}};
// The last range, level at 81 with two commands, must end exactly at the end of kCommands.
static_assert(81 + 2 == kCommands.size());
// Row bases into table 224 for the middle band, by frequency >> 3.
constexpr int32_t kNumberLists[] = {34,   660,  1286, 1912, 2538, 3164, 3790, 4416, 5042,
                                    5668, 6294, 6920, 7546, 8172, 8798, 9424, 43356};

// Each parameter's index is the register its value lands in, and each parameter names the
// procedure run when it changes. In every entry the default lies within the two bounds: pitch
// coarse spans 40 to 76, and middle Q and pitch mode span 0 to 4.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 50, ringFrequency);
  p[1] = parameter(0, 127, 20, ringBalance);
  p[2] = parameter(0, 127, 67, lowEq);
  p[3] = parameter(0, 127, 0, middleFrequency);
  p[4] = parameter(0, 4, 2, middleQ);
  p[5] = parameter(0, 127, 69, middleGain);
  p[6] = parameter(0, 127, 61, highEq);
  p[7] = parameter(40, 76, 71, pitchCoarse);
  p[8] = parameter(0, 127, 64, pitchFine);
  p[9] = parameter(0, 4, 0, pitchMode);
  p[10] = parameter(0, 127, 39, pitchBalance);
  p[11] = parameter(0, 127, 36, manual);
  p[12] = parameter(0, 127, 8, phaserRate);
  p[13] = parameter(0, 127, 90, phaserDepth);
  p[14] = parameter(0, 127, 80, resonance);
  p[15] = parameter(0, 127, 75, phaserMix);
  p[16] = parameter(0, 127, 20, delayTime);
  p[17] = parameter(0, 127, 64, delayFeedback);
  p[18] = parameter(0, 127, 40, delayLevel);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

// The wrapper cells with the Right and Left suffixes give each side its input gain and fade,
// output gain and fade, level and rounding.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The twelve lfo_1 fields are listed in the order the RingOscillator aggregate takes its members,
// so reordering either side silently rebinds cells.
consteval insertion::RingOscillator ringOscillatorOf(std::string_view lfo) {
  // The lambda is consteval, so a name missing from kCells is caught while the constant is built
  // rather than at run time.
  auto l = [lfo](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {l("unity"), l("rate"),    l("rateLow"), l("offset"), l("gain"),  l("gain2"),
          l("gain3"), l("gain4"), l("offset2"), l("gain5"),  l("gain6"), l("gain7")};
}
constexpr insertion::RingOscillator kRing = ringOscillatorOf("lfo_1");
// The middle bands take gain on this frame's input and gain2 on the last
// one's; every scale but the unities follows its cell's flag.
consteval insertion::EqualiserBand bandOf(std::string_view svf, std::string_view mix) {
  // The kNoCell slots leave those terms of the band out. The three Scale::flag entries make the
  // gain, loop and k scales follow each cell's flag, which the middle-band procedures write along
  // with the values.
  auto s = [svf](std::string_view field) consteval { return b.cellOf(svf, field); };
  return {{s("gain"), s("gain2"), s("gain3"), s("gain4"), insertion::kNoCell, s("gain5"), s("k"), insertion::kNoCell,
           s("unity"), s("k2"), insertion::kNoCell, s("unity2"), insertion::Scale::flag, insertion::Scale::flag,
           insertion::Scale::flag},
          b.cellOf(mix, "gain"),
          b.cellOf(mix, "gain2")};
}
// Both shelf pairs get their coefficients from the same eq.section commands, which address
// shelfPair_1 and shelfPair_2 together.
constexpr insertion::ShelfPair kLeftShelf = shelfPairOf(b, "shelfPair_1"), kRightShelf = shelfPairOf(b, "shelfPair_2");
constexpr insertion::EqualiserBand kLeftBand = bandOf("svf2_1", "mix_3"), kRightBand = bandOf("svf2_2", "mix_4");
// The pitch shifter's DC blocker runs on the summed signal just before it is written to the pitch
// line.
constexpr insertion::DcBlocker kPitchDc = dcBlockerOf(b, "dcBlocker_1");
// The pitch voice reads the pitch line through two interpolating taps, moved by the lfo_2 phase.
constexpr insertion::PitchVoice kPitch = pitchVoiceOf(b, "lfo_2", "interpTap_1", "interpTap_2");
constexpr insertion::DcBlocker kPhaserDc = dcBlockerOf(b, "dcBlocker_2");
// The sweep produces the m1 and m2 values that modulate the allpass chain each frame.
constexpr insertion::PhaserSweep kSweep = phaserSweepOf(b, "lfo_3");
// One gain cell for each of the four modulated allpass sections, which share the chain's state
// words starting at Program::sections.
constexpr insertion::PhaserChain kChain{{b.cell("allpass2Mod_1.gain"), b.cell("allpass2Mod_2.gain"),
                                         b.cell("allpass2Mod_3.gain"), b.cell("allpass2Mod_4.gain")}};
constexpr insertion::DcBlocker kDelayDc = dcBlockerOf(b, "dcBlocker_3");
// Only b0 and a1 are bound, so the damping filter ignores its previous input; processFrame can
// therefore hand it a throwaway x1.
constexpr insertion::Iir1 kDamping{b.cell("iir1_1.b0"),     b.cell("iir1_1.b0Low"), insertion::kNoCell,
                                   insertion::kNoCell,      b.cell("iir1_1.a1"),    b.cell("iir1_1.a1Low")};

}  // namespace

// Bank bytes 05 00 select this type. Both fades share kFadeTargets, and gains take kUsualGains.
const InsertionType kType{
    .msb = 0x05,
    .lsb = 0x00,
    .name = "KeyboardMulti",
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
  // Every index is resolved once at compile time, so processFrame does no name lookup while
  // running.
  static constexpr int16_t kRingLeft = b.cell("mix_1.gain"), kDirectLeft = b.cell("mix_1.gain2"),
                           kRingRight = b.cell("mix_2.gain"), kDirectRight = b.cell("mix_2.gain2"),
                           kEqLeft = b.cell("gain_1.gain"), kEqRight = b.cell("gain_2.gain");
  static constexpr int16_t kSumLeft = b.cell("mix_5.gain"), kSumRight = b.cell("mix_5.gain2"),
                           kPitchIn = b.cell("gain_3.gain"), kPitchWrite = b.cell("delayWrite_1.gain"),
                           kPitchLeft = b.cell("gain_4.gain"), kPitchRight = b.cell("gain_5.gain");
  static constexpr int16_t kPitchLine = b.position("delayWrite_1.writePosition");
  static constexpr int16_t kDryLeft = b.cell("mix_6.gain"), kShiftedLeft = b.cell("mix_6.gain2"),
                           kDryRight = b.cell("mix_7.gain"), kShiftedRight = b.cell("mix_7.gain2");
  static constexpr int16_t kPhaserLeft = b.cell("mix_8.gain"), kPhaserRight = b.cell("mix_8.gain2"),
                           kPhaserIn = b.cell("gain_6.gain"), kResonance = b.cell("mix_9.gain"),
                           kPhaserSum = b.cell("mix_9.gain2"), kSectionIn = b.cell("gain_7.gain"),
                           kPhaserOut = b.cell("gain_8.gain");
  static constexpr int16_t kLeftDry = b.cell("mix_10.gain"), kLeftPhased = b.cell("mix_10.gain2"),
                           kRightDry = b.cell("mix_11.gain"), kRightPhased = b.cell("mix_11.gain2"),
                           kRightFromLeft = b.cell("mix_11.gain3");
  static constexpr int16_t kDelayFeedback = b.cell("mix_12.gain"), kDelayLeft = b.cell("mix_12.gain2"),
                           kDelayRight = b.cell("mix_12.gain3"), kDelayWriteGain = b.cell("delayWrite_2.gain");
  // The tap and the write are separate positions on one line; the delay time procedure moves only
  // the tap.
  static constexpr int16_t kDelayTap = b.position("delayTap_1.tapPosition"),
                           kDelayWrite = b.position("delayWrite_2.writePosition");
  static constexpr int16_t kOutLeftDry = b.cell("mix_13.gain"), kOutLeftDelay = b.cell("mix_13.gain2"),
                           kOutRightDry = b.cell("mix_14.gain"), kOutRightDelay = b.cell("mix_14.gain2");
  using insertion::signalProduct;

  // Each channel ring-modulated and equalised on its own.
  const int32_t f = kRing.run(c, m_words[ringPhase]);
  // The left input is the one converted last frame and held in pendingLeft, while the right input
  // is converted now. Together with the right output held back in pendingRight, this gives each
  // channel exactly one frame of delay.
  const int32_t inLeft = m_words[pendingLeft], inRight = kRight.input(c, input.right());
  // The dry input through mix_1.gain2 is added to the saturated ring product through mix_1.gain.
  // With the table defaults both are 0, so the ring stage is silent until ringBalance steps them.
  const int32_t a = sat(plain(inLeft, c.cell(kDirectLeft)) + plain(sat(signalProduct(inLeft, f)), c.cell(kRingLeft)));
  const int32_t bRight =
      sat(plain(sat(signalProduct(inRight, f)), c.cell(kRingRight)) + plain(inRight, c.cell(kDirectRight)));
  // This is read before kLeftShelf.run, which takes leftShelfW1 by reference. The band's gain2
  // term therefore gets the value from before this frame's shelf run.
  int32_t previous = m_words[leftShelfW1];
  const int32_t sl = kLeftShelf.run(c, sat(plain(a, c.cell(kEqLeft))), m_words[leftShelfX1], m_words[leftShelfZ1],
                                    m_words[leftShelfW1]);
  const int32_t el = kLeftBand.run(c, sl, previous, m_words[leftMiddleS1], m_words[leftMiddleS2]);
  // The right channel repeats the left's read-before-run order with its own state words.
  previous = m_words[rightShelfW1];
  const int32_t sr = kRightShelf.run(c, sat(plain(bRight, c.cell(kEqRight))), m_words[rightShelfX1],
                                     m_words[rightShelfZ1], m_words[rightShelfW1]);
  const int32_t er = kRightBand.run(c, sr, previous, m_words[rightMiddleS1], m_words[rightMiddleS2]);

  // The pitch shifter on the sum.
  const int32_t sum = sat(plain(sat(plain(er, c.cell(kSumRight)) + plain(el, c.cell(kSumLeft))), c.cell(kPitchIn)));
  // The DC-blocked sum is scaled by times4 through delayWrite_1.gain before it enters the pitch
  // line at position 0.
  insertion::delayWrite(memory, c, kPitchLine,
                        sat(times4(kPitchDc.run(c, sum, m_words[pitchIntegrator]), c.cell(kPitchWrite))));
  const int32_t shifted = kPitch.run(c, memory, m_words[pitchPhase]);
  // The shifted signal goes through gain_4, then through mix_6.gain2, and is added to the dry left
  // band output through mix_6.gain. The right side, just below, uses gain_5 and mix_7 the same
  // way.
  const int32_t n = sat(plain(sat(plain(shifted, c.cell(kPitchLeft))), c.cell(kShiftedLeft)) + plain(el, c.cell(kDryLeft)));
  const int32_t r = sat(plain(sat(plain(shifted, c.cell(kPitchRight))), c.cell(kShiftedRight)) + plain(er, c.cell(kDryRight)));

  // The phaser on the sum again, its last section fed back.
  const std::span<int32_t, insertion::PhaserChain::kWords> chainWords(&m_words[sections], insertion::PhaserChain::kWords);
  const int32_t x = sat(plain(sat(plain(n, c.cell(kPhaserLeft)) + plain(r, c.cell(kPhaserRight))), c.cell(kPhaserIn)));
  // The chain's output is read before kChain.run below, so the resonance feedback always uses the
  // previous frame's last section.
  const int32_t y = sat(plain(x, c.cell(kPhaserSum)) + plain(insertion::PhaserChain::previousOutput(chainWords), c.cell(kResonance)));
  const int32_t xa = sat(times4(kPhaserDc.run(c, y, m_words[phaserIntegrator]), c.cell(kSectionIn)));
  const auto sweep = kSweep.run(c, m_words[phaserPhase]);
  // The chain's output is scaled through gain_8 and mixed into both sides below.
  const int32_t ph = sat(times4(kChain.run(c, xa, sweep.m1, sweep.m2, chainWords), c.cell(kPhaserOut)));
  const int32_t lp = sat(times4(ph, c.cell(kLeftPhased)) + times4(n, c.cell(kLeftDry)));
  // The right side also takes the left mix through mix_11.gain3, which starts at 0.
  const int32_t rp =
      sat(times4(ph, c.cell(kRightPhased)) + times4(r, c.cell(kRightDry)) + plain(lp, c.cell(kRightFromLeft)));

  // The delay: the tap before the write, then its damping.
  const int32_t e = sat(plain(lp, c.cell(kDelayLeft)) + plain(m_words[delayOutput], c.cell(kDelayFeedback)) +
                        plain(rp, c.cell(kDelayRight)));
  // delayOutput still holds last frame's damped tap here, which gives the one-frame feedback loop
  // through mix_12.gain.
  const int32_t d3 = kDelayDc.run(c, e, m_words[delayIntegrator]);
  // Reading the tap before writing means this frame's sample is never heard until the tap comes
  // around to it.
  const int32_t tapped = insertion::delayTap(memory, c, kDelayTap);
  insertion::delayWrite(memory, c, kDelayWrite, sat(times4(d3, c.cell(kDelayWriteGain))));
  // The damping filter has no b1 cells, so its input state needs no slot in m_words.
  int32_t unusedX1 = 0;
  // The damped tap is also left in delayOutput, where the next frame's feedback sum reads it.
  const int32_t delayed = kDamping.run(c, tapped, unusedX1, m_words[delayOutput]);

  // The right output is last frame's mix, and the new mix is stored for the next frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(plain(delayed, c.cell(kOutRightDelay)) + plain(rp, c.cell(kOutRightDry)));
  const int32_t outLeft = kLeft.output(c, sat(plain(delayed, c.cell(kOutLeftDelay)) + plain(lp, c.cell(kOutLeftDry))));
  // The left input is converted only after this frame's left mix has used the previous value.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {

// atRest and clearRestingState both use this test, so the words they skip and the words they clear
// always match.
constexpr bool freeRunning(size_t word) {
  return word == Program::ringPhase || word == Program::pitchPhase || word == Program::phaserPhase;
}

}  // namespace

// The program is at rest only when the input is silent, the delay memory holds no nonzero samples,
// and every word except the three phases is 0.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i) && m_words[i] != 0) return false;
  return true;
}

// All three oscillators run on through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The oscillators' outputs are discarded; only their phases move on, so modulation picks up in
  // step when sound returns. The delay memory is left untouched.
  kRing.run(c, m_words[ringPhase]);
  kPitch.advance(c, m_words[pitchPhase]);
  kSweep.run(c, m_words[phaserPhase]);
  // At rest, the output is whatever the wrapper gives for silence on each side.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Everything is zeroed except the three phases, which keep running.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i)) m_words[i] = 0;
}

// The Program is built in place in the caller's storage, with all its words zero.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0500_KeyboardMulti
