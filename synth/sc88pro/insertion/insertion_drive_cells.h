// The cells of DRV and AMP as the drive types list them, written once:
// each type names its own instances (template arguments) and gives the
// fixed coefficients it starts from. Some types list a filter's
// coefficients in the other order; their programs read cells by index, so
// the order is kept as each type lists it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_drive_modules.h"
#include "synth/sc88pro/insertion/insertion_type.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion_build {

// `reversed`: a first-order section listed a1, b1, b0; a biquad b2, b1,
// b0, a1, a2.
enum class Listing : uint8_t { forward, reversed };

struct Iir1Resting {
  int8_t b0, b1, a1;
  Listing listing = Listing::forward;
};
struct BiquadResting {
  int8_t b0, b1, b2, a1, a2;
  Listing listing = Listing::forward;
};

template <CellNamePart I>
constexpr std::array<InsertionCell, 3> iir1Cells(const Iir1Resting& r) {
  const InsertionCell b0{cellName<I, "b0">(), r.b0, false}, b1{cellName<I, "b1">(), r.b1, false},
      a1{cellName<I, "a1">(), r.a1, false};
  return r.listing == Listing::forward ? std::array{b0, b1, a1} : std::array{a1, b1, b0};
}

template <CellNamePart I>
constexpr std::array<InsertionCell, 5> biquadCells(const BiquadResting& r) {
  const InsertionCell b0{cellName<I, "b0">(), r.b0, false}, b1{cellName<I, "b1">(), r.b1, false},
      b2{cellName<I, "b2">(), r.b2, false}, a1{cellName<I, "a1">(), r.a1, false}, a2{cellName<I, "a2">(), r.a2, false};
  return r.listing == Listing::forward ? std::array{b0, b1, b2, a1, a2} : std::array{b2, b1, b0, a1, a2};
}

// DRV's instances, as `DriveNames` names them for the program.
struct DriveStageInstances {
  CellNamePart dcBlocker, emphasis1, emphasis2, emphasis3, chain, piecewise, offset1, offset2, gain, filter, biquad,
      outputGain;
};
consteval DriveNames namesOf(const DriveStageInstances& n) {
  auto v = [](const CellNamePart& part) consteval { return std::string_view(part.text.data()); };
  return {v(n.dcBlocker), v(n.emphasis1), v(n.emphasis2), v(n.emphasis3), v(n.chain),  v(n.piecewise),
          v(n.offset1),   v(n.offset2),   v(n.gain),      v(n.filter),    v(n.biquad), v(n.outputGain)};
}
// What a type fixes in DRV: the pre-emphasis, the gain chain (whose last
// two gains the drive kind sets), the filter and biquad after the
// distortion, and the output gain.
struct DriveStageResting {
  std::array<Iir1Resting, 3> emphasis;
  std::array<int8_t, 6> chain;
  Iir1Resting filter;
  BiquadResting biquad;
  int8_t outputGain;
};

// DRV unshaped, every section passing and the chain at unity: where a
// parameter picks the kind of a path, the path starts so until the load
// writes its kind.
inline constexpr DriveStageResting kUnshapedDriveStage{
    {{{127, 0, 0}, {127, 0, 0}, {127, 0, 0}}}, {32, -128, -128, -128, 32, 32}, {127, 0, 0}, {127, 0, 0, 0, 0}, 32};

template <DriveStageInstances N>
constexpr std::array<InsertionCell, 38> driveStageCells(const DriveStageResting& r) {
  const std::array<InsertionCell, 6> dcBlocker = {{
      {cellName<N.dcBlocker, "gain">(), 32, false},
      {cellName<N.dcBlocker, "gain2">(), 127, false},
      {cellName<N.dcBlocker, "gain2Low">(), -64, false},
      {cellName<N.dcBlocker, "unity">(), 32, false},
      {cellName<N.dcBlocker, "k">(), -1, false},
      {cellName<N.dcBlocker, "kLow">(), -128, false},
  }};
  const std::array<InsertionCell, 14> distortion = {{
      {cellName<N.chain, "gain">(), r.chain[0], false},
      {cellName<N.chain, "gain2">(), r.chain[1], false},
      {cellName<N.chain, "gain3">(), r.chain[2], false},
      {cellName<N.chain, "gain4">(), r.chain[3], false},
      {cellName<N.chain, "gain5">(), r.chain[4], false},
      {cellName<N.chain, "gain6">(), r.chain[5], false},
      {cellName<N.piecewise, "gain">(), 127, false},
      {cellName<N.piecewise, "offset">(), -64, false},
      {cellName<N.piecewise, "value">(), 0, false},
      {cellName<N.offset1, "gain">(), 64, false},
      {cellName<N.offset1, "offset">(), 32, false},
      {cellName<N.offset2, "offset">(), 64, false},
      {cellName<N.offset2, "gain">(), -128, false},
      {cellName<N.gain, "gain">(), 32, false},
  }};
  return joinCells(dcBlocker, iir1Cells<N.emphasis1>(r.emphasis[0]), iir1Cells<N.emphasis2>(r.emphasis[1]),
                   iir1Cells<N.emphasis3>(r.emphasis[2]), distortion, iir1Cells<N.filter>(r.filter),
                   biquadCells<N.biquad>(r.biquad),
                   std::array<InsertionCell, 1>{{{cellName<N.outputGain, "gain">(), r.outputGain, false}}});
}

