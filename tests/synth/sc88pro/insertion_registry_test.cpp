// Every registered insertion type checked against the type table it was
// written from (counts, init procedure, lock, deferred parameters), against
// the invariants the engine relies on without checking (indices in range,
// defaults in range, contiguous procedures, the wrapper cells), and against
// the rest protocol; plus the insertion table descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "synth/sc88pro/insertion/insertion_registry.h"
#include "synth/sc88pro/insertion/insertion_tables.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_insertion_models.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using gs88::InsertionType;
using gs88::ProcedureCommand;

// One row of expected counts for a type. initProcedure is -1 when there is none, and deferred
// holds one-based parameter numbers.
struct TypeRow {
  uint8_t msb, lsb;
  const char* name;
  size_t cells, positions, commands, procedures, listEntries;
  int initProcedure;
  bool locked;
  std::vector<int> deferred;  // parameter numbers
};

// The 65 types in registry order.
const TypeRow kTypeRows[] = {
    {0x00, 0x00, "Thru", 14, 0, 2, 1, 0, -1, true, {}},  // 0
    {0x01, 0x00, "Stereo-EQ", 84, 0, 92, 18, 46, -1, false, {}},  // 1
    {0x01, 0x01, "Spectrum", 104, 0, 100, 11, 0, -1, false, {}},  // 2
    {0x01, 0x02, "Enhancer", 74, 0, 21, 5, 0, -1, false, {}},  // 3
    {0x01, 0x03, "Humanizer", 131, 0, 53, 13, 0, 12, false, {4}},  // 4
    {0x01, 0x10, "Overdrive", 110, 0, 42, 9, 0, -1, false, {}},  // 5
    {0x01, 0x11, "Distortion", 110, 0, 42, 9, 0, -1, false, {}},  // 6
    {0x01, 0x20, "Phaser", 82, 0, 25, 8, 0, -1, false, {}},  // 7
    {0x01, 0x21, "Auto Wah", 104, 0, 31, 14, 6, -1, false, {}},  // 8
    {0x01, 0x22, "Rotary", 130, 12, 46, 16, 0, 15, false, {3, 7}},  // 9
    {0x01, 0x23, "StereoFlanger", 92, 6, 90, 16, 12, -1, false, {}},  // 10
    {0x01, 0x24, "Step Flanger", 97, 6, 46, 10, 0, -1, false, {}},  // 11
    {0x01, 0x25, "Tremolo", 85, 0, 27, 6, 0, -1, false, {}},  // 12
    {0x01, 0x26, "Auto Pan", 85, 0, 27, 6, 0, -1, false, {}},  // 13
    {0x01, 0x30, "Compressor", 60, 2, 19, 7, 0, -1, false, {}},  // 14
    {0x01, 0x31, "Limiter", 92, 2, 28, 8, 0, -1, false, {}},  // 15
    {0x01, 0x40, "Hexa Chorus", 142, 13, 69, 10, 0, -1, false, {}},  // 16
    {0x01, 0x41, "TremoloChorus", 115, 11, 44, 10, 0, -1, false, {}},  // 17
    {0x01, 0x42, "Stereo Chorus", 92, 6, 69, 14, 6, -1, false, {}},  // 18
    {0x01, 0x43, "Space D", 82, 6, 41, 8, 0, -1, false, {}},  // 19
    {0x01, 0x44, "3D Chorus", 109, 9, 43, 9, 0, -1, false, {}},  // 20
    {0x01, 0x50, "Stereo Delay", 72, 4, 59, 12, 0, -1, false, {}},  // 21
    {0x01, 0x51, "Mod Delay", 88, 10, 67, 13, 0, -1, false, {}},  // 22
    {0x01, 0x52, "3 Tap Delay", 62, 4, 49, 13, 0, -1, false, {}},  // 23
    {0x01, 0x53, "4 Tap Delay", 70, 5, 55, 15, 0, -1, false, {}},  // 24
    {0x01, 0x54, "Tm Ctrl Delay", 67, 3, 34, 11, 0, 10, false, {2}},  // 25
    {0x01, 0x55, "Reverb", 107, 34, 420, 14, 6, -1, false, {}},  // 26
    {0x01, 0x56, "Gate Reverb", 89, 35, 151, 12, 4, -1, false, {}},  // 27
    {0x01, 0x57, "3D Delay", 102, 8, 52, 14, 0, -1, false, {}},  // 28
    {0x01, 0x60, "2PitchShifter", 116, 9, 61, 15, 0, -1, false, {}},  // 29
    {0x01, 0x61, "Fb P.Shifter", 83, 5, 45, 11, 0, -1, false, {}},  // 30
    {0x01, 0x70, "3D Auto", 245, 0, 11, 10, 12, 9, false, {}},  // 31
    {0x01, 0x71, "3D Manual", 245, 0, 5, 4, 0, 3, false, {}},  // 32
    {0x01, 0x72, "Lo-Fi 1", 145, 2, 61, 8, 0, -1, false, {}},  // 33
    {0x01, 0x73, "Lo-Fi 2", 183, 0, 96, 24, 6, -1, false, {}},  // 34
    {0x02, 0x00, "OD -> Chorus", 164, 5, 67, 14, 0, -1, false, {}},  // 35
    {0x02, 0x01, "OD -> Flanger", 164, 5, 71, 15, 0, -1, false, {}},  // 36
    {0x02, 0x02, "OD -> Delay", 143, 2, 64, 14, 0, -1, false, {}},  // 37
    {0x02, 0x03, "DS -> Chorus", 164, 5, 67, 14, 0, -1, false, {}},  // 38
    {0x02, 0x04, "DS -> Flanger", 164, 5, 71, 15, 0, -1, false, {}},  // 39
    {0x02, 0x05, "DS -> Delay", 143, 2, 64, 14, 0, -1, false, {}},  // 40
    {0x02, 0x06, "EH -> Chorus", 107, 5, 40, 10, 0, -1, false, {}},  // 41
    {0x02, 0x07, "EH -> Flanger", 107, 5, 44, 11, 0, -1, false, {}},  // 42
    {0x02, 0x08, "EH -> Delay", 95, 2, 34, 10, 0, -1, false, {}},  // 43
    {0x02, 0x09, "Cho -> Delay", 99, 7, 49, 13, 0, -1, false, {}},  // 44
    {0x02, 0x0A, "FL -> Delay", 99, 7, 53, 14, 0, -1, false, {}},  // 45
    {0x02, 0x0B, "Cho-> Flanger", 113, 10, 59, 14, 0, -1, false, {}},  // 46
    {0x03, 0x00, "Rotary Multi", 151, 12, 69, 24, 17, 23, false, {10, 14}},  // 47
    {0x04, 0x00, "GTR Multi 1", 196, 9, 131, 28, 12, -1, false, {}},  // 48
    {0x04, 0x01, "GTR Multi 2", 188, 7, 134, 29, 29, -1, false, {}},  // 49
    {0x04, 0x02, "GTR Multi 3", 199, 7, 126, 30, 18, -1, false, {}},  // 50
    {0x04, 0x03, "CleanGtMulti1", 125, 9, 71, 24, 23, -1, false, {}},  // 51
    {0x04, 0x04, "CleanGtMulti2", 178, 7, 80, 26, 29, -1, false, {}},  // 52
    {0x04, 0x05, "Bass Multi", 185, 7, 145, 30, 29, -1, false, {}},  // 53
    {0x04, 0x06, "Rhodes Multi", 177, 5, 63, 23, 6, -1, false, {}},  // 54
    {0x05, 0x00, "KeyboardMulti", 173, 7, 83, 22, 17, -1, false, {}},  // 55
    {0x11, 0x00, "Cho / Delay", 98, 7, 30, 13, 0, -1, false, {}},  // 56
    {0x11, 0x01, "FL / Delay", 98, 7, 35, 14, 0, -1, false, {}},  // 57
    {0x11, 0x02, "Cho / Flanger", 113, 10, 39, 15, 0, -1, false, {}},  // 58
    {0x11, 0x03, "OD1 / OD2", 182, 0, 136, 26, 12, -1, false, {}},  // 59
    {0x11, 0x04, "OD / Rotary", 193, 12, 114, 30, 6, 29, false, {8, 12}},  // 60
    {0x11, 0x05, "OD / Phaser", 129, 0, 78, 21, 6, -1, false, {}},  // 61
    {0x11, 0x06, "OD / AutoWah", 177, 0, 92, 25, 12, -1, false, {}},  // 62
    {0x11, 0x07, "PH / Rotary", 144, 12, 42, 22, 0, -1, false, {}},  // 63
    {0x11, 0x08, "PH / AutoWah", 129, 0, 33, 20, 6, -1, false, {}},  // 64
};

