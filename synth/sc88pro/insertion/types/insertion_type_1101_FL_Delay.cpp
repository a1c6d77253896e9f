/*
 * Defines the "FL / Delay" type on top of Cho / Delay: the same Program class, cell layout,
 * positions and shared delay and placement procedures, built from cellsWithSweep(0, 32) in place
 * of (32, 0) and with a feedback parameter for the left effect. Only the tables change, so the
 * per-frame path is the one in type_1100_Cho_Delay::Program.
 */
#include "synth/sc88pro/insertion/types/insertion_type_1101_FL_Delay.h"

#include "synth/sc88pro/insertion/types/insertion_type_1100_Cho_Delay.h"

namespace gs88::insertion_types::type_1101_FL_Delay {

using namespace gs88::insertion_build;

namespace {

constexpr std::array<InsertionCell, 98> kCells = type_1100_Cho_Delay::cellsWithSweep(0, 32);
constexpr auto& kPositions = type_1100_Cho_Delay::kSharedPositions;
constexpr Builder b{kCells, kPositions};

enum Procedure : int16_t {
  flangerPreDelay, flangerRate, flangerDepth, flangerFeedback, flangerBalance, delayTime, delayFeedback, delayFilter,
  delayBalance, flangerPlacement, flangerLevel, delayPlacement, delayLevel, level
};
// The feedback is walked down while the taps move and re-applied after.
constexpr std::array<ProcedureCommand, 2> kSilence = {b.stepCell("gain_1.gain", K(0)), b.stepCell("mix_1.gain", K(0))};
// Runs procedure flangerFeedback with parameter 3's current value, which rewrites mix_1.gain after
// kSilence stepped it to K(0), then steps gain_1.gain back to K(32).
constexpr std::array<ProcedureCommand, 2> kRestore = {b.callWithCurrent(3, flangerFeedback),
                                                      b.stepCell("gain_1.gain", K(32))};

// Ranges follow enum order: flangerPreDelay 0 to 7 (silence, four tap pairs, restore), flangerRate
// 8, flangerDepth 9 to 14, flangerFeedback 15 writing mix_1.gain, flangerBalance 16 and 17, then
// the shared commands from 18.
constexpr auto kCommands = join(
    join(kSilence,
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         kRestore),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(kSilence,
         std::array{b.stepPairOf("interpTap_1", "gain", T(180).shiftRight(4)),
                    b.stepPairOf("interpTap_2", "gain", T(180).shiftRight(4))},
         kRestore),
    one(b.stepCell("mix_1.gain", T(214))), std::array{b.stepCell("mix_3.gain2", T(216)), b.stepCell("mix_3.gain", T(215))},
    type_1100_Cho_Delay::delayAndPlacementCommands(b, delayTime));
constexpr auto kProcedures = [] {
  constexpr ProcedureRange kOwn[] = {{0, 8}, {8, 1}, {9, 6}, {15, 1}, {16, 2}};
  // Given 18, the first command after the five own procedures, so the shared ranges match where
  // their commands were joined.
  const std::array<ProcedureRange, 9> shared = type_1100_Cho_Delay::delayAndPlacementProcedures(18);
  std::array<ProcedureRange, 14> out{};
  std::copy(std::begin(kOwn), std::end(kOwn), out.begin());
  std::copy(shared.begin(), shared.end(), out.begin() + 5);
  return out;
}();
// Fails the build if the last shared range does not end at the final command.
static_assert(kProcedures[13].first + kProcedures[13].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Unlike Cho / Delay, slot 3 is used here, for flangerFeedback; delayBalance stays in slot 9.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 16, flangerPreDelay);
  p[1] = parameter(0, 127, 11, flangerRate);
  p[2] = parameter(0, 127, 24, flangerDepth);
  p[3] = parameter(0, 127, 104, flangerFeedback);
  p[4] = parameter(0, 127, 64, flangerBalance);
  p[5] = parameter(0, 127, 111, delayTime);
  p[6] = parameter(0, 127, 80, delayFeedback);
  p[7] = parameter(0, 127, 127, delayFilter);
  p[9] = parameter(0, 127, 48, delayBalance);
  p[15] = parameter(0, 127, 0, flangerPlacement);
  p[16] = parameter(0, 127, 127, flangerLevel);
  p[17] = parameter(0, 127, 127, delayPlacement);
  p[18] = parameter(0, 127, 127, delayLevel);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x11,
    .lsb = 0x01,
    .name = "FL / Delay",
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

// Builds the Cho / Delay program; the flanger behaviour comes only from the cells and procedures
// above.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) {
  return createIn<type_1100_Cho_Delay::Program>(storage);
}

}  // namespace gs88::insertion_types::type_1101_FL_Delay
