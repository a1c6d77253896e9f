/*
 * Defines the Stereo Chorus insertion type as data and runs it on the 01 23 program: a table of
 * named coefficient cells, two line positions, and a command list cut into procedures. Each
 * parameter slot names a Procedure. Each Procedure indexes kProcedures, which picks a contiguous
 * run of kCommands. Filter type goes through a selector and kNumberLists, so one parameter can
 * start one of several procedures. Equaliser high changes drop the level to zero, rewrite the
 * shelves and then rerun the level procedure with the current level.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0142_Stereo_Chorus.h"

#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0123_StereoFlanger.h"

namespace gs88::insertion_types::type_0142_Stereo_Chorus {

using namespace gs88::insertion_build;

namespace {

// The cells of 01 23 in the same order (its program reads them by index),
// with the plain triangle for both taps and the feedback fixed at 0.
constexpr InsertionCell kCells[] = {
    {"wrapper.levelRight", 127, false},
    {"wrapper.inputFadeRight", 0, false},
    {"wrapper.outputGainRight", -128, false},
    {"wrapper.inputGainRight", 16, false},
    {"wrapper.roundingOffsetRight", 32, false},
    {"wrapper.outputFadeRight", 0, false},
    {"mix_1.gain", 0, false},
    {"mix_1.gain2", 127, false},
    {"mix_2.gain", 0, false},
    {"mix_2.gain2", 127, false},
    {"mix_3.gain", 32, false},
    {"mix_3.gain2", 0, false},
    {"mix_4.gain", 32, false},
    {"mix_4.gain2", 0, false},
    {"dcBlocker_1.gain", 32, false},
    {"dcBlocker_1.gain2", 127, false},
    {"dcBlocker_1.gain2Low", -64, false},
    {"dcBlocker_1.unity", 32, false},
    {"dcBlocker_1.k", -1, false},
    {"dcBlocker_1.kLow", -128, false},
    {"dcBlocker_2.gain", 32, false},
    {"dcBlocker_2.gain2", 127, false},
    {"dcBlocker_2.gain2Low", -64, false},
    {"dcBlocker_2.unity", 32, false},
    {"dcBlocker_2.k", -1, false},
    {"dcBlocker_2.kLow", -128, false},
    {"iir1_1.b0", 127, false},
    {"iir1_1.b1", 0, false},
    {"iir1_1.a1", 0, false},
    {"iir1_2.b0", 127, false},
    {"iir1_2.b1", 0, false},
    {"iir1_2.a1", 0, false},
    {"delayWrite_1.gain", 127, false},
    {"delayWrite_2.gain", 127, false},
    {"lfo_1.unity", 32, false},
    {"lfo_1.rate", 0, false},
    {"lfo_1.rateLow", 0, false},
    {"lfo_1.gain", -128, false},
    {"lfo_1.gain2", 32, false},
    {"lfo_1.gain3", 0, false},
    {"lfo_1.gain4", 32, false},
    {"lfo_1.offset", 0, false},
    {"lfo_1.offsetLow", 0, false},
    {"lfo_1.gain5", -128, false},
    {"lfo_1.gain6", 32, false},
    {"lfo_1.gain7", 0, false},
    {"interpTap_1.offset", 0, false},
    {"interpTap_1.offsetLow", 0, false},
    {"interpTap_1.offset2", 0, false},
    {"interpTap_1.offset2Low", 0, false},
    {"interpTap_1.gain", 0, false},
    {"interpTap_1.gainLow", 0, false},
    {"interpTap_1.gain2", 32, false},
    {"interpTap_2.offset", 64, false},
    {"interpTap_2.offsetLow", 0, false},
    {"interpTap_2.offset2", 64, false},
    {"interpTap_2.offset2Low", 0, false},
    {"interpTap_2.gain", 0, false},
    {"interpTap_2.gainLow", 0, false},
    {"interpTap_2.gain2", 32, false},
    {"gain_1.gain", 32, false},
    {"gain_2.gain", 32, false},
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
    {"shelfPair_2.b0", 32, false},
    {"shelfPair_2.b0Low", 0, false},
    {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false},
    {"shelfPair_2.a1", 0, false},
    {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 32, false},
    {"shelfPair_2.b02Low", 0, false},
    {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false},
    {"shelfPair_2.a12", 0, false},
    {"shelfPair_2.a12Low", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
};
// Guards the cell count. The reused program reads cells by index, so adding, removing or
// reordering an entry shifts every later index it reads.
static_assert(std::size(kCells) == 92);
// Both lines share one delay memory, with writes for the second line starting 16384 words after
// the first.
constexpr InsertionPosition kPositions[] = {
    {"delayWrite_1.writePosition", 0}, {"delayWrite_2.writePosition", 16384}, {"interpTap_1.secondTapBase", 1},
    {"interpTap_1.secondTapBase2", 0}, {"interpTap_2.secondTapBase", 1},      {"interpTap_2.secondTapBase2", 0},
};
// eq and mod emit their commands through this one Builder, so every command refers to the same
// cell and position tables.
constexpr Builder b{kCells, kPositions};
constexpr EqualiserProcedures eq{b};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};

// The number list names the filter procedures by index: 1 (none), 2 and 3
// (the two filters), 4 (empty) for the selectors beyond the range.
enum Procedure : int16_t {
  // The enumerators index kProcedures and fill kNumberLists, so their order must match the order
  // of the runs in kCommands.
  filterType, noFilter, firstFilter, secondFilter, noChange, filterFrequency, preDelay, rate, depth, phaseDifference,
  balance, eqLow, eqHigh, level
};
// The filter-type procedure mutes kLineInputs, which adds the two line write gains to the tap
// gains. While the filter is switched, nothing is written into the lines.
constexpr std::array<std::string_view, 2> kTapGains = {"gain_1.gain", "gain_2.gain"};
constexpr std::array<std::string_view, 4> kLineInputs = {"gain_1.gain", "gain_2.gain", "delayWrite_1.gain",
                                                         "delayWrite_2.gain"};

// Filter type mutes the line inputs, runs the procedure its selector picks from kNumberLists,
// steps both write gains back to their default of 127 and unmutes the tap gains. Filter frequency
// reruns filter type with the current value of parameter 0. Pre-delay, depth and phase difference
// are wrapped in a mute and unmute of the tap gains. Rate is a single step.
constexpr auto kCommands = join(
    join(mod.mute(kLineInputs), one(b.callListedBySelector(0, 1, 0, 6)),
         std::array{b.stepCell("delayWrite_1.gain", K(127)), b.stepCell("delayWrite_2.gain", K(127))},
         mod.unmute(kTapGains)),
    mod.noFilter("iir1_1", "iir1_2"), mod.filter("iir1_1", "iir1_2", 208, 210, 206),
    mod.filter("iir1_1", "iir1_2", 209, 211, 207), one(b.callWithCurrent(0, filterType)),
    join(mod.mute(kTapGains), mod.preDelay("interpTap_1", "interpTap_2"), mod.unmute(kTapGains)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(mod.mute(kTapGains), mod.depth("interpTap_1", "interpTap_2", false), mod.unmute(kTapGains)),
    join(mod.mute(kTapGains), one(b.stepPair("lfo_1.offset", "lfo_1.offsetLow", T(213))), mod.unmute(kTapGains)),
    mod.balance("mix_3", "mix_4"), eq.section(kPairs, false, 198, 202, 194),
    join(eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(19, level))), eq.level());
// Each entry is a first command and a count, and the runs tile kCommands end to end. Filter type
// {0, 9} is four mutes, one call, two write-gain steps and two unmutes. Pre-delay {28, 8} is two
// mutes, four pre-delay steps and two unmutes. noChange {27, 0} is an empty run, so selecting it
// does nothing.
constexpr ProcedureRange kProcedures[] = {{0, 9},  {9, 6},  {15, 6}, {21, 6}, {27, 0}, {27, 1}, {28, 8},
                                          {36, 1}, {37, 6}, {43, 5}, {48, 4}, {52, 6}, {58, 9}, {67, 2}};
// Fails to compile unless the last run, level at 67 with 2 commands, ends exactly at the end of
// kCommands.
static_assert(67 + 2 == kCommands.size());
// Parameter 0 ranges over 0 to 2, so only the first three entries are reached through it.
constexpr int32_t kNumberLists[] = {noFilter, firstFilter, secondFilter, noChange, noChange, noChange};

// Twenty parameter slots, each naming the Procedure its changes run. Slots not set here stay
// value-initialised.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 2, 0, filterType);
  p[1] = parameter(0, 127, 0, filterFrequency);
  p[2] = parameter(0, 127, 10, preDelay);
  p[3] = parameter(0, 127, 8, rate);
  p[4] = parameter(0, 127, 111, depth);
  p[6] = parameter(0, 127, 90, phaseDifference);
  p[15] = parameter(0, 127, 64, balance);
  p[16] = parameter(0, 127, 64, eqLow);
  p[17] = parameter(0, 127, 64, eqHigh);
  p[19] = parameter(0, 127, 104, level);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x42,
    .name = "Stereo Chorus",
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

// Builds the 01 23 program unchanged; only the cells and procedures differ. This is why kCells
// keeps that type's order.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) {
  return createIn<type_0123_StereoFlanger::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0142_Stereo_Chorus
