/*
 * Builds insertion type 04 05 on the shared guitar-multi frame. kEnds supplies the compressor
 * front, the lfo-driven two-tap modulation and the output back. This file adds a bass drive stage,
 * a speaker filter, two switch crossfades, a shelf-and-middle equaliser and the modulation line's
 * input. Cells are joined from the shared head, lfo and first-tap groups around this file's own
 * chain, and every block resolves its indices through Builder b. Procedure numbers start with
 * GuitarMultiHead's own procedures and continue from firstOwnProcedure, and processFrame keeps all
 * filter and line state in m_words.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0405_Bass_Multi.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0405_Bass_Multi {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0 with their flags clear: the chain
// is silent until the load's procedures write it, and a middle-band cell
// the table leaves at 0 contributes nothing whatever its flag.
constexpr std::array<InsertionCell, 116> kChainFront = {{
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"iir1_2.b0", 0, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"biquad_1.b0", 0, false},
    {"biquad_1.b1", 0, false},
    {"biquad_1.b2", 0, false},
    {"biquad_1.a1", 0, false},
    {"biquad_1.a2", 0, false},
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
    {"gain_3.gain", 16, false},
    {"iir1_3.b0", 0, false},
    {"iir1_3.b1", 0, false},
    {"iir1_3.a1", 0, false},
    {"iir1_4.b0", 0, false},
    {"iir1_4.b1", 0, false},
    {"iir1_4.a1", 0, false},
    {"biquad_2.b0", 0, false},
    {"biquad_2.b1", 0, false},
    {"biquad_2.b2", 0, false},
    {"biquad_2.a1", 0, false},
    {"biquad_2.a2", 0, false},
    {"biquad_3.b0", 0, false},
    {"biquad_3.b0Low", 0, false},
    {"biquad_3.b1", 0, false},
    {"biquad_3.b1Low", 0, false},
    {"biquad_3.b2", 0, false},
    {"biquad_3.b2Low", 0, false},
    {"biquad_3.a1", 0, false},
    {"biquad_3.a1Low", 0, false},
    {"biquad_3.a2", 0, false},
    {"biquad_3.a2Low", 0, false},
    {"gain_4.gain", 0, false},
    {"iir1_5.b0", 0, false},
    {"iir1_5.b1", 0, false},
    {"iir1_5.a1", 0, false},
    {"shelfPair_1.b1", 0, false},
    {"shelfPair_1.b1Low", 0, false},
    {"shelfPair_1.a1", 0, false},
    {"shelfPair_1.a12", 0, false},
    {"shelfPair_1.b0", 0, false},
    {"shelfPair_1.b0Low", 0, false},
    {"mix_3.gain", 64, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 0, false},
    {"mix_4.gain2", 0, false},
    {"svf2_1.k", 0, false},
    {"svf2_1.kLow", 0, false},
    {"svf2_1.unity", 32, false},
    {"svf2_1.gain", 127, false},
    {"svf2_1.gain2", -128, false},
    {"svf2_1.gain3", -128, false},
    {"svf2_1.gain4", 0, false},
    {"svf2_1.unity2", 32, false},
    {"svf2_1.k2", 0, false},
    {"svf2_1.k2Low", 0, false},
    {"gain_5.gain", 0, false},
    {"mix_5.gain", 0, false},
    {"mix_5.gain2", 0, false},
    {"mix_6.gain", 0, false},
    {"mix_6.gain2", 0, false},
    {"shelfPair_2.b0", 0, false},
    {"shelfPair_2.b0Low", 0, false},
    {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false},
    {"shelfPair_2.a1", 0, false},
    {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 0, false},
    {"shelfPair_2.b02Low", 0, false},
    {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false},
    {"shelfPair_2.a12", 0, false},
    {"shelfPair_2.a12Low", 0, false},
    {"svf2_2.gain", 0, false},
    {"svf2_2.gain2", 0, false},
    {"svf2_2.gain3", 0, false},
    {"svf2_2.gain4", 0, false},
    {"svf2_2.gain5", 32, false},
    {"svf2_2.k", 0, false},
    {"svf2_2.unity", 32, false},
    {"svf2_2.k2", 0, false},
    {"svf2_2.unity2", 32, false},
    {"mix_7.gain", 32, false},
    {"mix_7.gain2", 0, false},
    {"gain_6.gain", 0, false},
    {"gain_7.gain", 0, false},
    {"gain_8.gain", 64, false},
    {"gain_8.gain2", 64, false},
    {"mix_8.gain", 0, false},
    {"mix_8.gain2", 127, false},
    {"dcBlocker_3.gain", 32, false},
    {"dcBlocker_3.gain2", 127, false},
    {"dcBlocker_3.gain2Low", -64, false},
    {"dcBlocker_3.unity", 32, false},
    {"dcBlocker_3.k", -1, false},
    {"dcBlocker_3.kLow", -128, false},
    {"iir1_6.b0", 126, false},
    {"iir1_6.b1", -126, false},
    {"iir1_6.a1", 123, false},
}};
// These eight cells sit after the shared lfo and first-tap groups. They are the left and right
// output mixes and the second interpolating tap.
constexpr std::array<InsertionCell, 8> kChainBack = {{
    {"mix_9.gain", 127, false},
    {"mix_9.gain2", 0, false},
    {"interpTap_2.offset", 16, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
}};
// The group order fixes every index that b resolves. Adding or removing a cell shifts every later
// index and must also change the size check below.
constexpr auto kCells = joinCells(kGuitarMultiHeadCells, kChainFront, kGuitarMultiLfoCells, kGuitarMultiFirstTapCells,
                                  kChainBack, wrapperCells<"Left">());
static_assert(std::size(kCells) == 185);
// The compressor looks 50 frames ahead; the modulation line is written at 0.
constexpr auto kPositions = guitarMultiPositions(12338);
// Every descriptor and command below resolves names through this one builder, so they all agree on
// the indices.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
// The drive value survives the procedures that mute the drive in this
// shared work register.
constexpr int16_t kDriveMemory = 34, kCurrent = DriveProcedures::kRegisterCurrent;
// The head is built on the same drive procedures and drive memory register, so its commands share
// register 34 with this file's drive commands.
constexpr GuitarMultiHead head{drv, kDriveMemory};

// After the head's procedures (its distortion type is this type's
// distortion character); the number list names the middle band's row
// bases and the flanger's feedback (26).
using enum GuitarMultiHead::Procedure;
// speakerCharacter is numbered 13, because flangerFeedback (its 14th value) must be 26. The last
// value, level, is therefore 29, and kProcedures has 30 ranges, 0 to 29.
enum Procedure : int16_t {
  speakerCharacter = GuitarMultiHead::firstOwnProcedure, speakerSwitch, distortionSwitch, lowEq, middleFrequency,
  middleBand, middleQ, middleGain, highEq, modulationMode, modulationRate, modulationDepth, feedback, flangerFeedback,
  modulationLevel, modulationRestored, level
};
// Ties the head's procedure numbers to the number list: entries 0 and 1 name drive0 and drive1,
// entries 6 to 9 and 23 to 28 hold nothing, and entry 24 holds flangerFeedback.
static_assert(drive0 == 3 && drive1 == 6 && nothing == 9 && flangerFeedback == 26);
// Both registers equal parameter indices: p[4] is distortionType and p[14] is modulationMode.
constexpr int16_t kDistortionCharacterRegister = 4, kModulationModeRegister = 14;
// Work registers: the k2 element and a zero; the middle band's row, gain
// step, row base and index within the row (the Q parameter's register is
// read as it stands).
constexpr int16_t kK2Index = 21, kZero = 24, kRow = 31, kGainStep = 33, kRowBase = 25, kWithinRow = 23;

// This two-command group comes right before the distortion character procedure re-runs level.
constexpr std::array<ProcedureCommand, 2> kDriveRestored = head.driveRestored();

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
constexpr auto kRecoveryCommands = head.recoveryCommands();
// Distortion character mutes both wrapper levels and mix_2, then rewrites every drive-stage
// coefficient and gainChain_2's last two gains from tables 16 to 43. Three waits of 2 ticks
// follow, and then the compressor switch and level procedures re-run with the current p[3] and
// p[19].
constexpr auto kDistortionCharacterCommands = join(
    std::array{b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)), b.stepCell("mix_2.gain2", K(0)),
               b.stepCell("mix_2.gain", K(0)), b.stepCell("gainChain_2.gain5", T(31)), b.stepCell("gainChain_2.gain6", T(31)),
               b.stepCell("iir1_2.b0", T(36)), b.stepCell("iir1_2.b1", T(37)), b.stepCell("iir1_2.a1", T(35))},
    std::array{b.stepCell("biquad_1.b0", T(18)), b.stepCell("biquad_1.b1", T(19)), b.stepCell("biquad_1.b2", T(20)),
               b.stepCell("biquad_1.a1", T(16)), b.stepCell("biquad_1.a2", T(17)), b.stepCell("iir1_3.b0", T(39)),
               b.stepCell("iir1_3.b1", T(40)), b.stepCell("iir1_3.a1", T(38)), b.stepCell("iir1_4.b0", T(42)),
               b.stepCell("iir1_4.b1", T(43)), b.stepCell("iir1_4.a1", T(41))},
    std::array{b.stepCell("biquad_2.b0", T(23)), b.stepCell("biquad_2.b1", T(24)), b.stepCell("biquad_2.b2", T(25)),
               b.stepCell("biquad_2.a1", T(21)), b.stepCell("biquad_2.a2", T(22)),
               b.stepPairOf("biquad_3", "b0", T(28)), b.stepPairOf("biquad_3", "b1", T(29)),
               b.stepPairOf("biquad_3", "b2", T(30)), b.stepPairOf("biquad_3", "a1", T(26)),
               b.stepPairOf("biquad_3", "a2", T(27))},
    std::array{b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(3, compressorSwitch)}, kDriveRestored,
    one(b.callWithCurrent(19, level)));
// pathDrive uses distortion type to reach drive0 or drive1 through list entries 0 and 1. Each of
// those compares gainChain_2.gain with 58 to choose its up or down pair, and these step gain_4 and
// gainChain_2.gain with table 32 (drive0) or table 33 (drive1).
constexpr auto kDriveCommands = join(drv.pathDrive(kDriveMemory, kDistortionCharacterRegister, 0),
                                     one(b.callByCellCompare("gainChain_2.gain", 58, drive0Up, drive0Down)),
                                     drv.driveUp("gain_4.gain", "gainChain_2.gain", 32),
                                     drv.driveDown("gain_4.gain", "gainChain_2.gain", 32),
                                     one(b.callByCellCompare("gainChain_2.gain", 58, drive1Up, drive1Down)),
                                     drv.driveUp("gain_4.gain", "gainChain_2.gain", 33),
                                     drv.driveDown("gain_4.gain", "gainChain_2.gain", 33));
// The head's compressor procedures take command ranges {50, 6}, {56, 5} and {61, 6}, procedures 10
// to 12.
constexpr auto kCompressorCommands = head.compressorCommands();
// The speaker filter is muted (its switch's wet side), rewritten, then
// given six waits of two ticks to settle before the switch comes back.
constexpr auto kSpeakerCommands = join(
    std::array{b.stepCell("mix_5.gain2", K(0)), b.stepCell("iir1_5.b0", T(45)), b.stepCell("iir1_5.b1", T(46)),
               b.stepCell("iir1_5.a1", T(44)), b.stepCell("mix_4.gain2", T(48)), b.stepPairOf("shelfPair_1", "b1", T(50)),
               b.stepPairOf("shelfPair_1", "b0", T(50)), b.stepCell("mix_3.gain2", T(47)), b.stepCell("mix_4.gain", T(47)),
               b.stepCell("shelfPair_1.a1", T(49)), b.stepCell("shelfPair_1.a12", T(49))},
    std::array{b.stepCell("svf2_1.gain4", T(51)), b.stepPairOf("svf2_1", "k", T(52)), b.stepPairOf("svf2_1", "k2", T(52)),
               b.stepCell("gain_5.gain", T(34))},
    std::array{b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(7, speakerSwitch)},
    std::array{b.stepCell("mix_5.gain2", T(106)), b.stepCell("mix_5.gain", T(105))},
    std::array{b.stepCell("mix_6.gain2", T(106)), b.stepCell("mix_6.gain", T(105))},
    std::array{b.stepPairOf("shelfPair_2", "b0", T(198)), b.stepPairOf("shelfPair_2", "b1", T(202)),
               b.stepPairOf("shelfPair_2", "a1", T(194))});
// The middle band: k2 from element 2(f >> 3) of table 224, then from the row of f >> 3 at
// clamp(gain - 52, 0, 24) * 25 + Q * 5 the two input gains, the two loop
// gains, k and the band's mix, each with its flag.
constexpr auto kMiddleCommands = join(
    std::array{b.stepCell("mix_7.gain2", K(0)), b.shiftRight3(10, kK2Index), b.doubled(kK2Index, kK2Index),
               b.load(0, kZero), b.stepCellAndScaler("svf2_2.k2", kK2Index, kZero, 0, 1, 7), b.call(middleBand)},
    std::array{b.stepCell("mix_7.gain2", K(0)), b.shiftRight3(10, kRow), b.clampOffset52(12, kGainStep),
               b.lookupList(kRow, kRowBase, 6, 17), b.combine25And5(kGainStep, 11, kWithinRow),
               b.stepCellAndScaler("svf2_2.gain2", kRowBase, kWithinRow, 0, 4, 7),
               b.stepCellAndScaler("svf2_2.gain", kRowBase, kWithinRow, 0, 4, 7),
               b.stepCellAndScaler("svf2_2.gain3", kRowBase, kWithinRow, 1, 4, 6),
               b.stepCellAndScaler("svf2_2.gain4", kRowBase, kWithinRow, 1, 4, 6),
               b.stepCellAndScaler("svf2_2.k", kRowBase, kWithinRow, 2, 4, 5),
               b.stepCellAndScaler("mix_7.gain2", kRowBase, kWithinRow, 3, 4, 4)},
    one(b.call(middleBand)), one(b.call(middleBand)),
    std::array{b.stepCell("gain_6.gain", K(0)), b.stepPairOf("shelfPair_2", "b02", T(200)),
               b.stepPairOf("shelfPair_2", "b12", T(204)), b.stepPairOf("shelfPair_2", "a12", T(196)),
               b.stepCell("gain_6.gain", K(127))});
// The modulation changes walk the output and the feedback to 0 and bring
// them back through the feedback and level procedures.
constexpr auto kModulationCommands = join(
    std::array{b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)), b.stepCell("mix_8.gain", K(0)),
               b.stepCell("gain_7.gain", T(106)), b.stepCell("lfo_1.gain3", T(106)), b.stepCell("lfo_1.gain8", T(106)),
               b.stepCell("lfo_1.gain2", T(105)), b.stepCell("lfo_1.gain5", T(105)), b.stepCell("lfo_1.gain7", T(105)),
               b.call(modulationRestored)},
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78))),
    std::array{b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)), b.stepCell("mix_8.gain", K(0)),
               b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)), b.call(modulationRestored)},
    one(b.callListedBySelector(kModulationModeRegister, kCurrent, 23, 6)), one(b.stepCell("mix_8.gain", T(214))),
    std::array{b.stepCell("mix_9.gain2", T(217)), b.stepCell("mix_10.gain2", T(217))},
    std::array{b.callWithCurrent(17, feedback), b.callWithCurrent(19, level)}, eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kRecoveryCommands, kDistortionCharacterCommands, kDriveCommands, kCompressorCommands,
                                kSpeakerCommands, kMiddleCommands, kModulationCommands);
// Each entry is {first command, command count} into kCommands, indexed by procedure number. For
// example, distortion character (1) is the 37 commands {1, 37}, speakerCharacter (13) is {67, 22},
// and nothing (9) is {50, 0}, which runs no command. The ranges cover kCommands without gaps.
constexpr ProcedureRange kProcedures[] = {
    {0, 1},    {1, 37},   {38, 2},   {40, 1},   {41, 2},   {43, 2},   {45, 1},   {46, 2},   {48, 2},   {50, 0},
    {50, 6},   {56, 5},   {61, 6},   {67, 22},  {89, 2},   {91, 2},   {93, 3},   {96, 6},   {102, 11}, {113, 1},
    {114, 1},  {115, 5},  {120, 10}, {130, 1},  {131, 6},  {137, 1},  {138, 1},  {139, 2},  {141, 2},  {143, 2}};
// The last range (level, {143, 2}) must end at command 145, where kCommands ends.
static_assert(143 + 2 == kCommands.size());
// Entries 0 and 1 are reached by pathDrive through distortion type. Entries 6 to 22 are the 17
// values that lookupList(kRow, kRowBase, 6, 17) reads. Entries 23 and 24 serve feedback:
// modulation mode 0 reaches nothing, so mix_8.gain stays at the 0 that the mode and depth commands
// wrote, and mode 1 runs flangerFeedback, which writes mix_8.gain from table 214.
constexpr int32_t kNumberLists[] = {drive0,  drive1,  nothing, nothing, nothing, nothing, 34,    660,  1286, 1912,
                                    2538,    3164,    3790,    4416,    5042,    5668,    6294,  6920, 7546, 8172,
                                    8798,    9424,    43356,   nothing, flangerFeedback, nothing, nothing, nothing, nothing};

// Each index matches the number that callWithCurrent or a register names, for example
// callWithCurrent(7, speakerSwitch), callWithCurrent(3, compressorSwitch) and register 14 for
// modulationMode.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 72, recovery);
  p[1] = parameter(0, 127, 100, sensitivity);
  p[2] = parameter(0, 127, 75, compressorLevel);
  p[3] = parameter(0, 1, 1, compressorSwitch);
  p[4] = parameter(0, 1, 0, distortionType);
  p[5] = parameter(0, 127, 48, driveLevel);
  // Ranges 0 to 2. Its procedure rewrites the whole speaker filter while the speaker's wet side is
  // muted.
  p[6] = parameter(0, 2, 0, speakerCharacter);
  p[7] = parameter(0, 1, 0, speakerSwitch);
  p[8] = parameter(0, 1, 1, distortionSwitch);
  p[9] = parameter(0, 127, 66, lowEq);
  p[10] = parameter(0, 127, 72, middleFrequency);
  // Ranges 0 to 4 and enters the row index as Q * 5. The gain parameter, clamped to a step of 0 to
  // 24, enters as step * 25.
  p[11] = parameter(0, 4, 1, middleQ);
  p[12] = parameter(0, 127, 68, middleGain);
  p[13] = parameter(0, 127, 64, highEq);
  // Ranges 0 to 1 and selects number list entry 23 or 24 through register 14.
  p[14] = parameter(0, 1, 0, modulationMode);
  p[15] = parameter(0, 127, 5, modulationRate);
  p[16] = parameter(0, 127, 20, modulationDepth);
  p[17] = parameter(0, 127, 102, feedback);
  p[18] = parameter(0, 127, 64, modulationLevel);
  p[19] = parameter(0, 127, 76, level);
  return p;
}

// Instantiated for Program. processFrame uses its front, its modulation and its back, and ends()
// returns this same object.
constexpr insertion::GuitarMultiEnds kEnds = guitarMultiEndsOf<Program>(b);
// The thirteen named blocks of the drive section in kChainFront. processFrame gives the stage
// kWords words starting at drive.
constexpr insertion::BassDriveStage kDrive =
    bassDriveStageOf(b, {"dcBlocker_2", "iir1_2", "biquad_1", "gainChain_2", "piecewise_1", "offset_1", "offset_2", "gain_3",
                         "iir1_3", "iir1_4", "biquad_2", "biquad_3", "gain_4"});
constexpr insertion::Iir1 kSpeakerFilter = iir1Of(b, "iir1_5");
constexpr insertion::Svf2FormB kSpeakerSvf = svf2FormBOf(b, "svf2_1");
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_2");
constexpr insertion::EqualiserBand kMiddle = middleBandOf(b, "svf2_2", "mix_7");
constexpr insertion::DcBlocker kModulationDc = dcBlockerOf(b, "dcBlocker_3");
// Filters the DC-blocked line input just before it is written to delay memory.
constexpr insertion::Iir1 kModulationFilter = iir1Of(b, "iir1_6");

}  // namespace

// msb and lsb number this type 04 05. The input and output fades share the same kFadeTargets.
const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x05,
    .name = "Bass Multi",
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
  // The speaker's middle section has no module, so its cells are indexed by hand here.
  static constexpr int16_t kSpeakerB1 = b.cell("shelfPair_1.b1"), kSpeakerB1Low = b.cell("shelfPair_1.b1Low"),
                           kSpeakerB0 = b.cell("shelfPair_1.b0"), kSpeakerB0Low = b.cell("shelfPair_1.b0Low"),
                           kSpeakerA1 = b.cell("shelfPair_1.a1"), kSpeakerA12 = b.cell("shelfPair_1.a12");
  static constexpr int16_t kSpeakerIn = b.cell("mix_3.gain"), kSpeakerDamping = b.cell("mix_3.gain2"),
                           kSpeakerLowPass = b.cell("mix_4.gain"), kSpeakerHighPass = b.cell("mix_4.gain2"),
                           kSpeakerOut = b.cell("gain_5.gain");
  static constexpr int16_t kSpeakerDry = b.cell("mix_5.gain"), kSpeakerWet = b.cell("mix_5.gain2"),
                           kDistortionDry = b.cell("mix_6.gain"), kDistortionWet = b.cell("mix_6.gain2");
  static constexpr int16_t kEqOut = b.cell("gain_6.gain"), kFeedbackGain = b.cell("gain_7.gain"),
                           kSplit = b.cell("gain_8.gain"), kSplit2 = b.cell("gain_8.gain2"),
                           kLineFeedback = b.cell("mix_8.gain"), kLineInput = b.cell("mix_8.gain2");
  static constexpr int16_t kLineWrite = b.position("delayWrite_2.writePosition");
  static constexpr int16_t kDryLeft = b.cell("mix_9.gain"), kWetLeft = b.cell("mix_9.gain2"),
                           kDryRight = b.cell("mix_10.gain"), kWetRight = b.cell("mix_10.gain2");
  constexpr size_t kDriveWords = insertion::BassDriveStage::kWords;
  using insertion::plainTerm;

  const int32_t compressed = kEnds.front(c, memory, input, m_words);
  // The stage returns both a clean and a driven signal. Its state is kDriveWords contiguous words
  // from drive, so the word enum must reserve that many words after drive.
  const auto [clean, driven] = kDrive.run(c, compressed, std::span<int32_t, kDriveWords>(&m_words[drive], kDriveWords));

  // The speaker filter: a first-order section, a state-variable section
  // whose high-pass feeds a second one, and the second one's low-pass.
  const int32_t i7 = kSpeakerFilter.run(c, driven, m_words[speakerInput], m_words[speakerFiltered]);
  // band is read once before either state word changes, so the new low-pass and the new band-pass
  // both use the previous band-pass.
  const int32_t band = m_words[speakerBandPass];
  // The previous band-pass goes through the b1 pair, and the previous low-pass goes through a1.
  const int32_t lowPass = sat(plainTerm(c, band, kSpeakerB1, kSpeakerB1Low) + times4(m_words[speakerLowPass], c.cell(kSpeakerA1)));
  // mix_4 weighs the low-pass against the input path: i7 through mix_3.gain plus band damped
  // through mix_3.gain2. speakerCharacter writes mix_3.gain2 and mix_4.gain from the same table,
  // 47.
  const int32_t highPass =
      sat(plain(lowPass, c.cell(kSpeakerLowPass)) +
          plain(sat(times4(i7, c.cell(kSpeakerIn)) + plain(band, c.cell(kSpeakerDamping))), c.cell(kSpeakerHighPass)));
  m_words[speakerLowPass] = lowPass;
  // The new band-pass is built from this frame's high-pass through the b0 pair and the previous
  // band through a12.
  m_words[speakerBandPass] = sat(plainTerm(c, highPass, kSpeakerB0, kSpeakerB0Low) + times4(band, c.cell(kSpeakerA12)));
  // The second state-variable section runs on the high-pass, and only its s1 output, scaled by
  // gain_5, is used.
  const auto tone = kSpeakerSvf.run(c, highPass, m_words[speakerLowPass2], m_words[speakerBandPass2]);
  const int32_t speaker = sat(times4(tone.s1, c.cell(kSpeakerOut)));
  // mix_5 is the speaker switch between driven and speaker. speakerCharacter zeroes the wet side,
  // and speakerSwitch later writes both sides from tables 106 and 105.
  const int32_t a5 = sat(times4(driven, c.cell(kSpeakerDry)) + times4(speaker, c.cell(kSpeakerWet)));
  // mix_6 is the distortion switch. It crossfades the speaker mix against the drive stage's clean
  // output, which skips the speaker filter.
  const int32_t a6 = sat(times4(a5, c.cell(kDistortionWet)) + times4(clean, c.cell(kDistortionDry)));

  // The middle band takes the shelf's previous w1, read before kShelf.run updates it.
  const int32_t previousShelved = m_words[shelfW1];
  const int32_t s2 = kShelf.run(c, a6, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  // gain_6 is what highEq sets to 0 while it rewrites the second shelf pair, restoring it to 127
  // afterwards.
  const int32_t e = sat(plain(kMiddle.run(c, s2, previousShelved, m_words[middleS1], m_words[middleS2]), c.cell(kEqOut)));

  // The previous frame's first tap, scaled by gain_7, which modulationMode walks through table
  // 106.
  const int32_t fed = sat(times4(m_words[firstTapPrevious], c.cell(kFeedbackGain)));
  // e goes through both gain_8 cells, which both start at 64.
  const int32_t split = sat(plain(e, c.cell(kSplit)) + plain(e, c.cell(kSplit2)));
  // The line input is split through mix_8.gain2 plus the fed-back tap through mix_8.gain. The mode
  // and depth procedures set mix_8.gain to 0, and feedback writes it again only in flanger mode.
  const int32_t v = sat(plain(split, c.cell(kLineInput)) + plain(fed, c.cell(kLineFeedback)));
  const int32_t d3 = kModulationDc.run(c, v, m_words[modulationIntegrator]);
  // The line is DC-blocked, filtered by iir1_6 and written at delayWrite_2's position, with no
  // separate write gain.
  insertion::delayWrite(memory, c, kLineWrite, kModulationFilter.run(c, d3, m_words[modulationInput], m_words[modulationFiltered]));
  const auto taps = kEnds.modulation.run(c, memory, m_words[phase]);
  // Kept for the next frame's feedback.
  m_words[firstTapPrevious] = taps.first;

  // Left is the first tap's wet part plus dry e, and right is dry e plus the second tap's wet
  // part. The back section also receives the raw input.
  return kEnds.back(c, input, sat(plain(taps.first, c.cell(kWetLeft)) + plain(e, c.cell(kDryLeft))),
                    sat(plain(e, c.cell(kDryRight)) + plain(taps.second, c.cell(kWetRight))), m_words);
}

// Returns the same kEnds object that processFrame runs.
const insertion::GuitarMultiEnds& Program::ends() { return kEnds; }

// Builds the Program inside the storage that the caller provides.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0405_Bass_Multi
