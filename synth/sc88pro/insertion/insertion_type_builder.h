// The notation the insertion type units write their descriptors in: cells
// as (name, initial value, scaler flag), commands close to their prose
// (`b.stepPair("shelfPair_1.b0", T(199))`). Every name resolves to its index
// while compiling, so a misspelt name does not build.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_type.h"

namespace gs88::insertion_build {

// A procedure value: T(n) reads element `current` of table n, K(c) is a
// constant; the modifiers add the remaining fields in the order the value is
// computed.
struct Value {
  ProcedureValue v;

  // Each modifier sets its field outright on a copy rather than adding to it, so calling one twice
  // keeps only the last amount: K(4).plus(1).plus(2) carries add = 2, and the value it was called
  // on is left as it was.
  constexpr Value plus(uint32_t n) const { Value r = *this; r.v.add = n; return r; }
  constexpr Value minus(uint32_t n) const { Value r = *this; r.v.subtract = n; return r; }
  constexpr Value shiftRight(uint8_t n) const { Value r = *this; r.v.shiftRight = n; return r; }
  constexpr Value shiftLeft(uint8_t n) const { Value r = *this; r.v.shiftLeft = n; return r; }
  // The register and its scale are set together, so a value never carries a scaled register
  // without its scale.
  constexpr Value plusRegister(int16_t reg, int32_t scale) const {
    Value r = *this;
    r.v.scaledRegister = reg;
    r.v.registerScale = scale;
    return r;
  }
};
// Value-initialised first, so every field other than fromTable and table is zero until a modifier
// sets it; the constant stays 0.
constexpr Value T(romdir::InsertionTable table) {
  Value r{};
  r.v.fromTable = true;
  r.v.table = table;
  return r;
}
// Only the constant is set; fromTable stays false, so the table field is left at its zero value.
constexpr Value K(uint32_t constant) {
  Value r{};
  r.v.constant = constant;
  return r;
}

// Two entries, the size of InsertionType's inputFadeTargets and outputFadeTargets, both at 127.
inline constexpr std::array<uint8_t, 2> kFadeTargets = {127, 127};
inline constexpr std::array<uint8_t, 4> kUsualGains = {32, 32, 127, 127};
// The same four values as kUsualGains with its two halves swapped.
inline constexpr std::array<uint8_t, 4> kReverbGains = {127, 127, 32, 32};  // 01 55 and 01 73

// The parameter of a type that has none there.
inline constexpr InsertionParameterDef kUnused{};
// The bool becomes 1 or 0 in the int16_t field. Left out, the procedure is -1, the same default
// kUnused has.
constexpr InsertionParameterDef parameter(uint8_t minimum, uint8_t maximum, uint8_t defaultValue,
                                          int16_t procedure = -1, bool deferred = false) {
  return {minimum, maximum, defaultValue, procedure, int16_t(deferred ? 1 : 0)};
}

// Tests whether name equals a + b + c without building the joined string: the total length first,
// then each slice in turn. With c empty the tail must be empty, so "gain_1.gainX" fails against
// ("gain_1", ".", "gain") on length alone (12 against 6 + 1 + 4 = 11).
consteval bool joinedEquals(const char* name, std::string_view a, std::string_view b, std::string_view c = {}) {
  const std::string_view n(name);
  return n.size() == a.size() + b.size() + c.size() && n.substr(0, a.size()) == a &&
         n.substr(a.size(), b.size()) == b && n.substr(a.size() + b.size()) == c;
}

// A piece of a cell name as a template argument, so that a table of cells
// several types list can be written once and each type give its own
// instance names: cellName<"iir1_5", "b0">() is "iir1_5.b0", and
// cellName<"wrapper", "level", "Right">() "wrapper.levelRight", held in
// static storage like the literals beside them.
struct CellNamePart {
  // Zero-filled, so whatever the constructor leaves unwritten ends the text.
  std::array<char, 24> text{};
  consteval CellNamePart(const char* s) {
    for (size_t i = 0; s[i] != 0; ++i) {
      // Room is kept for the terminating zero: a part may hold at most 23 characters. Because the
      // constructor is consteval, a longer literal is a compile error rather than a runtime throw.
      if (i + 1 >= text.size()) throw "cell name part too long";
      text[i] = s[i];
    }
  }
};
template <CellNamePart Instance, CellNamePart Field, CellNamePart Suffix>
inline constexpr std::array<char, 3 * sizeof(CellNamePart)> kCellName = [] {
  std::array<char, 3 * sizeof(CellNamePart)> out{};
  size_t n = 0;
  for (size_t i = 0; Instance.text[i] != 0; ++i) out[n++] = Instance.text[i];
  out[n++] = '.';
  for (size_t i = 0; Field.text[i] != 0; ++i) out[n++] = Field.text[i];
  for (size_t i = 0; Suffix.text[i] != 0; ++i) out[n++] = Suffix.text[i];
  return out;
}();
template <CellNamePart Instance, CellNamePart Field, CellNamePart Suffix = "">
constexpr const char* cellName() {
  // The pointer refers to the variable template's static array, so it stays valid wherever the
  // InsertionCell that holds it is used.
  return kCellName<Instance, Field, Suffix>.data();
}

// The cells of one instance, `Fields` in the order the type lists them,
// with their initial values: instanceCells<"svf2_1", "k", "kLow">({0, 0}).
template <CellNamePart Instance, CellNamePart... Fields>
constexpr std::array<InsertionCell, sizeof...(Fields)> instanceCells(
    const std::array<int8_t, sizeof...(Fields)>& values) {
  // Elements of a braced initializer list are evaluated left to right, so values[i++] pairs the
  // k-th field with values[k]. For example, instanceCells<"gain_1", "gain">({127}) yields one
  // cell, "gain_1.gain", with initial value 127 and no scaler. The table fields keep their
  // defaults (-1, 0, 0).
  size_t i = 0;
  return {{InsertionCell{cellName<Instance, Fields>(), values[i++], false}...}};
}

// One type's cells (or positions) from the runs it lists, in order.
template <class T, size_t... N>
constexpr auto joinRuns(const std::array<T, N>&... parts) {
  // The size is the sum of the parts' sizes. The comma fold runs left to right, copying each part
  // at offset n and then advancing n by that part's size. kMonoInputCells, for instance, joins 2 +
  // 1 + 6 = 9 cells.
  std::array<T, (N + ... + 0)> out{};
  size_t n = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + ptrdiff_t(n)), n += N), ...);
  return out;
}
// Fixes the element type so callers need not spell it.
template <size_t... N>
constexpr auto joinCells(const std::array<InsertionCell, N>&... parts) {
  return joinRuns<InsertionCell>(parts...);
}
template <size_t... N>
constexpr auto joinPositions(const std::array<InsertionPosition, N>&... parts) {
  return joinRuns<InsertionPosition>(parts...);
}

