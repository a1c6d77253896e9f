/*
 * Builds the overdrive-into-delay type and runs its per-frame signal path. Cell and position names
 * are turned into fixed indices at compile time through the builder b, so the blocks and
 * processFrame read constant cells. kType bundles these with the commands, procedure ranges,
 * parameter table and factory. Each frame, the drive front end takes the right input and the left
 * input held from the previous frame. The two drive paths are summed into one delay line, with
 * feedback from the last delayed word. Each side then blends its own drive path with the delayed
 * word before its shelf pair. atRest, processFrameAtRest and clearRestingState let the caller skip
 * the path while input, delay memory and every state word are zero.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0202_OD_Delay.h"

namespace gs88::insertion_types::type_0202_OD_Delay {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

constexpr std::array<InsertionCell, 143> kCells = cellsFor(DriveKind::overdrive);
constexpr Builder b{kCells, kPositions};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kFrontCommands = driveSeriesFrontCommands(b, DriveKind::overdrive);
constexpr auto kDelayCommands = delayCommands(b);
// 13 is the procedure that parametersFor assigns to parameter 19, the level.
constexpr auto kClosingCommands = driveSeriesClosingCommands(b, 13);
constexpr auto kCommands = join(kFrontCommands, kDelayCommands, kClosingCommands);
constexpr auto kProcedures = rangesOfCounts(joinCounts(kDriveSeriesFrontCounts, kDelayCounts, kDriveSeriesClosingCounts));
// Fails the build if the joined count lists and the joined commands differ in total, since the
// last range must end exactly at the last command.
static_assert(kProcedures.back().first + kProcedures.back().count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// The blocks, shared by both types through this unit.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DriveSeriesFrontEnd kFrontEnd = driveSeriesFrontEndOf(b);
constexpr insertion::DcBlocker kLineDc = dcBlockerOf(b, "dcBlocker_2");
constexpr insertion::DryWetOutput kMixLeft{b.cell("mix_5.gain"), b.cell("mix_5.gain2")};
constexpr insertion::DryWetOutput kMixRight{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

}  // namespace

// The level default is 80 here, while 02 05 builds the same table with 72.
const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x02,
    .name = "OD -> Delay",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parametersFor(80),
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
  static constexpr int16_t kLineLeft = b.cell("mix_3.gain"), kLineRight = b.cell("mix_3.gain2"),
                           kFeedback = b.cell("mix_4.gain"), kLineGain = b.cell("mix_4.gain2"),
                           kWriteGain = b.cell("delayWrite_1.gain");
  static constexpr int16_t kDelayGain = b.cell("gainChain_2.gain"), kDelayGainLow = b.cell("gainChain_2.gainLow"),
                           kDelayCoefficient = b.cell("gainChain_2.coefficient"),
                           kDelayLevel = b.cell("gainChain_2.gain2");
  static constexpr int16_t kWrite = b.position("delayWrite_1.writePosition"), kTap = b.position("delayTap_1.tapPosition");
  constexpr size_t kFrontWords = insertion::DriveSeriesFrontEnd::kWords;

  const int32_t right = kRight.input(c, input.right());
  // The left input fed to the front end is the one stored at the end of the previous frame, so the
  // left side enters one frame behind the right.
  const insertion::DriveSeriesFrontEnd::Paths paths = kFrontEnd.run(
      c, right, m_words[previousLeftInput], std::span<int32_t, kFrontWords>(&m_words[frontEnd], kFrontWords));

  const int32_t paired = sat(plain(paths.left, c.cell(kLineLeft)) + plain(paths.right, c.cell(kLineRight)));
  // delayedOutput still holds the previous frame's delayed word at this point, so the feedback
  // through mix_4.gain arrives one frame late, while mix_4.gain2 weights the paired drive sum.
  const int32_t s = sat(plain(paired, c.cell(kLineGain)) + plain(m_words[delayedOutput], c.cell(kFeedback)));
  const int32_t e = kLineDc.run(c, s, m_words[dcMemory2]);
  // The write comes before the read: a tap on the write position reads
  // this frame's word.
  insertion::delayWrite(memory, c, kWrite, sat(times4(e, c.cell(kWriteGain))));
  const int32_t t = insertion::delayTap(memory, c, kTap);
  const int32_t scaled =
      sat(insertion::plainTerm(c, t, kDelayGain, kDelayGainLow) + plain(t, c.cell(kDelayCoefficient)));
  // The mixes below use this new word, so both sides blend this frame's delayed signal, and the
  // next frame's feedback reads it as the previous one.
  m_words[delayedOutput] = sat(times4(scaled, c.cell(kDelayLevel)));

  const int32_t outLeft =
      kLeft.output(c, kShelfLeft.run(c, kMixLeft.run(c, paths.left, m_words[delayedOutput]), m_words[leftMix],
                                     m_words[leftShelf1], m_words[leftShelf2]));
  // rightShelf2 is read before the right shelf runs, so the right output is the shelf result of
  // the previous frame; moving this read after the shelf call changes the right side's timing.
  const int32_t outRight = kRight.output(c, m_words[rightShelf2]);
  kShelfRight.run(c, kMixRight.run(c, paths.right, m_words[delayedOutput]), m_words[rightMix], m_words[rightShelf1],
                  m_words[rightShelf2]);
  // Held for the next frame's front end.
  m_words[previousLeftInput] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // A nonzero input bit or any nonzero delay-memory word means signal is still in flight.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Only the wrappers' rest outputs are produced and no word changes, which holds because atRest
  // required every word to be zero.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// Every word belongs to the signal path, so none is kept.
void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0202_OD_Delay
