#include "synth/sc88pro/insertion/types/insertion_type_1103_OD1_OD2.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion_types::type_1103_OD1_OD2 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// Both paths start as unshaped drives panned apart until the load's
// procedures write their kinds, amplifiers, pans and levels.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"gain_1.gain", 32, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b1", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"iir1_3.b0", 127, false},
    {"iir1_3.b1", 0, false},
    {"iir1_3.a1", 0, false},
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", -128, false},
    {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", -128, false},
    {"gainChain_1.gain5", 32, false},
    {"gainChain_1.gain6", 32, false},
    {"piecewise_1.gain", 127, false},
    {"piecewise_1.offset", -64, false},
    {"piecewise_1.value", 0, false},
    {"offset_1.gain", 64, false},
    {"offset_1.offset", 32, false},
    {"offset_2.offset", 64, false},
    {"offset_2.gain", -128, false},
    {"gain_2.gain", 32, false},
    {"iir1_4.b0", 127, false},
    {"iir1_4.b1", 0, false},
    {"iir1_4.a1", 0, false},
    {"biquad_1.b0", 127, false},
    {"biquad_1.b1", 0, false},
    {"biquad_1.b2", 0, false},
    {"biquad_1.a1", 0, false},
    {"biquad_1.a2", 0, false},
    {"gain_3.gain", 32, false},
    {"iir1_5.b0", 127, false},
    {"iir1_5.b0Low", 0, false},
    {"iir1_5.b1", 0, false},
    {"iir1_5.b1Low", 0, false},
    {"iir1_5.a1", 0, false},
    {"iir1_5.a1Low", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.gain", 32, false},
    {"svf2_1.gain2", -128, false},
    {"svf2_1.gain3", -128, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.kLow", 0, false},
    {"svf2_1.k2", 0, false},
    {"svf2_1.k2Low", 0, false},
    {"svf2_1.unity2", 32, false},
    {"biquad_2.b0", 0, false},
    {"biquad_2.b0Low", 0, false},
    {"biquad_2.b1", 0, false},
    {"biquad_2.b1Low", 0, false},
    {"biquad_2.b2", 0, false},
    {"biquad_2.b2Low", 0, false},
    {"biquad_2.a1", 0, false},
    {"biquad_2.a1Low", 0, false},
    {"biquad_2.a2", 0, false},
    {"biquad_2.a2Low", 0, false},
    {"biquad_2.sideGain", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", -128, false},
    {"svf2_2.gain3", -128, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.kLow", 0, false},
    {"svf2_2.k2", 0, false},
    {"svf2_2.k2Low", 0, false},
    {"svf2_2.unity2", 32, false},
    {"fir_1.gain", 0, false},
    {"fir_1.gainLow", 0, false},
    {"fir_1.gain2", 0, false},
    {"fir_1.gain2Low", 0, false},
    {"mix_1.gain", 32, false},
    {"mix_1.gain2", 0, false},
    {"gain_4.gain", 32, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"iir1_6.b0", 127, false},
    {"iir1_6.b1", 0, false},
    {"iir1_6.a1", 0, false},
    {"iir1_7.b0", 127, false},
    {"iir1_7.b1", 0, false},
    {"iir1_7.a1", 0, false},
    {"iir1_8.b0", 127, false},
    {"iir1_8.b1", 0, false},
    {"iir1_8.a1", 0, false},
    {"gainChain_2.gain", 32, false},
    {"gainChain_2.gain2", -128, false},
    {"gainChain_2.gain3", -128, false},
    {"gainChain_2.gain4", -128, false},
    {"gainChain_2.gain5", 32, false},
    {"gainChain_2.gain6", 32, false},
    {"piecewise_2.gain", 127, false},
    {"piecewise_2.offset", -64, false},
    {"piecewise_2.value", 0, false},
    {"offset_3.gain", 64, false},
    {"offset_3.offset", 32, false},
    {"offset_4.offset", 64, false},
    {"offset_4.gain", -128, false},
    {"gain_5.gain", 32, false},
    {"iir1_9.b0", 127, false},
    {"iir1_9.b1", 0, false},
    {"iir1_9.a1", 0, false},
    {"biquad_3.b0", 127, false},
    {"biquad_3.b1", 0, false},
    {"biquad_3.b2", 0, false},
    {"biquad_3.a1", 0, false},
    {"biquad_3.a2", 0, false},
    {"gain_6.gain", 32, false},
    {"iir1_10.b0", 127, false},
    {"iir1_10.b0Low", 0, false},
    {"iir1_10.b1", 0, false},
    {"iir1_10.b1Low", 0, false},
    {"iir1_10.a1", 0, false},
    {"iir1_10.a1Low", 0, false},
    {"svf2_3.unity", 32, false},
    {"svf2_3.gain", 32, false},
    {"svf2_3.gain2", -128, false},
    {"svf2_3.gain3", -128, false},
    {"svf2_3.gain4", 0, false},
    {"svf2_3.k", 0, false},
    {"svf2_3.kLow", 0, false},
    {"svf2_3.k2", 0, false},
    {"svf2_3.k2Low", 0, false},
    {"svf2_3.unity2", 32, false},
    {"biquad_4.b0", 0, false},
    {"biquad_4.b0Low", 0, false},
    {"biquad_4.b1", 0, false},
    {"biquad_4.b1Low", 0, false},
    {"biquad_4.b2", 0, false},
    {"biquad_4.b2Low", 0, false},
    {"biquad_4.a1", 0, false},
    {"biquad_4.a1Low", 0, false},
    {"biquad_4.a2", 0, false},
    {"biquad_4.a2Low", 0, false},
    {"biquad_4.sideGain", 0, false},
    {"svf2_4.unity", 32, false},
    {"svf2_4.gain", 0, false},
    {"svf2_4.gain2", -128, false},
    {"svf2_4.gain3", -128, false},
    {"svf2_4.gain4", 0, false},
    {"svf2_4.k", 0, false},
    {"svf2_4.kLow", 0, false},
    {"svf2_4.k2", 0, false},
    {"svf2_4.k2Low", 0, false},
    {"svf2_4.unity2", 32, false},
    {"fir_2.gain", 0, false},
    {"fir_2.gainLow", 0, false},
    {"fir_2.gain2", 0, false},
    {"fir_2.gain2Low", 0, false},
    {"mix_2.gain", 32, false},
    {"mix_2.gain2", 0, false},
    {"gain_7.gain", 64, false},
    {"gain_8.gain", 64, false},
    {"mix_3.gain", 127, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 127, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
static_assert(std::size(kCells) == 182);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
constexpr DriveProcedures::AmplifierNames kAmplifier1{"mix_1", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1"};
constexpr DriveProcedures::AmplifierNames kAmplifier2{"mix_2", "iir1_10", "svf2_3", "biquad_4", "svf2_4", "fir_2"};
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
constexpr auto kPath1Commands = join(
    drv.pathKind({"gain_7", "gain_1", "gainChain_1", "iir1_1", "iir1_2", "iir1_3", "iir1_4", "biquad_1"},
                 kDrive1Memory, drive1, 16, level1),
    drv.pathDrive(kDrive1Memory, 0, 0),
    one(b.callByCellCompare("gainChain_1.gain", 58, overdrive1Up, overdrive1Down)),
    drv.driveUp("gain_3.gain", "gainChain_1.gain", 171), drv.driveDown("gain_3.gain", "gainChain_1.gain", 171),
    one(b.callByCellCompare("gainChain_1.gain", 58, distortion1Up, distortion1Down)),
    drv.driveUp("gain_3.gain", "gainChain_1.gain", 57), drv.driveDown("gain_3.gain", "gainChain_1.gain", 57),
    drv.amplifierType(kAmplifier1, 3, amplifierSwitch1), drv.amplifierSwitch("mix_1"));
constexpr auto kPath2Commands = join(
    drv.pathKind({"gain_8", "gain_4", "gainChain_2", "iir1_6", "iir1_7", "iir1_8", "iir1_9", "biquad_3"},
                 kDrive2Memory, drive2, 18, level2),
    drv.pathDrive(kDrive2Memory, 5, 6), drv.amplifierType(kAmplifier2, 8, amplifierSwitch2),
    one(b.callByCellCompare("gainChain_2.gain", 58, overdrive2Up, overdrive2Down)),
    drv.driveUp("gain_6.gain", "gainChain_2.gain", 171), drv.driveDown("gain_6.gain", "gainChain_2.gain", 171),
    one(b.callByCellCompare("gainChain_2.gain", 58, distortion2Up, distortion2Down)),
    drv.driveUp("gain_6.gain", "gainChain_2.gain", 57), drv.driveDown("gain_6.gain", "gainChain_2.gain", 57),
    drv.amplifierSwitch("mix_2"));
constexpr auto kOutputCommands = join(
    std::array{b.stepCell("mix_3.gain", T(188)), b.stepCell("mix_4.gain", T(189))},
    one(b.stepCell("gain_7.gain", T(217))),
    std::array{b.stepCell("mix_3.gain2", T(188)), b.stepCell("mix_4.gain2", T(189))},
    one(b.stepCell("gain_8.gain", T(217))), eq.level());
constexpr auto kCommands = join(kPath1Commands, kPath2Commands, kOutputCommands);
constexpr ProcedureRange kProcedures[] = {
    {0, 28},  {28, 2},  {30, 1},  {31, 2},  {33, 2},  {35, 1},  {36, 2},  {38, 2},  {40, 0},
    {40, 22}, {62, 2},  {64, 28}, {92, 2},  {94, 22}, {116, 1}, {117, 2}, {119, 2}, {121, 1},
    {122, 2}, {124, 2}, {126, 2}, {128, 2}, {130, 1}, {131, 2}, {133, 1}, {134, 2}};
static_assert(134 + 2 == kCommands.size());
constexpr int32_t kNumberLists[] = {overdrive1, distortion1, noDrive, noDrive, noDrive, noDrive,
                                    overdrive2, distortion2, noDrive, noDrive, noDrive, noDrive};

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

  int32_t run(const InsertionCoefficients& c, int32_t s, std::span<int32_t, Program::kPathWords> w) const {
    constexpr size_t kDriveWords = insertion::DriveStage::kWords;
    const int32_t driven = drive.run(c, sat(times4(s, c.cell(input))), w.first<kDriveWords>());
    const int32_t m = amplifier.run(c, driven, w.last<insertion::Amplifier::kWords>());
    return sat(plain(m, c.cell(level)));
  }
};
constexpr Path kPath1{b.cell("gain_1.gain"),
                      driveStageOf(b, {"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
                                       "offset_1", "offset_2", "gain_2", "iir1_4", "biquad_1", "gain_3"}),
                      amplifierOf(b, kAmplifier1), b.cell("gain_7.gain")};
constexpr Path kPath2{b.cell("gain_4.gain"),
                      driveStageOf(b, {"dcBlocker_2", "iir1_6", "iir1_7", "iir1_8", "gainChain_2", "piecewise_2",
                                       "offset_3", "offset_4", "gain_5", "iir1_9", "biquad_3", "gain_6"}),
                      amplifierOf(b, kAmplifier2), b.cell("gain_8.gain")};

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
  static constexpr int16_t kPan1Left = b.cell("mix_3.gain"), kPan2Left = b.cell("mix_3.gain2");
  static constexpr int16_t kPan1Right = b.cell("mix_4.gain"), kPan2Right = b.cell("mix_4.gain2");
  const int32_t y1 = kPath1.run(c, m_words[pendingLeft], std::span<int32_t, kPathWords>(&m_words[path1], kPathWords));
  const int32_t y2 = kPath2.run(c, kRight.input(c, input.right()), std::span<int32_t, kPathWords>(&m_words[path2], kPathWords));
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(plain(y2, c.cell(kPan2Right)) + plain(y1, c.cell(kPan1Right)));
  const int32_t outLeft = kLeft.output(c, sat(plain(y2, c.cell(kPan2Left)) + plain(y1, c.cell(kPan1Left))));
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

bool Program::atRest(const InsertionDelayMemory&, StereoWord input) const {
  if (input.bits != 0) return false;
  for (int32_t w : m_words)
    if (w != 0) return false;
  return true;
}

StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() { m_words = {}; }

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_1103_OD1_OD2
