// The compiled-in descriptor of one insertion type: its GS number and name,
// its cells and positions with their initial values, its 20 parameters, its
// procedures and the factory of its program, and the registry that lists
// the types in GS order.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc88pro/insertion/insertion_program.h"
#include "synth/sc88pro/insertion/procedure_command.h"

namespace gs88 {

struct InsertionCell {
  const char* name;  // kind_instance.field, or wrapper.field
  int8_t initialValue;
  bool initialScaler;
  // When >= 0, the cell takes its initial value at load from a byte of this
  // table's element `initialElement` (shifted right by `initialShift`)
  // rather than from `initialValue`.
  int16_t initialTable = -1;
  uint16_t initialElement = 0;
  uint8_t initialShift = 0;
};

struct InsertionPosition {
  const char* name;
  int16_t initialValue;
};

struct InsertionParameterDef {
  uint8_t minimum = 0;
  uint8_t maximum = 0;
  uint8_t defaultValue = 0;
  int16_t procedure = -1;
  int16_t deferred = 0;  // 1: left out of the load, run in the pass after the type change
};

struct ProcedureRange {
  uint32_t first;
  uint32_t count;
};

struct InsertionType {
  uint8_t msb;
  uint8_t lsb;
  const char* name;
  std::span<const InsertionCell> cells;
  std::span<const InsertionPosition> positions;
  std::array<InsertionParameterDef, 20> parameters;
  std::span<const ProcedureCommand> commands;
  std::span<const ProcedureRange> procedures;
  std::span<const int32_t> numberLists;
  int16_t initProcedure;
  bool locked;
  std::array<int16_t, 2> inputFadeCells;
  std::array<int16_t, 2> outputFadeCells;
  std::array<int16_t, 4> gainCells;
  std::array<uint8_t, 2> inputFadeTargets;
  std::array<uint8_t, 2> outputFadeTargets;
  std::array<uint8_t, 4> gainValues;
  InsertionProgramPointer (*createProgram)(InsertionProgramStorage& storage);
};

using InsertionRegistry = std::span<const InsertionType* const>;

}  // namespace gs88
