// Types 02 02 "OD -> Delay" and 02 05 "DS -> Delay", one program: the
// drive-series front end feeds a single delay line with feedback, whose
// delayed signal is blended with the drive on each side before a shelving
// pair. 02 05's unit uses this program, these cells and these procedures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/types/insertion_drive_series.h"

namespace gs88::insertion_types::type_0202_OD_Delay {

extern const InsertionType kType;

class Program final : public InsertionProgram {
 public:
  // All signal path: nothing runs on at rest.
  enum Word : size_t {
    frontEnd,
    dcMemory2 = frontEnd + insertion::DriveSeriesFrontEnd::kWords,
    delayedOutput,
    leftMix,
    leftShelf1,
    leftShelf2,
    rightMix,
    rightShelf1,
    rightShelf2,
    previousLeftInput,
    kWordCount
  };

  StereoWord processFrame(const InsertionCoefficients& c, InsertionDelayMemory& memory, StereoWord input) override;
  bool atRest(const InsertionDelayMemory& memory, StereoWord input) const override;
  StereoWord processFrameAtRest(const InsertionCoefficients& c, InsertionDelayMemory& memory) override;
  void clearRestingState() override;
  std::span<const int32_t> stateWords() const override { return m_words; }

 private:
  std::array<int32_t, kWordCount> m_words{};
};
static_assert(Program::kWordCount == 55);

// The 143 cells in the order the program reads them. The delayed path and
// the feedback start closed, the dry paths open, until the load's
// parameter pass writes them. The inert pair is written by parameter 8 and
// read by nothing, as the firmware has it.
constexpr std::array<InsertionCell, 143> cellsFor(insertion_build::DriveKind kind) {
  constexpr std::array<InsertionCell, 21> kDelay = {{
      {"mix_3.gain", 64, false},
      {"mix_3.gain2", 64, false},
      {"mix_4.gain", 0, false},
      {"mix_4.gain2", 127, false},
      {"dcBlocker_2.gain", 32, false},
      {"dcBlocker_2.gain2", 127, false},
      {"dcBlocker_2.gain2Low", -64, false},
      {"dcBlocker_2.unity", 32, false},
      {"dcBlocker_2.k", -1, false},
      {"dcBlocker_2.kLow", -128, false},
      {"delayWrite_1.gain", 32, false},
      {"gainChain_2.gain", 0, false},
      {"gainChain_2.gainLow", 0, false},
      {"gainChain_2.coefficient", 0, false},
      {"gainChain_2.gain2", 0, false},
      {"mix_5.gain", 127, false},
      {"mix_5.gain2", 0, false},
      {"mix_6.gain", 127, false},
      {"mix_6.gain2", 0, false},
      {"inert.cell1", 0, false},
      {"inert.cell2", 0, false},
  }};
  return insertion_build::joinCells(insertion_build::driveSeriesHeadCells(kind), kDelay,
                                    insertion_build::kDriveSeriesTailCells);
}
// 8000 frames of delay until parameter 6 moves the tap.
inline constexpr InsertionPosition kPositions[] = {{"delayWrite_1.writePosition", 16384},
                                                   {"delayTap_1.tapPosition", 24384}};

// The procedures between the drive-series front and closing ones: delay
// time, the mute of the delayed path and the feedback, feedback, delay
// level. The tap and the delayed gain move only while both are down.
enum DelayProcedure : int16_t { delayTime = 6, mute = 7, feedback = 8, delayLevel = 9 };
inline constexpr int16_t kFeedbackRegister = 6;  // parameter 7

consteval std::array<ProcedureCommand, 12> delayCommands(const insertion_build::Builder& b) {
  using namespace insertion_build;
  return join(std::array{b.call(mute), b.setPosition("delayTap_1.tapPosition", T(190).plus(16384)),
                         b.callWithCurrent(kFeedbackRegister, feedback), b.stepCell("gainChain_2.gain2", K(32))},
              std::array{b.stepCell("gainChain_2.gain2", K(0)), b.stepCell("mix_4.gain", K(0))},
              one(b.stepCell("mix_4.gain", T(214))),
              std::array{b.call(mute), b.stepPair("gainChain_2.gain", "gainChain_2.gainLow", T(192)),
                         b.stepPair("inert.cell1", "inert.cell2", T(191)),
                         b.callWithCurrent(kFeedbackRegister, feedback), b.stepCell("gainChain_2.gain2", K(32))});
}
inline constexpr std::array<uint32_t, 4> kDelayCounts = {4, 2, 1, 5};

constexpr std::array<InsertionParameterDef, 20> parametersFor(uint8_t levelDefault) {
  using namespace insertion_build;
  std::array<InsertionParameterDef, 20> p{};
  p[0] = parameter(0, 127, 48, drive);
  p[1] = parameter(0, 127, 64, pan);
  p[2] = parameter(0, 3, 1, amplifierType);
  p[3] = parameter(0, 1, 0, amplifierSwitch);
  p[5] = parameter(0, 127, 111, delayTime);
  p[6] = parameter(0, 127, 80, feedback);
  p[7] = parameter(0, 127, 127, delayLevel);
  p[9] = parameter(0, 127, 48, 10);
  p[16] = parameter(0, 127, 64, 11);
  p[17] = parameter(0, 127, 64, 12);
  p[19] = parameter(0, 127, levelDefault, 13);
  return p;
}

InsertionProgramPointer createProgram(InsertionProgramStorage& storage);

}  // namespace gs88::insertion_types::type_0202_OD_Delay
