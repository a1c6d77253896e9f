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

// The overdrive and distortion types differ only in fixed drive cells and
// in the table of the drive's level compensation.
enum class DriveKind : uint8_t { overdrive, distortion };
constexpr romdir::InsertionTable compensationTable(DriveKind kind) { return kind == DriveKind::overdrive ? 171 : 57; }

template <size_t... N>
constexpr auto joinCells(const std::array<InsertionCell, N>&... parts) {
  std::array<InsertionCell, (N + ... + 0)> out{};
  size_t n = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + ptrdiff_t(n)), n += N), ...);
  return out;
}

// The right wrapper and the front end. Cells the procedures write start
// neutral (a quiet, unshaped drive straight through) until the load's
// parameter pass writes them.
constexpr std::array<InsertionCell, 92> driveSeriesHeadCells(DriveKind kind) {
  const bool od = kind == DriveKind::overdrive;
  return {{
      {"wrapper.levelRight", 127, false},
      {"wrapper.inputFadeRight", 0, false},
      {"wrapper.outputGainRight", -128, false},
      {"wrapper.inputGainRight", 16, false},
      {"wrapper.roundingOffsetRight", 32, false},
      {"wrapper.outputFadeRight", 0, false},
      {"mix_1.gain", 64, false},
      {"mix_1.gain2", 64, false},
      {"gain_1.gain", 127, false},
      {"dcBlocker_1.gain", 32, false},
      {"dcBlocker_1.gain2", 127, false},
      {"dcBlocker_1.gain2Low", -64, false},
      {"dcBlocker_1.unity", 32, false},
      {"dcBlocker_1.k", -1, false},
      {"dcBlocker_1.kLow", -128, false},
      {"iir1_1.b0", int8_t(od ? 124 : 120), false},
      {"iir1_1.b1", int8_t(od ? -124 : -120), false},
      {"iir1_1.a1", int8_t(od ? 120 : 112), false},
      {"iir1_2.b0", int8_t(od ? 125 : 127), false},
      {"iir1_2.b1", int8_t(od ? -125 : 0), false},
      {"iir1_2.a1", int8_t(od ? 123 : 0), false},
      {"iir1_3.b0", int8_t(od ? 24 : 17), false},
      {"iir1_3.b1", int8_t(od ? 24 : 17), false},
      {"iir1_3.a1", int8_t(od ? 79 : 94), false},
      {"gainChain_1.gain", 32, false},
      {"gainChain_1.gain2", -128, false},
      {"gainChain_1.gain3", -128, false},
      {"gainChain_1.gain4", -128, false},
      {"gainChain_1.gain5", int8_t(od ? 64 : -128), false},
      {"gainChain_1.gain6", int8_t(od ? 64 : -128), false},
      {"piecewise_1.gain", 127, false},
      {"piecewise_1.offset", -64, false},
      {"piecewise_1.value", 0, false},
      {"offset_1.gain", 64, false},
      {"offset_1.offset", 32, false},
      {"offset_2.offset", 64, false},
      {"offset_2.gain", -128, false},
      {"gain_2.gain", 32, false},
      {"iir1_4.b0", int8_t(od ? 48 : 65), false},
      {"iir1_4.b1", int8_t(od ? -25 : -60), false},
      {"iir1_4.a1", int8_t(od ? 105 : 123), false},
      {"biquad_1.b0", int8_t(od ? 127 : 110), false},
      {"biquad_1.b1", int8_t(od ? 0 : -45), false},
      {"biquad_1.b2", int8_t(od ? 0 : 74), false},
      {"biquad_1.a1", int8_t(od ? 0 : 45), false},
      {"biquad_1.a2", int8_t(od ? 0 : -56), false},
      {"gain_3.gain", 32, false},
      {"iir1_5.b0", 127, false},
      {"iir1_5.b0Low", 0, false},
      {"iir1_5.b1", 0, false},
      {"iir1_5.b1Low", 0, false},
      {"iir1_5.a1", 0, false},
      {"iir1_5.a1Low", 0, false},
      {"svf2_1.unity", 32, false},
      {"svf2_1.gain", 32, false},
      {"svf2_1.gain2", -128, false},
      {"svf2_1.gain3", -128, false},
      {"svf2_1.gain4", 0, false},
      {"svf2_1.k", 0, false},
      {"svf2_1.kLow", 0, false},
      {"svf2_1.k2", 0, false},
      {"svf2_1.k2Low", 0, false},
      {"svf2_1.unity2", 32, false},
      {"biquad_2.b0", 0, false},
      {"biquad_2.b0Low", 0, false},
      {"biquad_2.b1", 0, false},
      {"biquad_2.b1Low", 0, false},
      {"biquad_2.b2", 0, false},
      {"biquad_2.b2Low", 0, false},
      {"biquad_2.a1", 0, false},
      {"biquad_2.a1Low", 0, false},
      {"biquad_2.a2", 0, false},
      {"biquad_2.a2Low", 0, false},
      {"biquad_2.sideGain", 0, false},
      {"svf2_2.unity", 32, false},
      {"svf2_2.gain", 0, false},
      {"svf2_2.gain2", -128, false},
      {"svf2_2.gain3", -128, false},
      {"svf2_2.gain4", 0, false},
      {"svf2_2.k", 0, false},
      {"svf2_2.kLow", 0, false},
      {"svf2_2.k2", 0, false},
      {"svf2_2.k2Low", 0, false},
      {"svf2_2.unity2", 32, false},
      {"fir_1.gain", 0, false},
      {"fir_1.gainLow", 0, false},
      {"fir_1.gain2", 0, false},
      {"fir_1.gain2Low", 0, false},
      {"mix_2.gain", 32, false},
      {"mix_2.gain2", 0, false},
      {"gain_4.gain", 64, false},
      {"gain_5.gain", 64, false},
  }};
}

