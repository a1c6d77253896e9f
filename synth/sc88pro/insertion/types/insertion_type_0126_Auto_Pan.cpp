/*
 * Assembles type 01 26 from 01 25's parts. It uses the same cell table built with the right copy's
 * gain at -64, the same command builder, procedure ranges and parameters, and 01 25's Program
 * class.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0126_Auto_Pan.h"

#include "synth/sc88pro/insertion/types/insertion_type_0125_Tremolo.h"

namespace gs88::insertion_types::type_0126_Auto_Pan {

using namespace gs88::insertion_build;

namespace {

constexpr std::array<InsertionCell, 85> kCells = type_0125_Tremolo::cellsWithRightGain(-64);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};
// The cells keep 01 25's names and order, so the commands come out in the same layout and
// kSharedProcedures still fits them.
constexpr auto kCommands = type_0125_Tremolo::commandsOf(b);
constexpr std::array<int32_t, 0> kNumberLists{};

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x26,
    .name = "Auto Pan",
    .cells = kCells,
    .positions = kPositions,
    .parameters = type_0125_Tremolo::sharedParameters(),
    .commands = kCommands,
    .procedures = type_0125_Tremolo::kSharedProcedures,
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
  // The same program as 01 25; only the cell values differ.
  return createIn<type_0125_Tremolo::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0126_Auto_Pan
