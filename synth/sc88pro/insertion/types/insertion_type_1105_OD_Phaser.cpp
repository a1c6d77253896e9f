/*
 * Builds the OD / Phaser insertion type at compile time and runs it one frame at a time. The left
 * input, held one frame in pendingLeft, passes through a drive stage and amplifier. The right
 * input passes through a phaser whose four modulated all-pass sections feed back through mix_2 and
 * a dc blocker, and its result is mixed wet against dry. Both results are panned into each output,
 * and the right output leaves one frame later. There are no delay positions, so the delay memory
 * is never touched, and at rest only the sweep's phase moves.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1105_OD_Phaser.h"

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_1105_OD_Phaser {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The drive path starts unshaped and the phaser still and dry, panned
// apart, until the load's procedures write them.
constexpr DriveStageInstances kDrive1{"dcBlocker_1", "iir1_1",   "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
                                      "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
constexpr AmplifierInstances kAmplifier1{"mix_1", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1"};
// gain_1 scales the stored left input into the drive stage.
constexpr std::array<InsertionCell, 1> kInput1 = {{{"gain_1.gain", 32, false}}};
// Listed in signal order: input gain_4; the feedback mix mix_2 (gain weighs feedback, gain2 the
// input); dcBlocker_2; the lfo_1 sweep; gain_5; the four all-pass gains; gain_6; the dry and wet
// mix_3; the level gains gain_7 and gain_8; and the pans mix_4 (left) and mix_5 (right).
constexpr std::array<InsertionCell, 35> kPhaser = {{
    {"gain_4.gain", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 16, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 0, false},
    {"lfo_1.gain2Low", 0, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.gain4", 115, false},
    {"lfo_1.gain4Low", 51, false},
    {"lfo_1.gain5", 64, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"gain_5.gain", 32, false},
    {"allpass2Mod_1.gain", 32, false},
    {"allpass2Mod_2.gain", 32, false},
    {"allpass2Mod_3.gain", 32, false},
    {"allpass2Mod_4.gain", 32, false},
    {"gain_6.gain", 64, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"gain_7.gain", 64, false},
    {"gain_8.gain", 64, false},
    {"mix_4.gain", 127, false},
    {"mix_4.gain2", 0, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 127, false},
}};
// Every cell index follows this order.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInput1, driveStageCells<kDrive1>(kUnshapedDriveStage),
                                  amplifierCells<kAmplifier1>(), kPhaser, wrapperCells<"Left">());
static_assert(std::size(kCells) == 129);
// With no positions, processFrame leaves the delay memory untouched.
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
constexpr int16_t kDrive1Memory = 34;

// The number list names the drive procedures by index: 2 (overdrive) and 5
// (distortion), 8 (empty) for any other kind.
enum Procedure : int16_t {
  // Procedure indices into kProcedures. manual through level2 drive the phaser, the levels and the
  // pans.
  kind1, drive1, overdrive1, overdrive1Up, overdrive1Down, distortion1, distortion1Up, distortion1Down, noDrive,
  amplifierType1, amplifierSwitch1, manual, rate, depth, resonance, mix, pan1, level1, pan2, level2, level
};

// Commands per procedure: kind1 28, drive1 2, the drive kinds 1, 2, 2, 1, 2, 2, 0, amplifierType1
// 22, amplifierSwitch1 2, manual 2, rate, depth, resonance and mix 1 each, pan1 2, level1 1, pan2
// 2, level2 1, level 2. resonance steps mix_2.gain, the feedback weight, and mix steps
// mix_3.gain2, the wet weight.
constexpr auto kCommands = join(
    drv.pathKind({"gain_7", "gain_1", "gainChain_1", "iir1_1", "iir1_2", "iir1_3", "iir1_4", "biquad_1"}, kDrive1Memory,
                 drive1, 16, level1),
    drv.pathDrive(kDrive1Memory, 0, 0), drv.driveKinds("gain_3.gain", "gainChain_1.gain", overdrive1, distortion1),
    drv.amplifierType(namesOf(kAmplifier1), 3, amplifierSwitch1), drv.amplifierSwitch("mix_1"),
    std::array{b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(182)), b.stepCell("lfo_1.gain3", T(181))},
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))), one(b.stepPair("lfo_1.gain2", "lfo_1.gain2Low", T(180))),
    one(b.stepCell("mix_2.gain", T(184))), one(b.stepCell("mix_3.gain2", T(217))),
    std::array{b.stepCell("mix_4.gain", T(188)), b.stepCell("mix_5.gain", T(189))},
    one(b.stepCell("gain_7.gain", T(217))),
    std::array{b.stepCell("mix_4.gain2", T(188)), b.stepCell("mix_5.gain2", T(189))},
    one(b.stepCell("gain_8.gain", T(217))), eq.level());
// Start and count pairs into kCommands, each starting where the previous one ended.
constexpr ProcedureRange kProcedures[] = {{0, 28},  {28, 2}, {30, 1}, {31, 2}, {33, 2}, {35, 1}, {36, 2},
                                          {38, 2},  {40, 0}, {40, 22}, {62, 2}, {64, 2}, {66, 1}, {67, 1},
                                          {68, 1},  {69, 1}, {70, 2}, {72, 1}, {73, 2}, {75, 1}, {76, 2}};
static_assert(76 + 2 == kCommands.size());
constexpr int32_t kNumberLists[] = {overdrive1, distortion1, noDrive, noDrive, noDrive, noDrive};

// Slots 4 and 10 to 14 stay value-initialized. The 16 and 3 in the commands match level1's and
// amplifierSwitch1's slots.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 1, 0, kind1);
  p[1] = parameter(0, 127, 48, drive1);
  p[2] = parameter(0, 3, 1, amplifierType1);
  p[3] = parameter(0, 1, 1, amplifierSwitch1);
  p[5] = parameter(0, 127, 36, manual);
  p[6] = parameter(0, 127, 16, rate);
  p[7] = parameter(0, 127, 64, depth);
  p[8] = parameter(0, 127, 16, resonance);
  p[9] = parameter(0, 127, 127, mix);
  p[15] = parameter(0, 127, 0, pan1);
  p[16] = parameter(0, 127, 96, level1);
  p[17] = parameter(0, 127, 127, pan2);
  p[18] = parameter(0, 127, 127, level2);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
constexpr insertion::DriveStage kDrive = driveStageOf(b, namesOf(kDrive1));
constexpr insertion::Amplifier kAmplifier = amplifierOf(b, namesOf(kAmplifier1));
constexpr insertion::DcBlocker kDcBlocker = dcBlockerOf(b, "dcBlocker_2");
constexpr insertion::PhaserSweep kSweep = phaserSweepOf(b, "lfo_1");
// Each of the four all-pass sections takes its gain from its own cell.
constexpr insertion::PhaserChain kChain{{b.cell("allpass2Mod_1.gain"), b.cell("allpass2Mod_2.gain"),
                                         b.cell("allpass2Mod_3.gain"), b.cell("allpass2Mod_4.gain")}};

}  // namespace

// initProcedure -1 lies outside the procedure indices 0 to 20, while OD / Rotary names its
// fastStart here.
const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x05,
    .name = "OD / Phaser",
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
  static constexpr int16_t kGain1 = b.cell("gain_1.gain"), kGain4 = b.cell("gain_4.gain"),
                           kGain5 = b.cell("gain_5.gain"), kGain6 = b.cell("gain_6.gain");
  static constexpr int16_t kGain7 = b.cell("gain_7.gain"), kGain8 = b.cell("gain_8.gain");
  static constexpr int16_t kFeedback = b.cell("mix_2.gain"), kPhaserIn = b.cell("mix_2.gain2");
  static constexpr int16_t kDry = b.cell("mix_3.gain"), kWet = b.cell("mix_3.gain2");
  static constexpr int16_t kPan1Left = b.cell("mix_4.gain"), kPan2Left = b.cell("mix_4.gain2");
  static constexpr int16_t kPan1Right = b.cell("mix_5.gain"), kPan2Right = b.cell("mix_5.gain2");
  constexpr size_t kDriveWords = insertion::DriveStage::kWords, kAmplifierWords = insertion::Amplifier::kWords;

  // The drive path takes the left value stored last frame and keeps its state from path1.
  const int32_t driven = kDrive.run(c, sat(times4(m_words[pendingLeft], c.cell(kGain1))),
                                    std::span<int32_t, kDriveWords>(&m_words[path1], kDriveWords));
  // The amplifier's words follow the drive's.
  const int32_t m = kAmplifier.run(c, driven, std::span<int32_t, kAmplifierWords>(&m_words[path1 + kDriveWords], kAmplifierWords));
  const int32_t y1 = sat(plain(m, c.cell(kGain7)));

  // The chain's state is read below for feedback before run overwrites it.
  const std::span<int32_t, insertion::PhaserChain::kWords> words(&m_words[chain], insertion::PhaserChain::kWords);
  // The right input, through its wrapper, is scaled by gain_4; x also serves as the dry signal.
  const int32_t x = sat(times4(kRight.input(c, input.right()), c.cell(kGain4)));
  // The input weighed by mix_2.gain2 plus the chain's previous output weighed by mix_2.gain form
  // the feedback sum.
  const int32_t n = sat(plain(x, c.cell(kPhaserIn)) + plain(insertion::PhaserChain::previousOutput(words), c.cell(kFeedback)));
  const int32_t d = kDcBlocker.run(c, n, m_words[integrator]);
  // Advances the phase word and yields the two modulation values the chain takes.
  const auto sweep = kSweep.run(c, m_words[phase]);
  const int32_t f = kChain.run(c, sat(times4(d, c.cell(kGain5))), sweep.m1, sweep.m2, words);
  // The wet part is f scaled by gain_6 and then by mix_3.gain2; the dry part is x scaled by
  // mix_3.gain. The two are summed and saturated once.
  const int32_t z = sat(times4(sat(times4(f, c.cell(kGain6))), c.cell(kWet)) + times4(x, c.cell(kDry)));
  // gain_8 is the cell that level2 steps.
  const int32_t y2 = sat(plain(z, c.cell(kGain8)));

  // This reads last frame's mix before it is overwritten, so the right output lags the left by one
  // frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  // The pan cells use table 189 for the right side and table 188 for the left.
  m_words[pendingRight] = sat(plain(y2, c.cell(kPan2Right)) + plain(y1, c.cell(kPan1Right)));
  const int32_t outLeft = kLeft.output(c, sat(plain(y2, c.cell(kPan2Left)) + plain(y1, c.cell(kPan1Left))));
  // Stored for the next frame's drive input, after the drive has read the old value.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// The program is at rest only with zero input and every word but phase at zero. Phase is skipped
// because the sweep keeps turning through silence, so including it would keep the program from
// ever resting.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != phase && m_words[i] != 0) return false;
  return true;
}

// The phaser's sweep keeps its phase through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // The sweep's modulation values are dropped; only the phase word changes.
  kSweep.run(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Zeroes the pending values and all drive, amplifier and chain state but keeps phase. The sweep
  // therefore resumes where it stood, and the words match what atRest requires.
  const int32_t kept = m_words[phase];
  m_words = {};
  m_words[phase] = kept;
}

// Constructs the Program inside the storage the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1105_OD_Phaser
