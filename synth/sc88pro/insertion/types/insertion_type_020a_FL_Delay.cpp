/*
 * Builds the "FL -> Delay" type (02 0A) from 02 09's pieces: the same 99-cell layout with its own
 * sweep arguments, the shared positions, the shared delay and mute-echo commands, and 02 09's
 * Program. Only the flanger's commands, the procedure ranges and the parameter defaults belong to
 * this file. A parameter change runs its procedure, and each procedure is a {first, count} range
 * of kCommands.
 */
#include "synth/sc88pro/insertion/types/insertion_type_020a_FL_Delay.h"

#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"
#include "synth/sc88pro/insertion/types/insertion_type_0209_Cho_Delay.h"

namespace gs88::insertion_types::type_020a_FL_Delay {

using namespace gs88::insertion_build;
namespace shared = type_0209_Cho_Delay;

namespace {

constexpr std::array<InsertionCell, 99> kCells = shared::cellsWithSweep(0, 32, 0, 101);
constexpr auto& kPositions = shared::kSharedPositions;
constexpr Builder b{kCells, kPositions};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kTapGains = {"gain_1.gain", "gain_2.gain"};

// Enumerator order is procedure order: each value indexes kProcedures, and the parameters and call
// commands name procedures by these values.
enum Procedure : int16_t {
  flangerPreDelay, flangerRate, flangerDepth, flangerFeedback, flangerBalance, delayTime, delayFeedback, damping,
  delayBalance, lowEq, highEq, level, muteFlanger, muteEcho
};

// The flanger's feedback is walked down with its taps while their read
// points move and comes back from parameter 4 before them.
constexpr auto kCommands = join(
    join(one(b.call(muteFlanger)),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         one(b.callWithCurrent(3, flangerFeedback)), mod.unmute(kTapGains)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(muteFlanger)), mod.depth("interpTap_1", "interpTap_2", true),
         one(b.callWithCurrent(3, flangerFeedback)), mod.unmute(kTapGains)),
    one(b.stepCell("mix_2.gain", T(214))), mod.balance("mix_3", "mix_4"),
    shared::delayCommands(b, muteEcho, delayFeedback),
    type_0206_EH_Chorus::outputCommands(b, "mix_7", "mix_8", level),
    mod.mute(std::array<std::string_view, 3>{"gain_1.gain", "gain_2.gain", "mix_2.gain"}),
    shared::muteEchoCommands(b));
// The ranges tile kCommands in order. The first is 8 long: the mute call, four offset step pairs,
// the feedback call and two tap-gain unmutes. Depth's 6 leaves 2 for the depth module. The delay
// ranges start at command 20 and fill slots 5 to 7. The output ranges start at 27 and fill slots 8
// to 11. The two mute procedures end the list at 48 and 51.
constexpr auto kProcedures = [] {
  const std::array<ProcedureRange, 3> delay = shared::delayProcedures(20);
  const std::array<ProcedureRange, 4> output = type_0206_EH_Chorus::outputProcedures(27);
  return std::array<ProcedureRange, 14>{{{0, 8}, {8, 1}, {9, 6}, {15, 1}, {16, 4}, delay[0], delay[1], delay[2],
                                         output[0], output[1], output[2], output[3], {48, 3}, {51, 2}}};
}();
// Adding or removing a command without moving these ranges stops the build here.
static_assert(kProcedures[13].first + kProcedures[13].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

// Unset slots (8, 10 to 15 and 18) keep a value-initialised definition. Slot 3 is the value that
// callWithCurrent(3, flangerFeedback) passes back in.
constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 16, flangerPreDelay);
  p[1] = parameter(0, 127, 11, flangerRate);
  p[2] = parameter(0, 127, 24, flangerDepth);
  p[3] = parameter(0, 127, 104, flangerFeedback);
  p[4] = parameter(0, 127, 64, flangerBalance);
  p[5] = parameter(0, 127, 111, delayTime);
  p[6] = parameter(0, 127, 80, delayFeedback);
  p[7] = parameter(0, 127, 127, damping);
  p[9] = parameter(0, 127, 48, delayBalance);
  p[16] = parameter(0, 127, 64, lowEq);
  p[17] = parameter(0, 127, 64, highEq);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x0A,
    .name = "FL -> Delay",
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

// The shared Program runs this type, so kCells and kPositions must keep 02 09's layout.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) {
  return createIn<type_0209_Cho_Delay::Program>(storage);
}

}  // namespace gs88::insertion_types::type_020a_FL_Delay
