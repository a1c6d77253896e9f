/*
 * Builds type 01 11 from the Overdrive type's parts. Its fixed drive stage is laid into
 * Overdrive's cell layout, and the positions, procedures, number lists and command builder are
 * shared, with DriveKind::distortion choosing the command variant. Only the cells and the
 * parameter defaults differ, and createProgram builds an Overdrive Program, so both types run the
 * same processing code.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0111_Distortion.h"

#include "synth/sc88pro/insertion/types/insertion_type_0110_Overdrive.h"

namespace gs88::insertion_types::type_0111_Distortion {

using namespace gs88::insertion_build;

namespace {

// The cells of 01 10 in the same order (its program reads them by index),
// with the fixed pre-emphasis, chain and biquad of the distortion.
constexpr DriveStageResting kStage{
    {{{120, -122, 112}, {127, 0, 0, Listing::reversed}, {17, 17, 94, Listing::reversed}}},
    {32, -128, -128, -128, -128, -128},
    {65, -60, 123, Listing::reversed},
    {110, -45, 74, 45, -56, Listing::reversed},
    32};
// cellsFor must return exactly 110 cells, the size declared here; any other count fails to
// compile.
constexpr std::array<InsertionCell, 110> kCells = type_0110_Overdrive::cellsFor(kStage);
constexpr auto& kPositions = type_0110_Overdrive::kPositions;
constexpr Builder b{kCells, kPositions};
constexpr auto kCommands = type_0110_Overdrive::commandsFor(b, DriveKind::distortion);

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x11,
    .name = "Distortion",
    .cells = kCells,
    .positions = kPositions,
    .parameters =
        type_0110_Overdrive::parametersFor({.drive = 76, .amplifierType = 3, .secondSection = 56, .level = 84}),
    .commands = kCommands,
    .procedures = type_0110_Overdrive::kProcedures,
    .numberLists = type_0110_Overdrive::kNumberLists,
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
  // The program type is Overdrive's; what sets this type apart lies in the cells, defaults and
  // commands above.
  return createIn<type_0110_Overdrive::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0111_Distortion
