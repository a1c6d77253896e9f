/*
 * Defines insertion type 02 07 as data only: it reuses 02 06's program, positions and its enhancer
 * and output command helpers, and supplies its own cell values, command list and procedure table.
 * Each parameter names a procedure, and a procedure is a range of commands in kCommands. The
 * ranges sit in enum order, so kProcedures[i] belongs to Procedure i. The static_assert ties the
 * last range to the end of the command list, so adding or removing commands means shifting every
 * later range.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0207_EH_Flanger.h"

#include "synth/sc88pro/insertion/types/insertion_type_0206_EH_Chorus.h"

namespace gs88::insertion_types::type_0207_EH_Flanger {

using namespace gs88::insertion_build;
namespace shared = type_0206_EH_Chorus;

namespace {

// The cells come from 02 06's helper with its four arguments set to 0, 32, 0 and 101, and
// kPositions is 02 06's set. Both types therefore address the same cell and position layout.
constexpr std::array<InsertionCell, 107> kCells = shared::cellsWithSweep(0, 32, 0, 101);
constexpr auto& kPositions = shared::kSharedPositions;
constexpr Builder b{kCells, kPositions};
constexpr ModulatedDelayProcedures mod{b};
constexpr std::array<std::string_view, 2> kTapGains = {"gain_4.gain", "gain_5.gain"};

// Each enumerator is the index of its command range in kProcedures, so the order here must follow
// that table.
enum Procedure : int16_t {
  sensitivity, enhancerMix, preDelay, rate, depth, feedback, balance, lowEq, highEq, level, muteTaps
};

// The feedback is walked down with the taps while their read points move
// and comes back from parameter 9 before them.
constexpr auto kCommands = join(
    shared::enhancerCommands(b),
    join(one(b.call(muteTaps)),
         std::array{b.stepPairOf("interpTap_1", "offset", T(212)), b.stepPairOf("interpTap_1", "offset2", T(212)),
                    b.stepPairOf("interpTap_2", "offset", T(212)), b.stepPairOf("interpTap_2", "offset2", T(212))},
         one(b.callWithCurrent(8, feedback)), mod.unmute(kTapGains)),
    one(b.stepPair("lfo_1.rate", "lfo_1.rateLow", T(183))),
    join(one(b.call(muteTaps)), mod.depth("interpTap_1", "interpTap_2", true), one(b.callWithCurrent(8, feedback)),
         mod.unmute(kTapGains)),
    one(b.stepCell("mix_3.gain", T(214))), shared::outputCommands(b, "mix_4", "mix_5", level),
    mod.mute(std::array<std::string_view, 3>{"gain_4.gain", "gain_5.gain", "mix_3.gain"}));
constexpr auto kProcedures = [] {
  const std::array<ProcedureRange, 4> output = shared::outputProcedures(20);
  // Worked layout: pre-delay {4, 8} is the mute call, four offset pairs, the feedback re-run and
  // two unmute commands. Depth {13, 6} is the mute call, two depth commands, the re-run and two
  // unmutes. muteTaps {41, 3} is the three-cell mute at the end.
  return std::array<ProcedureRange, 11>{shared::kEnhancerProcedures[0],
                                        shared::kEnhancerProcedures[1],
                                        {4, 8},
                                        {12, 1},
                                        {13, 6},
                                        {19, 1},
                                        output[0],
                                        output[1],
                                        output[2],
                                        output[3],
                                        {41, 3}};
}();
static_assert(kProcedures[10].first + kProcedures[10].count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, sensitivity);
  p[1] = parameter(0, 127, 127, enhancerMix);
  p[5] = parameter(0, 127, 16, preDelay);
  p[6] = parameter(0, 127, 11, rate);
  p[7] = parameter(0, 127, 24, depth);
  // Steps mix_3.gain. The pre-delay and depth procedures replay this procedure with parameter 8's
  // current value before unmuting the taps.
  p[8] = parameter(0, 127, 104, feedback);
  p[9] = parameter(0, 127, 48, balance);
  p[16] = parameter(0, 127, 64, lowEq);
  p[17] = parameter(0, 127, 64, highEq);
  p[19] = parameter(0, 127, 96, level);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x07,
    .name = "EH -> Flanger",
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
  // Builds 02 06's Program in the given storage, so the signal path is 02 06's and only the cells
  // and commands above differ.
  return createIn<type_0206_EH_Chorus::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0207_EH_Flanger