// Formats a type as its hex MSB and LSB followed by the quoted name, and is used to tag failures.
std::string label(const InsertionType& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%02X %02X \"%s\"", t.msb, t.lsb, t.name);
  return text;
}

TEST(InsertionTables, AllLieInsideTheControlRomAndAreScalar) {
  int bytes = 0, words = 0;
  for (const gs88::romdir::RomTable& t : gs88::romdir::insertionTables) {
    // Each table's end, offset plus count times element size, is computed in 64 bits and must not
    // pass 0x100000.
    EXPECT_LE(uint64_t(t.offset) + uint64_t(t.count) * gs88::romdir::elementSize(t), 0x100000u) << std::hex << t.offset;
    EXPECT_EQ(t.stride, 0u);
    EXPECT_EQ(t.bias, 0);
    // The comparisons add 1 or 0 to the counts of byte tables and word tables.
    bytes += t.kind == gs88::romdir::kU8;
    words += t.kind == gs88::romdir::kU16;
  }
  EXPECT_EQ(bytes, 126);
  EXPECT_EQ(words, 102);
  EXPECT_EQ(gs88::romdir::insertionTables[224].count, 10678u);
}

// Thru comes first. Each type number may appear only once and must match a row. Rows must be found
// in rising order, so the registry keeps the table order.
TEST(InsertionRegistry, EntryZeroIsThruAndEveryTypeIsInTableOrder) {
  const gs88::InsertionRegistry registry = gs88::insertionTypes();
  ASSERT_FALSE(registry.empty());
  EXPECT_EQ(registry[0]->msb, 0);
  EXPECT_EQ(registry[0]->lsb, 0);
  EXPECT_STREQ(registry[0]->name, "Thru");
  std::set<int> numbers;
  int lastRow = -1;
  for (const InsertionType* t : registry) {
    // The key is msb << 8 | lsb, so 01 60 becomes 0x0160.
    EXPECT_TRUE(numbers.insert(t->msb << 8 | t->lsb).second) << label(*t) << " twice";
    const auto row = std::find_if(std::begin(kTypeRows), std::end(kTypeRows),
                                  [t](const TypeRow& r) { return r.msb == t->msb && r.lsb == t->lsb; });
    ASSERT_NE(row, std::end(kTypeRows)) << label(*t) << " is no GS insertion type";
    const int index = int(row - std::begin(kTypeRows));
    EXPECT_GT(index, lastRow) << label(*t) << " out of order";
    lastRow = index;
  }
  // Type 02 0C must not be registered as its own entry.
  EXPECT_EQ(numbers.count(0x020C), 0u) << "02 0C is answered by 03 00";
}