// One side of the wrapper at rest, `Side` "Right" or "Left".
template <CellNamePart Side>
constexpr std::array<InsertionCell, 6> wrapperCells() {
  // The six names here are the ones inputFadeCells, outputFadeCells, gainCells and wrapper() look
  // up. A type that calls any of those must list this side, or the build fails.
  return {{
      {cellName<"wrapper", "level", Side>(), 127, false},
      {cellName<"wrapper", "inputFade", Side>(), 0, false},
      {cellName<"wrapper", "outputGain", Side>(), -128, false},
      {cellName<"wrapper", "inputGain", Side>(), 16, false},
      {cellName<"wrapper", "roundingOffset", Side>(), 32, false},
      {cellName<"wrapper", "outputFade", Side>(), 0, false},
  }};
}

// The mono input at rest: this frame's right and the last frame's left at
// half each (mix_1), the level at unity (gain_1) and the dc blocker
// (dcBlocker_1).
inline constexpr std::array<InsertionCell, 9> kMonoInputCells =
    joinCells(instanceCells<"mix_1", "gain", "gain2">({64, 64}), instanceCells<"gain_1", "gain">({127}),
              instanceCells<"dcBlocker_1", "gain", "gain2", "gain2Low", "unity", "k", "kLow">(
                  {32, 127, -64, 32, -1, -128}));

// A shelving pair at rest: both sections' b0 at `direct` (32 passes the
// signal, 0 silences it until the load writes the pair), the rest 0.
template <CellNamePart P>
constexpr std::array<InsertionCell, 12> shelfPairCells(int8_t direct) {
  // The field names are the ones shelfPairOf resolves, so the twelve cells match it name for name.
  return {{
      {cellName<P, "b0">(), direct, false},
      {cellName<P, "b0Low">(), 0, false},
      {cellName<P, "b1">(), 0, false},
      {cellName<P, "b1Low">(), 0, false},
      {cellName<P, "a1">(), 0, false},
      {cellName<P, "a1Low">(), 0, false},
      {cellName<P, "b02">(), direct, false},
      {cellName<P, "b02Low">(), 0, false},
      {cellName<P, "b12">(), 0, false},
      {cellName<P, "b12Low">(), 0, false},
      {cellName<P, "a12">(), 0, false},
      {cellName<P, "a12Low">(), 0, false},
  }};
}

