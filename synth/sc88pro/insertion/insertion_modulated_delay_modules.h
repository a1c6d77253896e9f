// MOD, the modulated delay-line pieces the flanger and chorus types share,
// as parameterised structs:
// - the line input: the channel's input with the wet signal fed back, a
//   dc blocker, an optional first-order input filter and the write;
// - the shaped triangle of an lfo phase (a weighted sum of the triangle and
//   its square) that modulates a tap;
// - the wet tap: an interpolated read and its gain;
// - the dry/wet output mix;
// with the procedures that move taps and filters while the wet signal is
// walked down.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// A line without an input filter.
inline constexpr Iir1 kNoFilter{kNoCell, kNoCell, kNoCell, kNoCell, kNoCell, kNoCell};

// The input of one line: input * gain2 + wet feedback * gain (both /128),
// the dc blocker, the filter (when the instance has one) and the write at
// the given scale.
struct DelayLineInput {
  int16_t inputGain, feedbackGain;
  DcBlocker dcBlocker;
  Iir1 filter;  // filter.b0 == kNoCell: no filter
  int16_t writeGain;
  Scale writeScale;
  int16_t writePosition;

  // integrator: the dc blocker's state; x1, y1: the filter's.
  void run(const Coefficients& c, InsertionDelayMemory& memory, int32_t input, int32_t wet, int32_t& integrator,
           int32_t& x1, int32_t& y1) const {
    const int32_t m = sat(plain(input, c.cell(inputGain)) + plain(wet, c.cell(feedbackGain)));
    int32_t y = dcBlocker.run(c, m, integrator);
    if (filter.b0 != kNoCell) y = filter.run(c, y, x1, y1);
    delayWrite(memory, c, writePosition, sat(scaledTerm(c, y, writeGain, writeScale)));
  }
};

// The modulation of a tap from a phase: t = |P| through the rectifying
// cell, then sat(T((t (x) t) limited, square, 5) + T(t, linear, 5)): the
// plain triangle with linear 32 and square 0, its square the other way.
struct ShapedTriangle {
  int16_t gain, linear, square;

  int32_t run(const Coefficients& c, int32_t phase) const {
    const int32_t t = rect(phase, c.cell(gain));
    return sat(times4(limitHigh(signalProduct(t, t)), c.cell(square)) + times4(t, c.cell(linear)));
  }
};

// A wet tap: the interpolated read at the modulated delay, then its gain
// (/32).
struct WetTap {
  InterpTap tap;
  int16_t gain;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t modulation) const {
    return sat(times4(tap.run(c, memory, modulation), c.cell(gain)));
  }
};

// The output of one channel: dry * gain + wet * gain2, both /128.
struct DryWetOutput {
  int16_t dryGain, wetGain;

  int32_t run(const Coefficients& c, int32_t dry, int32_t wet) const {
    return sat(plain(dry, c.cell(dryGain)) + plain(wet, c.cell(wetGain)));
  }
};

// The chorus/flanger stage of the guitar multis: one lfo phase, a shaped
// triangle of it for the first tap and of a second phase (the first one
// weighted plus value:valueLow x 2^9, weighted) for the second tap, each
// tap offset in whole frames.
struct GuitarModulation {
  int16_t unity, rate, rateLow;
  ShapedTriangle wave1;
  int16_t value, valueLow, phaseGain, valueGain;  // P * phaseGain / 32 + sat(value:valueLow) * valueGain / 32
  ShapedTriangle wave2;
  InterpTap tap1, tap2;

  struct Taps {
    int32_t first, second;
  };
  Taps run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t& phase) const {
    const int32_t p = lfoPhase(c, phase, unity, rate, rateLow);
    const int32_t first = tap1.run(c, memory, wave1.run(c, p));
    const int32_t v = sat(pairTimes4(c.cell(value), c.cell(valueLow)));
    const int32_t q = wrap24(times4(v, c.cell(valueGain)) + times4(p, c.cell(phaseGain)));
    return {first, tap2.run(c, memory, wave2.run(c, q))};
  }
  void rest(const Coefficients& c, int32_t& phase) const { lfoPhase(c, phase, unity, rate, rateLow); }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The guitar multis' modulation on its lfo and two taps.
