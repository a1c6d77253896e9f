// The interpreter of the insertion types' parameter procedures: a register
// file, eight call frames and 29 opcodes. A command takes no time itself;
// the next one runs only when every write it queued has been applied.
#include <algorithm>

#include "synth/sc88pro/insertion/insertion_effect.h"

namespace gs88 {

namespace {

// Upper bound for the register that NudgeCellPair moves; the lower bound is 0.
constexpr int32_t kHighestParameterValue = 127;
// StepCellAndScaler reads 0 for any index past this one instead of asking the table.
constexpr uint32_t kLastStepScalerIndex = 10677;

}  // namespace

// Any table number past the directory or index outside the table's count yields 0, so procedure
// arithmetic never reads outside a table.
int32_t InsertionEffect::tableEntry(romdir::InsertionTable table, int64_t index) const {
  if (table >= romdir::insertionTables.size()) return 0;
  const romdir::RomTable& descriptor = romdir::insertionTables[table];
  if (index < 0 || index >= int64_t(descriptor.count)) return 0;
  return int32_t(rom.tableElement(descriptor, index));
}

// The base is a constant or the table element at the current register. It is adjusted by add and
// subtract, wrapped to 16 bits, shifted right, then left, so the right shift drops low bits for
// good. A scaled register is then added and the sum truncated to 16 bits. Example: constant 301
// with shiftRight 1 and shiftLeft 1 gives 300.
uint16_t InsertionEffect::valueOf(const ProcedureValue& value) const {
  const uint32_t base = value.fromTable ? uint32_t(tableEntry(value.table, reg(kCurrentRegister))) : value.constant;
  uint32_t v = ((base + value.add - value.subtract) & 0xFFFF) >> value.shiftRight;
  v <<= value.shiftLeft;
  if (value.scaledRegister != -1) v += uint32_t(reg(value.scaledRegister)) * uint32_t(value.registerScale);
  return uint16_t(v);
}

// Reads the target's low byte as signed, so 0xFE means -2. Unless directWrites is set, the cell
// passes through every value between, one write each. A false return means nothing was written,
// which lets StepCellAndScaler leave the scaler alone.
bool InsertionEffect::walkSigned(int cell, int target) {
  const int t = int8_t(uint8_t(target));
  int c = coefficients.cells[size_t(cell)];
  if (t == c) return false;
  if (directWrites) {
    writeCell(cell, t);
    return true;
  }
  const int step = t > c ? 1 : -1;
  while (c != t) {
    c += step;
    writeCell(cell, c);
  }
  return true;
}

// Moves the unsigned byte the short way round 256. From 250 to 5, (250 - 5) & 0xFF is 245, so it
// steps up through 255 and 0 in 11 writes. At a distance of exactly 128 it steps up.
void InsertionEffect::walkModular(int cell, int target) {
  const int t = uint8_t(target);
  int c = uint8_t(coefficients.cells[size_t(cell)]);
  if (t == c) return;
  if (directWrites) {
    writeCell(cell, t);
    return;
  }
  const int step = ((c - t) & 0xFF) < 128 ? -1 : 1;
  while (c != t) {
    c = (c + step) & 0xFF;
    writeCell(cell, c);
  }
}

// Only the high byte is stepped. The low byte follows in a single write once the high byte has
// arrived.
void InsertionEffect::set16(int highCell, int lowCell, int value) {
  walkModular(highCell, value >> 8);
  writeCell(lowCell, value);
}

void InsertionEffect::set16Direct(int highCell, int lowCell, int value) {
  writeCell(highCell, value >> 8);
  writeCell(lowCell, value);
}

// Fine below 14 counts as 0, and 14..114 maps to 0..100, so the result in cents is (coarse - bias)
// * 100 + 2d - 100. Coarse 1 above the bias with fine 64 gives 100. From fine 64 up the sum is
// masked to an even 16-bit value; below that it is read as signed and floored at 0.
uint16_t InsertionEffect::pitchRate(const ProcedureCommand& command) const {
  const int32_t fine = reg(command.fineRegister);
  const int32_t coarse = int32_t(uint32_t(reg(command.coarseRegister)) - uint32_t(command.coarseBias));
  const int32_t d = fine < 14 ? 0 : fine <= 114 ? fine - 14 : 100;
  int32_t c = int32_t(uint32_t(coarse) * 100u + uint32_t(2 * d) - 100u);
  if (fine >= 64) {
    c = int32_t(uint32_t(c) & 0xFFFE);
  } else {
    c = std::max<int32_t>(int16_t(uint16_t(uint32_t(c))), 0);
  }
  // After a cap of 3600 the result splits into semitones q and cents r. Their table factors are
  // multiplied (>> 14) and taken from 16384, then scaled by the mode's entry, where modes outside
  // 0..5 give 0. Bit 15 flags a cents value above 2400, tested before the cap.
  const int32_t capped = std::min(c, 3600);
  const int32_t q = capped / 100;
  const int32_t r = capped - 100 * q;
  const uint32_t a = uint32_t(tableEntry(romdir::kPitchCentTable, r));
  const uint32_t b = uint32_t(tableEntry(romdir::kPitchSemitoneTable, q));
  const int32_t m = reg(command.modeRegister);
  const int32_t scale = m >= 0 && m <= 5 ? tableEntry(romdir::kPitchModeTable, m) : 0;
  const uint32_t ratio = (a * b) >> 14;
  const int32_t e = int16_t(uint16_t(16384u - ratio));
  const int32_t x = int32_t(uint32_t(scale) * uint32_t(e));
  return uint16_t(((x >> 3) & 0x7FFF) | (c > 2400 ? 0x8000 : 0));
}

// Frames beyond the depth limit are dropped without a word, so a too-deep call simply never runs.
void InsertionEffect::callProcedure(int index) {
  if (callDepth >= kMaxCallDepth) return;
  const ProcedureRange& p = activeType->procedures[size_t(index)];
  callStack[size_t(callDepth)] = {int32_t(p.first), int32_t(p.first + p.count)};
  ++callDepth;
}

void InsertionEffect::endCurrentProcedure() { --callDepth; }

// Needs at least one frame. An exhausted frame is popped in place of running a command, so a
// return costs one call of its own.
void InsertionEffect::runNextCommand() {
  ProcedureFrame& top = callStack[size_t(callDepth - 1)];
  if (top.next < top.end) {
    const int32_t index = top.next++;
    execute(activeType->commands[size_t(index)]);
  } else {
    --callDepth;
  }
}

// Under directWrites a parameter is due when it is not deferred, whatever its change flag says. A
// due flag is cleared even if the parameter has no procedure. The procedure starts with the
// parameter's own register as current, and the cursor resumes after it next time.
bool InsertionEffect::startNextParameterProcedure() {
  if (parameterCursor > 19) return false;
  for (int j = parameterCursor; j <= 19; ++j) {
    const InsertionParameterDef& p = activeType->parameters[size_t(j)];
    const bool due = directWrites ? p.deferred == 0 : parameterChanged[size_t(j)];
    if (!due) continue;
    parameterChanged[size_t(j)] = false;
    if (p.procedure == -1) continue;
    parameterCursor = j + 1;
    reg(kCurrentRegister) = reg(j);
    callProcedure(p.procedure);
    return true;
  }
  // Parks the cursor, so later calls return false until the cursor is reset.
  parameterCursor = 20;
  return false;
}

// `current` aliases the register, so commands that change it affect every command after them in
// the procedure.
void InsertionEffect::execute(const ProcedureCommand& k) {
  int32_t& current = reg(kCurrentRegister);
  auto skipNext = [this] { ++callStack[size_t(callDepth - 1)].next; };
  using enum ProcedureOpcode;
  switch (k.opcode) {
    case StepCell: walkSigned(k.cell, valueOf(k.value)); break;
    case SetCell: writeCell(k.cell, valueOf(k.value)); break;
    case StepCellPair: set16(k.highCell, k.lowCell, valueOf(k.value)); break;
    case SetCellPair: set16Direct(k.highCell, k.lowCell, valueOf(k.value)); break;
    // The product is sign-magnitude: m = 0x83 lowers current by 3 (floored at 0), and m = 5 raises
    // it by 5 (capped at 127).
    case NudgeCellPair: {
      const int32_t m = int32_t(uint32_t(reg(k.operandRegister)) * uint32_t(k.stepScale));
      if ((m & 0x80) != 0) {
        current = std::max(current - (m & 127), 0);
      } else {
        current = std::min(current + (m & 127), kHighestParameterValue);
      }
      set16(k.highCell, k.lowCell, tableEntry(k.table, current) >> 4);
      break;
    }
    // The cell's value comes from element i + offsetA and its scale flag from bit scalerBit of
    // element i + offsetB. The scaler write is untimed and happens only if the cell actually
    // moved.
    case StepCellAndScaler: {
      const uint32_t i = uint32_t(reg(k.indexRegisterA)) + uint32_t(reg(k.indexRegisterB));
      const uint32_t a = i + k.tableOffsetA;
      const uint32_t b = i + k.tableOffsetB;
      const int32_t va = a <= kLastStepScalerIndex ? tableEntry(romdir::kStepScalerTable, a) : 0;
      const int32_t vb = b <= kLastStepScalerIndex ? tableEntry(romdir::kStepScalerTable, b) : 0;
      const bool flag = k.scalerBit < 32 && ((uint32_t(vb) >> k.scalerBit) & 1) != 0;
      if (walkSigned(k.cell, va)) writeScaler(k.cell, flag, false);
      break;
    }
    case SetScalerFromTable: writeScaler(k.cell, tableEntry(k.table, current) != 0, true); break;
    case SetPosition: writePosition(k.position, valueOf(k.value)); break;
    case SetPitchRate: set16Direct(k.highCell, k.lowCell, pitchRate(k)); break;
    case Wait: waitTicks = int32_t(k.ticks); break;
    case Call: callProcedure(k.procedure); break;
    case CallWithCurrent:
      current = reg(k.sourceRegister);
      callProcedure(k.procedure);
      break;
    // The cell is compared as an unsigned byte.
    case CallByCellCompare: {
      const int32_t t = tableEntry(k.table, current);
      callProcedure(t > uint8_t(coefficients.cells[size_t(k.cell)]) ? k.procedureAbove : k.procedureNotAbove);
      break;
    }
    // A current outside the list does nothing.
    case CallListed:
      if (current >= 0 && current < k.listCount) callProcedure(listEntry(k.listBase + current));
      break;
    case CallListedBySelector: {
      const int32_t s = reg(k.selectorRegister);
      if (s <= 5 && s < k.listCount) {
        current = reg(k.currentSourceRegister);
        callProcedure(listEntry(k.listBase + s));
      }
      break;
    }
    // Current values 0..63 choose procedureLow, and 64 and above choose procedureHigh.
    case StoreAndCallByHalf:
      reg(k.operandRegister) = current;
      callProcedure(current < 64 ? k.procedureLow : k.procedureHigh);
      break;
    // Abandons the rest of the running procedure.
    case ReturnIfEqual:
      if (reg(k.operandRegister) == current) endCurrentProcedure();
      break;
    // Replaces the running frame rather than pushing, so the rest of the procedure is dropped and
    // the depth stays the same. A toggle of 3 becomes 4, which is even.
    case ToggleAndJump: {
      int32_t& toggle = reg(k.toggleRegister);
      toggle = (toggle + 1) & 255;
      const ProcedureRange& p = activeType->procedures[size_t((toggle & 1) != 0 ? k.procedureOdd : k.procedureEven)];
      callStack[size_t(callDepth - 1)] = {int32_t(p.first), int32_t(p.first + p.count)};
      break;
    }
    case SkipIfHigh:
      if (reg(k.operandRegister) >= 64) skipNext();
      break;
    case SkipUnlessHigh: {
      const int32_t v = reg(k.operandRegister);
      if (!(v >= 64 && v <= 127)) skipNext();
      break;
    }
    case Copy: reg(k.destinationRegister) = reg(k.sourceRegister); break;
    case Load: reg(k.destinationRegister) = int32_t(k.constant); break;
    case ShiftRight3: reg(k.destinationRegister) = reg(k.sourceRegister) >> 3; break;
    // Only the low 7 bits are doubled: 70 gives 140 and 130 gives 4.
    case Double: reg(k.destinationRegister) = (reg(k.sourceRegister) & 127) << 1; break;
    // 52..76 maps to 0..24, with values outside it clamped, so 60 gives 8.
    case ClampOffset52: {
      const int32_t s = reg(k.sourceRegister);
      reg(k.destinationRegister) = s < 52 ? 0 : std::min(s, 76) - 52;
      break;
    }
    // A gain step of 8 and a column of 2 give 210.
    case Combine25And5:
      reg(k.destinationRegister) =
          int32_t(uint32_t(reg(k.factorRegisterA)) * 25u + uint32_t(reg(k.factorRegisterB)) * 5u);
      break;
    case LookupList: {
      const int32_t i = reg(k.sourceRegister) & 127;
      reg(k.destinationRegister) = i < k.listCount ? listEntry(k.listBase + i) : 0;
      break;
    }
    // Above 20 the destination keeps its old value.
    case CopyIfAtMost20: {
      const int32_t s = reg(k.sourceRegister);
      if (s <= 20) reg(k.destinationRegister) = s;
      break;
    }
    // 64..84 becomes 0..20, and 44..63 becomes 128 plus the distance below 64, so 60 gives 132.
    // Values outside 44..84 leave the destination unchanged.
    case CentredToSignMagnitude: {
      const int32_t s = reg(k.sourceRegister);
      if (s >= 44 && s <= 84) reg(k.destinationRegister) = s >= 64 ? s - 64 : 192 - s;
      break;
    }
    default:
      break;  // opcodes above 28 do nothing
  }
}

}  // namespace gs88
