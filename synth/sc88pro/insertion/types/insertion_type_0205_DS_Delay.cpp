/*
 * Assembles the distortion-into-delay type from the 02 02 pieces. It takes the cells built for
 * distortion, the delay positions, the delay commands and counts, and the parameter table with a
 * level default of 72. These are joined with the distortion front commands and the shared closing
 * commands. There is no frame code here, because createProgram places the 02 02 Program in the
 * caller's storage.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0205_DS_Delay.h"

#include "synth/sc88pro/insertion/types/insertion_type_0202_OD_Delay.h"

namespace gs88::insertion_types::type_0205_DS_Delay {

using namespace gs88::insertion_build;

namespace {

constexpr std::array<InsertionCell, 143> kCells = type_0202_OD_Delay::cellsFor(DriveKind::distortion);
constexpr auto& kPositions = type_0202_OD_Delay::kPositions;
constexpr Builder b{kCells, kPositions};

constexpr auto kFrontCommands = driveSeriesFrontCommands(b, DriveKind::distortion);
constexpr auto kDelayCommands = type_0202_OD_Delay::delayCommands(b);
constexpr auto kClosingCommands = driveSeriesClosingCommands(b, 13);
// The front, delay and closing groups are in the same order as the counts below, so procedures 6
// to 9 land on the delay commands.
constexpr auto kCommands = join(kFrontCommands, kDelayCommands, kClosingCommands);
constexpr auto kProcedures =
    rangesOfCounts(joinCounts(kDriveSeriesFrontCounts, type_0202_OD_Delay::kDelayCounts, kDriveSeriesClosingCounts));
// Fails the build if the count lists and the joined commands differ in total.
static_assert(kProcedures.back().first + kProcedures.back().count == kCommands.size());
constexpr std::array<int32_t, 0> kNumberLists{};

}  // namespace

const InsertionType kType{
    .msb = 0x02,
    .lsb = 0x05,
    .name = "DS -> Delay",
    .cells = kCells,
    .positions = kPositions,
    .parameters = type_0202_OD_Delay::parametersFor(72),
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
  // 02 02's processFrame resolved its cell indices from a table built by the same cellsFor, so
  // only the drive cells' values differ here.
  return createIn<type_0202_OD_Delay::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0205_DS_Delay