// A middle band at rest (`Svf` the band, `Mix` its dry/wet mix): the band
// silent, the mix dry, until the load writes them.
template <CellNamePart Svf, CellNamePart Mix>
constexpr std::array<InsertionCell, 11> middleBandCells() {
  // Nine band cells and two mix cells, 9 + 2 = 11.
  return joinCells(
      instanceCells<Svf, "gain", "gain2", "k", "unity", "gain3", "gain4", "gain5", "unity2", "k2">(
          {0, 0, 0, 32, 0, 0, 32, 32, 0}),
      instanceCells<Mix, "gain", "gain2">({32, 0}));
}

// Resolves names against one type's cells and positions, and builds its
// commands.
class Builder {
  using Op = ProcedureOpcode;

 public:
  // Holds views only: the cell and position arrays must outlive the Builder. Every index it
  // returns is a place in those arrays, so reordering a type's cells changes the indices, though
  // each name still resolves to its new place.
  constexpr Builder(std::span<const InsertionCell> cells, std::span<const InsertionPosition> positions)
      : m_cells(cells), m_positions(positions) {}

  // An exact match on the full name. If two cells share a name, the first one wins. A name that
  // matches nothing throws, which in a consteval call stops the build.
  consteval int16_t cell(std::string_view name) const { return cellJoined(name, ""); }
  // "instance.field" from its two halves, for blocks wired once for several
  // instances.
  consteval int16_t cellOf(std::string_view instance, std::string_view field) const {
    // Unlike cell(), this checks the instance, the '.' and the field separately, so the instance
    // must be followed directly by the dot.
    return cellOf(instance, field, "");
  }
  // "instance.fieldLow", the low byte of a 16-bit pair.
  consteval int16_t lowOf(std::string_view instance, std::string_view field) const {
    return cellOf(instance, field, "Low");
  }
  consteval int16_t position(std::string_view name) const {
    // A linear search on exact names; the first match is returned.
    for (size_t i = 0; i < m_positions.size(); ++i)
      if (std::string_view(m_positions[i].name) == name) return int16_t(i);
    throw "no position of that name";
  }
  // "instance.field" from its two halves.
  consteval int16_t positionOf(std::string_view instance, std::string_view field) const {
    for (size_t i = 0; i < m_positions.size(); ++i)
      if (joinedEquals(m_positions[i].name, instance, ".", field)) return int16_t(i);
    throw "no position of that name";
  }

  consteval std::array<int16_t, 2> inputFadeCells() const {
    // The right side first, then the left.
    return {cell("wrapper.inputFadeRight"), cell("wrapper.inputFadeLeft")};
  }
  consteval std::array<int16_t, 2> outputFadeCells() const {
    return {cell("wrapper.outputFadeRight"), cell("wrapper.outputFadeLeft")};
  }
  consteval std::array<int16_t, 4> gainCells() const {
    // Input right, input left, output right, output left.
    return {cell("wrapper.inputGainRight"), cell("wrapper.inputGainLeft"), cell("wrapper.outputGainRight"),
            cell("wrapper.outputGainLeft")};
  }
  // side: "Right" or "Left".
  consteval insertion::WrapperChannel wrapper(std::string_view side) const {
    // The side is appended to each name: side "Left" resolves "wrapper.levelLeft" and so on. A
    // side that is neither "Right" nor "Left" matches no cell and fails the build.
    return {cellJoined("wrapper.level", side),          cellJoined("wrapper.inputFade", side),
            cellJoined("wrapper.outputGain", side),     cellJoined("wrapper.inputGain", side),
            cellJoined("wrapper.roundingOffset", side), cellJoined("wrapper.outputFade", side)};
  }

