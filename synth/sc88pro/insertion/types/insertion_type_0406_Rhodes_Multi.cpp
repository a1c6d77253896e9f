/*
 * Builds the "Rhodes Multi" insertion effect. Each channel passes an enhancer, and the two are
 * summed into a four-section phaser whose output is blended back per channel. Both blends feed one
 * delay line, read by two modulated taps for chorus or flanger, and a five-wave lfo ends the chain
 * as tremolo or auto-pan. A parameter change runs its procedure: kProcedures gives that
 * procedure's slice of kCommands, whose commands step the coefficient cells that processFrame
 * reads through indices resolved by the constexpr Builder b. All signal state lives in m_words,
 * where the left input and the right output each wait one frame in a holding word.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0406_Rhodes_Multi.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_tremolo_modules.h"

namespace gs88::insertion_types::type_0406_Rhodes_Multi {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0: the effects stay silent until
// the load's procedures write them.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"dcBlocker_2.gain", 127, false},
    {"dcBlocker_2.gainLow", -64, false},
    {"dcBlocker_2.gain2", 32, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"iir1_1.b0", 73, false},
    {"iir1_1.b1", -73, false},
    {"iir1_1.a1", 18, false},
    {"iir1_2.b0", 73, false},
    {"iir1_2.b1", -73, false},
    {"iir1_2.a1", 18, false},
    {"gainChain_1.gain", 0, false},
    {"gainChain_1.gain2", -128, false},
    {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", 16, false},
    {"gainChain_2.gain", 0, false},
    {"gainChain_2.gain2", -128, false},
    {"gainChain_2.gain3", -128, false},
    {"gainChain_2.gain4", 16, false},
    {"iir1_3.a1", 6, false},
    {"iir1_3.b1", -67, false},
    {"iir1_3.b0", 67, false},
    {"iir1_4.a1", 6, false},
    {"iir1_4.b1", -67, false},
    {"iir1_4.b0", 67, false},
    {"mix_1.gain", 0, false},
    {"mix_1.gain2", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 32, false},
    {"mix_3.gain", 64, false},
    {"mix_3.gain2", 64, false},
    {"gain_3.gain", 127, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 16, false},
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"dcBlocker_3.kLow", -128, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.gain4", 115, false},
    {"lfo_1.gain4Low", 51, false},
    {"lfo_1.gain5", 64, false},
    {"gain_4.gain", 32, false},
    {"allpass2Mod_1.gain", 32, false},
    {"allpass2Mod_2.gain", 32, false},
    {"allpass2Mod_3.gain", 32, false},
    {"allpass2Mod_4.gain", 32, false},
    {"gain_5.gain", 64, false},
    {"mix_5.gain", 32, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 32, false},
    {"mix_6.gain2", 0, false},
    {"gain_6.gain", 0, false},
    {"mix_7.gain", 64, false},
    {"mix_7.gain2", 64, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gain2", 127, false},
    {"dcBlocker_4.gain", 32, false},
    {"dcBlocker_4.gain2", 127, false},
    {"dcBlocker_4.gain2Low", -64, false},
    {"dcBlocker_4.unity", 32, false},
    {"dcBlocker_4.k", -1, false},
    {"dcBlocker_4.kLow", -128, false},
    {"iir1_5.b0", 0, false},
    {"iir1_5.b1", 0, false},
    {"iir1_5.a1", 0, false},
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
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"mix_9.gain", 127, false},
    {"mix_9.gain2", 0, false},
    {"interpTap_2.offset", 0, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 0, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
    {"gain_7.gain", 32, false},
    {"gain_8.gain", 32, false},
    {"dcBlocker_5.gain", 32, false},
    {"dcBlocker_5.gain2", 127, false},
    {"dcBlocker_5.gain2Low", -64, false},
    {"dcBlocker_5.unity", 32, false},
    {"dcBlocker_5.k", -1, false},
    {"dcBlocker_5.kLow", -128, false},
    {"dcBlocker_6.gain", 127, false},
    {"dcBlocker_6.gainLow", -64, false},
    {"dcBlocker_6.gain2", 32, false},
    {"dcBlocker_6.unity", 32, false},
    {"dcBlocker_6.k", -1, false},
    {"dcBlocker_6.kLow", -128, false},
    {"lfo_3.unity", 32, false},
    {"lfo_3.rate", 0, false},
    {"lfo_3.rateLow", 0, false},
    {"lfo_3.offset", 64, false},
    {"lfo_3.gain", 32, false},
    {"lfo_3.gain2", -128, false},
    {"lfo_3.gain3", 32, false},
    {"lfo_3.offset2", -32, false},
    {"lfo_3.gain4", -128, false},
    {"lfo_3.gain5", 64, false},
    {"lfo_3.value", -64, false},
    {"lfo_3.value2", 64, false},
    {"lfo_3.gain6", -128, false},
    {"lfo_3.gain7", 0, false},
    {"lfo_3.gain8", 0, false},
    {"lfo_3.gain9", 0, false},
    {"lfo_3.gain10", 0, false},
    {"lfo_3.gain11", 0, false},
    {"lfo_3.b0", 1, false},
    {"lfo_3.b0Low", 64, false},
    {"lfo_3.a1", 126, false},
    {"lfo_3.a1Low", -64, false},
    {"lfo_3.gain12", 64, false},
    {"lfo_3.gain13", 0, false},
    {"lfo_3.offset3", 32, false},
    {"lfo_3.offset4", 32, false},
    {"lfo_3.gain14", 0, false},
    {"lfo_3.gain15", 0, false},
    {"lfo_3.offset5", 0, false},
    {"lfo_3.offset6", 0, false},
    {"vca_1.coefficient", 0, false},
    {"mix_11.gain", 0, false},
    {"mix_11.gain2", 0, false},
    {"mix_12.gain", 0, false},
    {"mix_12.gain2", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// Guards the table length, so a cell added or dropped is caught here rather than silently shifting
// the indices that b resolves from these names.
static_assert(std::size(kCells) == 177);
// Delay-memory positions, resolved by name like the cells: processFrame writes the chorus line at
// delayWrite_1.writePosition, and each interpolating tap takes its bases from this table.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},  {"interpTap_2.secondTapBase2", 0},
};
// Every cell and position lookup below goes through this builder at compile time, so processFrame
// only ever handles constant indices.
constexpr Builder b{kCells, kPositions};
constexpr int16_t kCurrent = gs88::kCurrentRegister;

// The number list names the feedback of the chorus (10, empty) and the
// flanger (11).
enum Procedure : int16_t {
  // The numbering follows this order and indexes kProcedures. muteModulation, nothing and
  // flangerFeedback have no parameter in parameters(); they run only when called from other
  // procedures or chosen from kNumberLists.
  sensitivity, enhancerMix, manual, phaserRate, phaserDepth, resonance, phaserMix, modulationMode, muteModulation,
  feedback, nothing, flangerFeedback, inputFilter, preDelay, modulationRate, modulationDepth, modulationLevel,
  tremoloMode, tremoloWave, tremoloRate, tremoloDepth, tremoloSwitch, level
};
// kNumberLists stores these procedure numbers as plain integers, so reordering the enum would make
// the feedback procedure run the wrong entry.
static_assert(nothing == 10 && flangerFeedback == 11);
// Matches the index of the modulationMode parameter in parameters(); its value is the selector the
// feedback procedure uses to choose from kNumberLists.
constexpr int16_t kModulationModeRegister = 7;

// The modulation changes walk both taps' levels and the feedback to 0
// first and bring them back from their parameters last.
constexpr std::array<ProcedureCommand, 2> kModulationRestored{b.callWithCurrent(12, feedback),
                                                              b.callWithCurrent(13, modulationLevel)};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kEnhancerPhaserCommands = join(
    std::array{b.stepCell("gainChain_1.gain", T(58)), b.stepCell("gainChain_2.gain", T(58)),
               b.stepCell("mix_1.gain", T(217)), b.stepCell("mix_2.gain", T(217)),
               b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(182)), b.stepCell("lfo_1.gain3", T(181)),
               b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78)), b.stepPair("lfo_1.gain2", "lfo_1.gain2Low", T(180)),
               b.stepCell("mix_4.gain", T(184)), b.stepCell("mix_5.gain2", T(217)), b.stepCell("mix_6.gain2", T(217))});
// modulationMode, then muteModulation, feedback, nothing and flangerFeedback. Mode changes mute
// first, step gain_6 and five lfo_2 cells, then rerun feedback and modulationLevel with their
// current values. Example: mode 1 selects entry 1 of kNumberLists, flangerFeedback, which steps
// mix_8.gain to T(214). Mode 0 selects nothing, an empty range, so mix_8.gain keeps the 0 that
// muteModulation left.
constexpr auto kModulationModeCommands = join(
    std::array{b.call(muteModulation), b.stepCell("gain_6.gain", T(106)), b.stepCell("lfo_2.gain3", T(106)),
               b.stepCell("lfo_2.gain8", T(106)), b.stepCell("lfo_2.gain2", T(105)), b.stepCell("lfo_2.gain5", T(105)),
               b.stepCell("lfo_2.gain7", T(105))},
    kModulationRestored,
    std::array{b.stepCell("mix_9.gain2", K(0)), b.stepCell("mix_10.gain2", K(0)), b.stepCell("mix_8.gain", K(0))},
    one(b.callListedBySelector(kModulationModeRegister, kCurrent, 0, 6)), one(b.stepCell("mix_8.gain", T(214))));
// inputFilter, preDelay, modulationRate, modulationDepth and modulationLevel. Changes to the
// filter, the tap offsets or the tap depth are each wrapped in muteModulation and
// kModulationRestored, while the rate alone is stepped unmuted. The depth's T(180) value is
// shifted right by four before it reaches each tap's gain pair.
constexpr auto kModulationCommands = join(
    std::array{b.call(muteModulation), b.stepCell("iir1_5.b0", T(152)), b.stepCell("iir1_5.b1", T(153)),
               b.stepCell("iir1_5.a1", T(151))},
    kModulationRestored,
    std::array{b.call(muteModulation), b.stepPairOf("interpTap_1", "offset", T(212)),
               b.stepPairOf("interpTap_1", "offset2", T(212)), b.stepPairOf("interpTap_2", "offset", T(212)),
               b.stepPairOf("interpTap_2", "offset2", T(212))},
    kModulationRestored, one(b.stepPair("lfo_2.rate", "lfo_2.rateLow", T(78))),
    std::array{b.call(muteModulation), b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4))},
    kModulationRestored, std::array{b.stepCell("mix_9.gain2", T(217)), b.stepCell("mix_10.gain2", T(217))});
// tremoloMode, tremoloWave, tremoloRate, tremoloDepth, tremoloSwitch and level. tremoloMode moves
// only lfo_3.gain13, the first cell of kRightDepth, and tremoloSwitch steps both tremolo mixes,
// mix_11 and mix_12.
constexpr auto kTremoloCommands = join(
    one(b.stepCell("lfo_3.gain13", T(186))),
    std::array{b.stepCell("lfo_3.gain10", T(219)), b.stepCell("lfo_3.gain7", T(221)), b.stepCell("lfo_3.gain11", T(220)),
               b.stepCell("lfo_3.gain8", T(222)), b.stepCell("lfo_3.gain9", T(223))},
    one(b.stepPair("lfo_3.rate", "lfo_3.rateLow", T(78))),
    std::array{b.stepCell("lfo_3.gain14", T(217)), b.stepCell("lfo_3.gain15", T(217)), b.stepCell("lfo_3.offset5", T(187)),
               b.stepCell("lfo_3.offset6", T(187))},
    std::array{b.stepCell("mix_11.gain2", T(106)), b.stepCell("mix_12.gain2", T(106)), b.stepCell("mix_11.gain", T(105)),
               b.stepCell("mix_12.gain", T(105))},
    EqualiserProcedures{b}.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kEnhancerPhaserCommands, kModulationModeCommands, kModulationCommands, kTremoloCommands);
// Each entry is {first command, count} in Procedure order. The counts are 2, 2, 2, 1, 1, 1, 2 for
// the eleven enhancer and phaser commands; then 9, 3, 1, 0, 1 for the mode group; 6, 7, 1, 5, 2
// for the modulation group; and 1, 5, 1, 4, 4, 2 for the tremolo group. nothing covers zero
// commands at 24, so running it changes no cell.
constexpr ProcedureRange kProcedures[] = {
    {0, 2},  {2, 2},  {4, 2},  {6, 1},  {7, 1},  {8, 1},  {9, 2},  {11, 9}, {20, 3}, {23, 1}, {24, 0}, {24, 1},
    {25, 6}, {31, 7}, {38, 1}, {39, 5}, {44, 2}, {46, 1}, {47, 5}, {52, 1}, {53, 4}, {57, 4}, {61, 2}};
// The last range must end exactly at the end of kCommands, and adding a command to any group means
// moving every later start.
static_assert(61 + 2 == kCommands.size());
// The feedback procedure indexes this list with the modulationMode value: 0 runs nothing, 1 runs
// flangerFeedback, and the remaining entries also run nothing.
constexpr int32_t kNumberLists[] = {nothing, flangerFeedback, nothing, nothing, nothing, nothing};

// Each entry pairs a value range and a default with the procedure that applies it. Parameter
// indices differ from procedure numbers: p[8] inputFilter runs procedure 12. kModulationRestored's
// 12 and 13 are the indices of p[12] feedback and p[13] modulationLevel here.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, sensitivity);
  p[1] = parameter(0, 127, 64, enhancerMix);
  p[2] = parameter(0, 127, 36, manual);
  p[3] = parameter(0, 127, 16, phaserRate);
  p[4] = parameter(0, 127, 32, phaserDepth);
  p[5] = parameter(0, 127, 16, resonance);
  p[6] = parameter(0, 127, 64, phaserMix);
  p[7] = parameter(0, 1, 0, modulationMode);
  p[8] = parameter(0, 127, 127, inputFilter);
  p[9] = parameter(0, 127, 10, preDelay);
  p[10] = parameter(0, 127, 8, modulationRate);
  p[11] = parameter(0, 127, 64, modulationDepth);
  p[12] = parameter(0, 127, 104, feedback);
  p[13] = parameter(0, 127, 127, modulationLevel);
  p[14] = parameter(0, 1, 1, tremoloMode);
  p[15] = parameter(0, 4, 2, tremoloWave);
  p[16] = parameter(0, 127, 60, tremoloRate);
  p[17] = parameter(0, 127, 64, tremoloDepth);
  p[18] = parameter(0, 1, 1, tremoloSwitch);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Each wrapper channel uses its own side's wrapper.* rows for input gain, fades, output gain and
// rounding.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// dcBlocker_2 and dcBlocker_6 name their input coefficient gain:gainLow and
// their memory coefficient gain2.
consteval insertion::DcBlocker swappedDcBlockerOf(std::string_view d) {
  return {b.cellOf(d, "gain2"), b.cellOf(d, "gain"), b.cellOf(d, "gainLow"),
          b.cellOf(d, "unity"), b.cellOf(d, "k"),    b.cellOf(d, "kLow")};
}
// Gathers one channel's enhancer stages in run order: dc blocker, first high-pass, the four-cell
// gain chain (whose first cell sensitivity steps), second high-pass and the output mix.
// enhancerMix steps the mix's gain cell, while gain2 stays at 32.
consteval insertion::EnhancerChannel enhancerOf(insertion::DcBlocker dc, std::string_view highPass, std::string_view chain,
                                                std::string_view highPass2, std::string_view mix) {
  auto g = [](std::string_view instance, std::string_view field) consteval { return b.cellOf(instance, field); };
  return {dc,
          iir1Of(b, highPass),
          {{g(chain, "gain"), g(chain, "gain2"), g(chain, "gain3"), g(chain, "gain4")}},
          iir1Of(b, highPass2),
          {g(mix, "gain2"), g(mix, "gain")}};
}
// The left and right enhancers differ only in their dc blocker's cell naming. The left uses
// instances _1 and _3, the right _2 and _4.
constexpr insertion::EnhancerChannel kLeftEnhancer =
    enhancerOf(dcBlockerOf(b, "dcBlocker_1"), "iir1_1", "gainChain_1", "iir1_3", "mix_1");
constexpr insertion::EnhancerChannel kRightEnhancer =
    enhancerOf(swappedDcBlockerOf("dcBlocker_2"), "iir1_2", "gainChain_2", "iir1_4", "mix_2");
constexpr insertion::DcBlocker kPhaserDc = dcBlockerOf(b, "dcBlocker_3");
// lfo_1 sweeps the phaser: phaserRate steps its rate pair, manual its offset pair and phaserDepth
// its gain2 pair. Each run advances phaserPhase.
constexpr insertion::PhaserSweep kSweep = phaserSweepOf(b, "lfo_1");
// Four allpass sections, each with its own gain cell. The chain keeps its state in the words
// starting at sections, and its last output is what resonance feeds back.
constexpr insertion::PhaserChain kChain{{b.cell("allpass2Mod_1.gain"), b.cell("allpass2Mod_2.gain"),
                                         b.cell("allpass2Mod_3.gain"), b.cell("allpass2Mod_4.gain")}};
// The dc blocker and one-pole filter ahead of the delay write. iir1_5's coefficients start at 0
// and only inputFilter sets them.
constexpr insertion::DcBlocker kModulationDc = dcBlockerOf(b, "dcBlocker_4");
constexpr insertion::Iir1 kModulationFilter = iir1Of(b, "iir1_5");
// The guitar multis' chorus with taps offset by two 16-bit pairs.
consteval insertion::GuitarModulation modulationOf() {
  // Starts from the guitar multis' modulation and swaps in taps that read both offset pairs of
  // each interpTap, the pairs preDelay steps.
  insertion::GuitarModulation m = guitarModulationOf(b, "lfo_2", "interpTap_1", "interpTap_2");
  m.tap1 = modulatedTapOf(b, "interpTap_1");
  m.tap2 = modulatedTapOf(b, "interpTap_2");
  return m;
}
constexpr insertion::GuitarModulation kModulation = modulationOf();
constexpr insertion::DcBlocker kLeftTremoloDc = dcBlockerOf(b, "dcBlocker_5");
constexpr insertion::DcBlocker kRightTremoloDc = swappedDcBlockerOf("dcBlocker_6");
// tremoloWave picks one of five waves (range 0 to 4). tremoloRate steps its rate pair, and its
// phase and wave state live in tremoloPhase and tremoloWave.
constexpr insertion::FiveWaveLfo kTremolo = fiveWaveLfoOf(b, "lfo_3");
// The left and right depth stages read different gain and offset cells, so a procedure can change
// one side alone, as tremoloMode does for the right.
constexpr insertion::TremoloDepth kLeftDepth{b.cell("lfo_3.gain12"), b.cell("lfo_3.offset3"), b.cell("lfo_3.gain14"),
                                             b.cell("lfo_3.offset5")};
constexpr insertion::TremoloDepth kRightDepth{b.cell("lfo_3.gain13"), b.cell("lfo_3.offset4"), b.cell("lfo_3.gain15"),
                                              b.cell("lfo_3.offset6")};

// The tremolo's two control values from the smoothed wave, and the left
// channel's product with its cross term.
struct TremoloOutputs {
  int32_t left, right;
};
// Each depth stage maps the smoothed wave to a control value. The left sample goes through vca
// with both values and vca_1's cross coefficient, while the right is a plain product with its own
// value. Note the crossed names: mix_12 blends the left side dry against controlled, and mix_11
// blends the right.
TremoloOutputs tremolo(const InsertionCoefficients& c, int32_t smoothed, int32_t lt, int32_t rt) {
  static constexpr int16_t kCross = b.cell("vca_1.coefficient");
  static constexpr int16_t kDryLeft = b.cell("mix_12.gain"), kWetLeft = b.cell("mix_12.gain2"),
                           kDryRight = b.cell("mix_11.gain"), kWetRight = b.cell("mix_11.gain2");
  const int32_t cl = kLeftDepth.run(c, smoothed), cr = kRightDepth.run(c, smoothed);
  const int32_t tl = insertion::vca(c, lt, cl, cr, kCross);
  const int32_t tr = sat(insertion::signalProduct(rt, cr));
  return {sat(times4(lt, c.cell(kDryLeft)) + times4(tl, c.cell(kWetLeft))),
          sat(times4(rt, c.cell(kDryRight)) + times4(tr, c.cell(kWetRight)))};
}

}  // namespace

// Registered under bank 0x04 0x06. Both fades share kFadeTargets, and the wrapper's gain cells
// take kUsualGains.
const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x06,
    .name = "Rhodes Multi",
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
  // Compile-time cell indices; their values are read from c on every frame, so procedure steps
  // take effect on the next frame.
  static constexpr int16_t kLeftIn = b.cell("gain_1.gain"), kRightIn = b.cell("gain_2.gain");
  static constexpr int16_t kSumLeft = b.cell("mix_3.gain"), kSumRight = b.cell("mix_3.gain2"),
                           kPhaserIn = b.cell("gain_3.gain"), kResonance = b.cell("mix_4.gain"),
                           kPhaserSum = b.cell("mix_4.gain2"), kSectionIn = b.cell("gain_4.gain"),
                           kPhaserOut = b.cell("gain_5.gain");
  static constexpr int16_t kDryLeft = b.cell("mix_5.gain"), kPhasedLeft = b.cell("mix_5.gain2"),
                           kDryRight = b.cell("mix_6.gain"), kPhasedRight = b.cell("mix_6.gain2");
  static constexpr int16_t kFeedbackGain = b.cell("gain_6.gain"), kLineLeft = b.cell("mix_7.gain"),
                           kLineRight = b.cell("mix_7.gain2"), kLineFeedback = b.cell("mix_8.gain"),
                           kLineInput = b.cell("mix_8.gain2");
  static constexpr int16_t kLineWrite = b.position("delayWrite_1.writePosition");
  static constexpr int16_t kModDryLeft = b.cell("mix_9.gain"), kModWetLeft = b.cell("mix_9.gain2"),
                           kModDryRight = b.cell("mix_10.gain"), kModWetRight = b.cell("mix_10.gain2"),
                           kTremoloLeft = b.cell("gain_7.gain"), kTremoloRight = b.cell("gain_8.gain");

  // The right input enters in this frame, but the left input used next is the one stored in
  // pendingLeft on the previous frame. The right channel instead waits its frame at the output.
  const int32_t inRight = kRight.input(c, input.right());
  const int32_t l1 = kLeftEnhancer.run(c, sat(plain(m_words[pendingLeft], c.cell(kLeftIn))),
                                       {m_words[leftDcOutput], m_words[leftIntegrator], m_words[leftHighPass],
                                        m_words[leftChain], m_words[leftHighPass2]});
  // The right channel's input gain is not saturated, unlike the left's.
  const int32_t r1 = kRightEnhancer.run(c, int32_t(plain(inRight, c.cell(kRightIn))),
                                        {m_words[rightDcOutput], m_words[rightIntegrator], m_words[rightHighPass],
                                         m_words[rightChain], m_words[rightHighPass2]});

  // The phaser on the sum, its last section fed back.
  const std::span<int32_t, insertion::PhaserChain::kWords> chainWords(&m_words[sections], insertion::PhaserChain::kWords);
  // The mono phaser input: both enhancer outputs weighted by mix_3, at 64 each.
  const int32_t s = sat(plain(r1, c.cell(kSumRight)) + plain(l1, c.cell(kSumLeft)));
  // previousOutput reads chainWords before kChain.run below overwrites them, so the resonance term
  // (mix_4.gain, 0 until resonance runs) carries the last section's output from the previous
  // frame.
  const int32_t t = sat(plain(sat(plain(s, c.cell(kPhaserIn))), c.cell(kPhaserSum)) +
                        plain(insertion::PhaserChain::previousOutput(chainWords), c.cell(kResonance)));
  const int32_t x = sat(times4(kPhaserDc.run(c, t, m_words[phaserIntegrator]), c.cell(kSectionIn)));
  const auto sweep = kSweep.run(c, m_words[phaserPhase]);
  // The sweep's two values m1 and m2 modulate the chain, and gain_5 scales its output.
  const int32_t ph = sat(times4(kChain.run(c, x, sweep.m1, sweep.m2, chainWords), c.cell(kPhaserOut)));
  // Each channel blends its own dry enhancer output with the shared phased signal. phaserMix steps
  // only the phased gains, mix_5.gain2 and mix_6.gain2; the dry gains stay at 32.
  const int32_t lp = sat(times4(ph, c.cell(kPhasedLeft)) + times4(l1, c.cell(kDryLeft)));
  const int32_t rp = sat(times4(ph, c.cell(kPhasedRight)) + times4(r1, c.cell(kDryRight)));

  // The chorus/flanger on the sum of both.
  const int32_t fb = sat(times4(m_words[firstTapPrevious], c.cell(kFeedbackGain)));
  // Line input: the two blends summed through mix_7 (64 each) and scaled by mix_8.gain2, plus the
  // previous frame's first tap through gain_6 and mix_8.gain. mix_8.gain is 0 in mode 0, so the
  // feedback reaches the line only in mode 1.
  const int32_t z = sat(plain(sat(plain(lp, c.cell(kLineLeft)) + plain(rp, c.cell(kLineRight))), c.cell(kLineInput)) +
                        plain(fb, c.cell(kLineFeedback)));
  // The signal is dc-blocked, then filtered by iir1_5, and only then written, so both taps read
  // filtered input.
  const int32_t d4 = kModulationDc.run(c, z, m_words[modulationIntegrator]);
  insertion::delayWrite(memory, c, kLineWrite,
                        kModulationFilter.run(c, d4, m_words[modulationInput], m_words[modulationFiltered]));
  // Advances lfo_2 and reads the two taps. fb above has already used firstTapPrevious, so
  // overwriting it here prepares the next frame's feedback.
  const auto taps = kModulation.run(c, memory, m_words[modulationPhase]);
  m_words[firstTapPrevious] = taps.first;
  // The left side takes the first tap and the right the second, each mixed with its phased blend.
  // The wet gains are the cells that muteModulation zeroes and modulationLevel restores.
  const int32_t lm = sat(plain(taps.first, c.cell(kModWetLeft)) + plain(lp, c.cell(kModDryLeft)));
  const int32_t rm = sat(plain(taps.second, c.cell(kModWetRight)) + plain(rp, c.cell(kModDryRight)));

  // The tremolo or auto-pan.
  const int32_t lt = kLeftTremoloDc.run(c, sat(times4(lm, c.cell(kTremoloLeft))), m_words[leftTremoloIntegrator]);
  // Each side is scaled by gain_7 or gain_8 and dc-blocked in its own integrator word before the
  // tremolo.
  const int32_t rt = kRightTremoloDc.run(c, sat(times4(rm, c.cell(kTremoloRight))), m_words[rightTremoloIntegrator]);
  const int32_t smoothed = kTremolo.run(c, m_words[tremoloPhase], m_words[tremoloWave]);
  const TremoloOutputs out = tremolo(c, smoothed, lt, rt);

  // Reads the right result held from the previous frame before replacing it with this frame's;
  // swapping these two lines would drop the one-frame hold.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = out.right;
  const int32_t outLeft = kLeft.output(c, out.left);
  // Stores this frame's left input for the enhancer in the next frame, after all reads of
  // pendingLeft above.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {

// The words that keep moving while the effect rests: the three lfo phases and the tremolo wave
// state.
constexpr bool freeRunning(size_t word) {
  return word == Program::phaserPhase || word == Program::modulationPhase || word == Program::tremoloPhase ||
         word == Program::tremoloWave;
}

}  // namespace

// Rest needs silent input, a delay memory with no nonzero word and every other word at zero. The
// two holding words count too, so a held sample still drains through processFrame first.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i) && m_words[i] != 0) return false;
  return true;
}

// The three lfos run on; the left output carries the cross term of the
// right channel's control value (0 with the fixed coefficient).
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The sweep's output is discarded; only the phase advance is kept.
  kSweep.run(c, m_words[phaserPhase]);
  // rest takes no delay memory, so it advances lfo_2's phase without reading or writing the line.
  kModulation.rest(c, m_words[modulationPhase]);
  const int32_t smoothed = kTremolo.run(c, m_words[tremoloPhase], m_words[tremoloWave]);
  // The right side is the wrapper's rest output. The left runs a zero-input tremolo through the
  // wrapper output.
  return StereoWord::pack(kLeft.output(c, tremolo(c, smoothed, 0, 0).left), kRight.restOutput(c));
}

// Zeroes all signal state but keeps the lfo phases and the tremolo wave, so the modulation carries
// on from where it was.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i)) m_words[i] = 0;
}

// Builds the Program inside the caller's storage; kType hands this function over as createProgram.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0406_Rhodes_Multi
