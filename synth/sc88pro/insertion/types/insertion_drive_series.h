// The drive and amplifier front end the drive-series types (02 00 to 02 05)
// put in front of their chorus, flanger or delay: the held left and the
// right input summed to mono, DRV, AMP with its switch mix, and the result
// panned into the two paths behind it. With the cells and the procedures
// those types share, so each program and descriptor names them once.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_drive_cells.h"
#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"
#include "synth/sc88pro/insertion/insertion_modulated_delay_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// Its words: DRV's, then AMP's (the amplifier's comb history among them).
struct DriveSeriesFrontEnd {
  static constexpr size_t kWords = DriveStage::kWords + Amplifier::kWords;

  int16_t mixLeft, mixRight, inputGain;  // all /128
  DriveStage drive;
  Amplifier amplifier;
  int16_t panLeft, panRight;  // /128

  struct Paths {
    int32_t left, right;
  };
  // `right` and `previousLeft` have passed the wrapper's input stage.
  Paths run(const Coefficients& c, int32_t right, int32_t previousLeft, std::span<int32_t, kWords> w) const {
    const int32_t m = sat(plain(right, c.cell(mixRight)) + plain(previousLeft, c.cell(mixLeft)));
    const int32_t d = drive.run(c, sat(plain(m, c.cell(inputGain))), w.first<DriveStage::kWords>());
    const int32_t a = amplifier.run(c, d, w.last<Amplifier::kWords>());
    return {sat(plain(a, c.cell(panLeft))), sat(plain(a, c.cell(panRight)))};
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The right wrapper and the front end. Cells the procedures write start
// neutral (a quiet, unshaped drive straight through) until the load's
// parameter pass writes them.
inline constexpr DriveStageInstances kDriveSeriesStage{"dcBlocker_1", "iir1_1",      "iir1_2",   "iir1_3",
                                                       "gainChain_1", "piecewise_1", "offset_1", "offset_2",
                                                       "gain_2",      "iir1_4",      "biquad_1", "gain_3"};
inline constexpr AmplifierInstances kDriveSeriesAmplifierCells{"mix_2",    "iir1_5", "svf2_1",
                                                               "biquad_2", "svf2_2", "fir_1"};

constexpr std::array<InsertionCell, 92> driveSeriesHeadCells(DriveKind kind) {
  constexpr DriveStageResting kOverdrive{{{{124, -124, 120}, {125, -125, 123}, {24, 24, 79}}},
                                         {32, -128, -128, -128, 64, 64},
                                         {48, -25, 105},
                                         {127, 0, 0, 0, 0},
                                         32};
  constexpr DriveStageResting kDistortion{{{{120, -120, 112}, {127, 0, 0}, {17, 17, 94}}},
                                          {32, -128, -128, -128, -128, -128},
                                          {65, -60, 123},
                                          {110, -45, 74, 45, -56},
                                          32};
  const std::array<InsertionCell, 3> input = {{
      {"mix_1.gain", 64, false},
      {"mix_1.gain2", 64, false},
      {"gain_1.gain", 127, false},
  }};
  const std::array<InsertionCell, 2> pan = {{
      {"gain_4.gain", 64, false},
      {"gain_5.gain", 64, false},
  }};
  return joinCells(wrapperCells<"Right">(), input,
                   driveStageCells<kDriveSeriesStage>(kind == DriveKind::overdrive ? kOverdrive : kDistortion),
                   amplifierCells<kDriveSeriesAmplifierCells>(), pan);
}

// The two closing shelving pairs, passing the signal until written, and the
// left wrapper.
inline constexpr std::array<InsertionCell, 30> kDriveSeriesTailCells =
    joinCells(shelfPairCells<"shelfPair_1">(32), shelfPairCells<"shelfPair_2">(32), wrapperCells<"Left">());

inline constexpr DriveProcedures::AmplifierNames kDriveSeriesAmplifier = namesOf(kDriveSeriesAmplifierCells);

consteval insertion::DriveSeriesFrontEnd driveSeriesFrontEndOf(const Builder& b) {
  return {b.cell("mix_1.gain"),
          b.cell("mix_1.gain2"),
          b.cell("gain_1.gain"),
          driveStageOf(b, namesOf(kDriveSeriesStage)),
          amplifierOf(b, kDriveSeriesAmplifier),
          b.cell("gain_4.gain"),
          b.cell("gain_5.gain")};
}

// The procedures every drive-series type has in the same places: 0-5 in
// front (drive with its two orders, pan, amplifier type, amplifier switch)
// and the last four (balance, the two shelf sections, level).
enum DriveSeriesProcedure : int16_t { drive, driveUp, driveDown, pan, amplifierType, amplifierSwitch };
inline constexpr int16_t kAmplifierSwitchRegister = 3, kLevelRegister = 19;

consteval std::array<ProcedureCommand, 31> driveSeriesFrontCommands(const Builder& b, DriveKind kind) {
  const DriveProcedures drv{b};
  return join(one(b.callByCellCompare("gainChain_1.gain", 58, driveUp, driveDown)),
              drv.driveUp("gain_3.gain", "gainChain_1.gain", compensationTable(kind)),
              drv.driveDown("gain_3.gain", "gainChain_1.gain", compensationTable(kind)),
              std::array{b.stepCell("gain_4.gain", T(188)), b.stepCell("gain_5.gain", T(189))},
              drv.amplifierType(kDriveSeriesAmplifier, kAmplifierSwitchRegister, amplifierSwitch),
              drv.amplifierSwitch("mix_2"));
}
inline constexpr std::array<uint32_t, 6> kDriveSeriesFrontCounts = {1, 2, 2, 2, 22, 2};

// `level` is the number the level procedure has in the type.
consteval std::array<ProcedureCommand, 21> driveSeriesClosingCommands(const Builder& b, int16_t level) {
  const EqualiserProcedures eq{b};
  constexpr std::array<std::string_view, 2> kPairs = {"shelfPair_1", "shelfPair_2"};
  return join(ModulatedDelayProcedures{b}.balance("mix_5", "mix_6"), eq.section(kPairs, false, 198, 202, 194),
              eq.levelToZero(), eq.section(kPairs, true, 200, 204, 196), one(b.callWithCurrent(kLevelRegister, level)),
              eq.level());
}
inline constexpr std::array<uint32_t, 4> kDriveSeriesClosingCounts = {4, 6, 9, 2};

// Procedure ranges from the command counts, one after another.
template <size_t N>
constexpr std::array<ProcedureRange, N> rangesOfCounts(const std::array<uint32_t, N>& counts) {
  std::array<ProcedureRange, N> out{};
  uint32_t first = 0;
  for (size_t i = 0; i < N; ++i) {
    out[i] = {first, counts[i]};
    first += counts[i];
  }
  return out;
}
template <size_t... N>
constexpr auto joinCounts(const std::array<uint32_t, N>&... parts) {
  std::array<uint32_t, (N + ... + 0)> out{};
  size_t n = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + ptrdiff_t(n)), n += N), ...);
  return out;
}

}  // namespace gs88::insertion_build