  // Commands, in opcode order.
  consteval ProcedureCommand stepCell(std::string_view c, Value v) const { return withCell(Op::StepCell, c, v); }
  consteval ProcedureCommand setCell(std::string_view c, Value v) const { return withCell(Op::SetCell, c, v); }
  // The high cell name comes first, then the low one, both as full names.
  consteval ProcedureCommand stepPair(std::string_view high, std::string_view low, Value v) const {
    return withPair(Op::StepCellPair, high, low, v);
  }
  // The pair "instance.field" : "instance.fieldLow", for commands written
  // once for several instances.
  consteval ProcedureCommand stepPairOf(std::string_view instance, std::string_view field, Value v) const {
    // From ("shelfPair_1", "b0") this resolves shelfPair_1.b0 as the high cell and
    // shelfPair_1.b0Low as the low cell.
    ProcedureCommand c = op(Op::StepCellPair);
    c.highCell = cellOf(instance, field, "");
    c.lowCell = cellOf(instance, field, "Low");
    c.value = v.v;
    return c;
  }
  consteval ProcedureCommand setPair(std::string_view high, std::string_view low, Value v) const {
    return withPair(Op::SetCellPair, high, low, v);
  }
  consteval ProcedureCommand setPairOf(std::string_view instance, std::string_view field, Value v) const {
    // Built exactly as stepPairOf and then given the SetCellPair opcode, so the two differ only in
    // opcode.
    ProcedureCommand c = stepPairOf(instance, field, v);
    c.opcode = Op::SetCellPair;
    return c;
  }
  consteval ProcedureCommand nudgePair(std::string_view high, std::string_view low, romdir::InsertionTable table,
                                       int16_t operand, int32_t stepScale) const {
    // The value is left empty; a table, an operand register and a step scale take its place.
    ProcedureCommand c = withPair(Op::NudgeCellPair, high, low, {});
    c.table = table;
    c.operandRegister = operand;
    c.stepScale = stepScale;
    return c;
  }
  consteval ProcedureCommand stepCellAndScaler(std::string_view cellName, int16_t regA, int16_t regB,
                                               uint32_t offsetA, uint32_t offsetB, uint32_t scalerBit,
                                               bool resolve = true) const {
    ProcedureCommand c = op(Op::StepCellAndScaler);
    // With resolve false the name is not looked up and cell keeps its default, for callers that
    // resolve the cell themselves.
    if (resolve) c.cell = cell(cellName);
    c.indexRegisterA = regA;
    c.indexRegisterB = regB;
    c.tableOffsetA = offsetA;
    c.tableOffsetB = offsetB;
    c.scalerBit = scalerBit;
    return c;
  }
  consteval ProcedureCommand stepCellOf(std::string_view instance, std::string_view field, Value v) const {
    ProcedureCommand c = op(Op::StepCell);
    c.cell = cellOf(instance, field, "");
    c.value = v.v;
    return c;
  }
  consteval ProcedureCommand stepCellAndScalerOf(std::string_view instance, std::string_view field, int16_t regA,
                                                 int16_t regB, uint32_t offsetA, uint32_t offsetB,
                                                 uint32_t scalerBit) const {
    // An empty name with resolve false, because cell("") would throw unless some cell had an empty
    // name. The cell is then resolved from its two halves.
    ProcedureCommand c = stepCellAndScaler("", regA, regB, offsetA, offsetB, scalerBit, false);
    c.cell = cellOf(instance, field, "");
    return c;
  }
  consteval ProcedureCommand setScalerFromTable(std::string_view cellName, romdir::InsertionTable table) const {
    ProcedureCommand c = op(Op::SetScalerFromTable);
    c.cell = cell(cellName);
    c.table = table;
    return c;
  }
  consteval ProcedureCommand setPosition(std::string_view name, Value v) const {
    ProcedureCommand c = op(Op::SetPosition);
    c.position = position(name);
    c.value = v.v;
    return c;
  }
  consteval ProcedureCommand setPitchRate(std::string_view high, std::string_view low, int16_t fine, int16_t coarse,
                                          int16_t mode, int32_t coarseBias) const {
    // The value is left empty; three registers and a bias on the coarse register describe the
    // rate.
    ProcedureCommand c = withPair(Op::SetPitchRate, high, low, {});
    c.fineRegister = fine;
    c.coarseRegister = coarse;
    c.modeRegister = mode;
    c.coarseBias = coarseBias;
    return c;
  }
  consteval ProcedureCommand wait(uint32_t ticks) const {
    ProcedureCommand c = op(Op::Wait);
    c.ticks = ticks;
    return c;
  }
  consteval ProcedureCommand call(int16_t procedure) const {
    ProcedureCommand c = op(Op::Call);
    c.procedure = procedure;
    return c;
  }
  consteval ProcedureCommand callWithCurrent(int16_t source, int16_t procedure) const {
    ProcedureCommand c = op(Op::CallWithCurrent);
    c.sourceRegister = source;
    c.procedure = procedure;
    return c;
  }
  consteval ProcedureCommand callByCellCompare(std::string_view cellName, romdir::InsertionTable table,
                                               int16_t above, int16_t notAbove) const {
    // The cell's name is resolved and the table is recorded, with one procedure for each outcome
    // of the comparison.
    ProcedureCommand c = op(Op::CallByCellCompare);
    c.cell = cell(cellName);
    c.table = table;
    c.procedureAbove = above;
    c.procedureNotAbove = notAbove;
    return c;
  }
  consteval ProcedureCommand callListed(int16_t listBase, int16_t listCount) const {
    ProcedureCommand c = op(Op::CallListed);
    c.listBase = listBase;
    c.listCount = listCount;
    return c;
  }
  consteval ProcedureCommand callListedBySelector(int16_t selector, int16_t currentSource, int16_t listBase,
                                                  int16_t listCount) const {
    ProcedureCommand c = op(Op::CallListedBySelector);
    c.selectorRegister = selector;
    c.currentSourceRegister = currentSource;
    c.listBase = listBase;
    c.listCount = listCount;
    return c;
  }
  consteval ProcedureCommand storeAndCallByHalf(int16_t operand, int16_t low, int16_t high) const {
    ProcedureCommand c = op(Op::StoreAndCallByHalf);
    c.operandRegister = operand;
    c.procedureLow = low;
    c.procedureHigh = high;
    return c;
  }
  // Only the operand register is set, through withOperand, as for skipIfHigh and skipUnlessHigh.
  consteval ProcedureCommand returnIfEqual(int16_t operand) const { return withOperand(Op::ReturnIfEqual, operand); }
  consteval ProcedureCommand toggleAndJump(int16_t toggle, int16_t odd, int16_t even) const {
    ProcedureCommand c = op(Op::ToggleAndJump);
    c.toggleRegister = toggle;
    c.procedureOdd = odd;
    c.procedureEven = even;
    return c;
  }
  consteval ProcedureCommand skipIfHigh(int16_t operand) const { return withOperand(Op::SkipIfHigh, operand); }
  consteval ProcedureCommand skipUnlessHigh(int16_t operand) const { return withOperand(Op::SkipUnlessHigh, operand); }
  consteval ProcedureCommand copy(int16_t source, int16_t destination) const { return move(Op::Copy, source, destination); }
  consteval ProcedureCommand load(uint32_t constant, int16_t destination) const {
    // The source register is -1; the constant sits in its own field.
    ProcedureCommand c = move(Op::Load, -1, destination);
    c.constant = constant;
    return c;
  }
  consteval ProcedureCommand shiftRight3(int16_t s, int16_t d) const { return move(Op::ShiftRight3, s, d); }
  consteval ProcedureCommand doubled(int16_t s, int16_t d) const { return move(Op::Double, s, d); }
  consteval ProcedureCommand clampOffset52(int16_t s, int16_t d) const { return move(Op::ClampOffset52, s, d); }
  consteval ProcedureCommand combine25And5(int16_t a, int16_t b, int16_t d) const {
    // The source register is -1; the two factor registers are set in its place.
    ProcedureCommand c = move(Op::Combine25And5, -1, d);
    c.factorRegisterA = a;
    c.factorRegisterB = b;
    return c;
  }
  consteval ProcedureCommand lookupList(int16_t s, int16_t d, int16_t listBase, int16_t listCount) const {
    // The list base and count travel alongside the source and destination registers.
    ProcedureCommand c = move(Op::LookupList, s, d);
    c.listBase = listBase;
    c.listCount = listCount;
    return c;
  }
  consteval ProcedureCommand copyIfAtMost20(int16_t s, int16_t d) const { return move(Op::CopyIfAtMost20, s, d); }
  consteval ProcedureCommand centredToSignMagnitude(int16_t s, int16_t d) const {
    return move(Op::CentredToSignMagnitude, s, d);
  }

