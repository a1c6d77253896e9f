/*
 * Builds the Stereo-EQ type and runs its frame. The tables are the cells, the procedures that step
 * shelf and band coefficients from table 224, the number lists those procedures look up, and the
 * parameters. Each channel runs its input gain, a shelving pair, two bands and an output gain. The
 * resolved gains and filters are rebuilt only when the coefficient cells change. The left chain
 * runs on the left input held from the previous frame and is output at once, while the right
 * chain's result is held one frame. With lanes compiled and allowed, both chains run in one pass.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0100_Stereo_EQ.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0100_Stereo_EQ {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::Scale;
using insertion::times4;

namespace {

// Cells a procedure steps from table 224 start at 0 with the flag clear, so
// the first walk of any non-zero table value writes the flag with it, and a
// cell left at 0 adds nothing whatever its flag says. Pairs start neutral.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 127, false},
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
    {"svf2_1.gain", 0, false},
    {"svf2_1.gain2", 0, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.k2", 0, false},
    {"svf2_1.unity2", 32, false},
    {"mix_1.gain", 32, false},
    {"mix_1.gain2", 0, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", 0, false},
    {"svf2_2.gain3", 0, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.gain5", 32, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.k2", 0, false},
    {"svf2_2.unity2", 32, false},
    {"mix_2.gain", 32, false},
    {"mix_2.gain2", 0, false},
    {"gain_2.gain", 32, false},
    {"gain_3.gain", 127, false},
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
    {"svf2_3.gain", 0, false},
    {"svf2_3.gain2", 0, false},
    {"svf2_3.gain3", 0, false},
    {"svf2_3.gain4", 0, false},
    {"svf2_3.gain5", 32, false},
    {"svf2_3.k", 0, false},
    {"svf2_3.unity", 32, false},
    {"svf2_3.k2", 0, false},
    {"svf2_3.unity2", 32, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"svf2_4.gain", 0, false},
    {"svf2_4.gain2", 0, false},
    {"svf2_4.gain3", 0, false},
    {"svf2_4.gain4", 0, false},
    {"svf2_4.gain5", 32, false},
    {"svf2_4.k", 0, false},
    {"svf2_4.unity", 32, false},
    {"svf2_4.k2", 0, false},
    {"svf2_4.unity2", 32, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
    {"gain_4.gain", 32, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},};
// No delay memory is used, so there are no positions.
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
// Both shelving pairs are listed, so each shelf procedure steps the left and right channels
// together.
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// Work registers: f (then a band's table base), the band index within it,
// and a zero.
constexpr int16_t kBase = 21, kIndex = 23, kZero = 24;

// The order of this enum is the procedure index. It must match the order of kCommands and
// kLengths, and number lists 0 to 11 store these values as call targets.
enum Procedure : int16_t {
  lowSelect, lowValue0, lowValue1, emptyProcedure, lowSelectByFrequency, highSelect, highValue0, highValue1,
  highFrequency, band1Frequency, band1Coefficients, band1Width, band1Gain, band2Frequency, band2Coefficients,
  band2Width, band2Gain, level
};

// Band n's frequency: its mixes silenced, k2 of both sections from element
// 2f of table 224 with the flag in bit 7 of element 2f + 1, then the band's
// coefficients.
consteval std::array<ProcedureCommand, 8> frequency(std::string_view svfLeft, std::string_view svfRight,
                                                    std::string_view mixLeft, std::string_view mixRight,
                                                    int16_t frequencyRegister, int16_t coefficients) {
  // The frequency register is shifted right by three, then doubled, to give the index in kBase.
  // For example, 72 gives 9, then 18. Both mixes are silenced first, and the band's coefficients
  // are recomputed last.
  return {b.stepCellOf(mixLeft, "gain2", K(0)), b.stepCellOf(mixRight, "gain2", K(0)),
          b.shiftRight3(frequencyRegister, kBase), b.doubled(kBase, kBase), b.load(0, kZero),
          b.stepCellAndScalerOf(svfLeft, "k2", kBase, kZero, 0, 1, 7),
          b.stepCellAndScalerOf(svfRight, "k2", kBase, kZero, 0, 1, 7), b.call(coefficients)};
}

// Band n's coefficients: the mixes silenced, then i = base(f) + clamp(gain
// - 52, 0, 24) * 25 + width * 5 into table 224 for both channels.
consteval auto coefficients(std::string_view svfLeft, std::string_view svfRight, std::string_view mixLeft,
                            std::string_view mixRight, int16_t frequencyRegister, int16_t widthRegister,
                            int16_t gainRegister, int16_t listBase) {
  // Band 1 at its defaults shows the numbers: frequency 72 shifts to 9, and list entry 12 + 9
  // gives base 5668. Gain 72 clamps to 20, times 25 is 500, plus width 0 times 5, so kIndex is 500
  // from that base.
  return join(std::array{b.stepCellOf(mixLeft, "gain2", K(0)), b.stepCellOf(mixRight, "gain2", K(0)),
                         b.shiftRight3(frequencyRegister, kBase), b.lookupList(kBase, kBase, listBase, 17),
                         b.copy(gainRegister, kIndex), b.clampOffset52(kIndex, kIndex),
                         b.combine25And5(kIndex, widthRegister, kIndex)},
              eq.bandCoefficients(std::array<std::string_view, 2>{svfLeft, svfRight},
                                  std::array<std::string_view, 2>{mixLeft, mixRight}, kBase, kIndex));
}

// Entries join in Procedure order, and each entry's length must equal its kLengths value. The low
// frequency parameter reruns the same selector as the low shelf's type, and number lists 0 to 5
// map selector 0 to lowValue0, selector 1 to lowValue1 and the rest to the empty procedure. The
// high frequency procedure drops both output gains to 0 while highSelect rewrites the shelf, then
// restores them to 32. Width and gain only call the band's coefficients, because the frequency's
// k2 is unchanged.
constexpr auto kCommands = join(
    one(b.callListedBySelector(0, 1, 0, 6)),                         // lowSelect (parameter 1)
    eq.section(kPairs, false, 198, 202, 194),                         // lowValue0
    eq.section(kPairs, false, 199, 203, 195),                         // lowValue1
    std::array<ProcedureCommand, 0>{},                                // emptyProcedure
    one(b.callListedBySelector(0, 1, 0, 6)),                         // lowSelectByFrequency (parameter 2)
    one(b.callListedBySelector(2, 3, 6, 6)),                         // highSelect (parameter 3)
    eq.section(kPairs, true, 200, 204, 196),                          // highValue0
    eq.section(kPairs, true, 201, 205, 197),                          // highValue1
    std::array{b.stepCell("gain_2.gain", K(0)), b.stepCell("gain_4.gain", K(0)), b.call(highSelect),
               b.stepCell("gain_2.gain", K(32)), b.stepCell("gain_4.gain", K(32))},  // highFrequency (parameter 4)
    frequency("svf2_1", "svf2_3", "mix_1", "mix_3", 4, band1Coefficients),
    coefficients("svf2_1", "svf2_3", "mix_1", "mix_3", 4, 5, 6, 12),
    one(b.call(band1Coefficients)), one(b.call(band1Coefficients)),
    frequency("svf2_2", "svf2_4", "mix_2", "mix_4", 7, band2Coefficients),
    coefficients("svf2_2", "svf2_4", "mix_2", "mix_4", 7, 8, 9, 29),
    one(b.call(band2Coefficients)), one(b.call(band2Coefficients)),
    eq.level());

// Procedure lengths in order; the ranges follow one another.
constexpr std::array<uint32_t, 18> kLengths = {1, 6, 6, 0, 1, 1, 6, 6, 5, 8, 19, 1, 1, 8, 19, 1, 1, 2};
// Each range starts where the previous one ends. For example, the ranges are {0,1}, {1,6}, {7,6},
// then {13,0} for the empty procedure, and the total reaches 92.
constexpr std::array<ProcedureRange, 18> ranges() {
  std::array<ProcedureRange, 18> r{};
  uint32_t first = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = {first, kLengths[i]};
    first += kLengths[i];
  }
  return r;
}
constexpr std::array<ProcedureRange, 18> kProcedures = ranges();
// Only the total is compared, so adding or removing commands without updating kLengths fails to
// compile.
static_assert(kProcedures.back().first + kProcedures.back().count == kCommands.size());

// 0-5: the low shelf's procedure by its type; 6-11 the high shelf's; 12-28
// and 29-45 each band's table base by its frequency >> 3.
constexpr int32_t kNumberLists[] = {
    lowValue0, lowValue1, emptyProcedure, emptyProcedure, emptyProcedure, emptyProcedure,
    highValue0, highValue1, emptyProcedure, emptyProcedure, emptyProcedure, emptyProcedure,
    34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546, 8172, 8798, 9424, 43356,
    34, 660, 1286, 1912, 2538, 3164, 3790, 4416, 5042, 5668, 6294, 6920, 7546, 8172, 8798, 9424, 43356,
};

// Slots 0 to 9 and slot 19 are defined, with arguments range, default and the procedure a change
// runs. The default low type 1 selects lowValue1, and the default high type 1 selects highValue1.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 1, 1, lowSelect);
  p[1] = parameter(0, 127, 69, lowSelectByFrequency);
  p[2] = parameter(0, 1, 1, highSelect);
  p[3] = parameter(0, 127, 52, highFrequency);
  p[4] = parameter(0, 127, 72, band1Frequency);
  p[5] = parameter(0, 4, 0, band1Width);
  p[6] = parameter(0, 127, 72, band1Gain);
  p[7] = parameter(0, 127, 56, band2Frequency);
  p[8] = parameter(0, 4, 0, band2Width);
  p[9] = parameter(0, 127, 56, band2Gain);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// Gathers one band's cells from its svf and mix. Slots this listing lacks take kNoCell, and all
// three scales are flag.
consteval insertion::EqualiserBand band(std::string_view svf, std::string_view mix) {
  auto c = [svf](std::string_view field) consteval { return b.cellOf(svf, field); };
  using insertion::kNoCell;
  return {.svf = {c("gain"), c("gain2"), c("gain3"), c("gain4"), kNoCell, c("gain5"), c("k"), kNoCell, c("unity"),
                  c("k2"), kNoCell, c("unity2"), Scale::flag, Scale::flag, Scale::flag},
          .mixGain = b.cellOf(mix, "gain"),
          .mixGain2 = b.cellOf(mix, "gain2")};
}

// The cell indices of one channel. The left channel uses gain_1, shelfPair_1, svf2_1, svf2_2 and
// gain_2; the right uses gain_3, shelfPair_2, svf2_3, svf2_4 and gain_4.
struct Channel {
  int16_t inputGain;
  insertion::ShelfPair shelf;
  insertion::EqualiserBand band1, band2;
  int16_t outputGain;
};
constexpr Channel kLeftChannel{b.cell("gain_1.gain"), shelfPairOf(b, "shelfPair_1"), band("svf2_1", "mix_1"),
                               band("svf2_2", "mix_2"), b.cell("gain_2.gain")};
constexpr Channel kRightChannel{b.cell("gain_3.gain"), shelfPairOf(b, "shelfPair_2"), band("svf2_3", "mix_3"),
                                band("svf2_4", "mix_4"), b.cell("gain_4.gain")};

// The shelving pair, then both bands; each band's x1 is its input of the
// previous frame, the word the block before it keeps as its last output.
// `w` points at the channel's first word, its others every second word on.
[[gnu::always_inline]] inline int32_t runChannel(const Program::ResolvedChannel& ch, int32_t a, int32_t* w) {
  using W = Program::Word;
  // The shelf's last output is read before the shelf overwrites it, because band 1 needs it as its
  // x1.
  const int32_t previousB = w[W::shelfWLeft];
  const int32_t bb = ch.shelf.run(a, w[W::shelfXLeft], w[W::shelfZLeft], w[W::shelfWLeft]);
  const int32_t previousD = w[W::band1OutputLeft];
  const int32_t d = ch.band1.run(bb, previousB, w[W::band1S1Left], w[W::band1S2Left]);
  w[W::band1OutputLeft] = d;
  const int32_t f = ch.band2.run(d, previousD, w[W::band2S1Left], w[W::band2S2Left]);
  // The output gain is the times-4 term that resolvedChannel builds.
  return sat(ch.outputGain.term(f));
}

// The input gain resolves with the plain scale and the output gain with the times-4 scale.
// Together with the resolved wrapper and filters, this is everything a frame needs without reading
// cells.
Program::ResolvedChannel resolvedChannel(const Channel& ch, const insertion::WrapperChannel& wrapper,
                                         const InsertionCoefficients& c) {
  using namespace insertion;
  return {ResolvedWrapperChannel::of(wrapper, c), ResolvedGain::of(c, ch.inputGain, Scale::plain),
          ResolvedShelfPair::of(ch.shelf, c),     ResolvedEqualiserBand::of(ch.band1, c),
          ResolvedEqualiserBand::of(ch.band2, c), ResolvedGain::of(c, ch.outputGain, Scale::times4)};
}

}  // namespace

// Unlike Thru, this type is not locked.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x00,
    .name = "Stereo-EQ",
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

// Program::kCellCount must equal the number of listed cells, or the build fails.
static_assert(Program::kCellCount == std::size(kCells));

// Rebuilds both channels from the current coefficients. When lanes are compiled, it also pairs
// each block's left and right forms into a two-lane form.
void Program::resolve(const InsertionCoefficients& c) {
  m_left = resolvedChannel(kLeftChannel, kLeft, c);
  m_right = resolvedChannel(kRightChannel, kRight, c);
#if defined(GS88_INSERTION_LANES)
  using namespace insertion;
  m_lanes = {LaneShelfPair::of(m_left.shelf, m_right.shelf), LaneEqualiserBand::of(m_left.band1, m_right.band1),
             LaneEqualiserBand::of(m_left.band2, m_right.band2), LaneGain::of(m_left.outputGain, m_right.outputGain)};
#endif
}

#if defined(GS88_INSERTION_LANES)
// The frame of processFrame below with both chains in one pass of lanes.
GS88_LANES_ENTRY StereoWord Program::processFrameInLanes(const InsertionCoefficients& c, StereoWord input) {
  using namespace insertion;
  // This resolves only when the cells have changed since the last resolve, the same test that
  // processFrame applies.
  if (m_resolvedCells.changed(c)) [[unlikely]]
    resolve(c);
  int32_t* w = m_words.data();
  // The left input gain applies to the left input held from the previous frame. The right input
  // gain applies to this frame's right input.
  const int32_t a = sat(m_left.inputGain.term(w[pendingLeft]));
  const int32_t outRight = m_right.wrapper.output(w[pendingRight]);
  const int32_t ar = int32_t(m_right.inputGain.term(m_right.wrapper.input(input.right())));

  // Each load takes a word pair, left then right, matching the lane order in lanesOf(a, ar).
  LaneSample x1 = lanesLoad(w + shelfXLeft), z1 = lanesLoad(w + shelfZLeft), w1 = lanesLoad(w + shelfWLeft);
  LaneSample s1 = lanesLoad(w + band1S1Left), s2 = lanesLoad(w + band1S2Left);
  LaneSample t1 = lanesLoad(w + band2S1Left), t2 = lanesLoad(w + band2S2Left);
  // These are read before the runs advance the state, because they serve as the bands' x1 inputs.
  const LaneSample previousB = w1, previousD = lanesLoad(w + band1OutputLeft);
  const LaneSample bb = m_lanes.shelf.run(lanesOf(a, ar), x1, z1, w1);
  const LaneSample d = m_lanes.band1.run(bb, previousB, s1, s2);
  const LaneSample f = m_lanes.band2.run(d, previousD, t1, t2);
  const LaneSample out = lanesSat(m_lanes.outputGain.term(f));
  // All advanced state is written back, including band 1's output, which becomes next frame's
  // previousD.
  lanesStore(w + shelfXLeft, x1);
  lanesStore(w + shelfZLeft, z1);
  lanesStore(w + shelfWLeft, w1);
  lanesStore(w + band1S1Left, s1);
  lanesStore(w + band1S2Left, s2);
  lanesStore(w + band1OutputLeft, d);
  lanesStore(w + band2S1Left, t1);
  lanesStore(w + band2S2Left, t2);

  // The left lane goes out in this frame. The right lane is held for the next frame, the same
  // one-frame offset that processFrame gives.
  const int32_t outLeft = m_left.wrapper.output(leftLane(out));
  w[pendingRight] = rightLane(out);
  w[pendingLeft] = m_left.wrapper.input(input.left());
  return StereoWord::pack(outLeft, outRight);
}
#endif

StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
#if defined(GS88_INSERTION_LANES)
  // This takes the lanes path only when allowLanes has enabled it.
  if (m_inLanes) return processFrameInLanes(c, input);
#endif
  if (m_resolvedCells.changed(c)) [[unlikely]]
    resolve(c);
  const int32_t a = sat(m_left.inputGain.term(m_words[pendingLeft]));
  // The left chain is fed from the held left input and is output in the same frame.
  const int32_t outLeft = m_left.wrapper.output(runChannel(m_left, a, &m_words[shelfXLeft]));

  const int32_t outRight = m_right.wrapper.output(m_words[pendingRight]);
  const int32_t inRight = m_right.wrapper.input(input.right());
  const int32_t ar = int32_t(m_right.inputGain.term(inRight));
  m_words[pendingRight] = runChannel(m_right, ar, &m_words[shelfXRight]);

  m_words[pendingLeft] = m_left.wrapper.input(input.left());
  return StereoWord::pack(outLeft, outRight);
}

// No word moves at rest here, so every word must be zero along with the input.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (int32_t word : m_words)
    if (word != 0) return false;
  return true;
}

// At rest, the output comes from the wrappers alone; no state is read or advanced.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Without lanes compiled, this does nothing. Otherwise lanes turn on only when they are both
// allowed and available.
void Program::allowLanes([[maybe_unused]] bool allow) {
#if defined(GS88_INSERTION_LANES)
  m_inLanes = allow && insertion::lanesAvailable();
#endif
}

// Zeros every word, including the held inputs and held results.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0100_Stereo_EQ
