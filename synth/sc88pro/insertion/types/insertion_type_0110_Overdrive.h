// Types 01 10 "Overdrive" and 01 11 "Distortion", one program: the mono sum
// through the drive stage and the amplifier simulation, then a shelving
// pair and the balance of the two outputs. The two types differ only in
// their fixed cells, defaults and one table; 01 11's unit uses this
// program.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_types::type_0110_Overdrive {

// The 01 10 type; the 01 11 unit builds its own type from the pieces below.
extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // The drive block comes first, then the amplifier block after the drive's kWords, then three
  // shelf words and the two pending outputs. The assertion below pins the total: drive and
  // amplifier words must add up to 51 - 5 = 46.
  enum Word {
    drive, amplifier = drive + insertion::DriveStage::kWords, shelfX = amplifier + insertion::Amplifier::kWords, shelfZ,
    shelfW, pendingRight, pendingLeft, kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
// Catches a change in DriveStage or Amplifier sizes that would shift the word layout.
static_assert(Program::kWordCount == 51);

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

// Twelve instance names in the order DriveStageInstances takes them. The same list emits the drive
// cells in cellsFor and resolves them in driveStageOf, so the two cannot disagree.
inline constexpr insertion_build::DriveStageInstances kDriveInstances{
    "dcBlocker_1", "iir1_1",   "iir1_2", "iir1_3", "gainChain_1", "piecewise_1",
    "offset_1",    "offset_2", "gain_2", "iir1_4", "biquad_1",    "gain_3"};
// Used by amplifierCells, amplifierOf and the amplifierType commands.
inline constexpr insertion_build::AmplifierInstances kAmplifierInstances{"mix_2",    "iir1_5", "svf2_1",
                                                                         "biquad_2", "svf2_2", "fir_1"};

// The 110 cells in the order the program reads them, the drive's fixed
// cells being the type's own. The amplifier, the pair and the balance start
// neutral until the load's procedures write them.
constexpr std::array<InsertionCell, 110> cellsFor(const insertion_build::DriveStageResting& stage) {
  using namespace insertion_build;
  // The mono sum's two weights and the gain after them.
  const std::array<InsertionCell, 3> input = {{
      {"mix_1.gain", 64, false},
      {"mix_1.gain2", 64, false},
      {"gain_1.gain", 127, false},
  }};
  // The output balance starts at 64 on each side until the balance procedure writes it from its
  // tables.
  const std::array<InsertionCell, 2> balance = {{
      {"gain_4.gain", 64, false},
      {"gain_5.gain", 64, false},
  }};
  // The join order is the cell order. It must total 110 cells to fit the return type.
  return joinCells(wrapperCells<"Right">(), input, driveStageCells<kDriveInstances>(stage),
                   amplifierCells<kAmplifierInstances>(), shelfPairCells<"shelfPair_1">(32), balance,
                   wrapperCells<"Left">());
}
// No positions, so the builder resolves only cell names.
inline constexpr std::array<InsertionPosition, 0> kPositions{};

// The values index kProcedures in the order that commandsFor joins the groups.
enum Procedure : int16_t {
  drive, driveUp, driveDown, amplifierType, amplifierSwitch, firstSection, secondSection, balance, level
};

// drive compares gainChain_1.gain with 58 to choose driveUp or driveDown, both of which use the
// kind's compensation table. secondSection first sets the level to zero, rewrites the second
// section and then calls level with parameter 19's value.
consteval std::array<ProcedureCommand, 42> commandsFor(const insertion_build::Builder& b,
                                                       insertion_build::DriveKind kind) {
  using namespace insertion_build;
  const EqualiserProcedures eq{b};
  const DriveProcedures drv{b};
  constexpr std::array<std::string_view, 1> kPair = {"shelfPair_1"};
  const romdir::InsertionTable compensation = compensationTable(kind);
  return join(one(b.callByCellCompare("gainChain_1.gain", 58, driveUp, driveDown)),
              drv.driveUp("gain_3.gain", "gainChain_1.gain", compensation),
              drv.driveDown("gain_3.gain", "gainChain_1.gain", compensation),
              drv.amplifierType(namesOf(kAmplifierInstances), 2, amplifierSwitch), drv.amplifierSwitch("mix_2"),
              eq.section(kPair, false, 198, 202, 194),
              join(eq.levelToZero(), eq.section(kPair, true, 200, 204, 196), one(b.callWithCurrent(19, level))),
              std::array{b.stepCell("gain_4.gain", T(188)), b.stepCell("gain_5.gain", T(189))}, eq.level());
}
// Each start is the previous start plus its count: amplifierType starts at 5 with 22 commands, so
// amplifierSwitch starts at 27. The last range ends at 40 + 2 = 42.
inline constexpr ProcedureRange kProcedures[] = {{0, 1},  {1, 2},  {3, 2},  {5, 22}, {27, 2},
                                                 {29, 3}, {32, 6}, {38, 2}, {40, 2}};
inline constexpr std::array<int32_t, 0> kNumberLists{};

// The defaults that differ between the types sharing this program.
struct Defaults {
  uint8_t drive, amplifierType, secondSection, level;
};
// Slots are indexed by parameter number. amplifierSwitch, firstSection and balance have fixed
// defaults; slot 19 must hold level for secondSection's call.
constexpr std::array<InsertionParameterDef, 20> parametersFor(const Defaults& d) {
  using insertion_build::parameter;
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, d.drive, drive);
  p[1] = parameter(0, 3, d.amplifierType, amplifierType);
  p[2] = parameter(0, 1, 1, amplifierSwitch);
  p[16] = parameter(0, 127, 64, firstSection);
  p[17] = parameter(0, 127, d.secondSection, secondSection);
  p[18] = parameter(0, 127, 64, balance);
  p[19] = parameter(0, 127, d.level, level);
  return p;
}

}  // namespace gs88::insertion_types::type_0110_Overdrive
