/*
 * Defines type 01 71, which runs 01 70's frame program over cells built by 01 70's cellsWith with
 * other arguments. Only the azimuth, cross-feed and level parameters reach procedures. With no
 * speed, table or jump parameters it needs no number lists, and its commands are the azimuth,
 * cross-feed, level and init commands of 01 70.
 */
#include "synth/sc88pro/insertion/types/insertion_type_0171_3D_Manual.h"

#include "synth/sc88pro/insertion/insertion_type_builder.h"
#include "synth/sc88pro/insertion/types/insertion_type_0170_3D_Auto.h"

namespace gs88::insertion_types::type_0171_3D_Manual {

using namespace gs88::insertion_build;

namespace {

// A fixed glide speed of 96 * 128, turned towards the azimuth, with the
// jump armed.
constexpr std::array<InsertionCell, 245> kCells = type_0170_3D_Auto::cellsWith(96, 0, 32, 32);
constexpr std::array<InsertionPosition, 0> kPositions{};
constexpr Builder b{kCells, kPositions};

enum Procedure : int16_t { azimuth, crossFeed, level, init };
constexpr std::array<ProcedureCommand, 5> kCommands = {
    b.setCell("offset_1.offset", T(5)),          b.stepCell("control_3.offset", T(4)),
    b.stepCell("wrapper.levelRight", T(217)),    b.stepCell("wrapper.levelLeft", T(217)),
    b.stepCell("offset_6.gain", K(128)),
};
// Each entry is {first, count} into kCommands: azimuth 0, crossFeed 1, level 2 and 3, init 4.
constexpr ProcedureRange kProcedures[] = {{0, 1}, {1, 1}, {2, 2}, {4, 1}};
constexpr std::array<int32_t, 0> kNumberLists{};

constexpr std::array<InsertionParameterDef, 20> parameters() {
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 64, azimuth);
  p[14] = parameter(0, 1, 0, crossFeed);
  p[19] = parameter(0, 127, 127, level);
  return p;
}

}  // namespace

const InsertionType kType{
    .msb = 0x01,
    .lsb = 0x71,
    .name = "3D Manual",
    .cells = kCells,
    .positions = kPositions,
    .parameters = parameters(),
    .commands = kCommands,
    .procedures = kProcedures,
    .numberLists = kNumberLists,
    .initProcedure = init,
    .locked = false,
    .inputFadeCells = b.inputFadeCells(),
    .outputFadeCells = b.outputFadeCells(),
    .gainCells = b.gainCells(),
    .inputFadeTargets = kFadeTargets,
    .outputFadeTargets = kFadeTargets,
    .gainValues = kUsualGains,
    .createProgram = createProgram,
};

// Uses 01 70's Program class, so the two types differ in cells, parameters and procedures but not
// in frame code.
InsertionProgramPointer createProgram(InsertionProgramStorage& storage) {
  return createIn<type_0170_3D_Auto::Program>(storage);
}

}  // namespace gs88::insertion_types::type_0171_3D_Manual