TEST(InsertionRegistry, HoldsEveryGsTypeInTableOrder) {
  const gs88::InsertionRegistry registry = gs88::insertionTypes();
  // Sizes must match exactly, and every index must hold the same MSB and LSB as the row.
  ASSERT_EQ(registry.size(), std::size(kTypeRows));
  for (size_t i = 0; i < registry.size(); ++i) {
    EXPECT_EQ(registry[i]->msb, kTypeRows[i].msb) << i;
    EXPECT_EQ(registry[i]->lsb, kTypeRows[i].lsb) << i;
  }
}

// What the type's descriptor must satisfy; failures name the type.
void validate(const InsertionType& t) {
  SCOPED_TRACE(label(t));
  const auto row = std::find_if(std::begin(kTypeRows), std::end(kTypeRows),
                                [&t](const TypeRow& r) { return r.msb == t.msb && r.lsb == t.lsb; });
  ASSERT_NE(row, std::end(kTypeRows));
  EXPECT_STREQ(t.name, row->name);
  EXPECT_EQ(t.cells.size(), row->cells);
  EXPECT_EQ(t.positions.size(), row->positions);
  EXPECT_EQ(t.commands.size(), row->commands);
  EXPECT_EQ(t.procedures.size(), row->procedures);
  EXPECT_EQ(t.numberLists.size(), row->listEntries);
  EXPECT_EQ(t.initProcedure, row->initProcedure);
  EXPECT_EQ(t.locked, row->locked);
  // Collects the one-based numbers of those among the 20 parameters whose deferred flag is
  // nonzero.
  std::vector<int> deferred;
  for (int k = 0; k < 20; ++k)
    if (t.parameters[size_t(k)].deferred != 0) deferred.push_back(k + 1);
  EXPECT_EQ(deferred, row->deferred);
  // The cell and position counts must fit the fixed arrays in the coefficients.
  EXPECT_LE(t.cells.size(), size_t(gs88::InsertionCoefficients::kCells));
  EXPECT_LE(t.positions.size(), size_t(gs88::InsertionCoefficients::kPositions));

  const int cells = int(t.cells.size()), positions = int(t.positions.size());
  const int procedures = int(t.procedures.size()), lists = int(t.numberLists.size());
  // These range checks cover every index a command can hold: cells, procedures, registers, tables
  // and list spans.
  auto cellOk = [&](int c) { return c >= 0 && c < cells; };
  auto procedureOk = [&](int p) { return p >= 0 && p < procedures; };
  auto registerOk = [](int r) { return r >= 0 && r < gs88::kProcedureRegisters; };
  auto tableOk = [](int n) { return n >= 0 && n < int(gs88::romdir::insertionTables.size()); };
  auto listOk = [&](const ProcedureCommand& k) {
    // A list span must end within the numbers list; for example, base 4 with count 2 needs at
    // least 6 entries.
    return k.listBase >= 0 && k.listCount >= 0 && k.listBase + k.listCount <= lists;
  };
  auto valueOk = [&](const gs88::ProcedureValue& v) {
    // The table is checked only when the value comes from one, and a scaledRegister of -1 means no
    // register.
    return (!v.fromTable || tableOk(v.table)) && (v.scaledRegister == -1 || registerOk(v.scaledRegister));
  };

  // Cells: unique names, the initial-value table in range.
  std::set<std::string_view> names;
  for (const gs88::InsertionCell& c : t.cells) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name << " twice";
    // An initialTable below 0 means no table, so the element bound is checked only for a real
    // table.
    if (c.initialTable >= 0) {
      EXPECT_TRUE(tableOk(c.initialTable)) << c.name;
      EXPECT_LT(c.initialElement, gs88::romdir::insertionTables[size_t(c.initialTable)].count) << c.name;
    }
  }
  std::set<std::string_view> positionNames;
  for (const gs88::InsertionPosition& p : t.positions) EXPECT_TRUE(positionNames.insert(p.name).second) << p.name;

  // Procedures follow one another through the commands.
  uint32_t next = 0;
  // The procedures must tile the commands: each range starts where the last ended, and the last
  // ends at the command count. For example, {0,2} and {2,3} need 5 commands.
  for (const gs88::ProcedureRange& p : t.procedures) {
    EXPECT_EQ(p.first, next);
    next = p.first + p.count;
  }
  EXPECT_EQ(next, t.commands.size());

  for (size_t i = 0; i < t.commands.size(); ++i) {
    const ProcedureCommand& k = t.commands[i];
    SCOPED_TRACE("command " + std::to_string(i));
    using enum gs88::ProcedureOpcode;
    // Each opcode is checked only on the fields it uses, and an opcode not listed fails through
    // the default case.
    switch (k.opcode) {
      case StepCell: case SetCell: EXPECT_TRUE(cellOk(k.cell) && valueOk(k.value)); break;
      case StepCellPair: case SetCellPair:
        EXPECT_TRUE(cellOk(k.highCell) && cellOk(k.lowCell) && valueOk(k.value));
        break;
      case NudgeCellPair:
        EXPECT_TRUE(cellOk(k.highCell) && cellOk(k.lowCell) && tableOk(k.table) && registerOk(k.operandRegister));
        break;
      case StepCellAndScaler:
        EXPECT_TRUE(cellOk(k.cell) && registerOk(k.indexRegisterA) && registerOk(k.indexRegisterB));
        break;
      case SetScalerFromTable: EXPECT_TRUE(cellOk(k.cell) && tableOk(k.table)); break;
      case SetPosition: EXPECT_TRUE(k.position >= 0 && k.position < positions && valueOk(k.value)); break;
      case SetPitchRate:
        EXPECT_TRUE(cellOk(k.highCell) && cellOk(k.lowCell) && registerOk(k.fineRegister) &&
                    registerOk(k.coarseRegister) && registerOk(k.modeRegister));
        break;
      case Wait: break;
      case Call: EXPECT_TRUE(procedureOk(k.procedure)); break;
      case CallWithCurrent: EXPECT_TRUE(procedureOk(k.procedure) && registerOk(k.sourceRegister)); break;
      case CallByCellCompare:
        EXPECT_TRUE(cellOk(k.cell) && tableOk(k.table) && procedureOk(k.procedureAbove) &&
                    procedureOk(k.procedureNotAbove));
        break;
      case CallListed: case CallListedBySelector: case LookupList: {
        EXPECT_TRUE(listOk(k));
        if (k.opcode == CallListedBySelector) {
          EXPECT_TRUE(registerOk(k.selectorRegister) && registerOk(k.currentSourceRegister));
        }
        if (k.opcode == LookupList) {
          EXPECT_TRUE(registerOk(k.sourceRegister) && registerOk(k.destinationRegister));
        } else {
          // Entries of CallListed and CallListedBySelector lists must be procedure indices. The
          // loop re-tests listOk so it never indexes past a bad span.
          for (int j = k.listBase; listOk(k) && j < k.listBase + k.listCount; ++j)
            EXPECT_TRUE(procedureOk(t.numberLists[size_t(j)])) << "list entry " << j;
        }
        break;
      }
      case StoreAndCallByHalf:
        EXPECT_TRUE(registerOk(k.operandRegister) && procedureOk(k.procedureLow) && procedureOk(k.procedureHigh));
        break;
      case ReturnIfEqual: case SkipIfHigh: case SkipUnlessHigh: EXPECT_TRUE(registerOk(k.operandRegister)); break;
      case ToggleAndJump:
        EXPECT_TRUE(registerOk(k.toggleRegister) && procedureOk(k.procedureOdd) && procedureOk(k.procedureEven));
        break;
      case Load: EXPECT_TRUE(registerOk(k.destinationRegister)); break;
      case Combine25And5:
        EXPECT_TRUE(registerOk(k.factorRegisterA) && registerOk(k.factorRegisterB) && registerOk(k.destinationRegister));
        break;
      case Copy: case ShiftRight3: case Double: case ClampOffset52: case CopyIfAtMost20: case CentredToSignMagnitude:
        EXPECT_TRUE(registerOk(k.sourceRegister) && registerOk(k.destinationRegister));
        break;
      default: ADD_FAILURE() << "opcode " << int(k.opcode);
    }
  }

  // Every one of the 20 parameters must satisfy minimum ≤ default ≤ maximum, with deferred 0 or 1.
  // A parameter that runs a procedure must allow more than one value.
  for (int p = 1; p <= 20; ++p) {
    const gs88::InsertionParameterDef& d = t.parameters[size_t(p - 1)];
    SCOPED_TRACE("parameter " + std::to_string(p));
    EXPECT_LE(d.minimum, d.defaultValue);
    EXPECT_LE(d.defaultValue, d.maximum);
    EXPECT_TRUE(d.deferred == 0 || d.deferred == 1);
    if (d.procedure != -1) {
      EXPECT_TRUE(procedureOk(d.procedure));
      EXPECT_GT(d.maximum, d.minimum) << "a procedure needs more than one value";
    }
  }
  if (t.initProcedure != -1) {
    EXPECT_TRUE(procedureOk(t.initProcedure));
  }

  // The wrapper: twelve cells with their initial values, the fade and gain
  // cells among them.
  auto find = [&](std::string_view name) {
    // A linear search by name that returns -1 when the cell is absent.
    for (int i = 0; i < cells; ++i)
      if (name == t.cells[size_t(i)].name) return i;
    return -1;
  };
  const struct {
    const char* field;
    int initial;
  } wrapper[] = {{"level", 127}, {"inputFade", 0}, {"outputGain", -128}, {"inputGain", 16}, {"roundingOffset", 32}, {"outputFade", 0}};
  for (const char* side : {"Right", "Left"}) {
    for (const auto& w : wrapper) {
      const std::string name = std::string("wrapper.") + w.field + side;
      const int i = find(name);
      ASSERT_NE(i, -1) << name;
      EXPECT_EQ(t.cells[size_t(i)].initialValue, w.initial) << name;
      EXPECT_FALSE(t.cells[size_t(i)].initialScaler) << name;
    }
  }
  // The fade cell pairs list right before left. The gain cells list input right, input left,
  // output right, then output left.
  EXPECT_EQ(t.inputFadeCells[0], find("wrapper.inputFadeRight"));
  EXPECT_EQ(t.inputFadeCells[1], find("wrapper.inputFadeLeft"));
  EXPECT_EQ(t.outputFadeCells[0], find("wrapper.outputFadeRight"));
  EXPECT_EQ(t.outputFadeCells[1], find("wrapper.outputFadeLeft"));
  EXPECT_EQ(t.gainCells[0], find("wrapper.inputGainRight"));
  EXPECT_EQ(t.gainCells[1], find("wrapper.inputGainLeft"));
  EXPECT_EQ(t.gainCells[2], find("wrapper.outputGainRight"));
  EXPECT_EQ(t.gainCells[3], find("wrapper.outputGainLeft"));
  for (uint8_t target : t.inputFadeTargets) EXPECT_EQ(target, 127);
  for (uint8_t target : t.outputFadeTargets) EXPECT_EQ(target, 127);
  // Types 01 55 and 01 73 start with input gains of 127 and output gains of 32; every other type
  // has the reverse.
  const bool swapped = t.msb == 0x01 && (t.lsb == 0x55 || t.lsb == 0x73);
  const std::array<uint8_t, 4> gains = swapped ? std::array<uint8_t, 4>{127, 127, 32, 32} : std::array<uint8_t, 4>{32, 32, 127, 127};
  EXPECT_EQ(t.gainValues, gains);
  EXPECT_NE(t.createProgram, nullptr);
}

