/*
 * Defines type 01 21 as a mono wah. The right input and the previous frame's left input are
 * summed, and the sum feeds an envelope detector and a filter whose frequency comes from a sweep
 * combining the detected level with an lfo. The filtered signal passes a shelving pair and is
 * split by two balance gains, left now and right one frame later. Procedures write cells from
 * tables, and the filter type picks the peak procedure through the number list. At rest the
 * envelope, lfo phase and sweep run on with zero level.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0121_Auto_Wah.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_wah_modules.h"

namespace gs88::insertion_types::type_0121_Auto_Wah {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The sensitivity, manual offsets, polarity, rate, depth, peak and filter
// type start at 0 (a still, closed wah) and the pair neutral until the
// load's procedures write them.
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
    {"lfo_1.unity", 32, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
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
    {"piecewise_2.gain", 0, false},
    {"piecewise_2.gain2", 0, false},
    {"piecewise_2.offset", 0, false},
    {"piecewise_2.offset2", 0, false},
    {"piecewise_2.offset3", 0, false},
    {"piecewise_2.offset3Low", 0, false},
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
    {"gain_2.gain", 80, false},
    {"offset_1.gain", 51, false},
    {"offset_1.gainLow", 51, false},
    {"offset_1.offset", -71, false},
    {"offset_1.offsetLow", -102, false},
    {"offset_2.gain", 0, false},
    {"offset_2.offset", 0, false},
    {"offset_2.offsetLow", 0, false},
    {"gain_3.gain", 32, false},
    {"gain_3.gainLow", 0, false},
    {"svf2_1.gain", 32, false},
    {"svf2_1.gain2", 32, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain3Low", 0, false},
    {"svf2_1.gain4", -128, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.gain6", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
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
    {"gain_4.gain", 32, false},
    {"gain_5.gain", 32, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// Pins the count at 104; adding or removing a cell means updating this check.
static_assert(std::size(kCells) == 104);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
// Detector, sweep, filter and procedures all find their cells through these 15 prefixes, filled in
// WahNames' member order.
constexpr WahNames kNames{"iir1_1",      "iir1_2",      "gainChain_1", "rectifier_1", "envelope_1",
                          "piecewise_1", "lfo_1",       "piecewise_2", "iir1_3",      "gain_2",
                          "offset_1",    "offset_2",    "gain_3",      "svf2_1",      "mix_2"};
constexpr WahProcedures wah{b, kNames};
constexpr std::array<std::string_view, 1> kPair = {"shelfPair_1"};

// The number list names the peak procedures by index: 2 for the low-pass
// type, 3 for the band-pass type, 4 (empty) for any other selector.
enum Procedure : int16_t {
  filterType, peak, peakLowPass, peakBandPass, noPeak, sensitivity, manual, rate, depth, polarity, firstSection,
  secondSection, balance, level
};

// Commands in procedure order. filterType's group ends with a call to the peak procedure listed
// for the current selector, and balance steps gain_4 and gain_5 from tables 188 and 189. The
// second section zeroes the level, rewrites, then calls the level procedure for slot 19.
constexpr auto kCommands = join(
    wah.filterType(3, peak), one(b.callListedBySelector(0, 3, 0, 6)), wah.peakLowPass(), wah.peakBandPass(),
    wah.sensitivity(), wah.manual(), wah.rate(), wah.depth(), wah.polarity(), eq.section(kPair, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPair, true, 200, 204, 196), one(b.callWithCurrent(19, level))),
    std::array{b.stepCell("gain_4.gain", T(188)), b.stepCell("gain_5.gain", T(189))}, eq.level());
// {first, count} per Procedure; noPeak is {10, 0}, an empty range that shares its start with
// sensitivity, so listing it runs nothing.
constexpr ProcedureRange kProcedures[] = {{0, 5},  {5, 1},  {6, 2},  {8, 2},  {10, 0}, {10, 1}, {11, 2},
                                          {13, 1}, {14, 1}, {15, 3}, {18, 3}, {21, 6}, {27, 2}, {29, 2}};
static_assert(29 + 2 == kCommands.size());
// Six entries, one per selector 0–5: selector 0 leads to peakLowPass, 1 to peakBandPass, the rest
// to noPeak.
constexpr int32_t kNumberLists[] = {peakLowPass, peakBandPass, noPeak, noPeak, noPeak, noPeak};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  // Filter type is 0 or 1, default 1; its procedure rewrites the filter and then runs the listed
  // peak procedure.
  p[0] = parameter(0, 1, 1, filterType);
  p[1] = parameter(0, 127, 0, sensitivity);
  p[2] = parameter(0, 127, 68, manual);
  // Runs procedure peak, the listed call, rather than peakLowPass or peakBandPass directly, so the
  // current filter type decides which cells are written.
  p[3] = parameter(0, 127, 62, peak);
  p[4] = parameter(0, 127, 40, rate);
  p[5] = parameter(0, 127, 72, depth);
  p[6] = parameter(0, 1, 1, polarity);
  p[16] = parameter(0, 127, 64, firstSection);
  p[17] = parameter(0, 127, 64, secondSection);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// Detector, sweep and filter are built from the same name set, so they share the cells listed in
// kNames.
constexpr insertion::WahDetector kDetector = wahDetectorOf(b, kNames);
constexpr insertion::WahSweep kSweep = wahSweepOf(b, kNames);
constexpr insertion::WahFilter kFilter = wahFilterOf(b, kNames);
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x21,
    .name = "Auto Wah",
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
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  // mix_1.gain weights the latched left input and mix_1.gain2 the right; both start at 64.
  static constexpr int16_t kMix = b.cell("mix_1.gain"), kMixRight = b.cell("mix_1.gain2");
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain4 = b.cell("gain_4.gain"),
                           kGain5 = b.cell("gain_5.gain");
  const int32_t r = kRight.input(c, input.right());
  // Mono sum of this frame's right and last frame's left, then gain_1, saturating after each step.
  const int32_t a = sat(plain(sat(plain(r, c.cell(kMixRight)) + plain(m_words[pendingLeft], c.cell(kMix))), c.cell(kGain1)));
  // Reads previousInput, the last frame's sum, with the current one; the 64-bit level only goes on
  // to the sweep.
  const int64_t level = kDetector.run(c, a, m_words[previousInput], m_words[firstOutput], m_words[secondOutput]);
  // Updates the envelope, phase and sweep words, the three that survive rest.
  const int32_t swept = kSweep.run(c, level, m_words[envelope], m_words[phase], m_words[sweep]);
  // The filter also reads previousInput, so the update below must follow both the detector and the
  // filter.
  const int32_t n = kFilter.run(c, a, m_words[previousInput], swept, m_words[s1], m_words[s2]);
  m_words[previousInput] = a;
  const int32_t y = kShelf.run(c, n, m_words[shelfX], m_words[shelfZ], m_words[shelfW]);
  // Built from the value stored last frame, so the right output trails the left by one frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  const int32_t outLeft = kLeft.output(c, sat(times4(y, c.cell(kGain4))));
  // Stored for the next frame's right output.
  m_words[pendingRight] = sat(times4(y, c.cell(kGain5)));
  // Latched last, after the sum above has used the old value.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && i != envelope && i != sweep && m_words[i] != 0) return false;
  return true;
}

// The envelope decays, the lfo turns and the sweep settles while the
// effect rests, so the wah resumes where it would have been.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Level 0 lets the envelope fall while the lfo phase and sweep advance as usual; the returned
  // value is dropped.
  kSweep.run(c, 0, m_words[envelope], m_words[phase], m_words[sweep]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Saves the three running words, zeroes everything, then restores them.
  const int32_t keptEnvelope = m_words[envelope], keptPhase = m_words[phase], keptSweep = m_words[sweep];
  m_words = {};
  m_words[envelope] = keptEnvelope;
  m_words[phase] = keptPhase;
  m_words[sweep] = keptSweep;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0121_Auto_Wah
