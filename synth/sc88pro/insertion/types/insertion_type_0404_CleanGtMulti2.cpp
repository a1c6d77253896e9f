/*
 * Builds insertion type 04 04 and runs it frame by frame. Builder b turns the joined cell and
 * position tables into compile-time indices, and every module descriptor below resolves its cells
 * through the same b, so processFrame reads the coefficients in c at fixed indices. The procedures
 * in kCommands rewrite those cells when a parameter changes, often muting a gain first and
 * restoring it last. processFrame carries the mono sum through the wah, the shelf and middle
 * equaliser, the modulated line and the delay, and keeps its running state in m_words. atRest,
 * processFrameAtRest and clearRestingState share one rule about which words keep moving through
 * silence.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0404_CleanGtMulti2.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_wah_modules.h"

namespace gs88::insertion_types::type_0404_CleanGtMulti2 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0 with their flags clear: the chain
// is silent until the load's procedures write it. gainChain_1.gain2 is
// fixed at 0, so the wah's detector never hears the signal and the lfo
// alone sweeps it.
constexpr std::array<InsertionCell, 88> kInputAndWah = {{
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"gain_2.gain", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"iir1_1.b0", 91, false},
    {"iir1_1.b1", -91, false},
    {"iir1_1.a1", 53, false},
    {"iir1_2.b1", -91, false},
    {"iir1_2.a1", 53, false},
    {"iir1_2.b0", 91, false},
    {"gainChain_1.gain", 127, false},
    {"gainChain_1.gain2", 0, false},
    {"rectifier_1.gain", -128, false},
    {"envelope_1.gain", -13, false},
    {"envelope_1.gainLow", 51, false},
    {"envelope_1.gain2", 127, false},
    {"envelope_1.gain2Low", -16, false},
    {"envelope_1.gain3", 64, false},
    {"envelope_1.offset", 2, false},
    {"envelope_1.gain4", 66, false},
    {"envelope_1.gain4Low", 88, false},
    {"piecewise_1.gain", -128, false},
    {"piecewise_1.offset", -26, false},
    {"piecewise_1.offsetLow", 102, false},
    {"piecewise_1.gain2", 40, false},
    {"piecewise_1.gain3", 127, false},
    {"piecewise_1.gain4", 71, false},
    {"piecewise_1.gain4Low", 28, false},
    {"piecewise_1.offset2", 113, false},
    {"piecewise_1.offset2Low", -56, false},
    {"piecewise_2.gain", 127, false},
    {"piecewise_2.offset", 0, false},
    {"piecewise_2.offset2", 0, false},
    {"piecewise_2.offset3", -26, false},
    {"piecewise_2.offset3Low", 102, false},
    {"piecewise_2.gain2", 127, false},
    {"piecewise_2.offset4", -64, false},
    {"piecewise_2.gain3", 32, false},
    {"piecewise_2.offset5", 64, false},
    {"piecewise_2.gain4", 32, false},
    {"piecewise_2.gain5", 127, false},
    {"piecewise_2.offset6", -128, false},
    {"piecewise_2.gain6", 37, false},
    {"piecewise_2.gain6Low", -77, false},
    {"piecewise_2.offset7", 3, false},
    {"piecewise_2.offset7Low", 36, false},
    {"piecewise_2.gain7", 37, false},
    {"piecewise_2.gain7Low", -77, false},
    {"piecewise_2.offset8", -26, false},
    {"piecewise_2.offset8Low", -34, false},
    {"iir1_3.b0", 0, false},
    {"iir1_3.b0Low", -128, false},
    {"iir1_3.a1", 127, false},
    {"iir1_3.a1Low", -128, false},
    {"gain_3.gain", 80, false},
    {"offset_1.gain", 51, false},
    {"offset_1.gainLow", 51, false},
    {"offset_1.offset", -71, false},
    {"offset_1.offsetLow", -102, false},
    {"offset_2.gain", 0, false},
    {"offset_2.offset", 0, false},
    {"offset_2.offsetLow", 0, false},
    {"gain_4.gain", 0, false},
    {"gain_4.gainLow", 0, false},
    {"svf2_1.gain", 32, false},
    {"svf2_1.gain2", 32, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain3Low", 0, false},
    {"svf2_1.gain4", -128, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.gain6", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
    {"gain_5.gain", 127, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
}};
constexpr std::array<InsertionCell, 55> kModulationAndDelay = {{
    {"gain_6.gain", 0, false},
    {"gain_7.gain", 32, false},
    {"gain_8.gain", 0, false},
    {"mix_5.gain", 127, false},
    {"mix_5.gain2", 0, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"delayWrite_1.gain", 32, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.rate", 0, false},
    {"lfo_2.rateLow", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 0, false},
    {"lfo_2.gain3", 0, false},
    {"lfo_2.value", 64, false},
    {"lfo_2.valueLow", 0, false},
    {"lfo_2.gain4", 32, false},
    {"lfo_2.gain5", 0, false},
    {"lfo_2.gain6", -128, false},
    {"lfo_2.gain7", 0, false},
    {"lfo_2.gain8", 0, false},
    {"interpTap_1.offset", 16, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
    {"interpTap_2.offset", 16, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"mix_7.gain", 127, false},
    {"mix_7.gain2", 0, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gain2", 64, false},
    {"mix_8.gain3", 64, false},
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"dcBlocker_3.kLow", -128, false},
    {"delayWrite_2.gain", 32, false},
    {"iir1_4.b0", 127, false},
    {"iir1_4.b0Low", 0, false},
    {"iir1_4.a1", 0, false},
    {"iir1_4.a1Low", 0, false},
    {"mix_9.gain", 127, false},
    {"mix_9.gain2", 0, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
}};
// The order of the joined groups fixes every index that b.cell and b.position resolve, with the
// Right wrapper first and the Left wrapper last. Adding or removing a cell shifts every later
// index and must also change the size check below.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInputAndWah, shelfPairCells<"shelfPair_1">(0),
                                  middleBandCells<"svf2_2", "mix_4">(), kModulationAndDelay, wrapperCells<"Left">());
static_assert(std::size(kCells) == 178);
// delayTap_1 starts 960 past delayWrite_2 (17344 - 16384). The delay time procedure later sets it
// to table 64's value plus the same 16384.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0},  {"interpTap_1.secondTapBase", 1},  {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},   {"interpTap_2.secondTapBase2", 0}, {"delayTap_1.tapPosition", 17344},
    {"delayWrite_2.writePosition", 16384},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr WahNames kWahNames{"iir1_1",      "iir1_2", "gainChain_1", "rectifier_1", "envelope_1",
                             "piecewise_1", "lfo_1",  "piecewise_2", "iir1_3",      "gain_3",
                             "offset_1",    "offset_2", "gain_4",    "svf2_1",      "mix_2"};
constexpr WahProcedures wah{b, kWahNames};
// kCurrent is the work register the selector calls use. The two mode registers equal the indices
// of the filter mode and modulation mode parameters, p[0] and p[11].
constexpr int16_t kCurrent = 20, kFilterModeRegister = 0, kModulationModeRegister = 11;

// The number list names the resonance procedures by filter mode (2, 3; 4
// is empty), the middle band's row bases and the feedback procedure by
// modulation mode (18 the flanger's feedback).
enum Procedure : int16_t {
  // The values are procedure numbers, from filterMode at 0 to level at 25. kProcedures must hold
  // exactly one range for each value, in this order.
  filterMode, manual, resonanceLowPass, resonanceBandPass, nothing, resonance, wahRate, wahDepth, wahSwitch, lowEq,
  middleFrequency, middleBand, middleColumn, middleGain, highEq, modulationMode, modulationMute, modulationRate,
  flangerFeedback, modulationDepth, feedback, modulationLevel, delayTime, delayFeedback, delayLevel, level
};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits. The filter
// mode takes the wah out of the path (mix_3 to the dry input) before it
// changes the mode's cells, and its called procedures bring it back.
constexpr auto kWahCommands = join(
    std::array{b.stepCell("mix_3.gain2", K(0)), b.stepCell("mix_3.gain", K(32)), b.stepCell("mix_2.gain", T(9)),
               b.stepCell("mix_2.gain2", T(8)), b.stepCell("offset_2.gain", T(10)),
               b.stepPair("offset_2.offset", "offset_2.offsetLow", T(11)), b.callWithCurrent(2, resonance),
               b.callWithCurrent(5, wahSwitch)},
    wah.manual(), wah.peakLowPass(), wah.peakBandPass(),
    std::array{b.callListedBySelector(kFilterModeRegister, kCurrent, 0, 6),
               b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78))},
    wah.depth(), std::array{b.stepCell("mix_3.gain2", T(106)), b.stepCell("mix_3.gain", T(105))},
    std::array{b.stepPairOf("shelfPair_1", "b0", T(198)), b.stepPairOf("shelfPair_1", "b1", T(202)),
               b.stepPairOf("shelfPair_1", "a1", T(194))});
// middleColumn and middleGain are each a single call to middleBand, so changing frequency, column
// or gain recomputes the whole band. highEq sets gain_6, which scales the equaliser's output in
// processFrame, to 0 while the second shelf coefficients change, then sets it back to 127.
constexpr auto kMiddleCommands = join(eq.middleFrequency("svf2_2", "mix_4", 7, middleBand),
                                      eq.middleBand("svf2_2", "mix_4", 7, 8, 9, 6), one(b.call(middleBand)),
                                      one(b.call(middleBand)),
                                      std::array{b.stepCell("gain_6.gain", K(0)), b.stepPairOf("shelfPair_1", "b02", T(200)),
                                                 b.stepPairOf("shelfPair_1", "b12", T(204)),
                                                 b.stepPairOf("shelfPair_1", "a12", T(196)), b.stepCell("gain_6.gain", K(127))});
// The mode and the depth walk both wet gains and the feedback out first.
constexpr auto kModulationCommands = join(
    std::array{b.call(modulationMute), b.stepCell("gain_8.gain", T(106)), b.stepCell("lfo_2.gain3", T(106)),
               b.stepCell("lfo_2.gain8", T(106)), b.stepCell("lfo_2.gain2", T(105)), b.stepCell("lfo_2.gain5", T(105)),
               b.stepCell("lfo_2.gain7", T(105)), b.callWithCurrent(14, feedback), b.callWithCurrent(15, modulationLevel)},
    std::array{b.stepCell("mix_6.gain2", K(0)), b.stepCell("mix_7.gain2", K(0)), b.stepCell("mix_5.gain2", K(0))},
    one(b.stepPair("lfo_2.rate", "lfo_2.rateLow", T(78))), one(b.stepCell("mix_5.gain2", T(214))),
    std::array{b.call(modulationMute), b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)), b.callWithCurrent(14, feedback),
               b.callWithCurrent(15, modulationLevel)},
    one(b.callListedBySelector(kModulationModeRegister, kCurrent, 23, 6)),
    std::array{b.stepCell("mix_6.gain2", T(217)), b.stepCell("mix_7.gain2", T(217))});
// The delay time silences the whole output while the tap moves.
constexpr auto kDelayCommands =
    join(std::array{b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)),
                    b.stepCell("mix_8.gain", K(0)), b.setPosition("delayTap_1.tapPosition", T(64).plus(16384)),
                    b.callWithCurrent(17, delayFeedback), b.callWithCurrent(19, level)},
         one(b.stepCell("mix_8.gain", T(184))),
         std::array{b.stepCell("mix_9.gain2", T(217)), b.stepCell("mix_10.gain2", T(217))}, eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kWahCommands, kMiddleCommands, kModulationCommands, kDelayCommands);
// Each entry is {first command, command count} into kCommands, indexed by Procedure. For example,
// modulationMode is 15, so {47, 9} runs the nine commands of the first modulation array, and
// nothing (4) is {14, 0}, which runs no command. The ranges follow each other without gaps up to
// command 80.
constexpr ProcedureRange kProcedures[] = {
    {0, 8},  {8, 2},  {10, 2}, {12, 2}, {14, 0}, {14, 1}, {15, 1}, {16, 1}, {17, 2}, {19, 3}, {22, 6}, {28, 12}, {40, 1},
    {41, 1}, {42, 5}, {47, 9}, {56, 3}, {59, 1}, {60, 1}, {61, 5}, {66, 1}, {67, 2}, {69, 6}, {75, 1}, {76, 2}, {78, 2}};
// The last range (level, {78, 2}) must end exactly where kCommands ends.
static_assert(78 + 2 == kCommands.size());
// Entries 0 and 1 are what the resonance selector picks by filter mode: mode 0 runs
// resonanceLowPass and mode 1 runs resonanceBandPass. Entries 6 to 22 are the middle band's row
// bases, 626 apart from 34 to 9424. Entries 23 and 24 are what feedback picks by modulation mode.
// Mode 0 reaches nothing, so mix_5.gain2 stays at the 0 that modulationMute left. Mode 1 runs
// flangerFeedback, which writes mix_5.gain2 from table 214.
constexpr int32_t kNumberLists[] = {resonanceLowPass, resonanceBandPass, nothing, nothing, nothing, nothing,
                                    34,               660,               1286,    1912,    2538,    3164,
                                    3790,             4416,              5042,    5668,    6294,    6920,
                                    7546,             8172,              8798,    9424,    43356,   nothing,
                                    flangerFeedback,  nothing,           nothing, nothing, nothing};

// Each entry gives a range, a default and the procedure that the parameter runs. The index is the
// number that callWithCurrent names, so callWithCurrent(14, feedback) re-runs feedback with
// p[14]'s current value, and callWithCurrent(2, resonance) does the same with p[2].
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  // Ranges 0 to 1 and indexes the resonance list through register 0.
  p[0] = parameter(0, 1, 1, filterMode);
  p[1] = parameter(0, 127, 55, manual);
  p[2] = parameter(0, 127, 40, resonance);
  p[3] = parameter(0, 127, 29, wahRate);
  p[4] = parameter(0, 127, 80, wahDepth);
  p[5] = parameter(0, 1, 1, wahSwitch);
  p[6] = parameter(0, 127, 76, lowEq);
  p[7] = parameter(0, 127, 72, middleFrequency);
  // Ranges 0 to 4, and like middleGain it only calls middleBand again.
  p[8] = parameter(0, 4, 0, middleColumn);
  p[9] = parameter(0, 127, 64, middleGain);
  p[10] = parameter(0, 127, 64, highEq);
  // Ranges 0 to 1 and selects number list entry 23 or 24 through register 11.
  p[11] = parameter(0, 1, 0, modulationMode);
  p[12] = parameter(0, 127, 8, modulationRate);
  p[13] = parameter(0, 127, 20, modulationDepth);
  p[14] = parameter(0, 127, 102, feedback);
  p[15] = parameter(0, 127, 100, modulationLevel);
  // Moves delayTap_1 while delayTime's own commands hold both wrapper levels and mix_8.gain at 0.
  p[16] = parameter(0, 127, 6, delayTime);
  p[17] = parameter(0, 127, 15, delayFeedback);
  p[18] = parameter(0, 127, 80, delayLevel);
  p[19] = parameter(0, 127, 76, level);
  return p;
}

// Both wrappers are read by name from the wrapperCells groups at the two ends of kCells.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DcBlocker kInputDc = dcBlockerOf(b, "dcBlocker_1");
constexpr insertion::WahDetector kDetector = wahDetectorOf(b, kWahNames);
constexpr insertion::WahSweep kSweep = wahSweepOf(b, kWahNames);
// mix_2 names its cells the other way round: gain weighs the band-pass
// integrator (/32), gain2 the low-pass one (/128).
consteval insertion::WahFilter wahFilter() {
  insertion::WahFilter f = wahFilterOf(b, kWahNames);
  f.mixLowPass = b.cell("mix_2.gain2");
  f.mixBandPass = b.cell("mix_2.gain");
  return f;
}
constexpr insertion::WahFilter kFilter = wahFilter();
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");
constexpr insertion::EqualiserBand kMiddle = middleBandOf(b, "svf2_2", "mix_4");
constexpr insertion::DcBlocker kModulationDc = dcBlockerOf(b, "dcBlocker_2");
// The lfo and both interpolating taps of the chorus or flanger, whose depth procedure writes the
// taps' gains from table 180 shifted right by 4.
constexpr insertion::GuitarModulation kModulation = guitarModulationOf(b, "lfo_2", "interpTap_1", "interpTap_2");
// The delay receives mix_8's three gains, its own DC blocker, the tap and write positions, and a
// feedback filter given only its b0 and a1 pairs, with the two middle slots left as kNoCell.
// mix_8.gain is the cell that delayFeedback writes from table 184.
constexpr insertion::GuitarDelay kDelay{b.cell("mix_8.gain2"),
                                        b.cell("mix_8.gain"),
                                        b.cell("mix_8.gain3"),
                                        dcBlockerOf(b, "dcBlocker_3"),
                                        b.position("delayTap_1.tapPosition"),
                                        b.cell("delayWrite_2.gain"),
                                        b.position("delayWrite_2.writePosition"),
                                        {b.cell("iir1_4.b0"), b.cell("iir1_4.b0Low"), insertion::kNoCell,
                                         insertion::kNoCell, b.cell("iir1_4.a1"), b.cell("iir1_4.a1Low")}};

}  // namespace

// msb and lsb number this type 04 04. The input and output fades share the same kFadeTargets.
const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x04,
    .name = "CleanGtMulti2",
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
  static constexpr int16_t kMonoLeft = b.cell("mix_1.gain"), kMonoRight = b.cell("mix_1.gain2"),
                           kMonoGain = b.cell("gain_1.gain"), kWahIn = b.cell("gain_2.gain");
  static constexpr int16_t kWahGain = b.cell("gain_5.gain"), kWahDry = b.cell("mix_3.gain"),
                           kWahWet = b.cell("mix_3.gain2");
  static constexpr int16_t kEqOut = b.cell("gain_6.gain"), kModulationIn = b.cell("gain_7.gain");
  static constexpr int16_t kFeedbackGain = b.cell("gain_8.gain"), kLineDry = b.cell("mix_5.gain"),
                           kLineFeedback = b.cell("mix_5.gain2"), kLineWriteGain = b.cell("delayWrite_1.gain");
  static constexpr int16_t kLineWrite = b.position("delayWrite_1.writePosition");
  static constexpr int16_t kDryLeft = b.cell("mix_6.gain"), kWetLeft = b.cell("mix_6.gain2"),
                           kDryRight = b.cell("mix_7.gain"), kWetRight = b.cell("mix_7.gain2");
  static constexpr int16_t kOutLeftDry = b.cell("mix_9.gain"), kOutLeftDelay = b.cell("mix_9.gain2"),
                           kOutRightDry = b.cell("mix_10.gain"), kOutRightDelay = b.cell("mix_10.gain2");

  // The right input enters through its wrapper now. The left side of the sum is pendingLeft, which
  // the previous frame stored, so this frame's right input is paired with the previous frame's
  // left.
  const int32_t right = kRight.input(c, input.right());
  const int32_t m = sat(plain(right, c.cell(kMonoRight)) + plain(m_words[pendingLeft], c.cell(kMonoLeft)));
  // The DC blocker sees m after gain_1, but the wah's dry side below takes m itself, not y.
  const int32_t y = kInputDc.run(c, sat(plain(m, c.cell(kMonoGain))), m_words[inputIntegrator]);
  // The detector needs both y and the previous y, so detectorInput is overwritten only after this
  // call.
  const int64_t level = kDetector.run(c, y, m_words[detectorInput], m_words[detector1], m_words[detector2]);
  m_words[detectorInput] = y;
  const int32_t x = sat(times4(y, c.cell(kWahIn)));
  const int32_t k = kSweep.run(c, level, m_words[envelope], m_words[wahPhase], m_words[sweep]);
  // The wah filter takes the current and the previous input, so the old wahInput is read before it
  // is replaced.
  const int32_t previousInput = m_words[wahInput];
  m_words[wahInput] = x;
  const int32_t wahOut = sat(times4(kFilter.run(c, x, previousInput, k, m_words[wahS1], m_words[wahS2]), c.cell(kWahGain)));
  // mix_3 crossfades the wet wah against the dry m. filterMode sets wet to 0 and dry to 32 before
  // it touches the filter cells, and wahSwitch writes both sides back from tables 106 and 105.
  const int32_t s = sat(times4(wahOut, c.cell(kWahWet)) + times4(m, c.cell(kWahDry)));

  // The middle band takes the shelf's previous w1, so that word must be read before kShelf.run
  // updates it.
  const int32_t previousShelved = m_words[shelfW1];
  const int32_t shelved = kShelf.run(c, s, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  const int32_t band = kMiddle.run(c, shelved, previousShelved, m_words[middleS1], m_words[middleS2]);
  // v feeds the left dry side. wt (v after gain_7) feeds the line and the right dry side, so the
  // two dry parts differ by gain_7.
  const int32_t v = sat(plain(band, c.cell(kEqOut)));
  const int32_t wt = sat(times4(v, c.cell(kModulationIn)));

  // Feedback is the previous frame's first tap, a loop one frame long, scaled by gain_8 and then
  // by mix_5.gain2. The mode and depth procedures walk both of these gains down.
  const int32_t fedBack = sat(times4(m_words[firstTapPrevious], c.cell(kFeedbackGain)));
  const int32_t line = sat(plain(wt, c.cell(kLineDry)) + plain(fedBack, c.cell(kLineFeedback)));
  const int32_t blocked = kModulationDc.run(c, line, m_words[modulationIntegrator]);
  // The line is written at delayWrite_1's position before kModulation reads its taps in this same
  // frame.
  insertion::delayWrite(memory, c, kLineWrite, sat(times4(blocked, c.cell(kLineWriteGain))));
  const auto taps = kModulation.run(c, memory, m_words[phase]);
  // Kept for the next frame's feedback.
  m_words[firstTapPrevious] = taps.first;
  const int32_t left = sat(plain(taps.first, c.cell(kWetLeft)) + plain(v, c.cell(kDryLeft)));
  const int32_t rightSide = sat(plain(taps.second, c.cell(kWetRight)) + plain(wt, c.cell(kDryRight)));

  // The delay takes both sides and returns one echo, which is mixed into both outputs through
  // mix_9.gain2 and mix_10.gain2.
  const int32_t echo = kDelay.run(c, memory, left, rightSide, m_words[delayIntegrator], m_words[delayRepeat]);

  // The right output is the sum the previous frame stored, read before pendingRight is
  // overwritten, so the right channel leaves one frame after the left. Swapping these two lines
  // would remove that frame of delay.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(plain(echo, c.cell(kOutRightDelay)) + plain(rightSide, c.cell(kOutRightDry)));
  const int32_t outLeft = kLeft.output(c, sat(plain(left, c.cell(kOutLeftDry)) + plain(echo, c.cell(kOutLeftDelay))));
  // Stored here for the next frame's mono sum.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {
// These are the four words that keep moving through silence: the wah's lfo phase, its envelope and
// sweep, and the modulation phase. They are the same words that processFrameAtRest advances.
constexpr bool movesAtRest(size_t word) {
  return word == Program::wahPhase || word == Program::envelope || word == Program::sweep || word == Program::phase;
}
}  // namespace

// Rest needs silent input, a delay memory with no nonzero samples, and every other word at 0. The
// four moving words may hold any value.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!movesAtRest(i) && m_words[i] != 0) return false;
  return true;
}

// The wah's sweep and the modulation's lfo run on through silence: a note
// after a rest meets the filter where the sweep has reached.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The sweep is run with a detector level of 0, so its envelope and phase keep moving.
  kSweep.run(c, 0, m_words[envelope], m_words[wahPhase], m_words[sweep]);
  kModulation.rest(c, m_words[phase]);
  // Each channel gives its wrapper's rest output instead of processed signal.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Leaves exactly the state that atRest checks for while keeping the sweep and lfo positions.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!movesAtRest(i)) m_words[i] = 0;
}

// Builds the Program inside the storage that the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0404_CleanGtMulti2