// AMP's instances, in the order `DriveProcedures::AmplifierNames` has them.
struct AmplifierInstances {
  CellNamePart mix, filter, svf, biquad, svf2, fir;
};

consteval DriveProcedures::AmplifierNames namesOf(const AmplifierInstances& n, std::string_view filterDirect = "b0",
                                                 std::string_view firOlderTap = "gain2") {
  auto v = [](const CellNamePart& part) consteval { return std::string_view(part.text.data()); };
  return {v(n.mix), v(n.filter), v(n.svf), v(n.biquad), v(n.svf2), v(n.fir), filterDirect, firOlderTap};
}

// AMP at rest: the filter passing, the sections and the comb silent, and
// the switch on the plain drive signal until the amplifier type is written.
template <AmplifierInstances N>
constexpr std::array<InsertionCell, 43> amplifierCells() {
  return {{
      {cellName<N.filter, "b0">(), 127, false},
      {cellName<N.filter, "b0Low">(), 0, false},
      {cellName<N.filter, "b1">(), 0, false},
      {cellName<N.filter, "b1Low">(), 0, false},
      {cellName<N.filter, "a1">(), 0, false},
      {cellName<N.filter, "a1Low">(), 0, false},
      {cellName<N.svf, "unity">(), 32, false},
      {cellName<N.svf, "gain">(), 32, false},
      {cellName<N.svf, "gain2">(), -128, false},
      {cellName<N.svf, "gain3">(), -128, false},
      {cellName<N.svf, "gain4">(), 0, false},
      {cellName<N.svf, "k">(), 0, false},
      {cellName<N.svf, "kLow">(), 0, false},
      {cellName<N.svf, "k2">(), 0, false},
      {cellName<N.svf, "k2Low">(), 0, false},
      {cellName<N.svf, "unity2">(), 32, false},
      {cellName<N.biquad, "b0">(), 0, false},
      {cellName<N.biquad, "b0Low">(), 0, false},
      {cellName<N.biquad, "b1">(), 0, false},
      {cellName<N.biquad, "b1Low">(), 0, false},
      {cellName<N.biquad, "b2">(), 0, false},
      {cellName<N.biquad, "b2Low">(), 0, false},
      {cellName<N.biquad, "a1">(), 0, false},
      {cellName<N.biquad, "a1Low">(), 0, false},
      {cellName<N.biquad, "a2">(), 0, false},
      {cellName<N.biquad, "a2Low">(), 0, false},
      {cellName<N.biquad, "sideGain">(), 0, false},
      {cellName<N.svf2, "unity">(), 32, false},
      {cellName<N.svf2, "gain">(), 0, false},
      {cellName<N.svf2, "gain2">(), -128, false},
      {cellName<N.svf2, "gain3">(), -128, false},
      {cellName<N.svf2, "gain4">(), 0, false},
      {cellName<N.svf2, "k">(), 0, false},
      {cellName<N.svf2, "kLow">(), 0, false},
      {cellName<N.svf2, "k2">(), 0, false},
      {cellName<N.svf2, "k2Low">(), 0, false},
      {cellName<N.svf2, "unity2">(), 32, false},
      {cellName<N.fir, "gain">(), 0, false},
      {cellName<N.fir, "gainLow">(), 0, false},
      {cellName<N.fir, "gain2">(), 0, false},
      {cellName<N.fir, "gain2Low">(), 0, false},
      {cellName<N.mix, "gain">(), 32, false},
      {cellName<N.mix, "gain2">(), 0, false},
  }};
}

// AMP's sections as the multis list them, silent until the amplifier type
// writes them: the state-variable section, the biquad and the second
// state-variable section.
template <AmplifierInstances N>
constexpr std::array<InsertionCell, 31> silentAmplifierSectionCells() {
  return joinCells(
      instanceCells<N.svf, "k", "kLow", "unity", "gain", "gain2", "gain3", "gain4", "unity2", "k2", "k2Low">(
          {0, 0, 32, 32, -128, -128, 0, 32, 0, 0}),
      instanceCells<N.biquad, "b0", "b0Low", "sideGain", "b1", "b1Low", "b2", "b2Low", "a1", "a1Low", "a2",
                    "a2Low">({}),
      instanceCells<N.svf2, "k", "kLow", "unity", "gain", "gain2", "gain3", "gain4", "unity2", "k2", "k2Low">(
          {0, 0, 32, 0, -128, -128, 0, 32, 0, 0}));
}

// Which coefficient of AMP's filter a type lists first.
enum class FilterListing : uint8_t { b0First, b1First };

// The whole of AMP silent, where the comb has two 16-bit taps: the filter
// (16-bit coefficients), the sections, the comb and the switch's two gains,
// all 0 until the amplifier type writes them.
template <AmplifierInstances N>
constexpr std::array<InsertionCell, 43> silentAmplifierCells(FilterListing listing) {
  return joinCells(listing == FilterListing::b0First ? instanceCells<N.filter, "b0", "b0Low", "b1", "b1Low">({})
                                                     : instanceCells<N.filter, "b1", "b1Low", "b0", "b0Low">({}),
                   instanceCells<N.filter, "a1", "a1Low">({}), silentAmplifierSectionCells<N>(),
                   instanceCells<N.fir, "gain", "gainLow", "gain2", "gain2Low">({}),
                   instanceCells<N.mix, "gain", "gain2">({}));
}

}  // namespace gs88::insertion_build
