/*
 * Builds the Spectrum insertion type and runs it: constant tables of cells, procedure commands and
 * parameter definitions drive the coefficients, and Program turns them into audio one frame at a
 * time. Parameters 1 to 8 each run their band's procedure, which writes that band's svf2 and mix
 * cells from a row of table 224, and the width parameter reruns all eight with their current
 * values. processFrame calls resolve to rebuild the cached multipliers whenever the guard sees a
 * cell change, then passes a mono sum through the eight bands in series and splits it to the two
 * outputs through gain_1 and gain_2. All filter memory lives in m_words, which atRest,
 * clearRestingState and stateWords work on.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0101_Spectrum.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_0101_Spectrum {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::Scale;

namespace {

// Cells a procedure steps from table 224 start at 0 with the flag clear, so
// the first walk of any non-zero table value writes the flag with it.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"svf2_1.gain", 0, false},
    {"svf2_1.gain2", 0, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.k2", 6, false},
    {"svf2_1.unity2", 32, false},
    {"mix_2.gain", 32, false},
    {"mix_2.gain2", 0, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", 0, false},
    {"svf2_2.gain3", 0, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.gain5", 32, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.k2", 12, false},
    {"svf2_2.unity2", 32, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"svf2_3.gain", 0, false},
    {"svf2_3.gain2", 0, false},
    {"svf2_3.gain3", 0, false},
    {"svf2_3.gain4", 0, false},
    {"svf2_3.gain5", 32, false},
    {"svf2_3.k", 0, false},
    {"svf2_3.unity", 32, false},
    {"svf2_3.k2", 25, false},
    {"svf2_3.unity2", 32, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
    {"svf2_4.gain", 0, false},
    {"svf2_4.gain2", 0, false},
    {"svf2_4.gain3", 0, false},
    {"svf2_4.gain4", 0, false},
    {"svf2_4.gain5", 32, false},
    {"svf2_4.k", 0, false},
    {"svf2_4.unity", 32, false},
    {"svf2_4.k2", 31, false},
    {"svf2_4.unity2", 32, false},
    {"mix_5.gain", 32, false},
    {"mix_5.gain2", 0, false},
    {"svf2_5.gain", 0, false},
    {"svf2_5.gain2", 0, false},
    {"svf2_5.gain3", 0, false},
    {"svf2_5.gain4", 0, false},
    {"svf2_5.gain5", 32, false},
    {"svf2_5.k", 0, false},
    {"svf2_5.unity", 32, false},
    {"svf2_5.k2", 49, false},
    {"svf2_5.unity2", 32, false},
    {"mix_6.gain", 32, false},
    {"mix_6.gain2", 0, false},
    {"svf2_6.gain", 0, false},
    {"svf2_6.gain2", 0, false},
    {"svf2_6.gain3", 0, false},
    {"svf2_6.gain4", 0, false},
    {"svf2_6.gain5", 32, false},
    {"svf2_6.k", 0, false},
    {"svf2_6.unity", 32, false},
    {"svf2_6.k2", 77, false},
    {"svf2_6.unity2", 32, false},
    {"mix_7.gain", 32, false},
    {"mix_7.gain2", 0, false},
    {"svf2_7.gain", 0, false},
    {"svf2_7.gain2", 0, false},
    {"svf2_7.gain3", 0, false},
    {"svf2_7.gain4", 0, false},
    {"svf2_7.gain5", 32, false},
    {"svf2_7.k", 0, false},
    {"svf2_7.unity", 32, false},
    {"svf2_7.k2", 97, false},
    {"svf2_7.unity2", 32, false},
    {"mix_8.gain", 32, false},
    {"mix_8.gain2", 0, false},
    {"svf2_8.gain", 0, false},
    {"svf2_8.gain2", 0, false},
    {"svf2_8.gain3", 0, false},
    {"svf2_8.gain4", 0, false},
    {"svf2_8.gain5", 32, false},
    {"svf2_8.k", 0, false},
    {"svf2_8.unity", 32, false},
    {"svf2_8.k2", 45, false},
    {"svf2_8.unity2", 32, false},
    {"mix_9.gain", 32, false},
    {"mix_9.gain2", 0, false},
    {"gain_1.gain", 127, false},
    {"gain_2.gain", 127, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};

// Work registers: the band's table base and its row within it.
constexpr int16_t kBase = 21, kIndex = 23;
// Register read as the width term of each band's row: with width w the row moves by w * 5, so the
// five widths 0 to 4 give offsets 0 to 20 inside one gain step of 25.
constexpr int16_t kWidthRegister = 8;
// Procedures 0 to 7 are the bands, one per band gain parameter, so the named procedures start at
// 8, and kProcedures lists its eleven ranges in this order.
constexpr int16_t kBandProcedures = 8;
enum Procedure : int16_t { width = kBandProcedures, balance, level };

constexpr std::array<std::string_view, 8> kSvfs = {"svf2_1", "svf2_2", "svf2_3", "svf2_4",
                                                   "svf2_5", "svf2_6", "svf2_7", "svf2_8"};
constexpr std::array<std::string_view, 8> kMixes = {"mix_2", "mix_3", "mix_4", "mix_5",
                                                    "mix_6", "mix_7", "mix_8", "mix_9"};
// Each band's first row in table 224; a band's rows reach at most base + 24 * 25 + 4 * 5 = base +
// 620, so the first band reads rows 660 to 1280.
constexpr std::array<uint32_t, 8> kBases = {660, 2538, 4416, 5042, 6294, 7546, 8172, 10050};

// Band n's gain, from `current` so the width can rerun it with each band's
// own value: the mix silenced, then i = base_n + clamp(gain - 52, 0, 24) * 25
// + width * 5 into table 224.
consteval std::array<ProcedureCommand, 11> bandGain(size_t n) {
  // Worked for band 1 at its default gain 60 and width 2: the index becomes 60 - 52 = 8, then 8 *
  // 25 + 2 * 5 = 210, and with 660 loaded as the base the band reads row 870; a gain of 40 clamps
  // to 0 and reads row 670. The mix's second gain is zeroed before the coefficients are written.
  return join(std::array{b.stepCellOf(kMixes[n], "gain2", K(0)), b.copy(20, kIndex), b.clampOffset52(kIndex, kIndex),
                         b.combine25And5(kIndex, kWidthRegister, kIndex), b.load(kBases[n], kBase)},
              eq.bandCoefficients(std::array<std::string_view, 1>{kSvfs[n]},
                                  std::array<std::string_view, 1>{kMixes[n]}, kBase, kIndex));
}
// One call per band, each handing parameter n's current value to procedure n, so a width change
// rewrites all eight bands with their present gains.
consteval std::array<ProcedureCommand, 8> widthCommands() {
  std::array<ProcedureCommand, 8> out{};
  for (size_t n = 0; n < 8; ++n) out[n] = b.callWithCurrent(int16_t(n), int16_t(n));
  return out;
}

// Laid out as 88 band commands, the 8 width calls at 88, the two balance steps of gain_1 and
// gain_2 from T(188) and T(189) at 96, and the level's two commands at 98; kProcedures must match
// these offsets.
constexpr auto kCommands =
    join(bandGain(0), bandGain(1), bandGain(2), bandGain(3), bandGain(4), bandGain(5), bandGain(6), bandGain(7),
         widthCommands(), std::array{b.stepCell("gain_1.gain", T(188)), b.stepCell("gain_2.gain", T(189))},
         eq.level());
constexpr ProcedureRange kProcedures[] = {{0, 11},  {11, 11}, {22, 11}, {33, 11}, {44, 11}, {55, 11},
                                          {66, 11}, {77, 11}, {88, 8},  {96, 2},  {98, 2}};
// Stops the build if the commands grow or shrink without the last range moving with them.
static_assert(98 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Only the eight band gains, the width, balance and level are defined; indices 9 to 17 keep their
// value-initialised state.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  constexpr uint8_t kDefaults[8] = {60, 65, 67, 70, 66, 63, 60, 59};
  for (size_t n = 0; n < 8; ++n) p[n] = parameter(0, 127, kDefaults[n], int16_t(n));
  p[8] = parameter(0, 4, 2, width);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Each channel's wrapper cells, used by resolve and by processFrameAtRest.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// k2 is at the plain scale but for the last band's, at four times.
consteval std::array<insertion::EqualiserBand, 8> bands() {
  std::array<insertion::EqualiserBand, 8> out{};
  using insertion::kNoCell;
  for (size_t n = 0; n < 8; ++n) {
    const std::string_view s = kSvfs[n];
    // The cell order follows the svf2 block's fields; kNoCell fills the fields these bands have no
    // cell for.
    out[n] = {.svf = {b.cellOf(s, "gain"), b.cellOf(s, "gain2"), b.cellOf(s, "gain3"), b.cellOf(s, "gain4"),
                      kNoCell, b.cellOf(s, "gain5"), b.cellOf(s, "k"), kNoCell, b.cellOf(s, "unity"),
                      b.cellOf(s, "k2"), kNoCell, b.cellOf(s, "unity2"), Scale::flag, Scale::flag,
                      n == 7 ? Scale::times4 : Scale::plain},
              .mixGain = b.cellOf(kMixes[n], "gain"),
              .mixGain2 = b.cellOf(kMixes[n], "gain2")};
  }
  return out;
}
constexpr std::array<insertion::EqualiserBand, 8> kBands = bands();
// The two weights of the mono sum: mix_1's gain scales the stored left input and its gain2 this
// frame's right input, both starting at 64.
constexpr int16_t kSumLeft = b.cell("mix_1.gain"), kSumRight = b.cell("mix_1.gain2");
constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain2 = b.cell("gain_2.gain");

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x01,
    .name = "Spectrum",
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

// Ties the header's cell count, which sizes the resolved-cells guard, to this table.
static_assert(Program::kCellCount == std::size(kCells));

// Caches every multiplier a frame needs, so processFrame makes no cell lookups until a cell
// changes again.
void Program::resolve(const InsertionCoefficients& c) {
  using namespace insertion;
  m_resolved.left = ResolvedWrapperChannel::of(kLeft, c);
  m_resolved.right = ResolvedWrapperChannel::of(kRight, c);
  m_resolved.sumLeft = ResolvedGain::of(c, kSumLeft, Scale::plain);
  m_resolved.sumRight = ResolvedGain::of(c, kSumRight, Scale::plain);
  m_resolved.gain1 = ResolvedGain::of(c, kGain1, Scale::plain);
  m_resolved.gain2 = ResolvedGain::of(c, kGain2, Scale::plain);
  for (size_t n = 0; n < 8; ++n) m_resolved.bands[n] = ResolvedEqualiserBand::of(kBands[n], c);
}

StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory&, StereoWord input) {
  // A cell changed since the last frame rebuilds the cache before this frame uses it.
  if (m_resolvedCells.changed(c)) [[unlikely]]
    resolve(c);
  const Resolved& r = m_resolved;
  const int32_t inRight = r.right.input(input.right());
  // The left term reads pendingLeft, the left input stored by the previous frame, while the right
  // input is this frame's, so the sum pairs left from one frame back with right from now.
  int32_t chain = sat(r.sumLeft.term(m_words[pendingLeft]) + r.sumRight.term(inRight));
  // Each band reads its stored input from the previous frame before overwriting it with this
  // frame's, so the read must stay ahead of the store.
  for (size_t n = 0; n < 8; ++n) {
    const int32_t x1 = m_words[bandInput1 + n];
    m_words[bandInput1 + n] = chain;
    // Band n's two integrator words sit at integrators + 2n and + 2n + 1, e.g. words 22 and 23 for
    // the eighth band, just before pendingRight at 24.
    chain = r.bands[n].run(chain, x1, m_words[integrators + 2 * n], m_words[integrators + 2 * n + 1]);
  }
  // Read before pendingRight is overwritten below, so the right output leaves one frame after the
  // left output made from the same chain value.
  const int32_t outRight = r.right.output(m_words[pendingRight]);
  const int32_t outLeft = r.left.output(sat(r.gain1.term(chain)));
  m_words[pendingRight] = sat(r.gain2.term(chain));
  // Kept for the next frame's sum, which is why the left input reaches the chain one frame late.
  m_words[pendingLeft] = r.left.input(input.left());
  return StereoWord::pack(outLeft, outRight);
}

// At rest only with silent input and every state word zero; the resolved cache plays no part.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (int32_t word : m_words)
    if (word != 0) return false;
  return true;
}

// Neither the words nor the cache are touched; each wrapper channel gives its output from the
// cells alone.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Zeroes filter memory and pending samples; the resolved cache stays, still guarded by the cell
// check.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0101_Spectrum
