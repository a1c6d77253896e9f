/*
 * Builds the "OD -> Chorus" type and runs one stereo frame of the drive-series chorus. The right
 * input, together with the left input held over from the previous frame, goes through the shared
 * front end. Its two paths are summed with the first tap's feedback, DC-blocked and written to the
 * delay line. Two taps read the line, swept by one lfo phase and by a phase offset from it. Each
 * path is then mixed with its tap and shelved. At rest, only the lfo phase advances; it survives
 * clearing.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0200_OD_Chorus.h"

namespace gs88::insertion_types::type_0200_OD_Chorus {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

constexpr std::array<InsertionCell, 164> kCells = cellsFor(DriveKind::overdrive, Sweep::chorus);
constexpr Builder b{kCells, kPositions};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kFrontCommands = driveSeriesFrontCommands(b, DriveKind::overdrive);
constexpr auto kModulationCommands = chorusCommands(b);
// The closing group takes the procedure number 13, which is the last one named in parametersFor
// for the chorus (parameter 19, level).
constexpr auto kClosingCommands = driveSeriesClosingCommands(b, 13);
constexpr auto kCommands = join(kFrontCommands, kModulationCommands, kClosingCommands);
// The static_assert below checks that the joined counts cover every command, so a group whose
// length changes fails to compile.
constexpr auto kProcedures = rangesOfCounts(joinCounts(kDriveSeriesFrontCounts, kChorusCounts, kDriveSeriesClosingCounts));
static_assert(kProcedures.back().first + kProcedures.back().count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// The blocks, shared by the four types through this unit.
constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DriveSeriesFrontEnd kFrontEnd = driveSeriesFrontEndOf(b);
constexpr insertion::DcBlocker kLineDc = dcBlockerOf(b, "dcBlocker_2");
constexpr insertion::ShapedTriangle kSweep1{b.cell("lfo_1.gain"), b.cell("lfo_1.gain2"), b.cell("lfo_1.gain3")};
constexpr insertion::ShapedTriangle kSweep2{b.cell("lfo_1.gain5"), b.cell("lfo_1.gain6"), b.cell("lfo_1.gain7")};
constexpr insertion::WetTap kTap1{modulatedTapOf(b, "interpTap_1"), b.cell("gain_6.gain")};
constexpr insertion::WetTap kTap2{modulatedTapOf(b, "interpTap_2"), b.cell("gain_7.gain")};
constexpr insertion::DryWetOutput kMixLeft{b.cell("mix_5.gain"), b.cell("mix_5.gain2")};
constexpr insertion::DryWetOutput kMixRight{b.cell("mix_6.gain"), b.cell("mix_6.gain2")};
constexpr insertion::ShelfPair kShelfLeft = shelfPairOf(b, "shelfPair_1"), kShelfRight = shelfPairOf(b, "shelfPair_2");

// Steps the shared lfo phase in place at the rate held in the rate cells and returns the new
// phase. processFrame uses this to sweep the taps, and processFrameAtRest uses it to keep the
// sweep running.
int32_t advance(const InsertionCoefficients& c, int32_t& phase) {
  static constexpr int16_t kUnity = b.cell("lfo_1.unity"), kRate = b.cell("lfo_1.rate"), kRateLow = b.cell("lfo_1.rateLow");
  return insertion::lfoPhase(c, phase, kUnity, kRate, kRateLow);
}

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x00,
    .name = "OD -> Chorus",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parametersFor(Sweep::chorus, {10, 8, 72, 0, 64, 80}),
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
  static constexpr int16_t kWrite = b.position("delayWrite_1.writePosition");
  static constexpr int16_t kPhaseGain = b.cell("lfo_1.gain4"), kPhaseOffset = b.cell("lfo_1.offset");
  constexpr size_t kFrontWords = insertion::DriveSeriesFrontEnd::kWords;

  const int32_t right = kRight.input(c, input.right());
  const insertion::DriveSeriesFrontEnd::Paths paths = kFrontEnd.run(
      c, right, m_words[previousLeftInput], std::span<int32_t, kFrontWords>(&m_words[frontEnd], kFrontWords));

  const int32_t paired = sat(plain(paths.left, c.cell(kLineLeft)) + plain(paths.right, c.cell(kLineRight)));
  // The feedback term is the first tap's output from the previous frame, because the tap is read
  // only after this write. For the chorus, mix_4.gain starts at 0.
  const int32_t s = sat(plain(paired, c.cell(kLineGain)) + plain(m_words[tapOutput], c.cell(kFeedback)));
  const int32_t e = kLineDc.run(c, s, m_words[dcMemory2]);
  // The write comes before both reads.
  insertion::delayWrite(memory, c, kWrite, sat(times4(e, c.cell(kWriteGain))));
  // The phase advances once per frame. The second tap's phase is derived from this one, so both
  // taps stay locked together.
  const int32_t p = advance(c, m_words[lfoPhase]);
  m_words[tapOutput] = kTap1.run(c, memory, kSweep1.run(c, p));
  // For the chorus, lfo_1.offset is 64, half the phase range, so the second tap sweeps against the
  // first.
  const int32_t p2 = insertion::lfoPhaseOffset(c, p, kPhaseGain, kPhaseOffset);
  const int32_t wetRight = kTap2.run(c, memory, kSweep2.run(c, p2));

  const int32_t outLeft =
      kLeft.output(c, kShelfLeft.run(c, kMixLeft.run(c, paths.left, m_words[tapOutput]), m_words[leftMix],
                                     m_words[leftShelf1], m_words[leftShelf2]));
  // The right output is taken from the previous frame's right shelf state before this frame's
  // shelf runs. The right channel therefore lags by one frame, matching the left input held in
  // previousLeftInput.
  const int32_t outRight = kRight.output(c, m_words[rightShelf2]);
  kShelfRight.run(c, kMixRight.run(c, paths.right, wetRight), m_words[rightMix], m_words[rightShelf1],
                  m_words[rightShelf2]);
  // The left input is stored for the front end of the next frame.
  m_words[previousLeftInput] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  // Any input bit or any nonzero delay sample means the signal path is still live.
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  // lfoPhase is skipped because it keeps running at rest and is almost never zero.
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != lfoPhase && m_words[i] != 0) return false;
  return true;
}

// The sweep keeps its timing through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The returned phase is discarded here, since no tap is read at rest.
  advance(c, m_words[lfoPhase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // The phase is saved across the reset so that the sweep resumes from the same point when signal
  // returns.
  const int32_t kept = m_words[lfoPhase];
  m_words = {};
  m_words[lfoPhase] = kept;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0200_OD_Chorus
