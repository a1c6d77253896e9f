/*
 * Defines insertion type 01 03: its cell table, the procedures that rewrite cells when parameters
 * change, and the per-frame program. Each frame, the right input and the previous frame's left
 * input form a mono sum. The sum is dc-blocked, driven through a distortion and fed to four
 * formant sections; sections 1 and 2 form bank A, sections 3 and 4 bank B. A glide word, stepped
 * every frame toward the target that the last bank load wrote into control_1.offset, sets the
 * crossfade between the banks. The vowel procedure loads the bank that is about to be faded in,
 * and the result passes a shelving pair before being split into the two outputs.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0103_Humanizer.h"

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"

namespace gs88::insertion_types::type_0103_Humanizer {

using namespace gs88::insertion_build;
using insertion::lowTerm;
using insertion::offsetTimes4;
using insertion::plain;
using insertion::plainLow;
using insertion::sat;
using insertion::signalProduct;
using insertion::term;
using insertion::times4;
using insertion::times4Low;

namespace {

// Bank A takes the vowel-0 rows at load: a type change clears the work
// register that remembers the vowel, so the default vowel 0 finds itself
// already loaded and would never write the bank. The glide starts on bank
// A (offset 0).
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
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
    {"gainChain_2.gain", 127, false},
    {"gainChain_2.gain2", 0, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
    {"gain_2.gain", 127, false},
    {"svf2_1.gain", 64, false},
    {"svf2_1.gain2", 64, false},
    {"svf2_1.gain3", -128, false},
    {"svf2_1.gain4", 0, false, 111, 0, 8},
    {"svf2_1.gain4Low", 0, false, 111, 0, 0},
    {"svf2_1.gain5", -128, false},
    {"svf2_1.k", 0, false, 112, 0, 8},
    {"svf2_1.kLow", 0, false, 112, 0, 0},
    {"svf2_1.unity", 32, false},
    {"svf2_1.k2", 0, false, 112, 0, 8},
    {"svf2_1.k2Low", 0, false, 112, 0, 0},
    {"svf2_1.unity2", 32, false},
    {"svf2_2.gain", 64, false},
    {"svf2_2.gain2", 64, false},
    {"svf2_2.gain3", -128, false},
    {"svf2_2.gain4", 0, false, 113, 0, 8},
    {"svf2_2.gain4Low", 0, false, 113, 0, 0},
    {"svf2_2.gain5", -128, false},
    {"svf2_2.k", 0, false, 114, 0, 8},
    {"svf2_2.kLow", 0, false, 114, 0, 0},
    {"svf2_2.unity", 32, false},
    {"svf2_2.k2", 0, false, 114, 0, 8},
    {"svf2_2.k2Low", 0, false, 114, 0, 0},
    {"svf2_2.unity2", 32, false},
    {"svf2_3.gain", 64, false},
    {"svf2_3.gain2", 64, false},
    {"svf2_3.gain3", -128, false},
    {"svf2_3.gain4", 0, false},
    {"svf2_3.gain4Low", 0, false},
    {"svf2_3.gain5", -128, false},
    {"svf2_3.k", 0, false},
    {"svf2_3.kLow", 0, false},
    {"svf2_3.unity", 32, false},
    {"svf2_3.k2", 0, false},
    {"svf2_3.k2Low", 0, false},
    {"svf2_3.unity2", 32, false},
    {"svf2_4.gain", 64, false},
    {"svf2_4.gain2", 64, false},
    {"svf2_4.gain3", -128, false},
    {"svf2_4.gain4", 0, false},
    {"svf2_4.gain4Low", 0, false},
    {"svf2_4.gain5", -128, false},
    {"svf2_4.k", 0, false},
    {"svf2_4.kLow", 0, false},
    {"svf2_4.unity", 32, false},
    {"svf2_4.k2", 0, false},
    {"svf2_4.k2Low", 0, false},
    {"svf2_4.unity2", 32, false},
    {"mix_4.gain", 0, false, 107, 0, 8},
    {"mix_4.gainLow", 0, false, 107, 0, 0},
    {"mix_4.gain2", 0, false, 108, 0, 8},
    {"mix_4.gain2Low", 0, false, 108, 0, 0},
    {"mix_5.gain", 0, false, 109, 0, 8},
    {"mix_5.gainLow", 0, false, 109, 0, 0},
    {"mix_5.gain2", 0, false, 110, 0, 8},
    {"mix_5.gain2Low", 0, false, 110, 0, 0},
    {"mix_6.gain", 40, false},
    {"mix_6.gain2", 40, false},
    {"mix_7.gain", 0, false},
    {"mix_7.gainLow", 0, false},
    {"mix_7.gain2", 0, false},
    {"mix_7.gain2Low", 0, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gainLow", 0, false},
    {"mix_8.gain2", 0, false},
    {"mix_8.gain2Low", 0, false},
    {"mix_9.gain", 40, false},
    {"mix_9.gain2", 40, false},
    {"control_1.gain", -128, false},
    {"control_1.gain2", 0, false},
    {"control_1.gain2Low", 0, false},
    {"control_1.offset", 0, false},
    {"control_1.k", 16, false},
    {"control_1.unity", 32, false},
    {"control_1.gain4", 32, false},
    {"control_1.offset2", 64, false},
    {"gain_3.gain", 32, false},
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
    {"gain_4.gain", 0, false},
    {"gain_5.gain", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},};
// The type has no positions, so the builder resolves only cell names.
constexpr std::array<InsertionPosition, 0> kPositions{};
// Resolves cell names to indices in kCells at compile time. Every b.cell, b.cellOf and command
// below goes through it, so a renamed cell in kCells has to be renamed in those strings too.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr std::array<std::string_view, 1> kPair = {"shelfPair_1"};

// Registers used by the vowel procedure. Before glideSpeed is called with parameter 3 as current,
// the vowel in kCurrent is copied into kVowelRegister, and afterwards it is copied back, so the
// bank loader reads the vowel's row. kBankToggle flips on each load, choosing bankB or bankA
// alternately.
constexpr int16_t kVowelRegister = 22, kBankToggle = 37, kCurrent = 20;

// The values index kProcedures, whose ranges follow the order in which the command groups are
// joined into kCommands; a new procedure has to be added in all three places in the same position.
enum Procedure : int16_t {
  drive, driveUp, driveDown, driveSwitch, vowel, glideSpeed, bankB, bankA, firstSection, secondSection, balance,
  level, init
};

// A vowel's formants into one bank: both sections' k and k2 pairs, their
// gain4 pairs and the two output mixes, all from the row `current`.
consteval std::array<ProcedureCommand, 11> loadBank(std::string_view svfFirst, std::string_view svfSecond,
                                                    std::string_view mixFirst, std::string_view mixSecond,
                                                    int offset) {
  // The T() numbers here match the extra numbers on the svf2_1, svf2_2, mix_4 and mix_5 cells in
  // kCells. The offset is stored as its low byte: -64 becomes 0xC0 (192), and 0 stays 0. Writing
  // it also sets the glide's target, so each load steers the crossfade toward the bank just
  // written.
  return {b.stepPairOf(svfFirst, "k", T(112)),      b.stepPairOf(svfFirst, "k2", T(112)),
          b.stepPairOf(svfFirst, "gain4", T(111)),  b.stepPairOf(mixFirst, "gain", T(107)),
          b.stepPairOf(mixFirst, "gain2", T(108)),  b.stepPairOf(svfSecond, "k", T(114)),
          b.stepPairOf(svfSecond, "k2", T(114)),    b.stepPairOf(svfSecond, "gain4", T(113)),
          b.stepPairOf(mixSecond, "gain2", T(110)), b.stepPairOf(mixSecond, "gain", T(109)),
          b.stepCell("control_1.offset", K(uint32_t(offset) & 0xFF))};
}

// drive compares mix_2.gain against 58 and picks driveUp or driveDown. These two write the same
// two cells in opposite order, so which cell changes first depends on the direction of the change.
// driveSwitch sets the dry (mix_3.gain) and distorted (mix_3.gain2) weights used in processFrame.
constexpr auto kCommands = join(
    one(b.callByCellCompare("mix_2.gain", 58, driveUp, driveDown)),                           // drive
    std::array{b.stepCell("gainChain_2.gain2", T(104)), b.stepCell("mix_2.gain", T(58))},  // driveUp
    std::array{b.stepCell("mix_2.gain", T(58)), b.stepCell("gainChain_2.gain2", T(104))},  // driveDown
    std::array{b.stepCell("mix_3.gain2", T(106)), b.stepCell("mix_3.gain", T(105))},       // driveSwitch
    // vowel: a fast glide while the new bank loads, then the speed back.
    std::array{b.returnIfEqual(kVowelRegister), b.copy(kCurrent, kVowelRegister),
               b.setPair("control_1.gain2", "control_1.gain2Low", K(255)), b.wait(2), b.wait(2),
               b.callWithCurrent(3, glideSpeed), b.copy(kVowelRegister, kCurrent),
               b.toggleAndJump(kBankToggle, bankB, bankA)},
    one(b.stepPair("control_1.gain2", "control_1.gain2Low", T(103))),  // glideSpeed
    loadBank("svf2_3", "svf2_4", "mix_7", "mix_8", -64),                 // bankB
    loadBank("svf2_1", "svf2_2", "mix_4", "mix_5", 0),                   // bankA
    eq.section(kPair, false, 198, 202, 194),                             // firstSection
    join(std::array{b.stepCell("gain_4.gain", K(0)), b.stepCell("gain_5.gain", K(0))},
         eq.section(kPair, true, 200, 204, 196), one(b.callWithCurrent(18, balance))),  // secondSection
    std::array{b.stepCell("gain_4.gain", T(188)), b.stepCell("gain_5.gain", T(189))},  // balance
    eq.level(),
    std::array{b.setPair("control_1.gain2", "control_1.gain2Low", K(0x7FFF)), b.wait(2)});  // init
// First command and count for each procedure, in Procedure order. Each start is the previous start
// plus its count: vowel starts at 7 with its eight commands, so glideSpeed starts at 15.
// secondSection's 6 are two gain writes, the three section commands and one call.
constexpr ProcedureRange kProcedures[] = {{0, 1},   {1, 2},   {3, 2},   {5, 2},   {7, 8},   {15, 1}, {16, 11},
                                          {27, 11}, {38, 3},  {41, 6},  {47, 2},  {49, 2},  {51, 2}};
// The last range, init at 51 with 2 commands, must end exactly at the size of kCommands.
static_assert(51 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Twenty slots indexed by parameter number; unset slots keep their default value. Slot numbers
// matter: callWithCurrent(3, glideSpeed) and callWithCurrent(18, balance) read slots 3 and 18.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 48, drive);
  p[1] = parameter(0, 1, 1, driveSwitch);
  p[2] = parameter(0, 4, 0, vowel);
  p[3] = parameter(0, 127, 127, glideSpeed, true);
  p[16] = parameter(0, 127, 64, firstSection);
  p[17] = parameter(0, 127, 64, secondSection);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Input, output and rest-output helpers built from the wrapper.*Right and wrapper.*Left cells.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// One formant section: the integrators wired as this type wires them, with
// k and k2 at the plain or the four-times scale.
struct Formant {
  // Cell indices for one svf2 instance, plus the shift passed to term and lowTerm for the k and k2
  // pairs.
  int16_t gain, gain2, gain3, gain4, gain4Low, gain5, k, kLow, unity, k2, k2Low, unity2;
  int shift;

  struct Outputs {
    int32_t s1, m, s2;
  };
  // Each new value uses the ones computed before it: s1n is built from the old s1 and s2, m from
  // the input mix t and s1n, and s2n from m and the old s2. Both states are stored only at the
  // end, and all three new values are returned for the bank mixes.
  Outputs run(const InsertionCoefficients& c, int32_t x, int32_t x1, int32_t& s1, int32_t& s2) const {
    const int32_t s1n = sat(times4(s1, c.cell(unity)) + term(s2, c.cell(k), shift) + lowTerm(s2, c.cell(kLow), shift));
    const int32_t t = sat(plain(x, c.cell(gain)) + plain(x1, c.cell(gain2)) + plain(s2, c.cell(gain3)));
    const int32_t m = sat(plain(t, c.cell(gain4)) + plainLow(t, c.cell(gain4Low)) + plain(s1n, c.cell(gain5)));
    const int32_t s2n =
        sat(term(m, c.cell(k2), shift) + lowTerm(m, c.cell(k2Low), shift) + times4(s2, c.cell(unity2)));
    s1 = s1n;
    s2 = s2n;
    return {s1n, m, s2n};
  }
};
// Resolves the twelve fields of one svf2 instance at compile time, in the order of Formant's
// members.
consteval Formant formant(std::string_view s, int shift) {
  auto c = [s](std::string_view field) consteval { return b.cellOf(s, field); };
  return {c("gain"), c("gain2"), c("gain3"), c("gain4"), c("gain4Low"), c("gain5"), c("k"), c("kLow"), c("unity"),
          c("k2"),   c("k2Low"), c("unity2"), shift};
}
// Sections 1 and 3 use shift 7, and sections 2 and 4 use shift 5, so bank B reproduces bank A's
// layout with its own cells.
constexpr Formant kFormants[4] = {formant("svf2_1", 7), formant("svf2_2", 5), formant("svf2_3", 7),
                                  formant("svf2_4", 5)};

// A bank's output mix: two signals, each through a 16-bit four-times gain.
struct PairMix {
  // Cell indices of one mix instance: the high and low parts of each of the two gains.
  int16_t gain, gainLow, gain2, gain2Low;
  int32_t run(const InsertionCoefficients& c, int32_t x, int32_t y) const {
    return sat(times4(x, c.cell(gain)) + times4Low(x, c.cell(gainLow)) + times4(y, c.cell(gain2)) +
               times4Low(y, c.cell(gain2Low)));
  }
};
// Resolves a mix instance's four gain cells by name.
consteval PairMix pairMix(std::string_view m) {
  return {b.cellOf(m, "gain"), b.cellOf(m, "gainLow"), b.cellOf(m, "gain2"), b.cellOf(m, "gain2Low")};
}
// mix_4 and mix_5 feed bank A; mix_7 and mix_8 feed bank B.
constexpr PairMix kMix4 = pairMix("mix_4"), kMix5 = pairMix("mix_5"), kMix7 = pairMix("mix_7"),
                  kMix8 = pairMix("mix_8");
// A bank's sum of its two mixes, both at four times.
struct BankSum {
  // Cell indices of the two gains that combine a bank's two pair mixes.
  int16_t gain, gain2;
  int32_t run(const InsertionCoefficients& c, int32_t first, int32_t second) const {
    return sat(times4(first, c.cell(gain)) + times4(second, c.cell(gain2)));
  }
};
// mix_6 sums bank A and mix_9 sums bank B; both default to 40.
constexpr BankSum kMix6{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr BankSum kMix9{b.cell("mix_9.gain"), b.cell("mix_9.gain2")};

// Runs on the Program's integrator word.
constexpr insertion::DcBlocker kDcBlocker{b.cell("dcBlocker_1.gain"), b.cell("dcBlocker_1.gain2"),
                                          b.cell("dcBlocker_1.gain2Low"), b.cell("dcBlocker_1.unity"),
                                          b.cell("dcBlocker_1.k"), b.cell("dcBlocker_1.kLow")};
// The drive's distortion, with a chain of five steps.
constexpr insertion::Distortion<5> kDistortion{
    {b.cell("gainChain_1.gain"), b.cell("gainChain_1.gain2"), b.cell("gainChain_1.gain3"), b.cell("gainChain_1.gain4"),
     b.cell("gainChain_1.gain5")},
    b.cell("piecewise_1.gain"),
    b.cell("piecewise_1.offset"),
    b.cell("piecewise_1.value"),
    b.cell("offset_1.gain"),
    b.cell("offset_1.offset"),
    b.cell("offset_2.gain"),
    b.cell("offset_2.offset")};
// Twelve coefficient cells: b0, b1 and a1 of each stage as high and low parts, resolved in the
// order ShelfPair takes them.
constexpr insertion::ShelfPair kShelf{
    b.cell("shelfPair_1.b0"),  b.cell("shelfPair_1.b0Low"),  b.cell("shelfPair_1.b1"),  b.cell("shelfPair_1.b1Low"),
    b.cell("shelfPair_1.a1"),  b.cell("shelfPair_1.a1Low"),  b.cell("shelfPair_1.b02"), b.cell("shelfPair_1.b02Low"),
    b.cell("shelfPair_1.b12"), b.cell("shelfPair_1.b12Low"), b.cell("shelfPair_1.a12"), b.cell("shelfPair_1.a12Low")};

// Cell indices of control_1, read by glideStep and by the crossfade in processFrame.
struct Control {
  int16_t gain, gain2, gain2Low, offset, k, unity, gain4, offset2;
};
constexpr Control kControl{b.cell("control_1.gain"),   b.cell("control_1.gain2"), b.cell("control_1.gain2Low"),
                           b.cell("control_1.offset"), b.cell("control_1.k"),     b.cell("control_1.unity"),
                           b.cell("control_1.gain4"),  b.cell("control_1.offset2")};

// c glides toward offset * 2^17 (0: bank A, -64: bank B); returns c'.
int32_t glideStep(const InsertionCoefficients& c, int32_t value) {
  // e combines the current glide value, scaled by control_1.gain, with control_1.offset at four
  // times; this is the term that pulls the value toward the bank's target.
  const int32_t e = sat(plain(value, c.cell(kControl.gain)) + offsetTimes4(c.cell(kControl.offset)));
  // Scales e by the 16-bit rate in gain2/gain2Low. The vowel procedure sets the rate to 255 while
  // a bank loads, glideSpeed sets it from the parameter, and init sets it to 0x7FFF.
  const int32_t e2 = sat(plain(e, c.cell(kControl.gain2)) + plainLow(e, c.cell(kControl.gain2Low)));
  // The result depends only on the coefficients and the previous value, so stepping it at rest
  // follows the same path as stepping it in processFrame.
  return sat(times4(value, c.cell(kControl.unity)) + plain(e2, c.cell(kControl.k)));
}

}  // namespace

// Type 01 03. init runs at load. Fades and gains use the shared targets and values.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x03,
    .name = "Humanizer",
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

// Cell indices resolved at compile time, so each frame only reads coefficients.
StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  static constexpr int16_t kMix1 = b.cell("mix_1.gain"), kMix1Right = b.cell("mix_1.gain2");
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain2 = b.cell("gain_2.gain");
  static constexpr int16_t kGain3 = b.cell("gain_3.gain"), kGain4 = b.cell("gain_4.gain"),
                           kGain5 = b.cell("gain_5.gain");
  static constexpr int16_t kMix2 = b.cell("mix_2.gain"), kMix2Integrator = b.cell("mix_2.gain2");
  static constexpr int16_t kChain2Gain = b.cell("gainChain_2.gain"), kChain2Gain2 = b.cell("gainChain_2.gain2");
  static constexpr int16_t kMix3 = b.cell("mix_3.gain"), kMix3Wet = b.cell("mix_3.gain2");

  // The right input is taken this frame. The left input is used one frame later through
  // pendingLeft, which is stored at the end of the frame.
  const int32_t inRight = kRight.input(c, input.right());
  // The distortion: the drive scales the dc-blocked mono sum, and the
  // shaped curve v shrinks as |u| grows.
  const int32_t s = sat(plain(m_words[pendingLeft], c.cell(kMix1)) + plain(inRight, c.cell(kMix1Right)));
  // y is the dc-blocked pre-drive signal; it feeds both the distortion and, through mix_3.gain,
  // the dry path of f.
  const int32_t a = sat(plain(s, c.cell(kGain1)));
  const int32_t y = kDcBlocker.run(c, a, m_words[integrator]);
  // mix_2.gain is the drive amount that driveUp and driveDown step.
  const int32_t bDriven = sat(plain(m_words[integrator], c.cell(kMix2Integrator)) + times4(y, c.cell(kMix2)));
  const int32_t w = kDistortion.run(c, bDriven);
  // w2 stays 64-bit here and is saturated only inside the sum that forms f.
  const int64_t w2 = plain(sat(plain(w, c.cell(kChain2Gain))), c.cell(kChain2Gain2));
  const int32_t f = sat(plain(sat(times4(y, c.cell(kMix3)) + times4(w2, c.cell(kMix3Wet))), c.cell(kGain2)));

  // The formant banks, all four sections on the same input.
  const int32_t x1 = m_words[previousFormantInput];
  // Both banks run every frame, so the bank being faded in already carries filter state when its
  // weight rises.
  Formant::Outputs o[4];
  for (size_t n = 0; n < 4; ++n) o[n] = kFormants[n].run(c, f, x1, m_words[formantS1 + n], m_words[formantS2 + n]);
  // Stored only after the loop, so all four sections see the same previous input.
  m_words[previousFormantInput] = f;
  // Bank A combines section 1's s1 and s2 with section 2's m and s2; bank B does the same with
  // sections 3 and 4.
  const int32_t bankA = kMix6.run(c, kMix4.run(c, o[0].s1, o[0].s2), kMix5.run(c, o[1].m, o[1].s2));
  const int32_t bankB = kMix9.run(c, kMix7.run(c, o[2].s1, o[2].s2), kMix8.run(c, o[3].m, o[3].s2));

  // The crossfade: at c' = 0 bank A alone, at -8388608 bank B alone.
  const int32_t glided = glideStep(c, m_words[glide]);
  // The glide word is written back every frame and also advances at rest, so the crossfade keeps
  // moving through silence.
  m_words[glide] = glided;
  const int64_t g = times4(glided, c.cell(kControl.gain4));
  // g1 weights bank B and is zero when c' is zero. g2 weights bank A and adds offset2 to g, so it
  // falls as g moves toward bank B.
  const int32_t g1 = sat(g), g2 = sat(g + offsetTimes4(c.cell(kControl.offset2)));
  const int32_t mixed = sat(times4(sat(signalProduct(bankA, g2) + signalProduct(bankB, g1)), c.cell(kGain3)));
  const int32_t h = kShelf.run(c, mixed, m_words[shelfX], m_words[shelfZ], m_words[shelfW]);

  // The right output takes the value that was stored in the previous frame, so it lags the left
  // output by one frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  const int32_t outLeft = kLeft.output(c, sat(plain(h, c.cell(kGain4))));
  m_words[pendingRight] = sat(plain(h, c.cell(kGain5)));
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  // Any nonzero input bit wakes the program.
  if (input.bits != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != glide && m_words[i] != 0) return false;
  return true;
}

// The glide between the banks runs on while the effect rests.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Advancing the glide here keeps the crossfade position the same as if full frames had run,
  // because glideStep reads no signal.
  m_words[glide] = glideStep(c, m_words[glide]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Everything except the glide position is cleared, so a bank fade in progress survives the rest.
  const int32_t kept = m_words[glide];
  m_words = {};
  m_words[glide] = kept;
}

// Places the Program in the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0103_Humanizer