// The two closing shelving pairs, passing the signal until written, and the
// left wrapper.
inline constexpr std::array<InsertionCell, 30> kDriveSeriesTailCells = {{
    {"shelfPair_1.b0", 32, false},
    {"shelfPair_1.b0Low", 0, false},
    {"shelfPair_1.b1", 0, false},
    {"shelfPair_1.b1Low", 0, false},
    {"shelfPair_1.a1", 0, false},
    {"shelfPair_1.a1Low", 0, false},
    {"shelfPair_1.b02", 32, false},
    {"shelfPair_1.b02Low", 0, false},
    {"shelfPair_1.b12", 0, false},
    {"shelfPair_1.b12Low", 0, false},
    {"shelfPair_1.a12", 0, false},
    {"shelfPair_1.a12Low", 0, false},
    {"shelfPair_2.b0", 32, false},
    {"shelfPair_2.b0Low", 0, false},
    {"shelfPair_2.b1", 0, false},
    {"shelfPair_2.b1Low", 0, false},
    {"shelfPair_2.a1", 0, false},
    {"shelfPair_2.a1Low", 0, false},
    {"shelfPair_2.b02", 32, false},
    {"shelfPair_2.b02Low", 0, false},
    {"shelfPair_2.b12", 0, false},
    {"shelfPair_2.b12Low", 0, false},
    {"shelfPair_2.a12", 0, false},
    {"shelfPair_2.a12Low", 0, false},
    {"wrapper.levelLeft", 127, false},
    {"wrapper.inputFadeLeft", 0, false},
    {"wrapper.outputGainLeft", -128, false},
    {"wrapper.inputGainLeft", 16, false},
    {"wrapper.roundingOffsetLeft", 32, false},
    {"wrapper.outputFadeLeft", 0, false},
}};

inline constexpr DriveProcedures::AmplifierNames kDriveSeriesAmplifier{"mix_2",   "iir1_5", "svf2_1",
                                                                       "biquad_2", "svf2_2", "fir_1"};

consteval insertion::DriveSeriesFrontEnd driveSeriesFrontEndOf(const Builder& b) {
  return {b.cell("mix_1.gain"),
          b.cell("mix_1.gain2"),
          b.cell("gain_1.gain"),
          driveStageOf(b, {"dcBlocker_1", "iir1_1", "iir1_2", "iir1_3", "gainChain_1", "piecewise_1", "offset_1",
                           "offset_2", "gain_2", "iir1_4", "biquad_1", "gain_3"}),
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