 private:
  // A match needs a name longer than the instance that starts with it, has '.' right after it, and
  // whose remainder is exactly field + suffix. The dot test keeps "iir1_5" from matching
  // "iir1_51.b0". The length test keeps n[instance.size()] in range. For example, lowOf("iir1_5",
  // "b0") finds "iir1_5.b0Low" but not "iir1_5.b0".
  consteval int16_t cellOf(std::string_view instance, std::string_view field, std::string_view suffix) const {
    for (size_t i = 0; i < m_cells.size(); ++i) {
      const std::string_view n(m_cells[i].name);
      if (n.size() > instance.size() && n.substr(0, instance.size()) == instance && n[instance.size()] == '.' &&
          joinedEquals(m_cells[i].name + instance.size() + 1, field, suffix))
        return int16_t(i);
    }
    throw "no cell of that name";
  }
  consteval int16_t cellJoined(std::string_view a, std::string_view b) const {
    // An exact match of a + b. With b empty this is an exact full-name match, as cell() needs.
    for (size_t i = 0; i < m_cells.size(); ++i)
      if (joinedEquals(m_cells[i].name, a, b)) return int16_t(i);
    throw "no cell of that name";
  }
  static consteval ProcedureCommand op(ProcedureOpcode opcode) {
    // Value-initialised, so every field a builder does not set keeps its default.
    ProcedureCommand c{};
    c.opcode = opcode;
    return c;
  }
  consteval ProcedureCommand withCell(ProcedureOpcode opcode, std::string_view name, Value v) const {
    // The name is resolved through cell(), so a misspelt name fails the build here.
    ProcedureCommand c = op(opcode);
    c.cell = cell(name);
    c.value = v.v;
    return c;
  }
  consteval ProcedureCommand withPair(ProcedureOpcode opcode, std::string_view high, std::string_view low,
                                      Value v) const {
    ProcedureCommand c = op(opcode);
    // The high cell is resolved first, then the low one, each by exact full name.
    c.highCell = cell(high);
    c.lowCell = cell(low);
    c.value = v.v;
    return c;
  }
  static consteval ProcedureCommand withOperand(ProcedureOpcode opcode, int16_t operand) {
    ProcedureCommand c = op(opcode);
    c.operandRegister = operand;
    return c;
  }
  static consteval ProcedureCommand move(ProcedureOpcode opcode, int16_t source, int16_t destination) {
    // The base of the register-to-register commands: only the opcode, source and destination are
    // set.
    ProcedureCommand c = op(opcode);
    c.sourceRegister = source;
    c.destinationRegister = destination;
    return c;
  }

