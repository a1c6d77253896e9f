/*
 * Builds the cell table, procedures and parameters for GTR Multi 1, and runs it one frame at a
 * time. processFrame takes the signal from kEnds.front through the drive stage, the shelving pair
 * and the amplifier. It crossfades that result with the drive stage's dc output through mix_4,
 * splits it into two sides for the chorus or flanger, and sends both sides through a delay whose
 * single output goes back into each side before kEnds.back. A parameter change runs a procedure
 * from kProcedures, which is a slice of kCommands. The procedure writes cells that kEnds, kDrive,
 * kShelf, kAmplifier, kChorus and kDelay read by constant index.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0400_GTR_Multi_1.h"

#include "synth/sc88pro/insertion/insertion_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_guitar_multi.h"

namespace gs88::insertion_types::type_0400_GTR_Multi_1 {

using namespace gs88::insertion_build;
using insertion::plain;
using insertion::sat;
using insertion::times4;

namespace {

// The procedure-written cells start at 0: the chain is silent until the
// load's procedures write it.
constexpr std::array<InsertionCell, 1> kShelfOut = {{{"gain_5.gain", 0, false}}};
// These gains split the mono chain into the left and right inputs of the chorus. Both start at 94.
constexpr std::array<InsertionCell, 2> kSplit = {{{"gain_6.gain", 94, false}, {"gain_7.gain", 94, false}}};
constexpr GuitarMultiChorusInstances kChorusNames{"gain_8", "mix_5", "mix_6", "mix_7"};
// This is the delay's section. mix_8.gain is the delay's send and starts at 0 until delayFeedback
// writes it. dcBlocker_4, delayWrite_3 and iir1_7 are bound into kDelay. mix_9 and mix_10 weigh
// each output's dry side (127) against the delay (0, which delayLevel writes).
constexpr std::array<InsertionCell, 18> kEffectTail = {{
    {"mix_8.gain", 0, false},
    {"mix_8.gain2", 64, false},
    {"mix_8.gain3", 64, false},
    {"dcBlocker_4.gain", 32, false},
    {"dcBlocker_4.gain2", 127, false},
    {"dcBlocker_4.gain2Low", -64, false},
    {"dcBlocker_4.unity", 32, false},
    {"dcBlocker_4.k", -1, false},
    {"dcBlocker_4.kLow", -128, false},
    {"delayWrite_3.gain", 32, false},
    {"iir1_7.b0", 127, false},
    {"iir1_7.b0Low", 0, false},
    {"iir1_7.a1", 0, false},
    {"iir1_7.a1Low", 0, false},
    {"mix_9.gain", 127, false},
    {"mix_9.gain2", 0, false},
    {"mix_10.gain", 127, false},
    {"mix_10.gain2", 0, false},
}};
// The groups follow the chain's order. The static_assert below catches any group whose size
// changes.
constexpr auto kCells = joinCells(kGuitarMultiHeadCells, driveStageCells<kGuitarMultiDrive>(kSilentGuitarMultiDrive),
                                  shelfPairCells<"shelfPair_1">(0), kShelfOut, kGuitarMultiAmplifierCells, kSplit,
                                  guitarMultiChorusCells<kChorusNames>(), kEffectTail, wrapperCells<"Left">());
static_assert(std::size(kCells) == 196);
// The delay tap starts at 25984 and the delay's write position at 16384. delayTime later moves the
// tap to its table value plus 16384.
constexpr auto kPositions = joinPositions(
    guitarMultiPositions(12320),
    std::array<InsertionPosition, 2>{{{"delayTap_2.tapPosition", 25984}, {"delayWrite_3.writePosition", 16384}}});
// Resolves every cell and position name to its index at compile time. The procedure builders and
// the block bindings below all look names up through it.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr DriveProcedures drv{b};
constexpr GuitarMultiHead head{drv, 36};
constexpr int16_t kCurrent = DriveProcedures::kRegisterCurrent;

// After the head's procedures; the number list names the flanger's
// feedback (20).
using enum GuitarMultiHead::Procedure;
// The static_assert leaves 28 ranges, and 15 of them belong to this enum, so the head owns the
// first 13. That makes amplifierType 13, flangerFeedback 20 and level 27.
enum Procedure : int16_t {
  amplifierType = GuitarMultiHead::firstOwnProcedure, amplifierSwitch, lowEq, highEq, distortionSwitch, modulationType,
  modulationRate, flangerFeedback, modulationDepth, feedback, modulationLevel, delayTime, delayFeedback, delayLevel,
  level
};
// This is parameter 11, modulationType. The feedback procedure picks its number-list entry by this
// register.
constexpr int16_t kModulationTypeRegister = 11;

// This is the shared tail of modulationType and modulationDepth. It re-runs feedback and
// modulationLevel with parameters 14 and 15, so the wet levels and the flanger feedback that were
// just zeroed are written again under the new settings.
constexpr std::array<ProcedureCommand, 2> kThenModulation{b.callWithCurrent(14, feedback),
                                                          b.callWithCurrent(15, modulationLevel)};

// Each group resolves its names in a constant evaluation of its own, which
// keeps every evaluation within the compilers' step limits.
// The distortion type mutes the distortion's switch (mix_4) and the
// compressor's mix.
constexpr auto kHeadCommands = head.commands({b.stepCell("mix_4.gain2", K(0)), b.stepCell("mix_4.gain", K(0)),
                                              b.stepCell("mix_2.gain2", K(0)), b.stepCell("mix_2.gain", K(0))},
                                             b.callWithCurrent(10, distortionSwitch));
// These are the 18 coefficient steps of amplifierType: its range {60, 25} minus the six waits and
// the one call that follow.
constexpr auto kAmplifierCoefficients = drv.amplifierCoefficients(kGuitarMultiAmplifier);
// amplifierType ends by re-running amplifierSwitch with parameter 7's value. amplifierSwitch is
// procedure 14, made of the two commands drv.amplifierSwitch builds on mix_3.
constexpr auto kAmplifierCommands = join(
    kAmplifierCoefficients,
    std::array{b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.wait(2), b.callWithCurrent(7, amplifierSwitch)},
    drv.amplifierSwitch("mix_3"));
// lowEq steps the first section of the shelf pair. highEq mutes gain_5 while the three
// second-section pairs change, then opens it to 127, so no frame passes through a half-written
// section. Because gain_5 starts at 0, the chain stays silent until highEq has run.
// distortionSwitch steps mix_4's two gains.
constexpr auto kEqualiserCommands = join(
    std::array{b.stepPairOf("shelfPair_1", "b0", T(198)), b.stepPairOf("shelfPair_1", "b1", T(202)),
               b.stepPairOf("shelfPair_1", "a1", T(194))},
    std::array{b.stepCell("gain_5.gain", K(0)), b.stepPairOf("shelfPair_1", "b02", T(200)),
               b.stepPairOf("shelfPair_1", "b12", T(204)), b.stepPairOf("shelfPair_1", "a12", T(196)),
               b.stepCell("gain_5.gain", K(127))},
    std::array{b.stepCell("mix_4.gain2", T(106)), b.stepCell("mix_4.gain", T(105))});
// modulationType zeroes both wet levels and mix_5.gain3, writes the type's gains and lfo gains,
// then runs kThenModulation. modulationRate steps the lfo rate pair, flangerFeedback writes
// mix_5.gain3, and modulationDepth mutes the same three cells while both tap gains change.
// feedback selects from the number list by register 11, starting at entry 6. With type 0 it
// reaches entry 6, which is empty, so mix_5.gain3 stays 0. With type 1 it reaches entry 7,
// flangerFeedback.
constexpr auto kModulationCommands = join(
    std::array{b.stepCell("mix_6.gain2", K(0)), b.stepCell("mix_7.gain2", K(0)), b.stepCell("mix_5.gain3", K(0)),
               b.stepCell("gain_8.gain", T(106)), b.stepCell("lfo_1.gain3", T(106)), b.stepCell("lfo_1.gain8", T(106)),
               b.stepCell("lfo_1.gain2", T(105)), b.stepCell("lfo_1.gain5", T(105)), b.stepCell("lfo_1.gain7", T(105))},
    kThenModulation, one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(78))), one(b.stepCell("mix_5.gain3", T(214))),
    std::array{b.stepCell("mix_6.gain2", K(0)), b.stepCell("mix_7.gain2", K(0)), b.stepCell("mix_5.gain3", K(0)),
               b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
               b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4))},
    kThenModulation, one(b.callListedBySelector(kModulationTypeRegister, kCurrent, 6, 6)),
    std::array{b.stepCell("mix_6.gain2", T(217)), b.stepCell("mix_7.gain2", T(217))});
// delayTime silences both wrapper levels and the delay's send while the tap moves to its table
// value plus 16384. It then re-runs delayFeedback (which writes mix_8.gain) and level, with
// parameters 17 and 19. delayLevel steps the two outputs' delay levels, and level is eq.level().
constexpr auto kDelayCommands = join(
    std::array{b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0)), b.stepCell("mix_8.gain", K(0)),
               b.setPosition("delayTap_2.tapPosition", T(64).plus(16384)), b.callWithCurrent(17, delayFeedback),
               b.callWithCurrent(19, level)},
    one(b.stepCell("mix_8.gain", T(184))), std::array{b.stepCell("mix_9.gain2", T(217)), b.stepCell("mix_10.gain2", T(217))},
    eq.level());

// In procedure order (see Procedure).
constexpr auto kCommands =
    join(kHeadCommands, kAmplifierCommands, kEqualiserCommands, kModulationCommands, kDelayCommands);
// Each entry is {first command, count} in kCommands, indexed by procedure number. {43, 0} is an
// empty procedure. The static_assert checks that the last range ends exactly at the end of
// kCommands.
constexpr ProcedureRange kProcedures[] = {
    {0, 1},    {1, 30},   {31, 2},  {33, 1},  {34, 2},  {36, 2},  {38, 1},  {39, 2},   {41, 2},  {43, 0},
    {43, 6},   {49, 5},   {54, 6},  {60, 25}, {85, 2},  {87, 3},  {90, 5},  {95, 2},   {97, 11}, {108, 1},
    {109, 1},  {110, 7},  {117, 1}, {118, 2}, {120, 6}, {126, 1}, {127, 2}, {129, 2}};
static_assert(129 + 2 == kCommands.size());
// callListedBySelector reads this list from a base. Entries 0 and 1 hold drive0 and drive1, and
// entries 6 and 7 are the feedback choice, picked by modulation type.
constexpr int32_t kNumberLists[] = {drive0, drive1,  nothing, nothing, nothing, nothing,
                                    nothing, flangerFeedback, nothing, nothing, nothing, nothing};

// Each parameter gives its bounds, its default and its procedure. Its index is also the register
// that callWithCurrent names, so callWithCurrent(14, feedback) runs feedback with parameter 14's
// value.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 100, recovery);
  p[1] = parameter(0, 127, 80, sensitivity);
  p[2] = parameter(0, 127, 100, compressorLevel);
  p[3] = parameter(0, 1, 1, compressorSwitch);
  p[4] = parameter(0, 1, 0, distortionType);
  p[5] = parameter(0, 127, 80, driveLevel);
  p[6] = parameter(0, 3, 0, amplifierType);
  p[7] = parameter(0, 1, 1, amplifierSwitch);
  p[8] = parameter(0, 127, 69, lowEq);
  p[9] = parameter(0, 127, 74, highEq);
  p[10] = parameter(0, 1, 1, distortionSwitch);
  p[11] = parameter(0, 1, 0, modulationType);
  p[12] = parameter(0, 127, 8, modulationRate);
  p[13] = parameter(0, 127, 30, modulationDepth);
  p[14] = parameter(0, 127, 102, feedback);
  p[15] = parameter(0, 127, 40, modulationLevel);
  p[16] = parameter(0, 127, 60, delayTime);
  p[17] = parameter(0, 127, 34, delayFeedback);
  p[18] = parameter(0, 127, 15, delayLevel);
  p[19] = parameter(0, 127, 110, level);
  return p;
}

// These blocks are bound once to the cell indices above. processFrame calls them with each frame's
// coefficient set.
constexpr insertion::GuitarMultiEnds kEnds = guitarMultiEndsOf<Program>(b);
constexpr insertion::DriveStage kDrive = driveStageOf(b, namesOf(kGuitarMultiDrive));
constexpr insertion::ShelfPair kShelf = shelfPairOf(b, "shelfPair_1");
constexpr insertion::Amplifier kAmplifier = amplifierOf(b, kGuitarMultiAmplifier);
constexpr insertion::GuitarMultiChorus kChorus = guitarMultiChorusOf(b, kChorusNames);
// The delay's first-order filter has only b0 and a1 pairs, so its two b1 slots take kNoCell.
constexpr insertion::GuitarDelay kDelay{b.cell("mix_8.gain2"),
                                        b.cell("mix_8.gain"),
                                        b.cell("mix_8.gain3"),
                                        dcBlockerOf(b, "dcBlocker_4"),
                                        b.position("delayTap_2.tapPosition"),
                                        b.cell("delayWrite_3.gain"),
                                        b.position("delayWrite_3.writePosition"),
                                        {b.cell("iir1_7.b0"), b.cell("iir1_7.b0Low"), insertion::kNoCell,
                                         insertion::kNoCell, b.cell("iir1_7.a1"), b.cell("iir1_7.a1Low")}};

}  // namespace

const InsertionType kType{
    .msb = 0x04,
    .lsb = 0x00,
    .name = "GTR Multi 1",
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
  static constexpr int16_t kShelfOut = b.cell("gain_5.gain");
  static constexpr int16_t kSplitLeft = b.cell("gain_6.gain"), kSplitRight = b.cell("gain_7.gain");
  static constexpr int16_t kOutLeftDry = b.cell("mix_9.gain"), kOutLeftDelay = b.cell("mix_9.gain2"),
                           kOutRightDry = b.cell("mix_10.gain"), kOutRightDelay = b.cell("mix_10.gain2");
  constexpr size_t kDriveWords = insertion::DriveStage::kWords, kAmplifierWords = insertion::Amplifier::kWords;

  // kEnds.front reads the stereo input and returns a single signal. Everything up to the split
  // runs on that one signal.
  const int32_t compressed = kEnds.front(c, memory, input, m_words);

  // The drive stage keeps all its words in one span. Its dcOutput word, read after the run,
  // becomes the dry side of the mix_4 crossfade.
  const std::span<int32_t, kDriveWords> driveWords(&m_words[drive], kDriveWords);
  const int32_t shaped = kDrive.run(c, compressed, driveWords);
  const int32_t x = driveWords[insertion::DriveStage::dcOutput];
  // Here the shelf pair comes before the amplifier. GTR Multi 2 places its equaliser after the
  // amplifier.
  const int32_t shelved = kShelf.run(c, shaped, m_words[shelfX1], m_words[shelfZ1], m_words[shelfW1]);
  // gain_5 starts at 0 and is muted during each highEq change, so it gates everything after the
  // shelf.
  const int32_t d = sat(plain(shelved, c.cell(kShelfOut)));
  const int32_t amplified =
      kAmplifier.run(c, d, std::span<int32_t, kAmplifierWords>(&m_words[amplifier], kAmplifierWords));
  // distortionSwitch sets this crossfade: gain2 weighs the amplifier's output and gain weighs the
  // drive stage's dc output x.
  const int32_t mixed = sat(times4(amplified, c.cell(kDistortionWet)) + times4(x, c.cell(kDistortionDry)));

  // Both sides take kSplit's gains, which start at 94.
  const int32_t l0 = sat(plain(mixed, c.cell(kSplitLeft))), r0 = sat(plain(mixed, c.cell(kSplitRight)));
  const auto [cl, cr] = kChorus.run(c, memory, kEnds.modulation, l0, r0, m_words[modulationIntegrator], m_words[phase],
                                    m_words[firstTapPrevious]);

  // The delay takes both chorus sides and returns one signal, which the two outputs share.
  const int32_t e = kDelay.run(c, memory, cl, cr, m_words[delayIntegrator], m_words[delayOutput]);

  // Each side is its chorus output under mix_9 or mix_10's gain, plus the shared delay under
  // gain2, which delayLevel writes.
  return kEnds.back(c, input, sat(plain(e, c.cell(kOutLeftDelay)) + plain(cl, c.cell(kOutLeftDry))),
                    sat(plain(e, c.cell(kOutRightDelay)) + plain(cr, c.cell(kOutRightDry))), m_words);
}

// Returns the same ends that processFrame uses at the front and the back of the frame.
const insertion::GuitarMultiEnds& Program::ends() { return kEnds; }

// Constructs the program inside the caller's storage.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) { return createIn<Program>(storage); }

}  // namespace gs88::insertion_types::type_0400_GTR_Multi_1