consteval insertion::InterpTap frameOffsetTapOf(const Builder& b, std::string_view t) {
  using insertion::kNoCell;
  return {kNoCell,
          kNoCell,
          kNoCell,
          kNoCell,
          kNoCell,
          kNoCell,
          b.cellOf(t, "gain"),
          b.cellOf(t, "gainLow"),
          b.cellOf(t, "gain2"),
          b.positionOf(t, "secondTapBase"),
          b.positionOf(t, "secondTapBase2"),
          insertion::Scale::plain,
          b.cellOf(t, "offset")};
}
consteval insertion::GuitarModulation guitarModulationOf(const Builder& b, std::string_view lfo, std::string_view tap1,
                                                         std::string_view tap2) {
  auto l = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {l("unity"),
          l("rate"),
          l("rateLow"),
          {l("gain"), l("gain2"), l("gain3")},
          l("value"),
          l("valueLow"),
          l("gain4"),
          l("gain5"),
          {l("gain6"), l("gain7"), l("gain8")},
          frameOffsetTapOf(b, tap1),
          frameOffsetTapOf(b, tap2)};
}

// The usual wet tap: two offset pairs, a 16-bit depth at the plain scale,
// the weight gain2 and the two tap bases.
consteval insertion::InterpTap modulatedTapOf(const Builder& b, std::string_view tap) {
  using insertion::kNoCell;
  auto c = [&](std::string_view field) consteval { return b.cellOf(tap, field); };
  auto p = [&](std::string_view field) consteval { return b.positionOf(tap, field); };
  return {c("offset"), c("offsetLow"), c("offset2"), c("offset2Low"), kNoCell, kNoCell, c("gain"), c("gainLow"),
          c("gain2"), p("secondTapBase"), p("secondTapBase2")};
}

// The procedures of the modulated-delay types on their instances.
struct ModulatedDelayProcedures {
  const Builder& b;

  // Walk the listed cells to 0, in order; and back to 32.
  template <size_t N>
  consteval std::array<ProcedureCommand, N> mute(const std::array<std::string_view, N>& cells) const {
    std::array<ProcedureCommand, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = b.stepCell(cells[i], K(0));
    return out;
  }
  template <size_t N>
  consteval std::array<ProcedureCommand, N> unmute(const std::array<std::string_view, N>& cells) const {
    std::array<ProcedureCommand, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = b.stepCell(cells[i], K(32));
    return out;
  }
  // Pre-delay: both pairs of the left tap from table 212, those of the
  // right tap 16384 further (the right line).
  consteval std::array<ProcedureCommand, 4> preDelay(std::string_view left, std::string_view right) const {
    return {b.stepPairOf(left, "offset", T(212)), b.stepPairOf(left, "offset2", T(212)),
            b.stepPairOf(right, "offset", T(212).plus(16384)), b.stepPairOf(right, "offset2", T(212).plus(16384))};
  }
  // Depth: table 180 shifted down to 12 bits, at once or walked.
  consteval std::array<ProcedureCommand, 2> depth(std::string_view left, std::string_view right, bool walked) const {
    if (walked) return {b.stepPairOf(left, "gain", T(180).shiftRight(4)), b.stepPairOf(right, "gain", T(180).shiftRight(4))};
    return {b.setPairOf(left, "gain", T(180).shiftRight(4)), b.setPairOf(right, "gain", T(180).shiftRight(4))};
  }
  // Balance: both wet gains from table 216, then both dry gains from 215.
  consteval std::array<ProcedureCommand, 4> balance(std::string_view left, std::string_view right) const {
    return {b.stepCellOf(left, "gain2", T(216)), b.stepCellOf(right, "gain2", T(216)), b.stepCellOf(left, "gain", T(215)),
            b.stepCellOf(right, "gain", T(215))};
  }
  consteval std::array<ProcedureCommand, 2> feedback(std::string_view left, std::string_view right) const {
    return {b.stepCellOf(left, "gain", T(214)), b.stepCellOf(right, "gain", T(214))};
  }
  // The input filters: none (b0 127, the rest 0) or one of two table sets,
  // each field on both filters before the next.
  consteval std::array<ProcedureCommand, 6> noFilter(std::string_view left, std::string_view right) const {
    return {b.stepCellOf(left, "b0", K(127)), b.stepCellOf(right, "b0", K(127)), b.stepCellOf(left, "b1", K(0)),
            b.stepCellOf(right, "b1", K(0)),  b.stepCellOf(left, "a1", K(0)),    b.stepCellOf(right, "a1", K(0))};
  }
  consteval std::array<ProcedureCommand, 6> filter(std::string_view left, std::string_view right,
                                                   romdir::InsertionTable b0, romdir::InsertionTable b1,
                                                   romdir::InsertionTable a1) const {
    return {b.stepCellOf(left, "b0", T(b0)), b.stepCellOf(right, "b0", T(b0)), b.stepCellOf(left, "b1", T(b1)),
            b.stepCellOf(right, "b1", T(b1)), b.stepCellOf(left, "a1", T(a1)), b.stepCellOf(right, "a1", T(a1))};
  }
};

}  // namespace gs88::insertion_build
