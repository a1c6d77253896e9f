// The commands of the insertion types' parameter procedures: compiled-in
// records that the insertion engine's interpreter runs to turn GS parameter
// values into cells, scaler flags and delay positions.
#pragma once

#include <cstdint>

#include "synth/sc88pro/insertion/insertion_tables.h"

namespace gs88 {

// A constant or element `current` of a table, wrapped to 16 bits, shifted,
// plus a scaled register.
struct ProcedureValue {
  bool fromTable = false;
  uint32_t constant = 0;
  romdir::InsertionTable table = 0;
  uint32_t add = 0;
  uint32_t subtract = 0;
  uint8_t shiftRight = 0;
  uint8_t shiftLeft = 0;
  int16_t scaledRegister = -1;
  int32_t registerScale = 0;
};

enum class ProcedureOpcode : uint8_t {
  StepCell = 0,
  SetCell = 1,
  StepCellPair = 2,
  SetCellPair = 3,
  NudgeCellPair = 4,
  StepCellAndScaler = 5,
  SetScalerFromTable = 6,
  SetPosition = 7,
  SetPitchRate = 8,
  Wait = 9,
  Call = 10,
  CallWithCurrent = 11,
  CallByCellCompare = 12,
  CallListed = 13,
  CallListedBySelector = 14,
  StoreAndCallByHalf = 15,
  ReturnIfEqual = 16,
  ToggleAndJump = 17,
  SkipIfHigh = 18,
  SkipUnlessHigh = 19,
  Copy = 20,
  Load = 21,
  ShiftRight3 = 22,
  Double = 23,
  ClampOffset52 = 24,
  Combine25And5 = 25,
  LookupList = 26,
  CopyIfAtMost20 = 27,
  CentredToSignMagnitude = 28,
};

// One command. A field its opcode does not read holds -1 if it is an index
// (cell, position, register, procedure) and 0 otherwise.
struct ProcedureCommand {
  ProcedureOpcode opcode = ProcedureOpcode::StepCell;
  int16_t cell = -1;
  int16_t highCell = -1;
  int16_t lowCell = -1;
  int16_t position = -1;
  ProcedureValue value{};
  romdir::InsertionTable table = 0;
  int16_t operandRegister = -1;
  int16_t sourceRegister = -1;
  int16_t destinationRegister = -1;
  int16_t selectorRegister = -1;
  int16_t currentSourceRegister = -1;
  int16_t indexRegisterA = -1;
  int16_t indexRegisterB = -1;
  int16_t toggleRegister = -1;
  int16_t fineRegister = -1;
  int16_t coarseRegister = -1;
  int16_t modeRegister = -1;
  int16_t factorRegisterA = -1;
  int16_t factorRegisterB = -1;
  uint32_t ticks = 0;
  int32_t stepScale = 0;
  uint32_t constant = 0;
  uint32_t tableOffsetA = 0;
  uint32_t tableOffsetB = 0;
  uint32_t scalerBit = 0;
  int32_t coarseBias = 0;
  int16_t procedure = -1;
  int16_t procedureAbove = -1;
  int16_t procedureNotAbove = -1;
  int16_t procedureLow = -1;
  int16_t procedureHigh = -1;
  int16_t procedureOdd = -1;
  int16_t procedureEven = -1;
  int16_t listBase = -1;
  int16_t listCount = -1;
};

// Registers 0..19 hold parameters 1..20, register 20 is `current` (the
// index of every table lookup), 21..37 are work registers shared by all
// types.
inline constexpr int kProcedureRegisters = 38;
inline constexpr int kCurrentRegister = 20;
inline constexpr int kMaxCallDepth = 8;

struct ProcedureFrame {
  int32_t next = 0;  // index of the next command in the type's commands
  int32_t end = 0;   // one past the procedure's last command
};

}  // namespace gs88
