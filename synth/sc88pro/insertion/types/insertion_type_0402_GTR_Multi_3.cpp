/*
 * Builds and runs GTR Multi 3: a wah, a drive stage, a shelving equaliser, an amplifier, a chorus
 * or flanger line and a single repeat, with its own wrapper handling at both ends. processFrame
 * sums this frame's right input with the left input stored in the previous frame. It runs the wah
 * against the pedal curve and crossfades it with that sum, then runs the drive stage, equaliser
 * and amplifier, and writes the chain's output into both the modulation line and the repeat line.
 * The right output is the mix stored in the previous frame. The pedal word and the lfo phase keep
 * moving at rest: atRest ignores them, processFrameAtRest advances them and clearRestingState
 * keeps them.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0402_GTR_Multi_3.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_wah_modules.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0402_GTR_Multi_3 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0: the chain is silent until the
// load's procedures write it.
constexpr AmplifierInstances kAmplifierInstances{"mix_4", "iir1_6", "svf2_2", "biquad_2", "svf2_3", "fir_2"};
// These cells run in chain order from the right wrapper to iir1_6. They cover the pedal curve and
// the wah filter, the mono sum (mix_1 at 64 each), the input gains, the wah mixes, the drive
// stage's blocks and the equaliser's iir1_5, fir_1 and gain_3. No command in this file writes
// control_1's cells other than value2, value3, gain8, offset7 and gain9, so those other cells keep
// the values listed.
constexpr std::array<InsertionCell, 111> kChainInput = {{
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"control_1.value", -26, false},
    {"control_1.valueLow", 102, false},
    {"control_1.value2", 0, false},
    {"control_1.value3", 0, false},
    {"control_1.gain", 32, false},
    {"control_1.offset", -64, false},
    {"control_1.offset2", 64, false},
    {"control_1.gain2", 32, false},
    {"control_1.gain3", 127, false},
    {"control_1.offset3", -128, false},
    {"control_1.gain4", 37, false},
    {"control_1.gain4Low", -77, false},
    {"control_1.offset4", 3, false},
    {"control_1.offset4Low", 36, false},
    {"control_1.gain5", 37, false},
    {"control_1.gain5Low", -77, false},
    {"control_1.offset5", -26, false},
    {"control_1.offset5Low", -34, false},
    {"control_1.b0", 0, false},
    {"control_1.b0Low", -128, false},
    {"control_1.a1", 127, false},
    {"control_1.a1Low", -128, false},
    {"control_1.gain6", 80, false},
    {"control_1.gain7", 51, false},
    {"control_1.gain7Low", 51, false},
    {"control_1.offset6", -71, false},
    {"control_1.offset6Low", -102, false},
    {"control_1.gain8", 0, false},
    {"control_1.offset7", 0, false},
    {"control_1.offset7Low", 0, false},
    {"mix_1.gain", 64, false},
    {"mix_1.gain2", 64, false},
    {"control_1.gain9", 0, false},
    {"control_1.gain9Low", 0, false},
    {"gainChain_1.gain", 127, false},
    {"gainChain_1.gain2", 32, false},
    {"svf2_1.gain", 32, false},
    {"svf2_1.gain2", 32, false},
    {"svf2_1.gain3", 0, false},
    {"svf2_1.gain3Low", 0, false},
    {"svf2_1.gain4", -128, false},
    {"svf2_1.gain5", 32, false},
    {"svf2_1.gain6", 32, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 0, false},
    {"gain_1.gain", 127, false},
    {"mix_3.gain", 0, false},
    {"mix_3.gain2", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"iir1_1.b0", 0, false},
    {"iir1_1.b1", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_2.b0", 0, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"iir1_3.b0", 0, false},
    {"iir1_3.b1", 0, false},
    {"iir1_3.a1", 0, false},
    {"gainChain_2.gain", 0, false},
    {"gainChain_2.gain2", -128, false},
    {"gainChain_2.gain3", -128, false},
    {"gainChain_2.gain4", -128, false},
    {"gainChain_2.gain5", 0, false},
    {"gainChain_2.gain6", 0, false},
    {"piecewise_1.gain", 127, false},
    {"piecewise_1.offset", -64, false},
    {"piecewise_1.value", 0, false},
    {"offset_1.gain", 64, false},
    {"offset_1.offset", 32, false},
    {"offset_2.offset", 64, false},
    {"offset_2.gain", -128, false},
    {"iir1_4.b0", 0, false},
    {"iir1_4.b1", 0, false},
    {"iir1_4.a1", 0, false},
    {"biquad_1.b2", 0, false},
    {"biquad_1.b1", 0, false},
    {"biquad_1.b0", 0, false},
    {"biquad_1.a1", 0, false},
    {"biquad_1.a2", 0, false},
    {"gain_2.gain", 0, false},
    {"iir1_5.b1", 0, false},
    {"iir1_5.b1Low", 0, false},
    {"iir1_5.b0", 0, false},
    {"iir1_5.b0Low", 0, false},
    {"iir1_5.a1", 0, false},
    {"iir1_5.a1Low", 0, false},
    {"fir_1.gain", 0, false},
    {"fir_1.gainLow", 0, false},
    {"fir_1.gain2", 0, false},
    {"fir_1.gain2Low", 0, false},
    {"fir_1.gain3", 0, false},
    {"fir_1.gain3Low", 0, false},
    {"gain_3.gain", 0, false},
    {"iir1_6.b1", 0, false},
    {"iir1_6.b1Low", 0, false},
    {"iir1_6.b0", 0, false},
    {"iir1_6.b02", 0, false},
    {"iir1_6.b02Low", 0, false},
    {"iir1_6.a1", 0, false},
    {"iir1_6.a1Low", 0, false},
}};
// These are the amplifier's closing fir_2 and mix_4, then the distortion crossfade mix_5, and the
// chain gain gain_4 at 94. They also include the feedback gain gain_5, which modulationType
// writes, the line mix mix_6 (dry 127, feedback 0) and the modulation line's dc blocker.
constexpr std::array<InsertionCell, 19> kChainOutput = {{
    {"fir_2.gain", 0, false},
    {"fir_2.gainLow", 0, false},
    {"fir_2.gain2", 0, false},
    {"fir_2.gain3", 0, false},
    {"fir_2.gain3Low", 0, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 0, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 0, false},
    {"gain_4.gain", 94, false},
    {"gain_5.gain", 0, false},
    {"mix_6.gain", 127, false},
    {"mix_6.gain2", 0, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
}};
constexpr auto kChainFront = joinCells(kChainInput, silentAmplifierSectionCells<kAmplifierInstances>(), kChainOutput);
// gain_6 scales the modulation line's write. No command here writes it, so it stays 32.
constexpr std::array<InsertionCell, 1> kLfoGain = {{
    {"gain_6.gain", 32, false},
}};
// mix_7 weighs the left side's dry chain (127) against the first tap (0). modulationLevel writes
// the tap side.
constexpr std::array<InsertionCell, 2> kFirstTapMix = {{
    {"mix_7.gain", 127, false},
    {"mix_7.gain2", 0, false},
}};
// mix_8 does the same for the right side. gain_7 scales the repeat, and mix_9 and mix_10 weigh
// each output's chorus side (127) against the repeat (0, which delayLevel writes). The left
// wrapper follows.
constexpr std::array<InsertionCell, 14> kChainBack = {{
    {"mix_8.gain", 127, false},
    {"mix_8.gain2", 0, false},
    {"inert.cell1", 0, false},
    {"gain_7.gain", 32, false},
    {"mix_9.gain", 127, false},
    {"mix_9.gain2", 0, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
}};
constexpr auto kCells = joinCells(kChainFront, kGuitarMultiLfoCells, kLfoGain, kGuitarMultiFirstTapCells, kFirstTapMix,
                                  kGuitarMultiSecondTapCells, kChainBack);
static_assert(std::size(kCells) == 199);
// Besides the line's write position and the taps' second bases, delayTap_1 starts at 21504 and the
// repeat's write position at 16384. delayTime moves the tap to its table value plus 16384.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_2.writePosition", 0},  {"interpTap_1.secondTapBase", 1}, {"interpTap_1.secondTapBase2", 0},
    {"interpTap_2.secondTapBase", 1},   {"interpTap_2.secondTapBase2", 0}, {"delayTap_1.tapPosition", 21504},
    {"delayWrite_3.writePosition", 16384},
};
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
// These amplifier names carry b02 and gain3, the cells that this type's first section and comb use
// (see amplifier()).
constexpr DriveProcedures::AmplifierNames kAmplifierNames = namesOf(kAmplifierInstances, "b02", "gain3");
// Register 36 keeps a value that kDriveRestored copies back into the current register before
// driveLevel runs.
constexpr int16_t kDriveMemory = 36, kCurrent = DriveProcedures::kRegisterCurrent;
// These registers are parameter indices: 0 is wahMode, 4 is distortionType and 11 is
// modulationType.
constexpr int16_t kWahModeRegister = 0, kDistortionTypeRegister = 4, kModulationTypeRegister = 11;

// The number list names the peak procedures by wah mode (2, 3; 4 is
// empty), the drive compare procedures by distortion type (9, 12) and the
// flanger's feedback (22).
enum Procedure : int16_t {
  // With no head, the procedures number from 0, one per kProcedures entry. nothing is 4 and its
  // range is empty, so a list entry naming it does nothing. The peak and drive kinds, the Up and
  // Down steps and flangerFeedback have no parameter of their own.
  wahMode, pedalPosition, peakLowPass, peakBandPass, nothing, peak, wahSwitch, distortionType, driveLevel, drive0,
  drive0Up, drive0Down, drive1, drive1Up, drive1Down, amplifierType, amplifierSwitch, lowEq, highEq, distortionSwitch,
  modulationType, modulationRate, flangerFeedback, modulationDepth, feedback, modulationLevel, delayTime,
  delayFeedback, delayLevel, level
};

// distortionType ends with these two steps. The value kept in register 36 goes back into the
// current register, and driveLevel runs again after the kind's coefficients have changed.
constexpr std::array<ProcedureCommand, 2> kDriveRestored{b.copy(kDriveMemory, kCurrent), b.call(driveLevel)};
// Shared by modulationType and modulationDepth: these re-run feedback and modulationLevel with
// parameters 14 and 15, writing back the cells those procedures zeroed.
constexpr std::array<ProcedureCommand, 2> kThenModulation{b.callWithCurrent(14, feedback),
                                                          b.callWithCurrent(15, modulationLevel)};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits. The peak of the
// low-pass mode sits in the filter's loop gain, that of the band-pass mode
// in the control's gain; the other is set to unity (0x2000) or -1 (0x8000)
// at once.
constexpr auto kWahCommands = join(
    std::array{b.stepCell("mix_2.gain2", T(9)), b.stepCell("mix_2.gain", T(8)), b.stepCell("control_1.gain8", T(10)),
               b.stepPair("control_1.offset7", "control_1.offset7Low", T(11)), b.callWithCurrent(2, peak)},
    std::array{b.stepCell("control_1.value2", T(217)), b.stepCell("control_1.value3", T(217))},
    std::array{b.setPair("control_1.gain9", "control_1.gain9Low", K(0x2000)),
               b.stepPair("svf2_1.gain3", "svf2_1.gain3Low", T(15))},
    std::array{b.setPair("svf2_1.gain3", "svf2_1.gain3Low", K(0x8000)),
               b.stepPair("control_1.gain9", "control_1.gain9Low", T(7))},
    one(b.callListedBySelector(kWahModeRegister, kCurrent, 0, 6)),
    std::array{b.stepCell("mix_3.gain2", T(106)), b.stepCell("mix_3.gain", T(105))});
// distortionType mutes the distortion crossfade (mix_5) and the wah mix (mix_3) and writes the
// kind's coefficients, which are the 30 commands less the 11 others, leaving 19. It then waits and
// re-runs wahSwitch with parameter 3 to write mix_3 again. Finally it restores the drive level and
// re-runs distortionSwitch with parameter 10 to write mix_5 again.
constexpr auto kDistortionTypeCommands =
    join(std::array{b.stepCell("mix_5.gain2", K(0)), b.stepCell("mix_5.gain", K(0)), b.stepCell("mix_3.gain2", K(0)),
                    b.stepCell("mix_3.gain", K(0))},
         drv.kindCoefficients({"gainChain_2", "iir1_1", "iir1_2", "iir1_3", "iir1_4", "biquad_1"}),
         std::array{b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(3, wahSwitch)}, kDriveRestored,
         one(b.callWithCurrent(10, distortionSwitch)));
// These are driveLevel, drive0 and drive1 with their Up and Down steps (procedures 8 to 14).
// pathDrive selects by register 4 from list entry 6, which holds drive0, followed by drive1 at
// entry 7.
constexpr auto kDriveCommands = join(drv.pathDrive(kDriveMemory, kDistortionTypeRegister, 6),
                                     drv.driveKinds("gain_2.gain", "gainChain_2.gain", drive0, drive1));
// amplifierType takes 24 commands: 18 coefficient steps, five waits and a call to amplifierSwitch
// with parameter 7. amplifierSwitch is drv.amplifierSwitch on mix_4.
constexpr auto kAmplifierCoefficients = drv.amplifierCoefficients(kAmplifierNames);
constexpr auto kAmplifierCommands =
    join(kAmplifierCoefficients,
         std::array{b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(7, amplifierSwitch)},
         drv.amplifierSwitch("mix_4"));
// The equaliser's two sections are an iir1 and a fir around gain_3 with the
// shelving tables.
constexpr auto kEqualiserCommands =
    join(std::array{b.stepPairOf("iir1_5", "b0", T(198)), b.stepPairOf("iir1_5", "b1", T(202)),
                    b.stepPairOf("iir1_5", "a1", T(194))},
         std::array{b.stepCell("gain_3.gain", K(0)), b.stepPairOf("fir_1", "gain2", T(200)),
                    b.stepPairOf("fir_1", "gain", T(204)), b.stepPairOf("fir_1", "gain3", T(196)),
                    b.stepCell("gain_3.gain", K(127))},
         std::array{b.stepCell("mix_5.gain2", T(106)), b.stepCell("mix_5.gain", T(105))});
// modulationType zeroes both wet levels and the flanger feedback mix_6.gain2, writes gain_5 and
// the lfo gains, then runs kThenModulation. modulationRate steps the lfo rate pair,
// flangerFeedback writes mix_6.gain2, and modulationDepth mutes the same three cells while the tap
// gains change. feedback reads list entry 12 (nothing) for type 0 and entry 13 (flangerFeedback)
// for type 1, so only the flanger ever feeds back.
constexpr auto kModulationCommands = join(
    std::array{b.stepCell("mix_7.gain2", K(0)), b.stepCell("mix_8.gain2", K(0)), b.stepCell("mix_6.gain2", K(0)),
               b.stepCell("gain_5.gain", T(106)), b.stepCell("lfo_1.gain3", T(106)), b.stepCell("lfo_1.gain8", T(106)),
               b.stepCell("lfo_1.gain2", T(105)), b.stepCell("lfo_1.gain5", T(105)), b.stepCell("lfo_1.gain7", T(105))},
    kThenModulation, one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78))), one(b.stepCell("mix_6.gain2", T(214))),
    std::array{b.stepCell("mix_7.gain2", K(0)), b.stepCell("mix_8.gain2", K(0)), b.stepCell("mix_6.gain2", K(0)),
               b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4))},
    kThenModulation, one(b.callListedBySelector(kModulationTypeRegister, kCurrent, 12, 6)),
    std::array{b.stepCell("mix_7.gain2", T(217)), b.stepCell("mix_8.gain2", T(217))});
// The repeat's feedback cell is read by nothing: the delay repeats once.
constexpr auto kDelayCommands =
    join(std::array{b.stepCell("mix_9.gain2", K(0)), b.stepCell("mix_10.gain2", K(0)), b.stepCell("inert.cell1", K(0)),
                    b.setPosition("delayTap_1.tapPosition", T(64).plus(16384)), b.callWithCurrent(17, delayFeedback),
                    b.callWithCurrent(18, delayLevel)},
         one(b.stepCell("inert.cell1", T(184))),
         std::array{b.stepCell("mix_9.gain2", T(217)), b.stepCell("mix_10.gain2", T(217))}, eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kWahCommands, kDistortionTypeCommands, kDriveCommands, kAmplifierCommands,
                                kEqualiserCommands, kModulationCommands, kDelayCommands);
// Each entry is {first command, count}, indexed by procedure. {11, 0} is procedure 4, nothing,
// which has no commands.
constexpr ProcedureRange kProcedures[] = {
    {0, 5},   {5, 2},   {7, 2},   {9, 2},   {11, 0},  {11, 1},  {12, 2},  {14, 30}, {44, 2},  {46, 1},
    {47, 2},  {49, 2},  {51, 1},  {52, 2},  {54, 2},  {56, 24}, {80, 2},  {82, 3},  {85, 5},  {90, 2},
    {92, 11}, {103, 1}, {104, 1}, {105, 7}, {112, 1}, {113, 2}, {115, 6}, {121, 1}, {122, 2}, {124, 2}};
static_assert(124 + 2 == kCommands.size());
// The bases are 0 for wah mode, 6 for distortion type and 12 for modulation type.
constexpr int32_t kNumberLists[] = {peakLowPass, peakBandPass,    nothing, nothing, nothing, nothing,
                                    drive0,      drive1,          nothing, nothing, nothing, nothing,
                                    nothing,     flangerFeedback, nothing, nothing, nothing, nothing};

// With the default wah mode 1, peak reads list entry 1, peakBandPass. With the default modulation
// type 0, feedback reaches the empty entry 12.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 1, 1, wahMode);
  p[1] = parameter(0, 127, 60, pedalPosition);
  p[2] = parameter(0, 127, 10, peak);
  p[3] = parameter(0, 1, 1, wahSwitch);
  p[4] = parameter(0, 1, 1, distortionType);
  p[5] = parameter(0, 127, 80, driveLevel);
  p[6] = parameter(0, 3, 2, amplifierType);
  p[7] = parameter(0, 1, 1, amplifierSwitch);
  p[8] = parameter(0, 127, 64, lowEq);
  p[9] = parameter(0, 127, 64, highEq);
  p[10] = parameter(0, 1, 1, distortionSwitch);
  p[11] = parameter(0, 1, 0, modulationType);
  p[12] = parameter(0, 127, 8, modulationRate);
  p[13] = parameter(0, 127, 0, modulationDepth);
  p[14] = parameter(0, 127, 89, feedback);
  p[15] = parameter(0, 127, 50, modulationLevel);
  p[16] = parameter(0, 127, 32, delayTime);
  p[17] = parameter(0, 127, 64, delayFeedback);
  p[18] = parameter(0, 127, 30, delayLevel);
  p[19] = parameter(0, 127, 88, level);
  return p;
}

constexpr insertion::WrapperChannel kRight = b.wrapper("Right");
constexpr insertion::WrapperChannel kLeft = b.wrapper("Left");
// The pedal position runs through the wah sweep's curve: value2 + value3 and
// value:valueLow are its offsets, the remaining control cells its scalings
// and pieces.
constexpr insertion::WahPedal kPedal{
    {b.cell("control_1.value2"), b.cell("control_1.value3"), b.cell("control_1.value"), b.cell("control_1.valueLow"),
     b.cell("control_1.gain"), b.cell("control_1.offset"), b.cell("control_1.gain2"), b.cell("control_1.offset2"),
     b.cell("control_1.gain3"), b.cell("control_1.offset3"), b.cell("control_1.gain4"), b.cell("control_1.gain4Low"),
     b.cell("control_1.offset4"), b.cell("control_1.offset4Low"), b.cell("control_1.gain5"),
     b.cell("control_1.gain5Low"), b.cell("control_1.offset5"), b.cell("control_1.offset5Low")},
    b.cell("control_1.b0"),
    b.cell("control_1.b0Low"),
    b.cell("control_1.a1"),
    b.cell("control_1.a1Low")};
// These are the wah filter's own gains and offsets, the peak pair gain9:gain9Low, svf2_1's cells,
// and mix_2, whose two gains wahMode writes.
constexpr insertion::WahFilter kWah{b.cell("control_1.gain6"),
                                    b.cell("control_1.gain7"),
                                    b.cell("control_1.gain7Low"),
                                    b.cell("control_1.offset6"),
                                    b.cell("control_1.offset6Low"),
                                    b.cell("control_1.gain8"),
                                    b.cell("control_1.offset7"),
                                    b.cell("control_1.offset7Low"),
                                    b.cell("control_1.gain9"),
                                    b.cell("control_1.gain9Low"),
                                    {b.cell("svf2_1.gain"), b.cell("svf2_1.gain2"), b.cell("svf2_1.gain3"),
                                     b.cell("svf2_1.gain3Low"), b.cell("svf2_1.gain4"), b.cell("svf2_1.gain5"),
                                     b.cell("svf2_1.gain6")},
                                    b.cell("mix_2.gain"),
                                    b.cell("mix_2.gain2")};
// The shaper feeds iir1_4 without a gain step.
constexpr insertion::DriveStage kDrive =
    driveStageOf(b, {"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_2", "piecewise_1", "offset_1", "offset_2",
                     "", "iir1_4", "biquad_1", "gain_2"});
// The equaliser is a shelving pair whose second section feeds back its
// output after gain_3.
constexpr insertion::ShelfPair kEqualiser{
    b.cell("iir1_5.b0"),   b.cell("iir1_5.b0Low"),   b.cell("iir1_5.b1"),  b.cell("iir1_5.b1Low"),
    b.cell("iir1_5.a1"),   b.cell("iir1_5.a1Low"),   b.cell("fir_1.gain2"), b.cell("fir_1.gain2Low"),
    b.cell("fir_1.gain"),  b.cell("fir_1.gainLow"),  b.cell("fir_1.gain3"), b.cell("fir_1.gain3Low")};
// The amplifier's first section adds a plain b0 beside the coefficient
// b02:b02Low, its comb reads the old tap through gain3:gain3Low, and gain2
// weighs the second svf's s2.
consteval insertion::Amplifier amplifier() {
  // Resolves one name through the builder inside the same constant evaluation.
  auto c = [](std::string_view name) consteval { return b.cell(name); };
  // The first section uses the plain scale with b0 beside it. biquad_2 uses the times4 scale and
  // its sideGain.
  return {{c("iir1_6.b02"), c("iir1_6.b02Low"), c("iir1_6.b1"), c("iir1_6.b1Low"), c("iir1_6.a1"), c("iir1_6.a1Low"),
           insertion::Scale::plain, c("iir1_6.b0")},
          svf2FormBOf(b, "svf2_2"),
          {c("biquad_2.b0"), c("biquad_2.b0Low"), c("biquad_2.b1"), c("biquad_2.b1Low"), c("biquad_2.b2"),
           c("biquad_2.b2Low"), c("biquad_2.a1"), c("biquad_2.a1Low"), c("biquad_2.a2"), c("biquad_2.a2Low"),
           insertion::Scale::times4, c("biquad_2.sideGain")},
          svf2FormBOf(b, "svf2_3"),
          c("fir_2.gain"),
          c("fir_2.gainLow"),
          c("fir_2.gain3"),
          c("fir_2.gain3Low"),
          c("mix_4.gain"),
          c("mix_4.gain2"),
          c("fir_2.gain2")};
}
// Evaluated once, so processFrame sees constant indices.
constexpr insertion::Amplifier kAmplifier = amplifier();
// Runs on the modulation line's input before gain_6, and keeps its state in modulationIntegrator.
constexpr insertion::DcBlocker kModulationDc = dcBlockerOf(b, "dcBlocker_2");
// run reads both interpolated taps with the phase word, and rest takes only the phase word.
constexpr insertion::GuitarModulation kModulation = guitarModulationOf(b, "lfo_1", "interpTap_1", "interpTap_2");

}  // namespace

const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x02,
    .name = "GTR Multi 3",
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
[[gnu::flatten]] StereoWord Program::processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory,
                                                  StereoWord input) {
  // These indices are resolved once by the builder. mix_1's gain2 weighs the right input and gain
  // weighs the left in the mono sum.
  static constexpr int16_t kMonoLeft = b.cell("mix_1.gain"), kMonoRight = b.cell("mix_1.gain2"),
                           kInputGain = b.cell("gainChain_1.gain"), kInputGain2 = b.cell("gainChain_1.gain2");
  static constexpr int16_t kWahGain = b.cell("gain_1.gain"), kWahDry = b.cell("mix_3.gain"),
                           kWahWet = b.cell("mix_3.gain2");
  static constexpr int16_t kEqOut = b.cell("gain_3.gain");
  static constexpr int16_t kDistortionDry = b.cell("mix_5.gain"), kDistortionWet = b.cell("mix_5.gain2"),
                           kChainOut = b.cell("gain_4.gain");
  // mix_6 weighs n against the fed-back tap, gain_5 scales that tap, and gain_6 scales the line's
  // write.
  static constexpr int16_t kLineDry = b.cell("mix_6.gain"), kLineFeedback = b.cell("mix_6.gain2"),
                           kFeedbackGain = b.cell("gain_5.gain"), kLineGain = b.cell("gain_6.gain");
  // The line and the repeat keep separate write positions. The repeat is read at delayTap_1, which
  // delayTime moves.
  static constexpr int16_t kLineWrite = b.position("delayWrite_2.writePosition"),
                           kRepeatWrite = b.position("delayWrite_3.writePosition"),
                           kRepeatTap = b.position("delayTap_1.tapPosition"), kRepeatGain = b.cell("gain_7.gain");
  static constexpr int16_t kDryLeft = b.cell("mix_7.gain"), kWetLeft = b.cell("mix_7.gain2"),
                           kDryRight = b.cell("mix_8.gain"), kWetRight = b.cell("mix_8.gain2");
  static constexpr int16_t kOutLeftDry = b.cell("mix_9.gain"), kOutLeftRepeat = b.cell("mix_9.gain2"),
                           kOutRightDry = b.cell("mix_10.gain"), kOutRightRepeat = b.cell("mix_10.gain2");
  constexpr size_t kDriveWords = insertion::DriveStage::kWords, kAmplifierWords = insertion::Amplifier::kWords;

  // The right input is used now, and the left comes from pendingLeft, stored at the end of the
  // previous frame. Each right sample is therefore summed with the left sample one frame older.
  const int32_t right = kRight.input(c, input.right());
  const int32_t m = sat(plain(right, c.cell(kMonoRight)) + plain(m_words[pendingLeft], c.cell(kMonoLeft)));
  // x is the wah's input: the sum passed through gainChain_1's two gains (127 then 32). The dry
  // side of the wah mix uses m instead.
  const int32_t x = sat(times4(sat(plain(m, c.cell(kInputGain))), c.cell(kInputGain2)));
  // kPedal is handed the pedal word and returns this frame's sweep, which is shaped from
  // pedalPosition's value2 and value3.
  const int32_t sweep = kPedal.run(c, m_words[pedal]);
  // Saved before wahInput takes x, so that kWah.run gets both this frame's input and the previous
  // one.
  const int32_t previousInput = m_words[wahInput];
  m_words[wahInput] = x;
  // gain_1 stays 127. wahSwitch sets the mix_3 crossfade below.
  const int32_t wah = sat(times4(kWah.run(c, x, previousInput, sweep, m_words[wahS1], m_words[wahS2]), c.cell(kWahGain)));
  const int32_t wahMixed = sat(times4(wah, c.cell(kWahWet)) + times4(m, c.cell(kWahDry)));

  const std::span<int32_t, kDriveWords> driveWords(&m_words[drive], kDriveWords);
  // The drive stage gets the wah mix. Its dcOutput word y is the dry side of the mix_5 crossfade.
  const int32_t d = kDrive.run(c, wahMixed, driveWords);
  const int32_t y = driveWords[insertion::DriveStage::dcOutput];
  // The shelf's fed-back value is read from the amplifier's drive word. kEqualiser gets a copy, so
  // anything it writes back is dropped and only kAmplifier.run, whose span holds that word,
  // updates it.
  int32_t equalisedPrevious = m_words[size_t(amplifier) + insertion::Amplifier::drive];
  const int32_t shelved = kEqualiser.run(c, d, m_words[shelfX1], m_words[shelfZ1], equalisedPrevious);
  const int32_t equalised = sat(plain(shelved, c.cell(kEqOut)));
  const int32_t amplified =
      kAmplifier.run(c, equalised, std::span<int32_t, kAmplifierWords>(&m_words[amplifier], kAmplifierWords));
  // mix_5 crossfades the amplifier against y, as distortionSwitch sets it. gain_4 (94) then gives
  // the chain's output n.
  const int32_t n =
      sat(plain(sat(times4(amplified, c.cell(kDistortionWet)) + times4(y, c.cell(kDistortionDry))), c.cell(kChainOut)));

  // The line takes n plus the previous frame's first tap through gain_5 and mix_6.gain2. Only
  // flangerFeedback makes that gain nonzero, so the chorus never feeds back.
  const int32_t line = sat(plain(n, c.cell(kLineDry)) +
                           plain(sat(times4(m_words[firstTapPrevious], c.cell(kFeedbackGain))), c.cell(kLineFeedback)));
  // The dc blocker runs on the line's input before gain_6 sets the write level.
  const int32_t w = sat(times4(kModulationDc.run(c, line, m_words[modulationIntegrator]), c.cell(kLineGain)));
  // Written before the taps are read, so kModulation reads a line that already holds this frame's
  // sample.
  insertion::delayWrite(memory, c, kLineWrite, w);
  const auto taps = kModulation.run(c, memory, m_words[phase]);
  // Kept for the next frame's feedback term.
  m_words[firstTapPrevious] = taps.first;
  // Read before this frame's write into the repeat line, so the repeat lags w by the distance from
  // the write position to delayTap_1. The same w feeds both lines.
  const int32_t repeat = sat(times4(insertion::delayTap(memory, c, kRepeatTap), c.cell(kRepeatGain)));
  insertion::delayWrite(memory, c, kRepeatWrite, w);

  // Each side weighs its tap (wet, from modulationLevel) against n (dry, 127).
  const int32_t cl = sat(plain(taps.first, c.cell(kWetLeft)) + plain(n, c.cell(kDryLeft)));
  const int32_t cr = sat(plain(taps.second, c.cell(kWetRight)) + plain(n, c.cell(kDryRight)));
  // The right output is the mix stored in pendingRight during the previous frame, and this frame's
  // right mix replaces it.
  const int32_t outRight = kRight.output(c, m_words[pendingRight]);
  m_words[pendingRight] = sat(plain(repeat, c.cell(kOutRightRepeat)) + plain(cr, c.cell(kOutRightDry)));
  // The left output leaves in this frame, with the shared repeat added under mix_9.gain2.
  const int32_t outLeft =
      kLeft.output(c, sat(plain(repeat, c.cell(kOutLeftRepeat)) + plain(cl, c.cell(kOutLeftDry))));
  // Stored after the mono sum has used the previous value, ready for the next frame.
  m_words[pendingLeft] = kLeft.input(c, input.left());
  return StereoWord::pack(outLeft, outRight);
}

// The program is at rest only when the input bits are zero, the delay memory has no nonzero words,
// and every word except pedal and phase is zero. Those two keep moving through silence, so their
// values don't count against rest.
bool Program::atRest(const InsertionDelayMemory& memory, StereoWord input) const {
  if (input.bits != 0 || memory.nonzeroCount != 0) return false;
  for (size_t i = 0; i < m_words.size(); ++i)
    if (i != pedal && i != phase && m_words[i] != 0) return false;
  return true;
}

// The wah glides on toward the pedal and the lfo runs on through silence.
StereoWord Program::processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory&) {
  // Only the pedal and the lfo advance. The delay memory is left as it is, and each wrapper
  // returns its rest output.
  kPedal.run(c, m_words[pedal]);
  kModulation.rest(c, m_words[phase]);
  return StereoWord::pack(kLeft.restOutput(c), kRight.restOutput(c));
}

void Program::clearRestingState() {
  // Saved so that zeroing m_words resets neither the pedal's glide nor the lfo's phase.
  const int32_t f = m_words[pedal], p = m_words[phase];
  m_words = {};
  m_words[pedal] = f;
  m_words[phase] = p;
}

// Constructs the program inside the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0402_GTR_Multi_3
