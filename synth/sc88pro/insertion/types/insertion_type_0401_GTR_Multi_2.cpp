/*
 * Builds and runs GTR Multi 2. It shares GTR Multi 1's head, drive stage and amplifier cells, but
 * moves a three-band equaliser after the amplifier and ends with the chorus or flanger, with no
 * delay. processFrame runs kEnds.front, the drive stage, the amplifier and the mix_4 crossfade,
 * then gain_5. Next come the shelf pair with the middle band mixed in through mix_5, then gain_6,
 * and then the chorus, which gets the same signal on both sides before kEnds.back. middleFrequency
 * is handed middleBand, and middleColumn and middleGain are single calls to it, so each of the
 * three rebuilds the band from all three parameters.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0401_GTR_Multi_2.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0401_GTR_Multi_2 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0 with their flags clear: the chain
// is silent until the load's procedures write it.
constexpr std::array<InsertionCell, 1> kEqualiserIn = {{{"gain_5.gain", 94, false}}};
// gain_6 stays 0 until highEq runs, and highEq mutes it again while the second shelf section
// changes.
constexpr std::array<InsertionCell, 1> kEqualiserOut = {{{"gain_6.gain", 0, false}}};
constexpr GuitarMultiChorusInstances kChorusNames{"gain_7", "mix_6", "mix_7", "mix_8"};
// The middle band's svf2_3 and mix_5 sit between the shelf pair and gain_6, in signal order.
constexpr auto kCells = joinCells(kGuitarMultiHeadCells, driveStageCells<kGuitarMultiDrive>(kSilentGuitarMultiDrive),
                                  kGuitarMultiAmplifierCells, kEqualiserIn, shelfPairCells<"shelfPair_1">(0),
                                  middleBandCells<"svf2_3", "mix_5">(), kEqualiserOut,
                                  guitarMultiChorusCells<kChorusNames>(), wrapperCells<"Left">());
// The count guards the joined groups against a change in any of them.
static_assert(std::size(kCells) == 188);
// These are only the shared guitar positions, since this type has no delay of its own.
constexpr auto kPositions = guitarMultiPositions(12320);
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
constexpr GuitarMultiHead head{drv, 36};
constexpr int16_t kCurrent = DriveProcedures::kRegisterCurrent;

// After the head's procedures; the number list names the middle band's
// row bases and the flanger's feedback (27).
using enum GuitarMultiHead::Procedure;
// The 29 ranges less these 16 leave 13 for the head. That makes amplifierType 13, flangerFeedback
// 27 and level 28.
enum Procedure : int16_t {
  amplifierType = GuitarMultiHead::firstOwnProcedure, amplifierSwitch, distortionSwitch, lowEq, middleFrequency,
  middleBand, middleColumn, middleGain, highEq, modulationType, modulationRate, modulationDepth, feedback,
  modulationLevel, flangerFeedback, level
};
// This is parameter 14, modulationType. feedback selects list entry 23 or 24 by it.
constexpr int16_t kModulationTypeRegister = 14;

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
// The distortion type mutes the output (the wrapper's levels) and the
// compressor's mix.
constexpr auto kHeadCommands =
    head.commands({b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)),
                   b.stepCell("mix_2.gain2", K(0)), b.stepCell("mix_2.gain", K(0))},
                  b.callWithCurrent(19, level));
constexpr auto kAmplifierCoefficients = drv.amplifierCoefficients(kGuitarMultiAmplifier);
// amplifierType takes 24 commands: 18 coefficient steps, five waits and the call to
// amplifierSwitch with parameter 7. The procedures that follow are amplifierSwitch on mix_3,
// distortionSwitch on mix_4 and lowEq on the shelf pair's first section.
constexpr auto kAmplifierCommands =
    join(kAmplifierCoefficients,
         std::array{b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(7, amplifierSwitch)},
         drv.amplifierSwitch("mix_3"), std::array{b.stepCell("mix_4.gain2", T(106)), b.stepCell("mix_4.gain", T(105))},
         std::array{b.stepPairOf("shelfPair_1", "b0", T(198)), b.stepPairOf("shelfPair_1", "b1", T(202)),
                    b.stepPairOf("shelfPair_1", "a1", T(194))});
// middleFrequency and middleBand read registers 10, 11 and 12 (frequency, column and gain). The 6
// is the base of the row bases in kNumberLists. middleColumn and middleGain are each a single call
// to middleBand.
constexpr auto kMiddleCommands = join(eq.middleFrequency("svf2_3", "mix_5", 10, middleBand),
                                      eq.middleBand("svf2_3", "mix_5", 10, 11, 12, 6), one(b.call(middleBand)),
                                      one(b.call(middleBand)));
// This group covers highEq (gain_6 muted around the second section), modulationType,
// modulationRate and modulationDepth. modulationDepth mutes both wrapper levels while the tap
// gains change, then re-runs level with parameter 19. The group also covers feedback,
// modulationLevel, flangerFeedback (mix_6.gain3) and level. For feedback, modulation type 0
// reaches entry 23, which is empty, and type 1 reaches entry 24, flangerFeedback.
constexpr auto kModulationCommands = join(
    std::array{b.stepCell("gain_6.gain", K(0)), b.stepPairOf("shelfPair_1", "b02", T(200)),
               b.stepPairOf("shelfPair_1", "b12", T(204)), b.stepPairOf("shelfPair_1", "a12", T(196)),
               b.stepCell("gain_6.gain", K(127))},
    std::array{b.stepCell("gain_7.gain", T(106)), b.stepCell("lfo_1.gain3", T(106)), b.stepCell("lfo_1.gain8", T(106)),
               b.stepCell("lfo_1.gain2", T(105)), b.stepCell("lfo_1.gain5", T(105)), b.stepCell("lfo_1.gain7", T(105))},
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78))),
    std::array{b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)),
               b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4)), b.callWithCurrent(19, level)},
    one(b.callListedBySelector(kModulationTypeRegister, kCurrent, 23, 6)),
    std::array{b.stepCell("mix_7.gain2", T(217)), b.stepCell("mix_8.gain2", T(217))},
    one(b.stepCell("mix_6.gain3", T(214))), eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands = join(kHeadCommands, kAmplifierCommands, kMiddleCommands, kModulationCommands);
// Each entry is {first command, count} per procedure. Procedures 19 and 20 (middleColumn and
// middleGain) are the single calls at commands 109 and 110.
constexpr ProcedureRange kProcedures[] = {
    {0, 1},   {1, 30},  {31, 2},  {33, 1},  {34, 2},  {36, 2},  {38, 1},  {39, 2},   {41, 2},   {43, 0},
    {43, 6},  {49, 5},  {54, 6},  {60, 24}, {84, 2},  {86, 2},  {88, 3},  {91, 6},   {97, 12},  {109, 1},
    {110, 1}, {111, 5}, {116, 6}, {122, 1}, {123, 5}, {128, 1}, {129, 2}, {131, 1},  {132, 2}};
static_assert(132 + 2 == kCommands.size());
// Entries 0 and 1 are the drive kinds. Entries 6 to 22 are the middle band's row bases, read from
// base 6. Entries 23 and 24 are the feedback choice.
constexpr int32_t kNumberLists[] = {drive0,  drive1,  nothing, nothing, nothing, nothing, 34,    660,  1286, 1912,
                                    2538,    3164,    3790,    4416,    5042,    5668,    6294,  6920, 7546, 8172,
                                    8798,    9424,    43356,   nothing, flangerFeedback, nothing, nothing, nothing, nothing};

// middleColumn runs 0 to 4. middleBand has no parameter and runs only when the procedures call it.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 70, recovery);
  p[1] = parameter(0, 127, 127, sensitivity);
  p[2] = parameter(0, 127, 90, compressorLevel);
  p[3] = parameter(0, 1, 1, compressorSwitch);
  p[4] = parameter(0, 1, 0, distortionType);
  p[5] = parameter(0, 127, 80, driveLevel);
  p[6] = parameter(0, 3, 2, amplifierType);
  p[7] = parameter(0, 1, 1, amplifierSwitch);
  p[8] = parameter(0, 1, 1, distortionSwitch);
  p[9] = parameter(0, 127, 76, lowEq);
  p[10] = parameter(0, 127, 56, middleFrequency);
  p[11] = parameter(0, 4, 2, middleColumn);
  p[12] = parameter(0, 127, 69, middleGain);
  p[13] = parameter(0, 127, 54, highEq);
  p[14] = parameter(0, 1, 0, modulationType);
  p[15] = parameter(0, 127, 8, modulationRate);
  p[16] = parameter(0, 127, 96, modulationDepth);
  p[17] = parameter(0, 127, 102, feedback);
  p[18] = parameter(0, 127, 0, modulationLevel);
  p[19] = parameter(0, 127, 80, level);
  return p;
}

// These blocks are bound to the cells above. kMiddle runs on the shelf's output and on the shelf's
// previous value.
constexpr insertion::GuitarMultiEnds kEnds = guitarMultiEndsOf<Program>(b);
constexpr insertion::DriveStage kDrive = driveStageOf(b, namesOf(kGuitarMultiDrive));
constexpr insertion::Amplifier kAmplifier = amplifierOf(b, kGuitarMultiAmplifier);
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");
constexpr insertion::Svf2FormA kMiddle = flaggedBandOf(b, "svf2_3");
constexpr insertion::GuitarMultiChorus kChorus = guitarMultiChorusOf(b, kChorusNames);

}  // namespace

const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x01,
    .name = "GTR Multi 2",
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
  static constexpr int16_t kDistortionDry = b.cell("mix_4.gain"), kDistortionWet = b.cell("mix_4.gain2");
  static constexpr int16_t kEqIn = b.cell("gain_5.gain"), kBandDry = b.cell("mix_5.gain"),
                           kBandWet = b.cell("mix_5.gain2"), kEqOut = b.cell("gain_6.gain");
  constexpr size_t kDriveWords = insertion::DriveStage::kWords, kAmplifierWords = insertion::Amplifier::kWords;

  // kEnds.front returns a single signal from the stereo input.
  const int32_t compressed = kEnds.front(c, memory, input, m_words);

  // The drive stage's words form one span. Its dcOutput word x becomes the dry side of the mix_4
  // crossfade.
  const std::span<int32_t, kDriveWords> driveWords(&m_words[drive], kDriveWords);
  const int32_t d = kDrive.run(c, compressed, driveWords);
  const int32_t x = driveWords[insertion::DriveStage::dcOutput];
  const int32_t amplified =
      kAmplifier.run(c, d, std::span<int32_t, kAmplifierWords>(&m_words[amplifier], kAmplifierWords));
  // distortionSwitch writes this crossfade: gain2 weighs the amplifier and gain weighs x.
  const int32_t mixed = sat(times4(amplified, c.cell(kDistortionWet)) + times4(x, c.cell(kDistortionDry)));
  // The equaliser's input gain, gain_5, starts at 94.
  const int32_t g = sat(plain(mixed, c.cell(kEqIn)));

  // This is read before kShelf.run, which is handed shelfW1 to update, so the middle band gets the
  // shelf's earlier value alongside this frame's e.
  int32_t previousShelved = m_words[shelfW1];
  const int32_t e = kShelf.run(c, g, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  const int32_t band = kMiddle.run(c, e, previousShelved, m_words[middleS1], m_words[middleS2]);
  // The band's wet side is scaled by its flag and the shelf output by times4. middleBand is handed
  // mix_5 for these two gains.
  const int32_t n = sat(insertion::scaledTerm(c, band, kBandWet, insertion::Scale::flag) + times4(e, c.cell(kBandDry)));
  // gain_6 is 0 until highEq runs, so the chain is silent before then.
  const int32_t equalised = sat(plain(n, c.cell(kEqOut)));

  // The chorus gets the equalised signal on both sides, and its own cells make the stereo.
  const auto [left, right] = kChorus.run(c, memory, kEnds.modulation, equalised, equalised,
                                         m_words[modulationIntegrator], m_words[phase], m_words[firstTapPrevious]);
  // kEnds.back forms the output from the two chorus sides and the input.
  return kEnds.back(c, input, left, right, m_words);
}

// Returns the same ends that processFrame uses.
const insertion::GuitarMultiEnds& Program::ends() { return kEnds; }

// Constructs the program inside the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0401_GTR_Multi_2