TEST(InsertionRegistry, EveryTypeKeepsItsDescriptorInvariants) {
  for (const InsertionType* t : gs88::insertionTypes()) validate(*t);
}

// In Thru, parameters 1 to 19 have a maximum of 0. Parameter 20 runs 0 to 127 with default 127 and
// calls procedure 0.
TEST(InsertionRegistry, ThruHasOneProcedureOnParameterTwenty) {
  const InsertionType& thru = *gs88::insertionTypes()[0];
  for (int k = 0; k < 19; ++k) EXPECT_EQ(thru.parameters[size_t(k)].maximum, 0) << "parameter " << k + 1;
  EXPECT_EQ(thru.parameters[19].maximum, 127);
  EXPECT_EQ(thru.parameters[19].defaultValue, 127);
  EXPECT_EQ(thru.parameters[19].procedure, 0);
}

using sc88pro_insertion_models::image;
using sc88pro_insertion_models::ProgramRun;

// Two programs of a type take the same noise; then one is cleared and
// rests while the other computes silence. Resting must change nothing: the
// outputs, the state words and the delay memories stay equal frame by frame.
TEST(InsertionRestProtocol, RestingEqualsComputingSilence) {
  for (const InsertionType* t : gs88::insertionTypes()) {
    SCOPED_TRACE(label(*t));
    // Each type is loaded through a full effect and settled, then its coefficients are taken for
    // both runs.
    gs88::InsertionEffect effect(image(), gs88::insertionTypes());
    effect.partAssigned = true;
    effect.requestType(t->msb, t->lsb);
    ASSERT_TRUE(sc88pro_insertion::Driver(effect).settle());
    const gs88::InsertionCoefficients c = gs88::InsertionEffectProbe::coefficients(effect);

    ProgramRun resting(*t), computing(*t);
    // The seed is the type number, so each type's noise is reproducible.
    std::mt19937 rng(uint32_t(t->msb << 8 | t->lsb));
    std::uniform_int_distribution<int32_t> noise(-4000000, 4000000);
    for (int i = 0; i < 3000; ++i) {
      const gs88::StereoWord in = gs88::StereoWord::pack(noise(rng) & ~63, noise(rng) & ~63);
      resting.frame(c, in);
      computing.frame(c, in);
    }
    // Both runs are cleared and wiped at the same point, so the silence phase starts from equal
    // state.
    for (ProgramRun* run : {&resting, &computing}) {
      run->program->clearRestingState();
      run->memory.wipe();
    }
    // For 01 70 and 01 71 the frame loop is skipped, and only the final memory comparison runs.
    const bool neverRests = t->msb == 0x01 && (t->lsb == 0x70 || t->lsb == 0x71);
    if (!neverRests) {
      // The resting run must report rest right after the clearing.
      ASSERT_TRUE(resting.program->atRest(resting.memory, {}));
    }
    for (int i = 0; i < 2000 && !neverRests; ++i) {
      // Each frame, the resting run's output, state words, nonzero memory count and rest status
      // must match the run that computes silence.
      ASSERT_EQ(resting.frameAtRest(c), computing.frame(c)) << "frame " << i;
      const auto a = resting.program->stateWords(), b = computing.program->stateWords();
      ASSERT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << "state words, frame " << i;
      ASSERT_EQ(resting.memory.nonzeroCount, computing.memory.nonzeroCount) << "frame " << i;
      ASSERT_TRUE(resting.program->atRest(resting.memory, {})) << "frame " << i;
    }
    // After the loop, the whole delay memory of both runs must match.
    ASSERT_TRUE(std::equal(resting.memory.words.get(), resting.memory.words.get() + gs88::InsertionDelayMemory::kWords,
                           computing.memory.words.get()));
  }
}

}  // namespace
