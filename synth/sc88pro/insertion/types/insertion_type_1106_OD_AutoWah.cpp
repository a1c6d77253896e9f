/*
 * Builds the insertion type that sends the left input through a drive stage and speaker
 * simulation, sends the right input through an auto-wah driven by an envelope and an lfo, and
 * mixes both into each output with separate shares. The cell table fixes the layout that the
 * Builder resolves every name against. The procedures, their command ranges and the number lists
 * turn parameter changes into cell writes, and parameters() ties each parameter slot to a
 * procedure. Program keeps all running state in m_words: processFrame runs both halves each frame,
 * while atRest, processFrameAtRest and clearRestingState leave the signal path idle on silence and
 * keep the wah's control words moving.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1106_OD_AutoWah.h"

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_wah_modules.h"

namespace gs88::insertion_types::type_1106_OD_AutoWah {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The cells the procedures write start at 0: the overdrive unshaped, the
// wah closed and both halves silent until the load writes them.
constexpr DriveStageInstances kDriveNames{"dcBlocker_1", "iir1_1",   "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
                                          "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
constexpr DriveStageResting kSilentDrive{
    {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, -128, -128, -128, 0, 0}, {0, 0, 0}, {0, 0, 0, 0, 0}, 0};
constexpr AmplifierInstances kSpeakerNames{"mix_1", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1"};
// processFrame reads this cell as kOverdriveIn, which scales the stored left input before it
// reaches the drive stage.
constexpr std::array<InsertionCell, 1> kInput = {{{"gain_1.gain", 0, false}}};
// The speaker's output gain, the wah and the two halves' mixes.
constexpr std::array<InsertionCell, 83> kWahAndOutput = {{
    {"gain_4.gain", 32, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"iir1_6.b0", 91, false},
    {"iir1_6.b1", -91, false},
    {"iir1_6.a1", 53, false},
    {"iir1_7.b1", -91, false},
    {"iir1_7.a1", 53, false},
    {"iir1_7.b0", 91, false},
    {"gainChain_2.gain", 127, false},
    {"gainChain_2.gain2", 0, false},
    {"rectifier_1.gain", -128, false},
    {"envelope_1.gain", -13, false},
    {"envelope_1.gainLow", 51, false},
    {"envelope_1.gain2", 127, false},
    {"envelope_1.gain2Low", -16, false},
    {"envelope_1.gain3", 64, false},
    {"envelope_1.offset", 2, false},
    {"envelope_1.gain4", 66, false},
    {"envelope_1.gain4Low", 88, false},
    {"piecewise_2.gain", -128, false},
    {"piecewise_2.offset", -26, false},
    {"piecewise_2.offsetLow", 102, false},
    {"piecewise_2.gain2", 40, false},
    {"piecewise_2.gain3", 127, false},
    {"piecewise_2.gain4", 71, false},
    {"piecewise_2.gain4Low", 28, false},
    {"piecewise_2.offset2", 113, false},
    {"piecewise_2.offset2Low", -56, false},
    {"piecewise_3.gain", 0, false},
    {"piecewise_3.gain2", 0, false},
    {"piecewise_3.offset", 0, false},
    {"piecewise_3.offset2", 0, false},
    {"piecewise_3.offset3", 0, false},
    {"piecewise_3.offset3Low", 0, false},
    {"piecewise_3.offset4", -64, false},
    {"piecewise_3.gain3", 32, false},
    {"piecewise_3.offset5", 64, false},
    {"piecewise_3.gain4", 32, false},
    {"piecewise_3.gain5", 127, false},
    {"piecewise_3.offset6", -128, false},
    {"piecewise_3.gain6", 37, false},
    {"piecewise_3.gain6Low", -77, false},
    {"piecewise_3.offset7", 3, false},
    {"piecewise_3.offset7Low", 36, false},
    {"piecewise_3.gain7", 37, false},
    {"piecewise_3.gain7Low", -77, false},
    {"piecewise_3.offset8", -26, false},
    {"piecewise_3.offset8Low", -34, false},
    {"iir1_8.b0", 0, false},
    {"iir1_8.b0Low", -128, false},
    {"iir1_8.a1", 127, false},
    {"iir1_8.a1Low", -128, false},
    {"gain_5.gain", 80, false},
    {"offset_3.gain", 51, false},
    {"offset_3.gainLow", 51, false},
    {"offset_3.offset", -71, false},
    {"offset_3.offsetLow", -102, false},
    {"offset_4.gain", 0, false},
    {"offset_4.offset", 0, false},
    {"offset_4.offsetLow", 0, false},
    {"gain_6.gain", 0, false},
    {"gain_6.gainLow", 0, false},
    {"svf2_3.gain", 32, false},
    {"svf2_3.gain2", 32, false},
    {"svf2_3.gain3", 0, false},
    {"svf2_3.gain3Low", 0, false},
    {"svf2_3.gain4", -128, false},
    {"svf2_3.gain5", 32, false},
    {"svf2_3.gain6", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
    {"gainChain_3.gain", 127, false},
    {"gainChain_3.gain2", 0, false},
    {"gain_7.gain", 0, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 0, false},
}};
// This order sets each cell's index, with the right wrapper first and the left wrapper last. The
// size check below catches any block that grows or shrinks, and the procedures and kProcedures
// rely on this exact table.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInput, driveStageCells<kDriveNames>(kSilentDrive),
                                  silentAmplifierCells<kSpeakerNames>(FilterListing::b0First), kWahAndOutput,
                                  wrapperCells<"Left">());
static_assert(std::size(kCells) == 177);
// With no delay positions, the drive and the wah keep all their state in m_words, and processFrame
// never reads the delay memory.
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr DriveProcedures drv{b};
constexpr DriveProcedures::AmplifierNames kSpeaker = namesOf(kSpeakerNames);
constexpr WahNames kWahNames{"iir1_6",      "iir1_7", "gainChain_2", "rectifier_1", "envelope_1",
                             "piecewise_2", "lfo_1",  "piecewise_3", "iir1_8",      "gain_5",
                             "offset_3",    "offset_4", "gain_6",    "svf2_3",      "mix_2"};
constexpr WahProcedures wah{b, kWahNames};
// pathKind and pathDrive both receive this value, so the two always agree on it.
constexpr int16_t kDriveMemory = 34;

// The number list names the drive procedures by index (2 overdrive, 5
// distortion, 8 empty) and the resonance's by filter mode (14 low-pass, 15
// band-pass).
enum Procedure : int16_t {
  // The values are procedure numbers, so the order must stay fixed: kProcedures is indexed by
  // them, and kNumberLists stores them as plain integers.
  kind, drive, overdrive, overdriveUp, overdriveDown, distortion, distortionUp, distortionDown, noDrive, speakerType,
  speakerSwitch, filterMode, sensitivity, resonance, peakLowPass, peakBandPass, manual, wahRate, wahDepth, polarity,
  overdrivePlacement, overdriveLevel, wahPlacement, wahLevel, level
};
static_assert(overdrive == 2 && distortion == 5 && noDrive == 8 && peakLowPass == 14 && peakBandPass == 15);

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kDriveCommands =
    join(drv.pathKind({"gain_7", "gain_1", "gainChain_1", "iir1_1", "iir1_2", "iir1_3", "iir1_4", "biquad_1"},
                      kDriveMemory, drive, 16, overdriveLevel),
         drv.pathDrive(kDriveMemory, 0, 0), drv.driveKinds("gain_3.gain", "gainChain_1.gain", overdrive, distortion));
// The speaker type's commands receive parameter slot 3 and the speakerSwitch procedure, which
// matches p[3].
constexpr auto kSpeakerCommands = join(drv.amplifierType(kSpeaker, 3, speakerSwitch), drv.amplifierSwitch("mix_1"));
// The filter mode mutes the wah's level while it rewrites the filter.
constexpr auto kWahCommands = join(
    one(b.stepCell("gainChain_3.gain2", K(0))), wah.filterType(8, resonance), one(b.callWithCurrent(18, wahLevel)),
    wah.sensitivity(), one(b.callListedBySelector(5, gs88::kCurrentRegister, 6, 6)), wah.peakLowPass(),
    wah.peakBandPass(), wah.manual(), one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))), wah.depth(),
    wah.polarity());
// This block covers five procedures in order. overdrivePlacement writes mix_3.gain and mix_4.gain,
// the overdrive shares for the left and right outputs. overdriveLevel writes gain_7. wahPlacement
// writes the two .gain2 cells, the wah shares. wahLevel writes gainChain_3.gain2, and level comes
// last. Each placement reads a different table for its left cell and its right cell.
constexpr auto kOutputCommands =
    join(std::array{b.stepCell("mix_3.gain", T(188)), b.stepCell("mix_4.gain", T(189))},
         one(b.stepCell("gain_7.gain", T(217))),
         std::array{b.stepCell("mix_3.gain2", T(188)), b.stepCell("mix_4.gain2", T(189))},
         one(b.stepCell("gainChain_3.gain2", T(217))), EqualiserProcedures{b}.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kDriveCommands, kSpeakerCommands, kWahCommands, kOutputCommands);
// Each entry is {first command, count} for the procedure with the same number, and the entries run
// back to back over kCommands. noDrive's {40, 0} is empty, so a list entry that names it writes
// nothing. For example, filterMode (11) covers commands 64 to 70: the muting step, five
// filter-type commands, and the call that gives parameter 18 back to wahLevel.
constexpr ProcedureRange kProcedures[] = {
    {0, 28}, {28, 2}, {30, 1}, {31, 2}, {33, 2}, {35, 1}, {36, 2}, {38, 2}, {40, 0}, {40, 22}, {62, 2}, {64, 7}, {71, 1},
    {72, 1}, {73, 2}, {75, 2}, {77, 2}, {79, 1}, {80, 1}, {81, 3}, {84, 2}, {86, 1}, {87, 2}, {89, 1}, {90, 2}};
static_assert(90 + 2 == kCommands.size());
// Entries 0 and 1 name the overdrive and distortion procedures, and entries 6 and 7 name the two
// peak procedures. The resonance command reads six entries from index 6, using parameter slot 5
// (filter mode) as the selector. Mode 0 therefore runs peakLowPass and mode 1 runs peakBandPass.
// Every other entry is the empty noDrive.
constexpr int32_t kNumberLists[] = {overdrive,   distortion,   noDrive, noDrive, noDrive, noDrive,
                                    peakLowPass, peakBandPass, noDrive, noDrive, noDrive, noDrive};

// Slot numbers are the parameter indices the commands name, for example 8 for resonance and 18 for
// the wah level. Slots 4 and 12 to 14 stay as value-initialised definitions.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 1, 0, kind);
  p[1] = parameter(0, 127, 48, drive);
  p[2] = parameter(0, 3, 1, speakerType);
  p[3] = parameter(0, 1, 1, speakerSwitch);
  p[5] = parameter(0, 1, 1, filterMode);
  p[6] = parameter(0, 127, 0, sensitivity);
  p[7] = parameter(0, 127, 68, manual);
  p[8] = parameter(0, 127, 62, resonance);
  p[9] = parameter(0, 127, 40, wahRate);
  p[10] = parameter(0, 127, 72, wahDepth);
  p[11] = parameter(0, 1, 1, polarity);
  p[15] = parameter(0, 127, 0, overdrivePlacement);
  p[16] = parameter(0, 127, 96, overdriveLevel);
  p[17] = parameter(0, 127, 127, wahPlacement);
  p[18] = parameter(0, 127, 127, wahLevel);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The runtime blocks are built from the same builder, so the cell indices they read match the
// table above.
constexpr insertion::DriveStage kDrive = driveStageOf(b, namesOf(kDriveNames));
constexpr insertion::Amplifier kSpeakerSimulation = amplifierOf(b, kSpeaker);
constexpr insertion::WahDetector kDetector = wahDetectorOf(b, kWahNames);
constexpr insertion::WahSweep kSweep = wahSweepOf(b, kWahNames);
constexpr insertion::WahFilter kFilter = wahFilterOf(b, kWahNames);

}  // namespace

// This record ties the table, parameters, commands, procedures and number lists together, and both
// fade directions use kFadeTargets.
const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x06,
    .name = "OD / AutoWah",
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
  // These names are resolved once at compile time, so each frame reads its coefficients by fixed
  // index.
  static constexpr int16_t kOverdriveIn = b.cell("gain_1.gain"), kOverdriveLevel = b.cell("gain_7.gain"),
                           kWahIn = b.cell("gain_4.gain"), kWahGain = b.cell("gainChain_3.gain"),
                           kWahLevel = b.cell("gainChain_3.gain2");
  static constexpr int16_t kLeftOverdrive = b.cell("mix_3.gain"), kLeftWah = b.cell("mix_3.gain2"),
                           kRightOverdrive = b.cell("mix_4.gain"), kRightWah = b.cell("mix_4.gain2");
  constexpr size_t kDriveWords = insertion::DriveStage::kWords, kSpeakerWords = insertion::Amplifier::kWords;

  // The drive hears the left input stored at the end of the previous frame, so the overdrive half
  // runs one frame behind the wah. Inside Program, overdrive is the Word enumerator 0, not
  // procedure 2, so the drive words start at the front of m_words.
  const int32_t driven = kDrive.run(c, sat(times4(m_words[pendingLeft], c.cell(kOverdriveIn))),
                                    std::span<int32_t, kDriveWords>(&m_words[overdrive], kDriveWords));
  // The speaker simulation uses the Amplifier::kWords words that follow the drive's words, and
  // gain_7 (the overdrive level) then scales its result.
  const int32_t od = sat(plain(kSpeakerSimulation.run(c, driven, std::span<int32_t, kSpeakerWords>(
                                                                     &m_words[overdrive + kDriveWords], kSpeakerWords)),
                               c.cell(kOverdriveLevel)));

  // Unlike the clean guitar multi's, this wah's detector hears its input.
  const int32_t x = sat(times4(kRight.input(c, input.right()), c.cell(kWahIn)));
  // The detector, the sweep and the filter run in this order each frame, so the filter always
  // follows the control value computed from the current level.
  const int64_t level = kDetector.run(c, x, m_words[previousInput], m_words[firstOutput], m_words[secondOutput]);
  // The envelope, wahPhase and sweep words are the three that freeRunning exempts from the rest
  // check.
  const int32_t swept = kSweep.run(c, level, m_words[envelope], m_words[wahPhase], m_words[sweep]);
  const int32_t wr = kFilter.run(c, x, m_words[previousInput], swept, m_words[bandPass], m_words[lowPass]);
  // The detector and the filter both read previousInput as last frame's x. It is overwritten only
  // after both have run; otherwise the filter would see this frame's sample as the previous one.
  m_words[previousInput] = x;
  // The filterMode procedure sets gainChain_3.gain2 to 0 while it rewrites the filter, which
  // silences this product.
  const int32_t w = sat(plain(sat(times4(wr, c.cell(kWahGain))), c.cell(kWahLevel)));

  // The right output is the mix stored last frame, and it is read before this frame's mix replaces
  // it. As a result, the right side lags the left by one frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(plain(w, c.cell(kRightWah)) + plain(od, c.cell(kRightOverdrive)));
  // mix_3 holds the left output's wah and overdrive shares, and mix_4 holds the right output's.
  const int32_t outLeft = kLeft.output(c, sat(plain(w, c.cell(kLeftWah)) + plain(od, c.cell(kLeftOverdrive))));
  // This value is stored for the next frame's drive stage.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

namespace {

constexpr bool freeRunning(size_t word) {
  // These are the wah control words that keep advancing at rest.
  return word == Program::wahPhase || word == Program::envelope || word == Program::sweep;
}

}  // namespace

// Rest requires silent input, an empty delay memory and every signal word at 0, while the
// free-running words may hold anything. For example, a bandPass word still at 1 keeps the type out
// of rest.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i) && m_words[i] != 0) return false;
  return true;
}

// The wah's control path runs on with a silent detector.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The sweep's result is discarded. With no signal there is nothing to filter, but envelope,
  // wahPhase and sweep still advance.
  kSweep.run(c, 0, m_words[envelope], m_words[wahPhase], m_words[sweep]);
  // At rest, the outputs come from the wrappers' rest values instead of the mixes.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

// This clears the signal words and keeps the three control words, so the wah's position carries
// on, and atRest's word check passes afterwards.
void Program::clearRestingState() {
  for (size_t i = 0; i < m_words.size(); ++i)
    if (!freeRunning(i)) m_words[i] = 0;
}

// The Program is built in the caller's storage, and its m_words start at zero.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1106_OD_AutoWah
