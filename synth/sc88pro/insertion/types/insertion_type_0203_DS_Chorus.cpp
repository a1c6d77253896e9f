/*
 * Assembles the distortion-into-chorus type entirely from the 02 00 pieces. It takes the cells
 * built for distortion with the chorus sweep, the positions, the chorus commands and counts, and
 * the parameter table. These are joined with the distortion front commands and the shared closing
 * commands. There is no frame code here, because createProgram places the 02 00 Program in the
 * caller's storage.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0203_DS_Chorus.h"

#include "synth/sc88pro/insertion/types/insertion_type_0200_OD_Chorus.h"

namespace gs88::insertion_types::type_0203_DS_Chorus {

using namespace gs88::insertion_build;
using type_0200_OD_Chorus::Sweep;

namespace {

constexpr std::array<InsertionCell, 164> kCells = type_0200_OD_Chorus::cellsFor(DriveKind::distortion, Sweep::chorus);
constexpr auto& kPositions = type_0200_OD_Chorus::kPositions;
constexpr Builder b{kCells, kPositions};

constexpr auto kFrontCommands = driveSeriesFrontCommands(b, DriveKind::distortion);
constexpr auto kModulationCommands = type_0200_OD_Chorus::chorusCommands(b);
constexpr auto kClosingCommands = driveSeriesClosingCommands(b, 13);
// The commands are joined in front, chorus, closing order, and the counts below are joined in the
// same order, so each procedure range lands on its own commands.
constexpr auto kCommands = join(kFrontCommands, kModulationCommands, kClosingCommands);
constexpr auto kProcedures =
    rangesOfCounts(joinCounts(kDriveSeriesFrontCounts, type_0200_OD_Chorus::kChorusCounts, kDriveSeriesClosingCounts));
// Fails the build if the three count lists do not total the joined command count.
static_assert(kProcedures.back().first + kProcedures.back().count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

}  // namespace

// The positions are the 02 00 array itself, referenced rather than redefined, so both types read
// the same write and tap starts.
const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x03,
    .name = "DS -> Chorus",
    .cells = kCells,
    .positions = kPositions,
    .parameters = type_0200_OD_Chorus::parametersFor(Sweep::chorus, {10, 8, 72, 0, 64, 72}),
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
  // The 02 00 Program reads cells by the indices its own builder resolved, which works only
  // because kCells here has the same layout.
  return createIn<type_0200_OD_Chorus::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0203_DS_Chorus
