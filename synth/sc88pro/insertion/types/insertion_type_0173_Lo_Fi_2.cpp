/*
 * Builds the "Lo-Fi 2" insertion type: its coefficient cells, 24 procedures reached from 20
 * parameters and a number list, and a Program that uses no delay memory. Each frame runs free
 * generators (a square, a noise recursion, two gated pulses), an oscillator with a leaky loop and
 * a slow modulation pair, then shapes two channels with a dc blocker, square and cube, modulates
 * them, adds the generators into a wet mix and ends with balance, shelves and the output-mode
 * stage. New generator values are held in locals and written to m_words at the end. atRest()
 * checks only the channel words.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0173_Lo_Fi_2.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"

namespace gs88::insertion_types::type_0173_Lo_Fi_2 {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::rect;
using insertion::sat;
using insertion::times4;
using insertion::wrap24;

namespace {

// The generators and the oscillator's level start silent, the filters open
// and the outputs in stereo until the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.gain", 127, false},
    {"lfo_1.value", 16, false},
    {"lfo_1.value2", 0, false},
    {"lfo_1.unity2", 32, false},
    {"lfo_1.rate2", 64, false},
    {"lfo_1.value3", 64, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.gain4", 16, false},
    {"lfo_1.value4", 32, false},
    {"lfo_1.b12", 48, false},
    {"lfo_1.b2", 80, false},
    {"lfo_1.b02", 32, false},
    {"lfo_1.a12", 96, false},
    {"lfo_1.a2", 32, false},
    {"lfo_1.b03", 0, false},
    {"lfo_1.b13", 0, false},
    {"lfo_1.a13", 0, false},
    {"lfo_1.gain5", 32, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain6", -128, false},
    {"lfo_1.offset2", -128, false},
    {"lfo_1.gain7", 64, false},
    {"lfo_1.gain7Low", 2, false},
    {"lfo_1.value5", 0, false},
    {"lfo_1.gain8", 64, false},
    {"lfo_1.offset3", 8, false},
    {"lfo_1.gain9", 127, false},
    {"lfo_1.gain10", -128, false},
    {"lfo_1.gain11", -128, false},
    {"lfo_1.offset4", -128, false},
    {"lfo_1.gain12", 64, false},
    {"lfo_1.gain12Low", 2, false},
    {"lfo_1.value6", 0, false},
    {"lfo_1.gain13", 64, false},
    {"lfo_1.offset5", 0, false},
    {"lfo_1.gain14", 32, false},
    {"lfo_1.gain15", 0, false},
    {"lfo_1.b04", 0, false},
    {"lfo_1.b14", 0, false},
    {"lfo_1.a14", 0, false},
    {"lfo_1.b0", 0, false},
    {"lfo_1.b1", 0, false},
    {"lfo_1.a1", 0, false},
    {"lfo_2.value", 0, false},
    {"lfo_2.gain", 64, false},
    {"lfo_2.gain2", 32, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.gain5", 32, false},
    {"lfo_2.offset", -64, false},
    {"lfo_2.gain6", 127, false},
    {"lfo_2.gain7", 64, false},
    {"lfo_2.gain8", 80, false},
    {"lfo_2.offset2", -64, false},
    {"lfo_2.gain9", 32, false},
    {"lfo_2.gain11", 32, false},
    {"lfo_2.offset3", -64, false},
    {"lfo_2.gain12", 127, false},
    {"lfo_2.gain13", 64, false},
    {"lfo_2.gain14", 10, false},
    {"lfo_2.gain15", 10, false},
    {"lfo_2.gain16", 32, false},
    {"lfo_2.offset4", -64, false},
    {"lfo_2.gain17", 32, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 32, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"mix_3.gain3", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
    {"mix_4.gain3", 0, false},
    {"mix_5.gain", 32, false},
    {"mix_5.gain2", 0, false},
    {"mix_5.gain3", 0, false},
    {"mix_5.gain4", 0, false},
    {"mix_5.gain5", 0, false},
    {"mix_6.gain", 32, false},
    {"mix_6.gain2", 0, false},
    {"mix_6.gain3", 0, false},
    {"mix_6.gain4", 0, false},
    {"mix_6.gain5", 0, false},
    {"mix_7.gain", 0, false},
    {"mix_7.gain2", 127, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gain2", 127, false},
    {"mix_9.gain", 32, false},
    {"mix_9.gain2", 0, false},
    {"mix_10.gain", 32, false},
    {"mix_10.gain2", 0, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 64, false},
    {"gain_4.gain", 32, false},
    {"gain_5.gain", 64, false},
    {"gain_6.gain", 127, false},
    {"gain_7.gain", 127, false},
    {"gain_8.gain", 127, false},
    {"gain_9.gain", 0, false},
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
    {"piecewise_1.gain", -128, false},
    {"piecewise_2.gain", -128, false},
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", 32, false},
    {"gainChain_2.gain", 32, false},
    {"gainChain_2.gain2", 32, false},
    {"gainChain_3.gain", 32, false},
    {"gainChain_3.gain2", 127, false},
    {"gainChain_4.gain", 32, false},
    {"gainChain_4.gain2", 32, false},
    {"gainChain_5.gain", 32, false},
    {"gainChain_5.gain2", 32, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b1", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"control_1.offset", 124, false},
    {"control_1.gain", -38, false},
    {"control_1.gain2", 56, false},
    {"control_1.a1", -32, false},
    {"control_1.b0", 27, false},
    {"control_2.gain", 10, false},
    {"leakyLoop_1.gain", -128, false},
    {"leakyLoop_1.gain2", 32, false},
    {"leakyLoop_1.unity", 32, false},
    {"leakyLoop_1.k", 64, false},
    {"modmix_1.gain", 0, false},
    {"modmix_2.gain", 0, false},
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
// Pins the cell count at 183 so an added or dropped entry stops the build.
static_assert(std::size(kCells) == 183);
// No delay positions: processFrame leaves its memory argument unnamed and unused.
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
// Left pair first, matching kShelfLeft and kShelfRight below.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// One entry per kProcedures range, in the same order. noFilter, firstFilter, secondFilter and
// noChange belong to no parameter; they are reached through kNumberLists.
enum Procedure : int16_t {
  shaper, filterType, filterFrequency, noFilter, firstFilter, secondFilter, noChange, modulationDepth, oscillatorLevel,
  noiseScaling, noiseFilter, noiseLevel, pulseRate, pulseFilter, pulseLevel, squareRate, squareFilter, squareLevel,
  outputMode, level, balance, eqLow, eqHigh, pan
};
// Parameter indices passed to the call commands: 1 is filterType, 2 filterFrequency, 13
// squareLevel and 19 level in parameters().
constexpr int16_t kP2 = 1, kP3 = 2, kP14 = 13, kP20 = 19;

// Write the two shaper channels' mute gains, gain_6 and gain_7; filterType, firstFilter and
// secondFilter place these around their other writes.
constexpr std::array<ProcedureCommand, 2> kFiltersOff = {b.stepCell("gain_6.gain", K(0)), b.stepCell("gain_7.gain", K(0))};
constexpr std::array<ProcedureCommand, 2> kFiltersOn = {b.stepCell("gain_6.gain", K(127)), b.stepCell("gain_7.gain", K(127))};
// Writes the same three values to both channels' filters, iir1_1 and iir1_2, so the channels
// change together.
consteval std::array<ProcedureCommand, 6> filters(Value b0, Value b1, Value a1) {
  return {b.stepCell("iir1_1.b0", b0), b.stepCell("iir1_2.b0", b0), b.stepCell("iir1_1.b1", b1),
          b.stepCell("iir1_2.b1", b1), b.stepCell("iir1_1.a1", a1), b.stepCell("iir1_2.a1", a1)};
}
// A generator's one-pole filter from tables 152, 153, 151.
consteval std::array<ProcedureCommand, 3> generatorFilter(std::string_view b0, std::string_view b1, std::string_view a1) {
  // Each generator has its own b0, b1, a1 cells, but all three read these same tables.
  return {b.stepCell(b0, T(152)), b.stepCell(b1, T(153)), b.stepCell(a1, T(151))};
}
consteval std::array<ProcedureCommand, 2> bothSides(std::string_view left, std::string_view right, Value v) {
  return {b.stepCell(left, v), b.stepCell(right, v)};
}

// The parts follow the Procedure enum: shaper (mix_3/mix_4 from T(158)–T(163)), filterType (mute,
// rerun filterFrequency for parameter 2, unmute), filterFrequency (one listed call on parameter
// 1), the three filter bodies, then the generator and output procedures. squareFilter sets both
// square levels to K(0), writes the filter and reruns squareLevel for parameter 13, which rewrites
// them from T(217). outputMode is wrapped in levelToZero and a level call; the eq.level() after it
// is the level procedure itself.
constexpr auto kCommands = join(
    join(std::array{b.stepCell("mix_3.gain", T(158)), b.stepCell("mix_3.gain2", T(159)), b.stepCell("mix_3.gain3", T(160)),
                    b.stepCell("mix_4.gain", T(161)), b.stepCell("mix_4.gain2", T(162)), b.stepCell("mix_4.gain3", T(163))},
         kFiltersOff, one(b.callWithCurrent(kP3, filterFrequency)), kFiltersOn,
         one(b.callListedBySelector(kP2, gs88::kCurrentRegister, 0, 6)), filters(K(127), K(0), K(0))),
    join(kFiltersOff, filters(T(208), T(210), T(206)), kFiltersOn),
    join(kFiltersOff, filters(T(209), T(211), T(207)), kFiltersOn),
    join(one(b.stepCell("lfo_2.value", T(157))), bothSides("modmix_1.gain", "modmix_2.gain", T(157)),
         std::array{b.stepCell("lfo_1.gain2", T(106)), b.stepCell("lfo_1.gain3", T(105))},
         generatorFilter("lfo_1.b03", "lfo_1.b13", "lfo_1.a13"), bothSides("mix_5.gain3", "mix_6.gain3", T(217)),
         std::array{b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(155)), b.stepCell("lfo_1.gain15", T(154))},
         generatorFilter("lfo_1.b04", "lfo_1.b14", "lfo_1.a14"), bothSides("mix_5.gain5", "mix_6.gain5", T(217)),
         one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(156)))),
    join(bothSides("mix_5.gain4", "mix_6.gain4", K(0)), generatorFilter("lfo_1.b0", "lfo_1.b1", "lfo_1.a1"),
         one(b.callWithCurrent(kP14, squareLevel)), bothSides("mix_5.gain4", "mix_6.gain4", T(217))),
    join(eq.levelToZero(),
         std::array{b.stepCell("mix_2.gain", T(106)), b.stepCell("mix_9.gain", T(106)), b.stepCell("mix_10.gain", T(106)),
                    b.stepCell("mix_2.gain2", T(105)), b.stepCell("mix_9.gain2", T(105)), b.stepCell("mix_10.gain2", T(105))},
         one(b.callWithCurrent(kP20, level)), eq.level()),
    join(bothSides("mix_7.gain2", "mix_8.gain2", T(189)), bothSides("mix_7.gain", "mix_8.gain", T(188)),
         eq.section(kPairs, false, 198, 202, 194)),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(kP20, level)),
         std::array{b.stepCell("gain_8.gain", T(188)), b.stepCell("gain_9.gain", T(189))}));
// {start, count} per procedure; noChange is {38, 0}, an empty range, and each start is the
// previous start plus count, e.g. 0+6=6, 6+5=11, 11+1=12, 12+6=18.
constexpr ProcedureRange kProcedures[] = {{0, 6},  {6, 5},  {11, 1}, {12, 6}, {18, 10}, {28, 10}, {38, 0}, {38, 1},
                                          {39, 2}, {41, 2}, {43, 3}, {46, 2}, {48, 2},  {50, 3},  {53, 2}, {55, 1},
                                          {56, 6}, {62, 2}, {64, 9}, {73, 2}, {75, 4},  {79, 6},  {85, 9}, {94, 2}};
// The last range must end at kCommands' end, so adding or dropping a command stops the build until
// the ranges move.
static_assert(94 + 2 == kCommands.size());
// The procedures for filterFrequency's listed call: entries 0–2 line up with filterType's values
// 0–2, and entries 3–5 name the empty noChange.
constexpr int32_t kNumberLists[] = {noFilter, firstFilter, secondFilter, noChange, noChange, noChange};

// All twenty slots are assigned, each with the procedure that runs when it changes.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 5, 1, shaper);
  p[1] = parameter(0, 2, 1, filterType);
  p[2] = parameter(0, 127, 36, filterFrequency);
  p[3] = parameter(0, 127, 0, modulationDepth);
  p[4] = parameter(0, 127, 64, oscillatorLevel);
  p[5] = parameter(0, 1, 1, noiseScaling);
  p[6] = parameter(0, 127, 127, noiseFilter);
  p[7] = parameter(0, 127, 0, noiseLevel);
  p[8] = parameter(0, 3, 0, pulseRate);
  p[9] = parameter(0, 127, 127, pulseFilter);
  p[10] = parameter(0, 127, 0, pulseLevel);
  p[11] = parameter(0, 1, 0, squareRate);
  p[12] = parameter(0, 127, 127, squareFilter);
  p[13] = parameter(0, 127, 0, squareLevel);
  p[14] = parameter(0, 1, 1, outputMode);
  p[15] = parameter(0, 127, 127, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[18] = parameter(0, 127, 64, pan);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");
// Smooths the oscillator's second word, keeping its state in oscillatorSmoothed.
constexpr insertion::LeakyLoop kLeakyLoop{b.cell("leakyLoop_1.gain"), b.cell("leakyLoop_1.gain2"),
                                          b.cell("leakyLoop_1.unity"), b.cell("leakyLoop_1.k")};

// (hi(v):lo(v)) * 2^shift: bits 16-23 signed, bits 8-15 unsigned.
int64_t topPair(int32_t v, int shift) {
  // The low byte goes through uint8_t so it adds 0–255 whatever its sign: a high byte of −2 and a
  // low byte of 200 give −512+200 = −312, and with shift 7 the result is −39936.
  return (int64_t(insertion::coefficientHigh(v)) * 256 + uint8_t(insertion::coefficientLow(v))) << shift;
}
// A one-pole generator filter: y' = y * a / 128 + x * b1 / 128 + x' * b0 / 128.
int32_t generatorFilterRun(const InsertionCoefficients& c, int32_t y, int32_t x, int32_t xNew, int16_t a, int16_t b1,
                           int16_t b0) {
  // The caller passes the old output, the old input and the new input, and stores the new input
  // and the result itself afterwards; the square, noise and pulse generators each use it with
  // their own cells.
  return sat(plain(y, c.cell(a)) + plain(x, c.cell(b1)) + plain(xNew, c.cell(b0)));
}

// One channel's waveshaper: a dc blocker, the signal's square and cube
// (each through its own gain chain), blended with the signal by the mix,
// then a gain into the switchable filter and the filter's mute gain.
struct ShaperChannel {
  insertion::DcBlocker dcBlocker;
  // Cell indices, filled by shaperOf in declaration order.
  int16_t square, negativeSquare, cubeGain, cubeGain2, squareGain, squareGain2, blendCube, blendDirect, blendSquare;
  int16_t filterGain;
  insertion::Iir1 filter;
  // gain_6 or gain_7, the cells kFiltersOff and kFiltersOn write.
  int16_t muteGain;

  struct Outputs {
    // direct is the dc blocker's output and serves as the dry side of balance; shaped is the
    // filtered blend after the mute gain.
    int32_t direct, shaped;
  };
  // Updates the channel's dc and filter words in place. g is the signal scaled by the square gain,
  // so p2 is the signal times g and p3 is p2 times g.
  Outputs run(const InsertionCoefficients& c, int32_t x, int32_t& dcMemory, int32_t& filterInput,
              int32_t& filterOutput) const {
    const int32_t y = dcBlocker.run(c, x, dcMemory);
    const int32_t g = sat(times4(y, c.cell(square)));
    const int32_t p2 = sat(insertion::signalProduct4(y, g));
    const int32_t p3 = sat(insertion::signalProduct4(p2, g));
    // When the cube is negative the square goes through the piecewise gain instead, so its scale
    // depends on the cube's sign.
    const int32_t signedSquare = p3 >= 0 ? p2 : sat(plain(p2, c.cell(negativeSquare)));
    const int32_t cube = sat(times4(sat(times4(p3, c.cell(cubeGain))), c.cell(cubeGain2)));
    const int32_t squared = sat(times4(sat(times4(signedSquare, c.cell(squareGain))), c.cell(squareGain2)));
    // The shaper procedure writes the direct, square and cube weights (mix gain, gain2, gain3)
    // from T(158)–T(160) for the left and T(161)–T(163) for the right.
    const int32_t m = sat(plain(cube, c.cell(blendCube)) + plain(y, c.cell(blendDirect)) + plain(squared, c.cell(blendSquare)));
    // The filter coefficients come from the filter procedures, which write both channels alike.
    const int32_t filtered = filter.run(c, sat(times4(m, c.cell(filterGain))), filterInput, filterOutput);
    return {y, sat(plain(filtered, c.cell(muteGain)))};
  }
};
// The brace list fills ShaperChannel in declaration order, so the lookups must keep that order;
// the mix's gain3 is the cube weight and gain the direct one.
consteval ShaperChannel shaperOf(std::string_view dc, std::string_view squareGain, std::string_view piecewise,
                                 std::string_view cubeChain, std::string_view squareChain, std::string_view mix,
                                 std::string_view filterGain, std::string_view filter, std::string_view mute) {
  return {dcBlockerOf(b, dc),
          b.cellOf(squareGain, "gain"),
          b.cellOf(piecewise, "gain"),
          b.cellOf(cubeChain, "gain"),
          b.cellOf(cubeChain, "gain2"),
          b.cellOf(squareChain, "gain"),
          b.cellOf(squareChain, "gain2"),
          b.cellOf(mix, "gain3"),
          b.cellOf(mix, "gain"),
          b.cellOf(mix, "gain2"),
          b.cellOf(filterGain, "gain"),
          iir1Of(b, filter),
          b.cellOf(mute, "gain")};
}
// Left: cube through gainChain_2, square through gainChain_1; right: gainChain_5 and gainChain_4.
// gainChain_3 belongs to neither shaper; processFrame uses it as the right input gain.
constexpr ShaperChannel kShaper1 =
    shaperOf("dcBlocker_1", "gain_2", "piecewise_1", "gainChain_2", "gainChain_1", "mix_3", "gain_3", "iir1_1", "gain_6");
constexpr ShaperChannel kShaper2 =
    shaperOf("dcBlocker_2", "gain_4", "piecewise_2", "gainChain_5", "gainChain_4", "mix_4", "gain_5", "iir1_2", "gain_7");

// The modulation of one channel: the shaped signal scaled by c1 taken out,
// the oscillator added, scaled by the modulation and by c2, the shaped
// part taken out again.
int32_t modulated(const InsertionCoefficients& c, int32_t s, int32_t osc, int32_t mod, int32_t c1, int32_t c2,
                  int16_t oscillatorLevel) {
  // k = s·c1 is computed once and subtracted twice, so the result is ((osc·level − k)·mod)·c2 − k,
  // each step saturated.
  const int64_t k = insertion::signalProduct(s, c1);
  // oscillatorLevel is modmix_1 or modmix_2, both written from T(157) by the oscillatorLevel
  // procedure.
  const int32_t d = sat(plain(osc, c.cell(oscillatorLevel)) - k);
  const int32_t e = sat(insertion::signalProduct4(d, mod));
  return sat(insertion::signalProduct(e, c2) - k);
}

// A channel's wet sum: the three generators, the shaped and the modulated
// signal.
struct GeneratorMix {
  // Filled by generatorMixOf from the mix's gain3, gain4, gain5, gain2 and gain, in this order.
  int16_t noise, square, pulse, shaped, modulated;
};
consteval GeneratorMix generatorMixOf(std::string_view mix) {
  // noiseLevel, squareLevel and pulseLevel write gain3, gain4 and gain5 of mix_5 and mix_6; gain2
  // and gain weight the shaped and modulated signals.
  return {b.cellOf(mix, "gain3"), b.cellOf(mix, "gain4"), b.cellOf(mix, "gain5"), b.cellOf(mix, "gain2"),
          b.cellOf(mix, "gain")};
}
constexpr GeneratorMix kWetLeftMix = generatorMixOf("mix_5"), kWetRightMix = generatorMixOf("mix_6");

}  // namespace

// Ties the tables to type 01 73; unlike Lo-Fi 1 it passes kReverbGains as the gain values.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x73,
    .name = "Lo-Fi 2",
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
    .gainValues = kReverbGains,
    .createProgram = createProgram,
};

[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&,
                                                  StereoWord input) {
  std::array<int32_t, kWordCount>& s = m_words;
  auto cell = [&c](int16_t index) { return c.cell(index); };
  // Consteval lambdas, so each name lookup becomes a fixed index at compile time while cell reads
  // the coefficient at run time.
  static constexpr auto L1 = [](std::string_view field) consteval { return b.cellOf("lfo_1", field); };
  static constexpr auto L2 = [](std::string_view field) consteval { return b.cellOf("lfo_2", field); };

  // The square.
  const int32_t squarePhaseN = wrap24(times4(s[squarePhase], cell(L1("unity"))) + int64_t(cell(L1("rate"))) * 4096 +
                                      int64_t(uint8_t(cell(L1("rateLow")))) * 16);
  // The phase above steps by rate·4096 plus the unsigned rateLow·16 each frame before the 24-bit
  // wrap: rate 2 and rateLow 128 add 10240. The square picks value2 while the scaled phase is
  // non-negative and value otherwise, times 32768: a cell of 16 gives 524288.
  const int32_t sq = int32_t(cell(sat(plain(squarePhaseN, cell(L1("gain")))) >= 0 ? L1("value2") : L1("value"))) * 32768;
  // Filters from the previous filtered value and previous square; squareFilter writes the a1, b1,
  // b0 cells.
  const int32_t squareFilteredN =
      generatorFilterRun(c, s[squareFiltered], s[squareValue], sq, L1("a1"), L1("b1"), L1("b0"));
  // The ramp and the noise recursion, whose sum wraps at 24 bits.
  const int32_t rampPhaseN = wrap24(times4(s[rampPhase], cell(L1("unity2"))) + int64_t(cell(L1("rate2"))) * 4096);
  // A constant from value4, fed into the recursion each frame and shifted through seedInput1 and
  // seedInput2.
  const int64_t seed = insertion::offsetPlain(cell(L1("value4")));
  // Second-order recursion: b12 and a12 act on last frame's seed and output, b2 and a2 on those
  // from two frames back, and the sum is wrapped to 24 bits rather than saturated.
  const int32_t noise1N = wrap24(plain(s[seedInput2], cell(L1("b2"))) + times4(s[seedInput1], cell(L1("b12"))) +
                                 plain(seed, cell(L1("b02"))) + times4(s[noise1], cell(L1("a12"))) +
                                 plain(s[noise2], cell(L1("a2"))));
  // Ramp through gain2 plus value3·gain3·1024, scaled by gain4; noiseScaling writes gain2 and
  // gain3, and only env's high coefficient byte scales the noise next.
  const int32_t env = sat(plain(sat(plain(rampPhaseN, cell(L1("gain2"))) +
                                    int64_t(cell(L1("value3"))) * cell(L1("gain3")) * 1024),
                                cell(L1("gain4"))));
  const int32_t noiseModulatedN = sat(plain(noise1N, insertion::coefficientHigh(env)));
  const int32_t noiseFilteredN =
      generatorFilterRun(c, s[noiseFiltered], s[noiseModulated], noiseModulatedN, L1("a13"), L1("b13"), L1("b03"));
  // The two gated pulses; the pulse phase advances from its value two
  // frames back.
  const int32_t pulsePhaseN = wrap24(times4(s[pulsePhasePrevious], cell(L1("gain5"))) + int64_t(cell(L1("offset"))) * 128 +
                                     (uint8_t(cell(L1("offsetLow"))) >> 1));
  // The step added to the pulse phase above is offset·128 plus offsetLow halved, both written by
  // pulseRate: 1 and 200 give 128+100 = 228. The three rectified phases feed the two gates.
  const int32_t triPulse = rect(pulsePhaseN, cell(L1("gain6")));
  const int32_t triRamp = rect(rampPhaseN, cell(L1("gain8")));
  const int32_t triSquare = rect(squarePhaseN, cell(L1("gain9")));
  // Gate A: while the pulse test is non-negative its value is offset3's term plus the ramp's top
  // pair shifted by 7; otherwise value5's term.
  const int64_t gateA =
      sat(plain(triPulse, cell(L1("gain7"))) + insertion::plainLow(triPulse, cell(L1("gain7Low"))) +
          insertion::offsetPlain(cell(L1("offset2")))) >= 0
          ? insertion::offsetTimes4(cell(L1("offset3"))) + topPair(triRamp, 7)
          : insertion::offsetTimes4(cell(L1("value5")));
  // Gate B's phase mixes the square's top pair (shift 9) with the pulse phase; its gate has A's
  // shape with gain12, offset4, offset5 and value6.
  const int32_t ph = wrap24(topPair(triSquare, 9) + plain(pulsePhaseN, cell(L1("gain10"))));
  const int32_t triMix = rect(ph, cell(L1("gain11")));
  const int32_t triRamp2 = rect(rampPhaseN, cell(L1("gain13")));
  const int64_t gateB =
      sat(plain(triMix, cell(L1("gain12"))) + insertion::plainLow(triMix, cell(L1("gain12Low"))) +
          insertion::offsetPlain(cell(L1("offset4")))) >= 0
          ? insertion::offsetTimes4(cell(L1("offset5"))) + topPair(triRamp2, 7)
          : insertion::offsetTimes4(cell(L1("value6")));
  // gain15, written from T(154) by pulseRate, weights gate B; gain14 weights gate A.
  const int32_t pulseSumN = sat(times4(sat(gateB), cell(L1("gain15"))) + times4(sat(gateA), cell(L1("gain14"))));
  const int32_t pulseFilteredN =
      generatorFilterRun(c, s[pulseFiltered], s[pulseSum], pulseSumN, L1("a14"), L1("b14"), L1("b04"));

  // The oscillator and its smoothing loop.
  static constexpr int16_t kOscGain = b.cell("control_1.gain"), kOscOffset = b.cell("control_1.offset"),
                           kOscGain2 = b.cell("control_1.gain2"), kOscB0 = b.cell("control_1.b0"),
                           kOscA1 = b.cell("control_1.a1"), kOscLevel = b.cell("control_2.gain");
  // Two coupled words wrapped at 24 bits: A from its old value, an offset and old B; B from the
  // new A and old B.
  const int32_t oscillatorAN = wrap24(times4(s[oscillatorA], cell(kOscGain)) + insertion::offsetPlain(cell(kOscOffset)) +
                                      plain(s[oscillatorB], cell(kOscGain2)));
  const int32_t oscillatorBN = wrap24(times4(oscillatorAN, cell(kOscB0)) + times4(s[oscillatorB], cell(kOscA1)));
  // The leaky loop's output is scaled by control_2.gain to give the oscillator shared by both
  // channels.
  const int32_t osc = sat(plain(kLeakyLoop.run(c, oscillatorBN, s[oscillatorSmoothed]), cell(kOscLevel)));

  // The slow modulation: two phases, each folded into a parabola-like
  // product, and the two control signals of the channels.
  const int32_t dep = sat(int64_t(cell(L2("value"))) * cell(L2("gain")) * 1024);
  // dep comes from lfo_2.value, which modulationDepth writes, so depth drives both phase steps, c1
  // and c2 together.
  const int32_t a = sat(plain(dep, cell(L2("gain2"))));
  const int64_t q1 = times4(s[modulationPhaseA], cell(L2("gain5")));
  const int32_t m1 = rect(sat(q1), cell(L2("gain6")));
  // n1 is the phase shifted by an offset and wrapped; multiplied by the rectified m1 below it
  // gives one of mod's two terms.
  const int32_t n1 = sat(plain(wrap24(q1 + insertion::offsetTimes4(cell(L2("offset")))), cell(L2("gain7"))));
  const int32_t bb = sat(plain(dep, cell(L2("gain8"))) + insertion::offsetTimes4(cell(L2("offset2"))));
  const int64_t q2 = times4(s[modulationPhaseB], cell(L2("gain11")));
  const int32_t m2 = rect(sat(q2), cell(L2("gain12")));
  const int32_t n2 = sat(plain(wrap24(q2 + insertion::offsetTimes4(cell(L2("offset3")))), cell(L2("gain13"))));
  // The two phase products, weighted by gain15 and gain14.
  const int32_t mod = sat(times4(sat(insertion::signalProduct4(n2, m2)), cell(L2("gain15"))) +
                          times4(sat(insertion::signalProduct4(n1, m1)), cell(L2("gain14"))));
  // c1 adds offset4 to a depth term, c2 is depth alone; modulated() uses both for each channel.
  const int32_t c1 = sat(times4(dep, cell(L2("gain16"))) + insertion::offsetTimes4(cell(L2("offset4"))));
  const int32_t c2 = sat(times4(dep, cell(L2("gain17"))));
  // Phase A rises by a's top pair and phase B falls by bb's; both were read above before this
  // update.
  s[modulationPhaseA] = wrap24(topPair(a, 7) + times4(s[modulationPhaseA], cell(L2("gain3"))));
  s[modulationPhaseB] = wrap24(times4(s[modulationPhaseB], cell(L2("gain9"))) - topPair(bb, 7));

  // The two channels: the head mixes the left input against the mono sum.
  static constexpr int16_t kMonoLeft = b.cell("mix_1.gain"), kMonoRight = b.cell("mix_1.gain2"),
                           kHeadLeft = b.cell("mix_2.gain"), kHeadMono = b.cell("mix_2.gain2"),
                           kHeadGain = b.cell("gain_1.gain"), kRightGain = b.cell("gainChain_3.gain"),
                           kRightGain2 = b.cell("gainChain_3.gain2");
  const int32_t inRight = kRight.input(c, input.right());
  // Last frame's left input, the only left signal this frame uses.
  const int32_t held = s[previousLeftInput];
  const int32_t mono = sat(plain(inRight, cell(kMonoRight)) + plain(held, cell(kMonoLeft)));
  // outputMode writes mix_2, setting how far the head takes the mono sum over the left input.
  const int32_t head = sat(times4(mono, cell(kHeadMono)) + times4(held, cell(kHeadLeft)));
  // Channel 1 runs on the head through gain_1; channel 2 on the right input through gainChain_3's
  // two gains.
  const auto [y1, s1] = kShaper1.run(c, sat(plain(head, cell(kHeadGain))), s[dcMemory1], s[gain3Output], s[filter1Output]);
  const auto [y2, s2] = kShaper2.run(c, sat(plain(sat(times4(inRight, cell(kRightGain))), cell(kRightGain2))),
                                     s[dcMemory2], s[gain5Output], s[filter2Output]);

  static constexpr int16_t kModmix1 = b.cell("modmix_1.gain"), kModmix2 = b.cell("modmix_2.gain");
  // Both channels share osc, mod, c1 and c2, and differ in their shaped signal and modmix cell.
  const int32_t mod1 = modulated(c, s1, osc, mod, c1, c2, kModmix1);
  const int32_t mod2 = modulated(c, s2, osc, mod, c1, c2, kModmix2);
  // The generator outputs are shared; each mix only sets its own side's levels.
  auto wet = [&](const GeneratorMix& mix, int32_t shaped, int32_t modulatedSignal) {
    return sat(plain(noiseFilteredN, cell(mix.noise)) + plain(squareFilteredN, cell(mix.square)) +
               plain(pulseFilteredN, cell(mix.pulse)) + times4(shaped, cell(mix.shaped)) +
               times4(modulatedSignal, cell(mix.modulated)));
  };
  static constexpr int16_t kLeftWet = b.cell("mix_7.gain2"), kLeftDry = b.cell("mix_7.gain"),
                           kRightWet = b.cell("mix_8.gain2"), kRightDry = b.cell("mix_8.gain");
  // Balance: the wet sum through mix_7/mix_8.gain2 (T(189)) and the channel's direct signal
  // through gain (T(188)).
  const int32_t leftMixN = sat(plain(wet(kWetLeftMix, s1, mod1), cell(kLeftWet)) + plain(y1, cell(kLeftDry)));
  const int32_t rightMixN = sat(plain(wet(kWetRightMix, s2, mod2), cell(kRightWet)) + plain(y2, cell(kRightDry)));
  // Both shelf pairs run this frame; the right side's lag comes from pendingRight below.
  const int32_t left2 = kShelfLeft.run(c, leftMixN, s[leftMix], s[leftShelf1], s[leftShelf2]);
  const int32_t right2 = kShelfRight.run(c, rightMixN, s[rightMix], s[rightShelf1], s[rightShelf2]);

  // Mono mode: the first channel panned to both sides against each side's
  // own result.
  static constexpr int16_t kPanLeft = b.cell("gain_8.gain"), kPanRight = b.cell("gain_9.gain"),
                           kOwnLeft = b.cell("mix_9.gain"), kPannedLeft = b.cell("mix_9.gain2"),
                           kOwnRight = b.cell("mix_10.gain"), kPannedRight = b.cell("mix_10.gain2");
  const int32_t resultLeft = sat(times4(sat(plain(left2, cell(kPanLeft))), cell(kPannedLeft)) + times4(left2, cell(kOwnLeft)));
  // Last frame's pendingRight, read before the next line overwrites it.
  const int32_t outRight = kRight.output(c, s[pendingRight]);
  // gain_8 and gain_9 come from the pan procedure and mix_9/mix_10 from outputMode; both sides pan
  // left2, the first channel's result.
  s[pendingRight] = sat(times4(sat(plain(left2, cell(kPanRight))), cell(kPannedRight)) + times4(right2, cell(kOwnRight)));
  // Stored last so that held above was the previous frame's value.
  s[previousLeftInput] = kLeft.input(c, input.left());

  // Commits the generator state. In each two-deep history the older slot is copied first;
  // reversing a pair would put the new value in both.
  s[squarePhase] = squarePhaseN;
  s[squareValue] = sq;
  s[squareFiltered] = squareFilteredN;
  s[rampPhase] = rampPhaseN;
  s[noise2] = s[noise1];
  s[noise1] = noise1N;
  s[seedInput2] = s[seedInput1];
  s[seedInput1] = int32_t(seed);
  s[noiseModulated] = noiseModulatedN;
  s[noiseFiltered] = noiseFilteredN;
  s[pulsePhasePrevious] = s[pulsePhase];
  s[pulsePhase] = pulsePhaseN;
  s[pulseSum] = pulseSumN;
  s[pulseFiltered] = pulseFilteredN;
  s[oscillatorA] = oscillatorAN;
  s[oscillatorB] = oscillatorBN;
  // The left output belongs to this frame, the right to the previous one.
  return StereoWord::pack(kLeft.output(c, resultLeft), outRight);
}

bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  // Only the channel words; the generator, oscillator, modulation, shelf and pendingRight words
  // are not checked, and the memory is ignored.
  return input.bits == 0 && m_words[dcMemory1] == 0 && m_words[gain3Output] == 0 && m_words[filter1Output] == 0 &&
         m_words[dcMemory2] == 0 && m_words[gain5Output] == 0 && m_words[filter2Output] == 0 &&
         m_words[previousLeftInput] == 0;
}

// At rest the channels' words are 0, so a silent frame leaves them at 0
// and the generators, oscillator and modulation run on through the tail.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) {
  return processFrame(c, memory, {});
}

void Program::clearRestingState() {
  // The same seven words atRest() tests, so after clearing only a nonzero input keeps it from
  // being at rest.
  for (const Word w : {dcMemory1, gain3Output, filter1Output, dcMemory2, gain5Output, filter2Output, previousLeftInput})
    m_words[w] = 0;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0173_Lo_Fi_2
