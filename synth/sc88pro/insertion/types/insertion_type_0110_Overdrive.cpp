/*
 * Builds type 01 10 from the drive program in the header. kStage supplies this type's fixed drive
 * cells, and commandsFor is used with the overdrive kind. Each frame, the right input and the
 * previous frame's left input form a mono sum. The sum passes through the drive stage, the
 * amplifier and the shelving pair, and is then split by gain_4 and gain_5, with the right output
 * one frame late.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0110_Overdrive.h"

namespace gs88::insertion_types::type_0110_Overdrive {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;

namespace {

// This type's fixed values for the drive stage, which cellsFor places into the drive's cells.
constexpr DriveStageResting kStage{
    {{{124, -124, 120}, {125, -125, 123, Listing::reversed}, {24, 24, 79, Listing::reversed}}},
    {32, -128, -128, -128, 64, 64},
    {48, -25, 105, Listing::reversed},
    {127, 0, 0, 0, 0, Listing::reversed},
    32};
// The cells' order follows cellsFor's join, so the names used by b below must come from that join.
constexpr std::array<InsertionCell, 110> kCells = cellsFor(kStage);
constexpr Builder b{kCells, kPositions};
constexpr auto kCommands = commandsFor(b, DriveKind::overdrive);
// The last procedure, level at 40 with 2 commands, must end at the 42 commands that commandsFor
// returns.
static_assert(kProcedures[8].first + kProcedures[8].count == kCommands.size());

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The drive, amplifier and shelf blocks are resolved from the same instance names that cellsFor
// used to emit their cells.
constexpr insertion::DriveStage kDrive = driveStageOf(b, namesOf(kDriveInstances));
constexpr insertion::Amplifier kAmplifier = amplifierOf(b, namesOf(kAmplifierInstances));
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");

}  // namespace

// initProcedure is -1, so no procedure runs at load; the cells keep their table values until
// parameters are sent.
const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x10,
    .name = "Overdrive",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parametersFor({.drive = 48, .amplifierType = 1, .secondSection = 64, .level = 96}),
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
  static constexpr int16_t kMix = b.cell("mix_1.gain"), kMixRight = b.cell("mix_1.gain2");
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain4 = b.cell("gain_4.gain"),
                           kGain5 = b.cell("gain_5.gain");
  // The left input is used one frame late through pendingLeft, which is stored at the end of the
  // frame.
  const int32_t r = kRight.input(c, input.right());
  const int32_t m = sat(plain(r, c.cell(kMixRight)) + plain(m_words[pendingLeft], c.cell(kMix)));
  const int32_t a = sat(plain(m, c.cell(kGain1)));
  // The span covers the drive block's words starting at Word::drive; the enum makes these words
  // contiguous and of kWords length.
  const int32_t driven =
      kDrive.run(c, a, std::span<int32_t, insertion::DriveStage::kWords>(&m_words[drive], insertion::DriveStage::kWords));
  const int32_t n = kAmplifier.run(
      c, driven, std::span<int32_t, insertion::Amplifier::kWords>(&m_words[amplifier], insertion::Amplifier::kWords));
  const int32_t y = kShelf.run(c, n, m_words[shelfX], m_words[shelfZ], m_words[shelfW]);
  // The right output takes the value stored in the previous frame, so it lags the left output by
  // one frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  const int32_t outLeft = kLeft.output(c, sat(plain(y, c.cell(kGain4))));
  m_words[pendingRight] = sat(plain(y, c.cell(kGain5)));
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  // Every word must be zero, including the filter states, for the program to rest.
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Only the wrappers' rest outputs are produced; no state changes.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0110_Overdrive
