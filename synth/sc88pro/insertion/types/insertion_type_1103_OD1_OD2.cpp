/*
 * Defines the "OD1 / OD2" type: two independent drive paths, path 1 on the left input and path 2
 * on the right, each an input gain, a drive stage, an amplifier and a level, then panned into both
 * outputs. The cell table is assembled from per-path templates, and shared drive procedures switch
 * each path between overdrive, distortion and empty procedures through the number list. No delay
 * memory is used: the state is each path's filter words plus two pending samples.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1103_OD1_OD2.h"

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_1103_OD1_OD2 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// Both paths start as unshaped drives panned apart until the load's
// procedures write their kinds, amplifiers, pans and levels.
constexpr DriveStageInstances kDrive1{"dcBlocker_1", "iir1_1",   "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
                                      "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
constexpr DriveStageInstances kDrive2{"dcBlocker_2", "iir1_6",   "iir1_7", "iir1_8", "gainChain_2", "piecewise_2",
                                      "offset_3",    "offset_4", "gain_5", "iir1_9", "biquad_3",    "gain_6"};
constexpr AmplifierInstances kAmplifier1{"mix_1", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1"};
constexpr AmplifierInstances kAmplifier2{"mix_2", "iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2"};
constexpr std::array<InsertionCell, 1> kInput1 = {{{"gain_1.gain", 32, false}}};
constexpr std::array<InsertionCell, 1> kInput2 = {{{"gain_4.gain", 32, false}}};
// mix_3 feeds the left output and mix_4 the right, gain weighing path 1 and gain2 path 2; with
// these defaults mix_3.gain is 127 and mix_3.gain2 is 0, so the left side carries only path 1 and
// the right only path 2.
constexpr std::array<InsertionCell, 6> kOutput = {{
    {"gain_7.gain", 64, false},
    {"gain_8.gain", 64, false},
    {"mix_3.gain", 127, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 127, false},
}};
// Order: right wrapper, each path's input gain, drive stage and amplifier, then output cells and
// left wrapper, 182 cells in all.
constexpr auto kCells = joinCells(wrapperCells<"Right">(), kInput1, driveStageCells<kDrive1>(kUnshapedDriveStage),
                                  amplifierCells<kAmplifier1>(), kInput2, driveStageCells<kDrive2>(kUnshapedDriveStage),
                                  amplifierCells<kAmplifier2>(), kOutput, wrapperCells<"Left">());
static_assert(std::size(kCells) == 182);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
constexpr int16_t kDrive1Memory = 34, kDrive2Memory = 35;

// The number list names the drive procedures of each path by index: 2
// (overdrive) and 5 (distortion) for path 1, 14 and 17 for path 2, 8
// (empty) for any other kind; each compares and then calls the next or
// the one after.
enum Procedure : int16_t {
  kind1, drive1, overdrive1, overdrive1Up, overdrive1Down, distortion1, distortion1Up, distortion1Down, noDrive,
  amplifierType1, amplifierSwitch1, kind2, drive2, amplifierType2, overdrive2, overdrive2Up, overdrive2Down,
  distortion2, distortion2Up, distortion2Down, amplifierSwitch2, pan1, level1, pan2, level2, level
};

// Each path's commands resolve as a constant of their own, which keeps
// every compile-time evaluation small.
constexpr auto kPath1Commands =
    join(drv.pathKind({"gain_7", "gain_1", "gainChain_1", "iir1_1", "iir1_2", "iir1_3", "iir1_4", "biquad_1"},
                      kDrive1Memory, drive1, 16, level1),
         drv.pathDrive(kDrive1Memory, 0, 0), drv.driveKinds("gain_3.gain", "gainChain_1.gain", overdrive1, distortion1),
         drv.amplifierType(namesOf(kAmplifier1), 3, amplifierSwitch1), drv.amplifierSwitch("mix_1"));
// Path 2 joins amplifierType before driveKinds, unlike path 1, because the enum lists
// amplifierType2 before overdrive2 and commands must follow enum order for the ranges to be
// contiguous. The 3 and 8 passed to amplifierType, and 16 and 18 to pathKind, match the slots of
// amplifierSwitch1 and 2 and of level1 and 2 in parameters().
constexpr auto kPath2Commands =
    join(drv.pathKind({"gain_8", "gain_4", "gainChain_2", "iir1_6", "iir1_7", "iir1_8", "iir1_9", "biquad_3"},
                      kDrive2Memory, drive2, 18, level2),
         drv.pathDrive(kDrive2Memory, 5, 6), drv.amplifierType(namesOf(kAmplifier2), 8, amplifierSwitch2),
         drv.driveKinds("gain_6.gain", "gainChain_2.gain", overdrive2, distortion2), drv.amplifierSwitch("mix_2"));
// Output procedures in enum order: pan1 on the mix gain cells, level1 on gain_7.gain, pan2 on the
// gain2 cells, level2 on gain_8.gain, then the overall level from the equaliser helper.
constexpr auto kOutputCommands = join(
    std::array{b.stepCell("mix_3.gain", T(188)), b.stepCell("mix_4.gain", T(189))},
    one(b.stepCell("gain_7.gain", T(217))),
    std::array{b.stepCell("mix_3.gain2", T(188)), b.stepCell("mix_4.gain2", T(189))},
    one(b.stepCell("gain_8.gain", T(217))), eq.level());
constexpr auto kCommands = join(kPath1Commands, kPath2Commands, kOutputCommands);
// One range per enum entry: each path's commands span 64, path 1 from 0 and path 2 from 64, and
// the outputs start at 128; noDrive is {40, 0}, an empty range, so a number-list entry naming it
// runs nothing.
constexpr ProcedureRange kProcedures[] = {
    {0, 28},  {28, 2},  {30, 1},  {31, 2},  {33, 2},  {35, 1},  {36, 2},  {38, 2},  {40, 0},
    {40, 22}, {62, 2},  {64, 28}, {92, 2},  {94, 22}, {116, 1}, {117, 2}, {119, 2}, {121, 1},
    {122, 2}, {124, 2}, {126, 2}, {128, 2}, {130, 1}, {131, 2}, {133, 1}, {134, 2}};
static_assert(134 + 2 == kCommands.size());
// Six entries per path, path 2's starting at entry 6: in each block the first two name overdrive
// and distortion and the other four noDrive.
constexpr int32_t kNumberLists[] = {overdrive1, distortion1, noDrive, noDrive, noDrive, noDrive,
                                    overdrive2, distortion2, noDrive, noDrive, noDrive, noDrive};

// The kind parameters range over 0 and 1 and the amplifier types over 0 to 3; slots 4 and 9 to 14
// stay value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 1, 0, kind1);
  p[1] = parameter(0, 127, 48, drive1);
  p[2] = parameter(0, 3, 1, amplifierType1);
  p[3] = parameter(0, 1, 1, amplifierSwitch1);
  p[5] = parameter(0, 1, 1, kind2);
  p[6] = parameter(0, 127, 76, drive2);
  p[7] = parameter(0, 3, 3, amplifierType2);
  p[8] = parameter(0, 1, 1, amplifierSwitch2);
  p[15] = parameter(0, 127, 0, pan1);
  p[16] = parameter(0, 127, 96, level1);
  p[17] = parameter(0, 127, 127, pan2);
  p[18] = parameter(0, 127, 84, level2);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");

// One path: its input gain (/32), the drive stage, the amplifier and its
// level (/128).
struct Path {
  int16_t input;
  insertion::DriveStage drive;
  insertion::Amplifier amplifier;
  int16_t level;

  // The span's first DriveStage::kWords words belong to the drive stage and its last
  // Amplifier::kWords words to the amplifier.
  int32_t run(const InsertionCoefficients& c, int32_t s, std::span<int32_t, Program::kPathWords> w) const {
    constexpr size_t kDriveWords = insertion::DriveStage::kWords;
    const int32_t driven = drive.run(c, sat(times4(s, c.cell(input))), w.first<kDriveWords>());
    const int32_t m = amplifier.run(c, driven, w.last<insertion::Amplifier::kWords>());
    return sat(plain(m, c.cell(level)));
  }
};
constexpr Path kPath1{b.cell("gain_1.gain"), driveStageOf(b, namesOf(kDrive1)), amplifierOf(b, namesOf(kAmplifier1)),
                      b.cell("gain_7.gain")};
constexpr Path kPath2{b.cell("gain_4.gain"), driveStageOf(b, namesOf(kDrive2)), amplifierOf(b, namesOf(kAmplifier2)),
                      b.cell("gain_8.gain")};

}  // namespace

const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x03,
    .name = "OD1 / OD2",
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
  // Pan cells: mix_3 mixes the left output and mix_4 the right, gain weighing path 1 and gain2
  // path 2.
  static constexpr int16_t kPan1Left = b.cell("mix_3.gain"), kPan2Left = b.cell("mix_3.gain2");
  static constexpr int16_t kPan1Right = b.cell("mix_4.gain"), kPan2Right = b.cell("mix_4.gain2");
  // Path 1 runs on the left word stored at the end of the previous frame, so the left input enters
  // one frame late.
  const int32_t y1 = kPath1.run(c, m_words[pendingLeft], std::span<int32_t, kPathWords>(&m_words[path1], kPathWords));
  const int32_t y2 = kPath2.run(c, kRight.input(c, input.right()), std::span<int32_t, kPathWords>(&m_words[path2], kPathWords));
  // The right output is last frame's mix; the new mix is stored below and emitted next frame.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(plain(y2, c.cell(kPan2Right)) + plain(y1, c.cell(kPan1Right)));
  const int32_t outLeft = kLeft.output(c, sat(plain(y2, c.cell(kPan2Left)) + plain(y1, c.cell(kPan1Left))));
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// Only the input and state words are checked, since no delay memory is used; both paths' words and
// both pending samples must be zero.
bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Nothing runs between frames here, so at rest only the wrappers' rest outputs are emitted.
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1103_OD1_OD2
