/*
 * Builds the insertion type that runs a phaser on the left input and an auto-wah driven by an
 * envelope and an lfo on the right input, then pans each into both outputs. The cell table is
 * written out in full here, and the Builder resolves every name used by the phaser-half and wah
 * helpers, the commands and processFrame against it. A parameter change runs a procedure whose
 * command range sits in kProcedures, and the filter type picks its peak procedure through
 * kNumberLists. Program keeps its state in m_words, and the wah's lfo, envelope and control word
 * and the phaser's lfo phase keep running while the type is at rest.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1108_PH_AutoWah.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_phaser_modules.h"
#include "synth/sc88pro/insertion/insertion_wah_modules.h"

namespace gs88::insertion_types::type_1108_PH_AutoWah {

using namespace gs88::insertion_build;
using insertion::limitHigh;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start with the phaser still and dry, the
// wah closed and both halves at moderate levels.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", 127, false},
    {"gainChain_2.gain", 127, false},
    {"gainChain_2.gain2", 0, false},
    {"gainChain_3.gain", 32, false},
    {"gainChain_3.gain2", 127, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.rate", 0, false},
    {"lfo_2.rateLow", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 0, false},
    {"lfo_2.gain2Low", 0, false},
    {"lfo_2.offset", 0, false},
    {"lfo_2.offsetLow", 0, false},
    {"lfo_2.gain3", 0, false},
    {"lfo_2.gain4", 115, false},
    {"lfo_2.gain4Low", 51, false},
    {"lfo_2.gain5", 64, false},
    {"iir1_1.b0", 91, false},
    {"iir1_1.b1", -91, false},
    {"iir1_1.a1", 53, false},
    {"iir1_2.b0", 91, false},
    {"iir1_2.b1", -91, false},
    {"iir1_2.a1", 53, false},
    {"iir1_3.b0", 0, false},
    {"iir1_3.b0Low", -128, false},
    {"iir1_3.a1", 127, false},
    {"iir1_3.a1Low", -128, false},
    {"rectifier_1.gain", -128, false},
    {"envelope_1.gain", -13, false},
    {"envelope_1.gainLow", 51, false},
    {"envelope_1.gain2", 127, false},
    {"envelope_1.gain2Low", -16, false},
    {"envelope_1.gain3", 64, false},
    {"envelope_1.gain4", 66, false},
    {"envelope_1.gain4Low", 88, false},
    {"envelope_1.offset", 2, false},
    {"piecewise_1.gain", -128, false},
    {"piecewise_1.offset", -26, false},
    {"piecewise_1.offsetLow", 102, false},
    {"piecewise_1.gain2", 40, false},
    {"piecewise_1.gain3", 127, false},
    {"piecewise_1.gain4", 71, false},
    {"piecewise_1.gain4Low", 28, false},
    {"piecewise_1.offset2", 113, false},
    {"piecewise_1.offset2Low", -56, false},
    {"piecewise_2.gain", 32, false},
    {"piecewise_2.gain2", 32, false},
    {"piecewise_2.offset", 0, false},
    {"piecewise_2.offset2", 0, false},
    {"piecewise_2.offset3", 0, false},
    {"piecewise_2.offset3Low", 0, false},
    {"piecewise_2.gain3", 32, false},
    {"piecewise_2.offset4", -64, false},
    {"piecewise_2.gain4", 32, false},
    {"piecewise_2.offset5", 64, false},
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
    {"gain_1.gain", 80, false},
    {"gain_2.gain", 32, false},
    {"gain_2.gainLow", 0, false},
    {"gain_3.gain", 64, false},
    {"gain_4.gain", 64, false},
    {"gain_5.gain", 64, false},
    {"gain_6.gain", 32, false},
    {"gain_7.gain", 64, false},
    {"gain_8.gain", 127, false},
    {"gain_9.gain", 64, false},
    {"gain_10.gain", 64, false},
    {"offset_1.gain", 51, false},
    {"offset_1.gainLow", 51, false},
    {"offset_1.offset", -71, false},
    {"offset_1.offsetLow", -102, false},
    {"offset_2.gain", 32, false},
    {"offset_2.offset", 0, false},
    {"offset_2.offsetLow", 0, false},
    {"svf2_1.gain", 32, false},
    {"svf2_1.gain2", 32, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain3Low", 0, false},
    {"svf2_1.gain4", -128, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.gain6", 32, false},
    {"mix_1.gain", 127, false},
    {"mix_1.gain2", 0, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 16, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 32, false},
    {"mix_5.gain", 32, false},
    {"mix_5.gain2", 32, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"allpass2Mod_1.gain", 32, false},
    {"allpass2Mod_2.gain", 32, false},
    {"allpass2Mod_3.gain", 32, false},
    {"allpass2Mod_4.gain", 32, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// This counts every entry, including the wrapper's six cells per side at both ends.
static_assert(std::size(kCells) == 129);
// With no delay positions, processFrame keeps all its state in m_words and never reads the delay
// memory.
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
// gain_8 is the level written by the phaserLevel procedure, and lfo_2's phase is the freeRunning
// phaserPhase word.
constexpr PhaserHalfNames kPhaserNames{"gainChain_3", "mix_2", "dcBlocker_1", "gain_6", "lfo_2", "gain_7", "mix_3", "gain_8",
                                       {"allpass2Mod_1", "allpass2Mod_2", "allpass2Mod_3", "allpass2Mod_4"}};
constexpr PhaserHalfProcedures phaserSteps{b, kPhaserNames};
// gain_3, gain_4 and gain_5 stay outside this list. processFrame reads them as the wah's level and
// its left and right pans.
constexpr WahNames kWahNames{"iir1_1",      "iir1_2", "gainChain_2", "rectifier_1", "envelope_1",
                             "piecewise_1", "lfo_1",  "piecewise_2", "iir1_3",      "gain_1",
                             "offset_1",    "offset_2", "gain_2",    "svf2_1",      "mix_1"};
constexpr WahProcedures wah{b, kWahNames};

// Procedures 10 to 12 are the peak's, chosen by the filter type through
// the number list.
enum Procedure : int16_t {
  // The values are procedure numbers, so the order must match kProcedures and the command order in
  // kCommands.
  manual, rate, depth, feedback, wet, filterType, sensitivity, wahManual, peak, wahRate, peakLowPass, peakBandPass,
  noPeak, wahDepth, polarity, phaserPan, phaserLevel, wahPan, wahLevel, level
};
// This guards the values that kNumberLists stores as plain integers.
static_assert(peakLowPass == 10 && noPeak == 12);

// Before the filter type's commands, a step sets gain_3.gain (the wah level) to 0, and filterType
// receives parameter 18 and the wahLevel procedure. The peak is a single listed call with
// parameter slot 5, the filter type, as its selector.
constexpr auto kCommands = join(
    phaserSteps.manual(), phaserSteps.rate(), phaserSteps.depth(), phaserSteps.feedback(), phaserSteps.wet(),
    join(one(b.stepCell("gain_3.gain", K(0))), wah.filterType(18, wahLevel)), wah.sensitivity(), wah.manual(),
    one(b.callListedBySelector(5, 8, 0, 6)), wah.rate(), wah.peakLowPass(), wah.peakBandPass(), wah.depth(),
    wah.polarity(), std::array{b.stepCell("gain_9.gain", T(188)), b.stepCell("gain_10.gain", T(189))},
    one(b.stepCell("gain_8.gain", T(217))),
    std::array{b.stepCell("gain_4.gain", T(188)), b.stepCell("gain_5.gain", T(189))},
    one(b.stepCell("gain_3.gain", T(217))), EqualiserProcedures{b}.level());
// For example, filterType (5) covers commands 6 to 11, and noPeak (12) is {21, 0}, so selecting it
// writes nothing.
constexpr ProcedureRange kProcedures[] = {{0, 2},  {2, 1},  {3, 1},  {4, 1},  {5, 1},  {6, 6},  {12, 1},
                                          {13, 2}, {15, 1}, {16, 1}, {17, 2}, {19, 2}, {21, 0}, {21, 1},
                                          {22, 3}, {25, 2}, {27, 1}, {28, 2}, {30, 1}, {31, 2}};
static_assert(31 + 2 == kCommands.size());
// Filter type 0 runs peakLowPass and type 1 runs peakBandPass; the other four entries name the
// empty noPeak.
constexpr int32_t kNumberLists[] = {peakLowPass, peakBandPass, noPeak, noPeak, noPeak, noPeak};

// Slots 12 to 14 stay as value-initialised definitions. Slot 5 is the selector that the peak
// command reads, and slot 18 is the level given to filterType.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 36, manual);
  p[1] = parameter(0, 127, 16, rate);
  p[2] = parameter(0, 127, 64, depth);
  p[3] = parameter(0, 127, 16, feedback);
  p[4] = parameter(0, 127, 127, wet);
  p[5] = parameter(0, 1, 1, filterType);
  p[6] = parameter(0, 127, 0, sensitivity);
  p[7] = parameter(0, 127, 68, wahManual);
  p[8] = parameter(0, 127, 62, peak);
  p[9] = parameter(0, 127, 40, wahRate);
  p[10] = parameter(0, 127, 72, wahDepth);
  p[11] = parameter(0, 1, 1, polarity);
  p[15] = parameter(0, 127, 0, phaserPan);
  p[16] = parameter(0, 127, 127, phaserLevel);
  p[17] = parameter(0, 127, 127, wahPan);
  p[18] = parameter(0, 127, 127, wahLevel);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The runtime blocks are built from the same builder, so the cell indices they read match the
// table above.
constexpr insertion::PhaserHalf kPhaser = phaserHalfOf(b, kPhaserNames);
constexpr insertion::WahDetector kDetector = wahDetectorOf(b, kWahNames);
constexpr insertion::WahSweep kSweep = wahSweepOf(b, kWahNames);
constexpr insertion::WahFilter kFilter = wahFilterOf(b, kWahNames);

}  // namespace

// This record ties the table, parameters, commands, procedures and number lists together, and both
// fade directions use kFadeTargets.
const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x08,
    .name = "PH / AutoWah",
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
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  // These names are resolved once at compile time, so each frame reads its coefficients by fixed
  // index.
  static constexpr int16_t kChain = b.cell("gainChain_1.gain"), kChain2 = b.cell("gainChain_1.gain2");
  static constexpr int16_t kWahLevel = b.cell("gain_3.gain"), kWahLeft = b.cell("gain_4.gain"),
                           kWahRight = b.cell("gain_5.gain"), kPhaserLeft = b.cell("gain_9.gain"),
                           kPhaserRight = b.cell("gain_10.gain");
  static constexpr int16_t kLeftWah = b.cell("mix_4.gain"), kLeftPhaser = b.cell("mix_4.gain2"),
                           kRightWah = b.cell("mix_5.gain"), kRightPhaser = b.cell("mix_5.gain2");
  constexpr size_t kPhaserWords = insertion::PhaserHalf::kWords;

  // The phaser hears the left input stored at the end of the previous frame, and it owns the
  // PhaserHalf::kWords words that start at phaser.
  const int32_t ph =
      kPhaser.run(c, m_words[pendingLeft], std::span<int32_t, kPhaserWords>(&m_words[phaser], kPhaserWords));

  const int32_t inRight = kRight.input(c, input.right());
  // gainChain_1's two gains shape the right input, and both the detector and the filter take this
  // x.
  const int32_t x = limitHigh(plain(sat(limitHigh(times4(inRight, c.cell(kChain)))), c.cell(kChain2)));
  const int64_t level = kDetector.run(c, x, m_words[previousInput], m_words[firstOutput], m_words[secondOutput]);
  // The envelope, wahPhase and sweep words are the ones freeRunning exempts from the rest check.
  const int32_t swept = kSweep.run(c, level, m_words[envelope], m_words[wahPhase], m_words[sweep]);
  // s1 and s2 are the filter's two state words, and clearRestingState zeroes them.
  const int32_t w = kFilter.run(c, x, m_words[previousInput], swept, m_words[s1], m_words[s2]);
  // The detector and the filter both read previousInput as last frame's x. It is overwritten only
  // after both have run; otherwise the filter would see this frame's sample as the previous one.
  m_words[previousInput] = x;
  // gain_3 is the wah level that the filterType procedure sets to 0 first. gain_4 and gain_5 then
  // split the result for the left and right mixes.
  const int32_t aw = limitHigh(plain(w, c.cell(kWahLevel)));
  const int32_t toLeft = sat(limitHigh(times4(aw, c.cell(kWahLeft))));
  const int32_t toRight = sat(limitHigh(times4(aw, c.cell(kWahRight))));

  // This is read before it is replaced, so the right output carries last frame's mix.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  // On the right, mix_5.gain2 weights the phaser and mix_5.gain weights the wah; mix_4 does the
  // same for the left output below.
  m_words[pendingRight] =
      sat(times4(plain(ph, c.cell(kPhaserRight)), c.cell(kRightPhaser)) + times4(toRight, c.cell(kRightWah)));
  const int32_t outLeft =
      kLeft.output(c, sat(times4(toLeft, c.cell(kLeftWah)) + times4(plain(ph, c.cell(kPhaserLeft)), c.cell(kLeftPhaser))));
  // This value is stored for the next frame's phaser.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {

// The wah's lfo, envelope and control signal and the phaser's lfo run on
// at rest.
constexpr bool freeRunning(size_t word) {
  return word == Program::wahPhase || word == Program::envelope || word == Program::sweep ||
         word == Program::phaserPhase;
}

}  // namespace

// With no delay positions, only the input and the state words are checked, and the delay memory is
// not consulted.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i) && m_words[i] != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The sweep's result is discarded, but envelope, wahPhase and sweep still advance as they would
  // with a silent detector.
  kSweep.run(c, 0, m_words[envelope], m_words[wahPhase], m_words[sweep]);
  // This advances the phaser's lfo word, and rest already requires the rest of its span to be 0.
  kPhaser.runAtRest(c, std::span<int32_t, insertion::PhaserHalf::kWords>(&m_words[phaser], insertion::PhaserHalf::kWords));
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// This zeroes every word except the wah's three control words and the phaser's lfo phase.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i)) m_words[i] = 0;
}

// The Program is built in the caller's storage, and its m_words start at zero.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1108_PH_AutoWah