  std::span<const InsertionCell> m_cells;
  std::span<const InsertionPosition> m_positions;
};

}  // namespace gs88::insertion_build

namespace gs88::insertion_build {

// Blocks in their usual forms, their cells named by instance through a
// type's Builder.
consteval insertion::DcBlocker dcBlockerOf(const Builder& b, std::string_view d) {
  // Braced initialisation is positional, so this order must match DcBlocker's fields. The names
  // are the six dcBlocker_1 cells of kMonoInputCells under another instance.
  return {b.cellOf(d, "gain"), b.cellOf(d, "gain2"), b.cellOf(d, "gain2Low"),
          b.cellOf(d, "unity"), b.cellOf(d, "k"),     b.cellOf(d, "kLow")};
}
consteval insertion::ShelfPair shelfPairOf(const Builder& b, std::string_view p) {
  // Twelve positional fields in the order shelfPairCells lists them.
  auto c = [&](std::string_view field) consteval { return b.cellOf(p, field); };
  return {c("b0"),  c("b0Low"),  c("b1"),  c("b1Low"),  c("a1"),  c("a1Low"),
          c("b02"), c("b02Low"), c("b12"), c("b12Low"), c("a12"), c("a12Low")};
}
// iir1 at the plain scale, without Low cells...
consteval insertion::Iir1 iir1Of(const Builder& b, std::string_view i) {
  using insertion::kNoCell;
  // The Low slots hold kNoCell, so the instance needs only b0, b1 and a1.
  return {b.cellOf(i, "b0"), kNoCell, b.cellOf(i, "b1"), kNoCell, b.cellOf(i, "a1"), kNoCell};
}
// ...and with them (16-bit coefficients).
consteval insertion::Iir1 iir1WideOf(const Builder& b, std::string_view i) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(i, field); };
  // All six cells must exist under the instance, the Low halves included.
  return {c("b0"), c("b0Low"), c("b1"), c("b1Low"), c("a1"), c("a1Low")};
}
consteval insertion::Svf2FormB svf2FormBOf(const Builder& b, std::string_view s) {
  // Ten cells looked up under one instance, passed positionally in Svf2FormB's order.
  auto c = [&](std::string_view field) consteval { return b.cellOf(s, field); };
  return {c("gain"), c("gain2"), c("gain3"), c("gain4"), c("k"), c("kLow"), c("unity"), c("k2"), c("k2Low"), c("unity2")};
}

}  // namespace gs88::insertion_build
