/*
 * Builds the OD / Rotary insertion type at compile time and runs it one frame at a time. The
 * Builder resolves a 193-cell table into indices. That table joins this file's groups with groups
 * from the included cell headers. The command lists, procedure ranges and signal blocks all use
 * those indices. Each parameter runs a procedure, and each procedure is a contiguous slice of
 * kCommands. At run time the right input feeds the crossover and rotors, while the left input,
 * held one frame in pendingLeft, feeds the drive stage and speaker simulation; both are mixed into
 * each output, and the right output leaves one frame later.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1104_OD_Rotary.h"

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_rotary_cells.h"

namespace gs88::insertion_types::type_1104_OD_Rotary {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start at 0: the overdrive unshaped, the
// rotors standing and both halves silent until the load writes them.
constexpr AmplifierInstances kSpeakerNames{"mix_6", "iir1_6", "svf2_1", "biquad_3", "svf2_2", "fir_1"};
// gain_1 is the overdrive input gain. gain_2, dcBlocker_2 and gain_3 are the crossover's input
// gain, dc blocker and split gain. dcBlocker_1 is the first block of kDrive.
constexpr std::array<InsertionCell, 15> kInputStages = {{
    {"gain_1.gain", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"gain_2.gain", 32, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"gain_3.gain", 64, false},
}};
// lfo_1 is the horn rotor: trebleRotorOf takes its speed glide from this block, and the horn rate
// procedures are built on it.
constexpr std::array<InsertionCell, 9> kTrebleGlide = {{
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.offset2", 0, false},
    {"lfo_1.offset2Low", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.k", 16, false},
    {"lfo_1.unity", 32, false},
}};
// iir1_2 to iir1_4 are kDrive's second to fourth blocks, which pathKind also writes. mix_1's two
// gains weigh the first horn tap in trebleRotorOf.
constexpr std::array<InsertionCell, 11> kEmphasisAndFirstHornMix = {{
    {"iir1_2.b0", 0, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"iir1_3.b0", 0, false},
    {"iir1_3.b1", 0, false},
    {"iir1_3.a1", 0, false},
    {"iir1_4.b0", 0, false},
    {"iir1_4.b1", 0, false},
    {"iir1_4.a1", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
}};
// gainChain_1 is the drive stage's gain chain, and driveKinds steps its first gain. mix_2,
// rectifier_1 and offset_1 shape the second horn tap, mix_3 weighs it, and lfo_2 is the bass
// rotor.
constexpr std::array<InsertionCell, 24> kChainAndBassGlide = {{
    {"gainChain_1.gain", 0, false},
    {"gainChain_1.gain2", -128, false},
    {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", -128, false},
    {"gainChain_1.gain5", 0, false},
    {"gainChain_1.gain6", 0, false},
    {"mix_2.gain", 32, false},
    {"mix_2.offset", -32, false},
    {"mix_2.gain2", 0, false},
    {"rectifier_1.gain", 0, false},
    {"offset_1.offset", 0, false},
    {"mix_3.gain", 64, false},
    {"mix_3.gain2", 64, false},
    {"lfo_2.offset", 0, false},
    {"lfo_2.offsetLow", 0, false},
    {"lfo_2.offset2", 0, false},
    {"lfo_2.offset2Low", 0, false},
    {"lfo_2.gain", -128, false},
    {"lfo_2.gain2", 0, false},
    {"lfo_2.gain2Low", 0, false},
    {"lfo_2.k", 16, false},
    {"lfo_2.unity", 32, false},
    {"lfo_2.gain3", 32, false},
    {"lfo_2.gain4", 64, false},
}};
// These are the remaining drive blocks, from piecewise_1 to gain_7 (driveKinds steps gain_7's
// gain). Then comes iir1_6, the second name in kSpeakerNames.
constexpr std::array<InsertionCell, 23> kDistortionAndSpeakerFilter = {{
    {"piecewise_1.gain", 127, false},
    {"piecewise_1.offset", -64, false},
    {"piecewise_1.value", 0, false},
    {"offset_2.gain", 64, false},
    {"offset_2.offset", 32, false},
    {"offset_3.offset", 64, false},
    {"offset_3.gain", -128, false},
    {"gain_6.gain", 32, false},
    {"iir1_5.b0", 0, false},
    {"iir1_5.b1", 0, false},
    {"iir1_5.a1", 0, false},
    {"biquad_2.b0", 0, false},
    {"biquad_2.b1", 0, false},
    {"biquad_2.b2", 0, false},
    {"biquad_2.a1", 0, false},
    {"biquad_2.a2", 0, false},
    {"gain_7.gain", 0, false},
    {"iir1_6.b0", 0, false},
    {"iir1_6.b0Low", 0, false},
    {"iir1_6.b1", 0, false},
    {"iir1_6.b1Low", 0, false},
    {"iir1_6.a1", 0, false},
    {"iir1_6.a1Low", 0, false},
}};
// gain_8 and gain_10 scale the rotary's left and right, and gain_9 the overdrive; mix_7 and mix_8
// place both into the left and right outputs. All start at 0, so nothing sounds until the
// procedures step them.
constexpr std::array<InsertionCell, 14> kCellsBack = {{
    {"fir_1.gain", 0, false},
    {"fir_1.gainLow", 0, false},
    {"fir_1.gain2", 0, false},
    {"fir_1.gain3", 0, false},
    {"fir_1.gain3Low", 0, false},
    {"mix_6.gain", 0, false},
    {"mix_6.gain2", 0, false},
    {"gain_8.gain", 0, false},
    {"gain_9.gain", 0, false},
    {"mix_7.gain", 0, false},
    {"mix_7.gain2", 0, false},
    {"gain_10.gain", 0, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gain2", 0, false},
}};
// This order is the cell index order every b.cell lookup returns, so moving a group shifts the
// index of every cell after it; the assertion below checks only the count.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInputStages, kSilentRotarySplitCells, kTrebleGlide,
                                  firstHornCells(0, 0), hornTapCells<"interpTap_1">(), kEmphasisAndFirstHornMix,
                                  hornTapCells<"interpTap_2">(), kChainAndBassGlide,
                                  rotaryBassAndOutputCells<"gain_4", "gain_5", "mix_4", "mix_5">(),
                                  kDistortionAndSpeakerFilter, silentAmplifierSectionCells<kSpeakerNames>(), kCellsBack,
                                  wrapperCells<"Left">());
static_assert(std::size(kCells) == 193);
// The delay positions are the shared rotary ones; delayTap_1 and delayTap_2 in trebleRotorOf
// resolve against them.
constexpr const auto& kPositions = kRotaryPositions;
constexpr Builder b{kCells, kPositions};
constexpr DriveProcedures drv{b};
constexpr RotaryProcedures rot{b};
// The older comb tap is fir_1's gain3 pair here; its gain2, fixed at 0,
// would weigh the second section's band-pass and is left out.
constexpr DriveProcedures::AmplifierNames kSpeaker = namesOf(kSpeakerNames, "b0", "gain3");
// The same value goes to pathKind and pathDrive.
constexpr int16_t kDriveMemory = 34;

// The number list names the drive procedures by index: 2 (overdrive) and 5
// (distortion), 8 (empty) for any other kind. The init procedure is last.
enum Procedure : int16_t {
  // Each enumerator is a procedure index: kProcedures[i] is the command range of procedure i, and
  // parameters() and callWithCurrent refer to procedures by these values.
  kind, drive, overdrive, overdriveUp, overdriveDown, distortion, distortionUp, distortionDown, noDrive, speakerType,
  speakerSwitch, bassSlow, bassFast, bassAcceleration, muteRotary, bassLevel, hornSlow, hornFast, hornAcceleration,
  hornLevel, hornAmplitude, speed, slowRates, fastRates, overdrivePlacement, overdriveLevel, rotaryPlacement,
  rotaryLevel, level, fastStart
};
// Pins the indices that the number list and the init procedure rely on, so an inserted enumerator
// fails here instead of shifting them.
static_assert(overdrive == 2 && distortion == 5 && noDrive == 8 && fastStart == 29);

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kDriveCommands =
    join(drv.pathKind({"gain_9", "gain_1", "gainChain_1", "iir1_2", "iir1_3", "iir1_4", "iir1_5", "biquad_2"},
                      kDriveMemory, drive, 16, overdriveLevel),
         drv.pathDrive(kDriveMemory, 0, 0), drv.driveKinds("gain_7.gain", "gainChain_1.gain", overdrive, distortion));
// speakerType takes 22 commands and speakerSwitch 2, starting at command 40, where the empty
// noDrive range also sits; 3 is speakerSwitch's parameter slot.
constexpr auto kSpeakerCommands = join(drv.amplifierType(kSpeaker, 3, speakerSwitch), drv.amplifierSwitch("mix_6"));
// The line levels walk the rotary's output to 0 while they change.
constexpr auto kRotorCommands = join(
    rot.slowRate("lfo_2"), rot.fastRate("lfo_2"), rot.acceleration("lfo_2"),
    std::array{b.stepCell("gain_8.gain", K(0)), b.stepCell("gain_10.gain", K(0))},
    std::array{b.call(muteRotary), b.stepCell("delayWrite_2.gain", T(217)), b.callWithCurrent(18, rotaryLevel)},
    rot.slowRate("lfo_1"), rot.fastRate("lfo_1"), rot.acceleration("lfo_1"),
    std::array{b.call(muteRotary), b.stepCell("delayWrite_1.gain", T(217)), b.wait(2), b.wait(2), b.wait(2),
               b.callWithCurrent(18, rotaryLevel)},
    std::array{b.stepCell("lfo_1.gain6", T(217)), b.stepCell("rectifier_1.gain", T(217)),
               b.stepCell("lfo_1.offset4", T(187)), b.stepCell("offset_1.offset", T(187))},
    one(b.storeAndCallByHalf(RotaryProcedures::kSpeedRegister, slowRates, fastRates)),
    std::array{b.callWithCurrent(5, bassSlow), b.callWithCurrent(9, hornSlow)},
    std::array{b.callWithCurrent(6, bassFast), b.callWithCurrent(10, hornFast)});
// Both rotors start at the largest acceleration so their speeds reach the
// targets quickly; the deferred accelerations land once the input is in.
constexpr auto kOutputCommands = join(
    std::array{b.stepCell("mix_7.gain2", T(188)), b.stepCell("mix_8.gain", T(189))},
    one(b.stepCell("gain_9.gain", T(217))),
    std::array{b.stepCell("mix_7.gain", T(188)), b.stepCell("mix_8.gain2", T(189))},
    std::array{b.stepCell("gain_8.gain", T(217)), b.stepCell("gain_10.gain", T(217))}, EqualiserProcedures{b}.level(),
    rot.fastStartCommands());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kDriveCommands, kSpeakerCommands, kRotorCommands, kOutputCommands);
// Each pair is a start and a count into kCommands, and each start equals the previous start plus
// count. For example, noDrive {40, 0} runs nothing and speakerType then starts at 40. Changing a
// command list's length means rewriting every later range.
constexpr ProcedureRange kProcedures[] = {
    {0, 28},  {28, 2}, {30, 1}, {31, 2}, {33, 2},  {35, 1},  {36, 2},  {38, 2},  {40, 0},  {40, 22},
    {62, 2},  {64, 4}, {68, 4}, {72, 1}, {73, 2},  {75, 3},  {78, 4},  {82, 4},  {86, 1},  {87, 6},
    {93, 4},  {97, 1}, {98, 2}, {100, 2}, {102, 2}, {104, 1}, {105, 2}, {107, 2}, {109, 2}, {111, 3}};
// The last range must end exactly at the command count.
static_assert(111 + 3 == kCommands.size());
// Six entries: only the first two name a drive procedure, and the rest name the empty noDrive.
constexpr int32_t kNumberLists[] = {overdrive, distortion, noDrive, noDrive, noDrive, noDrive};

// Each filled slot ties a parameter to the procedure that handles it, and the same slot numbers
// appear in the commands. Slot 4 stays value-initialized.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 1, 0, kind);
  p[1] = parameter(0, 127, 48, drive);
  p[2] = parameter(0, 3, 1, speakerType);
  p[3] = parameter(0, 1, 1, speakerSwitch);
  p[5] = parameter(0, 127, 6, bassSlow);
  p[6] = parameter(0, 127, 113, bassFast);
  p[7] = parameter(0, 127, 24, bassAcceleration, true);
  p[8] = parameter(0, 127, 127, bassLevel);
  p[9] = parameter(0, 127, 17, hornSlow);
  p[10] = parameter(0, 127, 120, hornFast);
  p[11] = parameter(0, 127, 88, hornAcceleration, true);
  p[12] = parameter(0, 127, 64, hornLevel);
  p[13] = parameter(0, 127, 96, hornAmplitude);
  p[14] = parameter(0, 127, 0, speed);
  p[15] = parameter(0, 127, 0, overdrivePlacement);
  p[16] = parameter(0, 127, 96, overdriveLevel);
  p[17] = parameter(0, 127, 127, rotaryPlacement);
  p[18] = parameter(0, 127, 127, rotaryLevel);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

// Twelve drive blocks. processFrame gives them their kWords state words starting at
// m_words[overdrive].
constexpr insertion::DriveStage kDrive =
    driveStageOf(b, {"dcBlocker_1", "iir1_2", "iir1_3", "iir1_4", "gainChain_1", "piecewise_1", "offset_2", "offset_3",
                     "gain_6", "iir1_5", "biquad_2", "gain_7"});
// Its state words follow the drive's, at overdrive + DriveStage::kWords.
constexpr insertion::Amplifier kSpeakerSimulation = amplifierOf(b, kSpeaker);

// The crossover's input stage is this type's own (a gain, the dc blocker
// and a gain); its split is the rotary's.
constexpr insertion::RotaryCrossover kCrossover = rotaryCrossoverOf(b, "dcBlocker_2", b.cell("gain_3.gain"));
// The second horn's amplitude takes its phase scale and offset from mix_2
// and its rectifier and offset from their own blocks.
consteval insertion::TrebleRotor trebleRotorOf() {
  // l returns an lfo_1 field's cell. The first tap's gain5, offset3, gain6 and offset4 hold the
  // places that mix_2.gain, mix_2.offset, rectifier_1.gain and offset_1.offset hold in the second.
  // hornAmplitude steps each matching pair with one table: gain6 and rectifier_1.gain with 217,
  // offset4 and offset_1.offset with 187.
  auto l = [](std::string_view field) consteval { return b.cellOf("lfo_1", field); };
  return {speedGlideOf(b, "lfo_1"),
          l("gain4"),
          {rotaryTapOf(b, "interpTap_1"), b.cell("mix_1.gain"), b.cell("mix_1.gain2"), b.position("delayTap_1.tapPosition"),
           l("gain5"), l("offset3"), l("gain6"), l("offset4")},
          l("gain7"),
          l("offset5"),
          l("gain8"),
          {rotaryTapOf(b, "interpTap_2"), b.cell("mix_3.gain"), b.cell("mix_3.gain2"), b.position("delayTap_2.tapPosition"),
           b.cell("mix_2.gain"), b.cell("mix_2.offset"), b.cell("rectifier_1.gain"), b.cell("offset_1.offset")}};
}
// Holds both wrappers and both rotors. processFrame uses it directly and ends() returns it.
constexpr insertion::RotaryEnds kEnds{b.wrapper("Right"), b.wrapper("Left"),
                                      rotaryRotorsOf(b, trebleRotorOf(), {"gain_4", "gain_5", "mix_4", "mix_5"})};

}  // namespace

// Registered as 0x11 0x04, with fastStart (29), the last procedure, as its init procedure.
const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x04,
    .name = "OD / Rotary",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = fastStart,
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
  // These are resolved at compile time, so each frame reads coefficients at fixed indices.
  static constexpr int16_t kOverdriveIn = b.cell("gain_1.gain"), kOverdriveLevel = b.cell("gain_9.gain"),
                           kRotaryIn = b.cell("gain_2.gain"), kRotaryLeft = b.cell("gain_8.gain"),
                           kRotaryRight = b.cell("gain_10.gain");
  static constexpr int16_t kLeftRotary = b.cell("mix_7.gain"), kLeftOverdrive = b.cell("mix_7.gain2"),
                           kRightOverdrive = b.cell("mix_8.gain"), kRightRotary = b.cell("mix_8.gain2");
  constexpr size_t kDriveWords = insertion::DriveStage::kWords, kSpeakerWords = insertion::Amplifier::kWords,
                   kCrossoverWords = insertion::RotaryCrossover::kWords;

  // The rotary first: both line writes come before every tap read.
  const std::span<int32_t, kCrossoverWords> split(&m_words[crossover], kCrossoverWords);
  // The right input, through its wrapper, is scaled by gain_2 with times4 and saturated to form
  // the crossover input.
  const int32_t r = sat(times4(kEnds.right.input(c, input.right()), c.cell(kRotaryIn)));
  // The dc blocker keeps its state in the crossover's integrator word.
  const int32_t d = kCrossover.dcBlocker.run(c, r, split[insertion::RotaryCrossover::integrator]);
  // gain_3 scales the blocked signal before the split writes the delay lines.
  kCrossover.split(c, memory, sat(plain(d, c.cell(kCrossover.splitGain))), split);
  // The rotors return the left and right rotary signals from their taps.
  const auto [left, right] = kEnds.rotors.run(c, memory, rotorWords());
  // muteRotary steps gain_8 and gain_10 to 0 and rotaryLevel restores them, so a line level change
  // silences these two values.
  const int32_t rl = sat(plain(left, c.cell(kRotaryLeft)));
  const int32_t rr = sat(plain(right, c.cell(kRotaryRight)));

  // The overdrive input is the left value stored last frame, so this path runs one frame behind
  // the left input.
  const int32_t driven = kDrive.run(c, sat(times4(m_words[pendingLeft], c.cell(kOverdriveIn))),
                                    std::span<int32_t, kDriveWords>(&m_words[overdrive], kDriveWords));
  // gain_9 is the cell that overdriveLevel steps.
  const int32_t od = sat(plain(kSpeakerSimulation.run(c, driven, std::span<int32_t, kSpeakerWords>(
                                                                     &m_words[overdrive + kDriveWords], kSpeakerWords)),
                               c.cell(kOverdriveLevel)));

  // The right output is last frame's mix, read before the next statement overwrites it, so it lags
  // the left output by one frame.
  const int32_t outRight = kEnds.right.output(c, m_words[pendingRight]);
  // mix_8.gain weighs the overdrive and mix_8.gain2 the rotary; the placement procedures step both
  // with table 189.
  m_words[pendingRight] = sat(plain(od, c.cell(kRightOverdrive)) + plain(rr, c.cell(kRightRotary)));
  // mix_7.gain2 weighs the overdrive and mix_7.gain the rotary (table 188), and this sum goes out
  // in the same frame.
  const int32_t outLeft = kEnds.left.output(c, sat(plain(od, c.cell(kLeftOverdrive)) + plain(rl, c.cell(kLeftRotary))));
  // This is written last, after the drive has read the previous value.
  m_words[pendingLeft] = kEnds.left.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// A static accessor, so kEnds is reachable without an instance.
const insertion::RotaryEnds& Program::ends() { return kEnds; }

// Constructs the Program inside the storage the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1104_OD_Rotary
