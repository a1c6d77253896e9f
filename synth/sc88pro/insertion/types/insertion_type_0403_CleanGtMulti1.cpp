/*
 * Defines insertion type 04 03 "CleanGtMulti1": its cell and position tables, the command lists
 * that parameter changes run, and the per-frame signal path of its Program. Every cell and
 * position is looked up by name through one Builder at compile time, so the order of kCells fixes
 * every index that the commands and processFrame use. Parameters name Procedure values, each
 * Procedure picks a range in kCommands through kProcedures, and the mode-dependent feedback is
 * picked from kNumberLists. Each frame passes the input through the shared front end, two shelf
 * sections, a middle band, a modulated line with feedback, a delay and the shared back end, and it
 * keeps all running state in m_words.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0403_CleanGtMulti1.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0403_CleanGtMulti1 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0 with their flags clear: the chain
// is silent until the load's procedures write it.
constexpr std::array<InsertionCell, 12> kModulationFront = {{
    {"gain_3.gain", 0, false},
    {"gain_4.gain", 32, false},
    {"gain_5.gain", 0, false},
    {"mix_4.gain", 127, false},
    {"mix_4.gain2", 0, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"delayWrite_2.gain", 32, false},
}};
// Cells for the two tap gains, the wet/dry mixes, the delay's dc blocker, write gain and mix_8
// pair, and the output mixes. Dry gains start at 127 and wet gains at 0; the cells that procedures
// write start at 0.
constexpr std::array<InsertionCell, 29> kChainBack = {{
    {"gain_6.gain", 0, false},
    {"mix_5.gain", 127, false},
    {"mix_5.gain2", 0, false},
    {"interpTap_2.offset", 16, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"gain_7.gain", 0, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
    {"mix_7.gain", 0, false},
    {"mix_7.gain2", 64, false},
    {"mix_7.gain3", 64, false},
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"dcBlocker_3.kLow", -128, false},
    {"delayWrite_3.gain", 32, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gainLow", 0, false},
    {"mix_8.gain2", 0, false},
    {"mix_8.gain2Low", 0, false},
    {"gain_8.gain", 0, false},
    {"mix_9.gain", 127, false},
    {"mix_9.gain2", 0, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
}};
// Concatenation order sets each cell's index. Inserting or moving a group shifts every index after
// it, and b resolves all of them again.
constexpr auto kCells = joinCells(kGuitarMultiHeadCells, shelfPairCells<"shelfPair_1">(0),
                                  middleBandCells<"svf2_1", "mix_3">(), kModulationFront, kGuitarMultiLfoCells,
                                  kGuitarMultiFirstTapCells, kChainBack, wrapperCells<"Left">());
// Guards the total. Adding or removing a cell without updating this count fails the build.
static_assert(std::size(kCells) == 125);
// The delay's tap starts 3840 ahead of its write position (20224 - 16384). The delay-time
// procedure later sets the tap to a value plus 16384, the same base.
constexpr auto kPositions = joinPositions(
    guitarMultiPositions(12320),
    std::array<InsertionPosition, 2>{{{"delayTap_2.tapPosition", 20224}, {"delayWrite_3.writePosition", 16384}}});
// Every name lookup below goes through b, so a misspelt name is caught during constant evaluation
// and never reaches run time.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
// Register 9 is the index of the modulation-mode parameter in parameters().
constexpr int16_t kCurrent = 20, kModulationModeRegister = 9;

// The number list holds the middle band's row bases, then the feedback
// procedure by modulation mode (13 empty, 14 the flanger's feedback).
enum Procedure : int16_t {
  // Each value indexes kProcedures, and parameters() refers to these values, so the order here
  // must follow kProcedures and kCommands.
  recovery, detector, compressorLevel, compressorSwitch, lowEq, middleFrequency, middleColumn, middleGain, middleBand,
  // nothing has an empty range ({48, 0}), so calling it runs no commands.
  highEq, modulationMode, modulationMute, modulationRate, nothing, flangerFeedback, modulationDepth, feedback,
  modulationFeedback, modulationLevel, delayTime, delayFeedback, damping, delayLevel, level
};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kCompressorCommands =
    join(one(b.stepPair("envelope_1.offset3", "envelope_1.offset3Low", T(54))),
         std::array{b.stepPair("envelope_1.gain3", "envelope_1.gain3Low", T(53)),
                    b.stepPair("gain_2.gain", "gain_2.gainLow", T(53))},
         one(b.stepCell("gainChain_1.gain2", T(217))),
         std::array{b.stepCell("mix_2.gain2", T(106)), b.stepCell("mix_2.gain", T(105))},
         std::array{b.stepPairOf("shelfPair_1", "b0", T(198)), b.stepPairOf("shelfPair_1", "b1", T(202)),
                    b.stepPairOf("shelfPair_1", "a1", T(194))});
// The middle frequency, column and gain each end by calling middleBand, which recomputes the band
// (12 commands). The trailing five commands belong to highEq: they walk gain_3 to 0, change the
// second shelf section, then walk it back to 127.
constexpr auto kMiddleCommands = join(eq.middleFrequency("svf2_1", "mix_3", 5, middleBand), one(b.call(middleBand)),
                                      one(b.call(middleBand)), eq.middleBand("svf2_1", "mix_3", 5, 6, 7, 0),
                                      std::array{b.stepCell("gain_3.gain", K(0)), b.stepPairOf("shelfPair_1", "b02", T(200)),
                                                 b.stepPairOf("shelfPair_1", "b12", T(204)),
                                                 b.stepPairOf("shelfPair_1", "a12", T(196)), b.stepCell("gain_3.gain", K(127))});
// The mode and the depth walk both taps' gains and the feedback out before
// they change the waves or the depth, and the taps back in after.
constexpr auto kModulationCommands = join(
    std::array{b.call(modulationMute), b.stepCell("gain_5.gain", T(106)), b.stepCell("lfo_1.gain3", T(106)),
               b.stepCell("lfo_1.gain8", T(106)), b.stepCell("lfo_1.gain2", T(105)), b.stepCell("lfo_1.gain5", T(105)),
               b.stepCell("lfo_1.gain7", T(105)), b.callWithCurrent(12, feedback), b.stepCell("gain_6.gain", K(32)),
               b.stepCell("gain_7.gain", K(32))},
    std::array{b.stepCell("gain_6.gain", K(0)), b.stepCell("gain_7.gain", K(0)), b.stepCell("mix_4.gain2", K(0))},
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78))), one(b.stepCell("mix_4.gain2", T(214))),
    std::array{b.call(modulationMute), b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)), b.callWithCurrent(12, feedback),
               b.stepCell("gain_6.gain", K(32)), b.stepCell("gain_7.gain", K(32))},
    one(b.callListedBySelector(kModulationModeRegister, kCurrent, 17, 6)), one(b.call(feedback)),
    std::array{b.stepCell("mix_5.gain2", T(217)), b.stepCell("mix_6.gain2", T(217))});
// The delay time walks the line's input and output out while the tap moves.
constexpr auto kDelayCommands = join(
    std::array{b.stepCell("gain_8.gain", K(0)), b.stepCell("mix_7.gain", K(0)),
               b.setPosition("delayTap_2.tapPosition", T(64).plus(16384)), b.callWithCurrent(15, delayFeedback),
               b.stepCell("gain_8.gain", K(32))},
    one(b.stepCell("mix_7.gain", T(184))),
    std::array{b.stepPair("mix_8.gain", "mix_8.gainLow", T(192)), b.stepPair("mix_8.gain2", "mix_8.gain2Low", T(191))},
    std::array{b.stepCell("mix_9.gain2", T(217)), b.stepCell("mix_10.gain2", T(217))}, eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kCompressorCommands, kMiddleCommands, kModulationCommands, kDelayCommands);
// One {start, count} pair per Procedure, in enum order. For example, modulationMute is {44, 3}:
// gain_6, gain_7 and mix_4.gain2 stepped to 0.
constexpr ProcedureRange kProcedures[] = {
    {0, 1},   {1, 2},   {3, 1},   {4, 2},   {6, 3},   {9, 6},   {15, 1},  {16, 1},  {17, 12}, {29, 5},  {34, 10}, {44, 3},
    {47, 1},  {48, 0},  {48, 1},  {49, 6},  {55, 1},  {56, 1},  {57, 2},  {59, 5},  {64, 1},  {65, 2},  {67, 2},  {69, 2}};
// The last range (level, {69, 2}) must end exactly at the command count. Any command added to a
// group needs the ranges after it shifted.
static_assert(69 + 2 == kCommands.size());
// Entries 17 to 22 are the list that the feedback procedure reads with register 9 as selector.
// Mode 0 picks nothing, so mix_4.gain2 stays at the 0 that the mute left. Mode 1 picks
// flangerFeedback, which steps mix_4.gain2 to its tabled value.
constexpr int32_t kNumberLists[] = {34,      660,     1286,    1912,    2538,    3164,            3790,    4416,
                                    5042,    5668,    6294,    6920,    7546,    8172,            8798,    9424,
                                    43356,   nothing, flangerFeedback, nothing, nothing, nothing, nothing};

// Each entry gives the range, the default and the procedure that a change runs. Index 12 and index
// 15 are the feedback parameters that callWithCurrent names in the modulation and delay commands.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 50, recovery);
  p[1] = parameter(0, 127, 127, detector);
  p[2] = parameter(0, 127, 75, compressorLevel);
  p[3] = parameter(0, 1, 1, compressorSwitch);
  p[4] = parameter(0, 127, 76, lowEq);
  p[5] = parameter(0, 127, 0, middleFrequency);
  p[6] = parameter(0, 4, 2, middleColumn);
  p[7] = parameter(0, 127, 69, middleGain);
  p[8] = parameter(0, 127, 52, highEq);
  p[9] = parameter(0, 1, 0, modulationMode);
  p[10] = parameter(0, 127, 8, modulationRate);
  p[11] = parameter(0, 127, 40, modulationDepth);
  p[12] = parameter(0, 127, 79, modulationFeedback);
  p[13] = parameter(0, 127, 100, modulationLevel);
  p[14] = parameter(0, 127, 24, delayTime);
  p[15] = parameter(0, 127, 40, delayFeedback);
  p[16] = parameter(0, 127, 127, damping);
  p[17] = parameter(0, 127, 30, delayLevel);
  // Slot 18 has no parameter and runs no procedure.
  p[18] = kUnused;
  p[19] = parameter(0, 127, 95, level);
  return p;
}

// Bundles the shared front end, back end and lfo-driven two-tap modulation, all resolved for
// Program's word layout.
constexpr insertion::GuitarMultiEnds kEnds = guitarMultiEndsOf<Program>(b);
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");
constexpr insertion::EqualiserBand kMiddle = middleBandOf(b, "svf2_1", "mix_3");
constexpr insertion::DcBlocker kModulationDc = dcBlockerOf(b, "dcBlocker_2");
// The two kNoCell slots leave those parts of the mix_8 pair with no cell. Only gain and gain2 with
// their low halves are driven.
constexpr insertion::GuitarDelay kDelay{b.cell("mix_7.gain2"),
                                        b.cell("mix_7.gain"),
                                        b.cell("mix_7.gain3"),
                                        dcBlockerOf(b, "dcBlocker_3"),
                                        b.position("delayTap_2.tapPosition"),
                                        b.cell("delayWrite_3.gain"),
                                        b.position("delayWrite_3.writePosition"),
                                        {b.cell("mix_8.gain"), b.cell("mix_8.gainLow"), insertion::kNoCell,
                                         insertion::kNoCell, b.cell("mix_8.gain2"), b.cell("mix_8.gain2Low")},
                                        b.cell("gain_8.gain")};

}  // namespace

// initProcedure is -1, and input and output fades share the same targets.
const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x03,
    .name = "CleanGtMulti1",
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
  // Resolved as static constexpr so the flattened blocks see constant indices. gain_3 is the cell
  // that highEq walks to 0 and back.
  static constexpr int16_t kEqOut = b.cell("gain_3.gain"), kModulationIn = b.cell("gain_4.gain");
  static constexpr int16_t kFeedbackGain = b.cell("gain_5.gain"), kLineDry = b.cell("mix_4.gain"),
                           kLineFeedback = b.cell("mix_4.gain2"), kLineWriteGain = b.cell("delayWrite_2.gain");
  static constexpr int16_t kLineWrite = b.position("delayWrite_2.writePosition");
  static constexpr int16_t kTapLeft = b.cell("gain_6.gain"), kTapRight = b.cell("gain_7.gain");
  static constexpr int16_t kDryLeft = b.cell("mix_5.gain"), kWetLeft = b.cell("mix_5.gain2"),
                           kDryRight = b.cell("mix_6.gain"), kWetRight = b.cell("mix_6.gain2");
  static constexpr int16_t kOutLeftDry = b.cell("mix_9.gain"), kOutLeftDelay = b.cell("mix_9.gain2"),
                           kOutRightDry = b.cell("mix_10.gain"), kOutRightDelay = b.cell("mix_10.gain2");

  // Runs the shared front stage on the input and returns the single value that the rest of the
  // chain processes.
  const int32_t compressed = kEnds.front(c, memory, input, m_words);

  // Read before kShelf.run overwrites shelfW1, because the middle band needs the shelf's output
  // from the previous frame as well as the current one.
  const int32_t previousShelved = m_words[shelfW1];
  const int32_t shelved = kShelf.run(c, compressed, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  const int32_t band = kMiddle.run(c, shelved, previousShelved, m_words[middleS1], m_words[middleS2]);
  const int32_t equalised = sat(plain(band, c.cell(kEqOut)));
  // gain_4 starts at 32 and no command writes it, so j is a fixed-scale copy of the equalised
  // signal.
  const int32_t j = sat(times4(equalised, c.cell(kModulationIn)));

  // Uses the first tap from the previous frame, which gives the feedback loop a one-frame delay.
  // mix_4.gain2 gates it and stays 0 unless the mode selects flangerFeedback.
  const int32_t fedBack = sat(times4(m_words[firstTapPrevious], c.cell(kFeedbackGain)));
  // mix_4.gain is 127 and is never written by a command, so only the feedback term changes with
  // the parameters.
  const int32_t line = sat(plain(j, c.cell(kLineDry)) + plain(fedBack, c.cell(kLineFeedback)));
  // Removes the DC offset before the line is written. Its running sum lives in
  // modulationIntegrator across frames.
  const int32_t blocked = kModulationDc.run(c, line, m_words[modulationIntegrator]);
  // Writes before the taps are read, so a tap at zero offset reads this frame's value.
  insertion::delayWrite(memory, c, kLineWrite, sat(times4(blocked, c.cell(kLineWriteGain))));
  const auto taps = kEnds.modulation.run(c, memory, m_words[phase]);
  const int32_t tap1 = sat(times4(taps.first, c.cell(kTapLeft)));
  // Stored after scaling by the left tap gain, so muting gain_6 also cuts the feedback.
  m_words[firstTapPrevious] = tap1;
  // The left side mixes the first tap with the equalised signal; the right side mixes the second
  // tap with j.
  const int32_t left = sat(plain(tap1, c.cell(kWetLeft)) + plain(equalised, c.cell(kDryLeft)));
  const int32_t tap2 = sat(times4(taps.second, c.cell(kTapRight)));
  const int32_t rightSide = sat(plain(tap2, c.cell(kWetRight)) + plain(j, c.cell(kDryRight)));

  // The delay takes both sides and returns one echo. Its integrator and repeat words carry state
  // between frames.
  const int32_t echo = kDelay.run(c, memory, left, rightSide, m_words[delayIntegrator], m_words[delayRepeat]);

  // The echo is added to both sides. mix_9.gain2 and mix_10.gain2 start at 0, so no echo is heard
  // until the delay-level procedure writes them.
  return kEnds.back(c, input, sat(plain(echo, c.cell(kOutLeftDelay)) + plain(left, c.cell(kOutLeftDry))),
                    sat(plain(echo, c.cell(kOutRightDelay)) + plain(rightSide, c.cell(kOutRightDry))), m_words);
}

// Returns the same compile-time kEnds that processFrame uses, so the shared code and the frame see
// one layout.
const insertion::GuitarMultiEnds& Program::ends() { return kEnds; }

// Constructs the Program inside the caller-provided storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0403_CleanGtMulti1
