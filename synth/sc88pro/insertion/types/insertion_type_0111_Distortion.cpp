#include "synth/sc88pro/insertion/types/insertion_type_0111_Distortion.h"

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0110_Overdrive.h"

namespace gs88::insertion_types::type_0111_Distortion {

using namespace gs88::insertion_build;

namespace {

// The cells of 01 10 in the same order (its program reads them by index),
// with the fixed pre-emphasis, chain and biquad of the distortion.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"gain_1.gain", 127, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 120, false},
    {"iir1_1.b1", -122, false},
    {"iir1_1.a1", 112, false},
    {"iir1_2.a1", 0, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_3.a1", 94, false},
    {"iir1_3.b1", 17, false},
    {"iir1_3.b0", 17, false},
    {"gainChain_1.gain", 32, false},
    {"gainChain_1.gain2", -128, false},
    {"gainChain_1.gain3", -128, false},
    {"gainChain_1.gain4", -128, false},
    {"gainChain_1.gain5", -128, false},
    {"gainChain_1.gain6", -128, false},
    {"piecewise_1.gain", 127, false},
    {"piecewise_1.offset", -64, false},
    {"piecewise_1.value", 0, false},
    {"offset_1.gain", 64, false},
    {"offset_1.offset", 32, false},
    {"offset_2.offset", 64, false},
    {"offset_2.gain", -128, false},
    {"gain_2.gain", 32, false},
    {"iir1_4.a1", 123, false},
    {"iir1_4.b1", -60, false},
    {"iir1_4.b0", 65, false},
    {"biquad_1.b2", 74, false},
    {"biquad_1.b1", -45, false},
    {"biquad_1.b0", 110, false},
    {"biquad_1.a1", 45, false},
    {"biquad_1.a2", -56, false},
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
    {"mix_2.gain", 32, false},
    {"mix_2.gain2", 0, false},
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
    {"gain_4.gain", 64, false},
    {"gain_5.gain", 64, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
static_assert(std::size(kCells) == 110);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
constexpr std::array<std::string_view, 1> kPair = {"shelfPair_1"};
constexpr DriveProcedures::AmplifierNames kAmplifierNames{"mix_2", "iir1_5", "svf2_1", "biquad_2", "svf2_2", "fir_1"};

enum Procedure : int16_t {
  drive, driveUp, driveDown, amplifierType, amplifierSwitch, firstSection, secondSection, balance, level
};

constexpr auto kCommands = join(
    one(b.callByCellCompare("gainChain_1.gain", 58, driveUp, driveDown)),
    drv.driveUp("gain_3.gain", "gainChain_1.gain", 57), drv.driveDown("gain_3.gain", "gainChain_1.gain", 57),
    drv.amplifierType(kAmplifierNames, 2, amplifierSwitch), drv.amplifierSwitch("mix_2"),
    eq.section(kPair, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPair, true, 200, 204, 196), one(b.callWithCurrent(19, level))),
    std::array{b.stepCell("gain_4.gain", T(188)), b.stepCell("gain_5.gain", T(189))}, eq.level());
constexpr ProcedureRange kProcedures[] = {{0, 1},  {1, 2},  {3, 2},  {5, 22}, {27, 2},
                                          {29, 3}, {32, 6}, {38, 2}, {40, 2}};
static_assert(40 + 2 == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 76, drive);
  p[1] = parameter(0, 3, 3, amplifierType);
  p[2] = parameter(0, 1, 1, amplifierSwitch);
  p[16] = parameter(0, 127, 64, firstSection);
  p[17] = parameter(0, 127, 56, secondSection);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, 84, level);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x11,
    .name = "Distortion",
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

InsertionProgramPointer createProgram(InsertionProgramStorage& storage) {
  return createIn<type_0110_Overdrive::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0111_Distortion
