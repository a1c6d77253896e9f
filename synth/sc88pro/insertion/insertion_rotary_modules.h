// ROT, the rotary speaker pieces the rotary types share, as parameterised
// structs:
// - the crossover: the mono sum through a dc blocker into a high-pass
//   (the treble line) and a low-pass (the bass line), both written to the
//   delay memory;
// - the treble rotor: a speed glide, two interpolating taps half a cycle
//   apart on the squared triangle, each mixed with a fixed reflection and
//   amplitude-modulated a quarter cycle away;
// - the bass rotor: a speed glide and one tap on the plain triangle;
// - the output mix of one channel.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// Words: the dc blocker's integrator, the last two high-pass inputs and
// outputs (the low-pass reads the first input too) and the low-pass output.
struct RotaryCrossover {
  static constexpr size_t kWords = 6;
  enum Word : size_t { integrator, x1, x2, y1, y2, lowPassOutput };

  int16_t mixRight, mixLeft, inputGain;
  DcBlocker dcBlocker;
  int16_t splitGain;
  Biquad highPass;  // 16-bit, b1 and a1 four-times
  Iir1 lowPass;     // 16-bit, plain
  int16_t trebleGain, bassGain;
  int16_t treblePosition, bassPosition;

  void run(const Coefficients& c, InsertionDelayMemory& memory, int32_t right, int32_t heldLeft,
           std::span<int32_t, kWords> w) const {
    const int32_t m = sat(plain(right, c.cell(mixRight)) + plain(heldLeft, c.cell(mixLeft)));
    const int32_t d = dcBlocker.run(c, sat(plain(m, c.cell(inputGain))), w[integrator]);
    split(c, memory, sat(plain(d, c.cell(splitGain))), w);
  }
  // The split alone, for a type whose input stage differs: x into both
  // lines (the integrator word is left alone).
  void split(const Coefficients& c, InsertionDelayMemory& memory, int32_t x, std::span<int32_t, kWords> w) const {
    Biquad::State s{w[x1], w[x2], w[y1], w[y2]};
    const int32_t h = highPass.run(c, x, s);
    delayWrite(memory, c, treblePosition, sat(plain(h, c.cell(trebleGain))));
    int32_t previous = w[x1];
    const int32_t l = lowPass.run(c, x, previous, w[lowPassOutput]);
    delayWrite(memory, c, bassPosition, sat(plain(l, c.cell(bassGain))));
    w[x1] = s.x1;
    w[x2] = s.x2;
    w[y1] = s.y1;
    w[y2] = s.y2;
  }
};

// |P|² / 2^23 of a phase through a rectifying cell, limited: the delay
// modulation of the treble taps.
inline int32_t squaredTriangle(const Coefficients& c, int32_t phase, int16_t gain) {
  const int32_t t = rect(phase, c.cell(gain));
  return sat(limitHigh(signalProduct(t, t)));
}

// A treble tap's amplitude: the rectified, offset phase scaled, plus a
// constant; the tap's signal (its line read and the fixed reflection)
// multiplied by it.
struct RotaryHorn {
  InterpTap tap;
  int16_t tapGain, reflectionGain, reflection;
  int16_t phaseGain, phaseOffset, amplitudeGain, amplitudeOffset;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t phase, int32_t modulation) const {
    const int32_t a = tap.run(c, memory, modulation);
    const int64_t r = plain(a, c.cell(tapGain)) + plain(delayTap(memory, c, reflection), c.cell(reflectionGain));
    const int32_t shifted = wrap24(times4(phase, c.cell(phaseGain)) + offsetTimes4(c.cell(phaseOffset)));
    const int64_t e = int64_t(rect(shifted, c.cell(amplitudeGain))) + offsetTimes4(c.cell(amplitudeOffset));
    return sat(limitHigh(signalProduct(sat(r), sat(e))));
  }
};

// Words: the speed and the phase.
struct TrebleRotor {
  SpeedGlide glide;
  int16_t triangleGain;  // the first horn's rectifier
  RotaryHorn horn1;
  int16_t secondPhaseGain, secondPhaseOffset, secondTriangleGain;
  RotaryHorn horn2;

  struct Outputs {
    int32_t horn1, horn2;
  };
  Outputs run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t& speed, int32_t& phase) const {
    const int32_t p = glide.run(c, speed, phase);
    const int32_t h1 = horn1.run(c, memory, p, squaredTriangle(c, p, triangleGain));
    const int32_t p2 = lfoPhaseOffset(c, p, secondPhaseGain, secondPhaseOffset);
    const int32_t h2 = horn2.run(c, memory, p, squaredTriangle(c, p2, secondTriangleGain));
    return {h1, h2};
  }
};

// Words: the speed and the phase. The tap sits on the bass line through
// its offsets.
struct BassRotor {
  SpeedGlide glide;
  int16_t triangleGain;
  InterpTap tap;

  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t& speed, int32_t& phase) const {
    const int32_t p = glide.run(c, speed, phase);
    return tap.run(c, memory, rect(p, c.cell(triangleGain)));
  }
};

// One output channel's mix: the horns and the modulated bass at /32, the
// two fixed bass taps at /128.
struct RotaryOutputMix {
  int16_t horn1, horn2, fixed3, fixed4, bass;

  int32_t run(const Coefficients& c, int32_t h1, int32_t h2, int32_t f3, int32_t f4, int32_t b) const {
    return sat(times4(h1, c.cell(horn1)) + plain(f3, c.cell(fixed3)) + plain(f4, c.cell(fixed4)) +
               times4(b, c.cell(bass)) + times4(h2, c.cell(horn2)));
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

consteval insertion::SpeedGlide speedGlideOf(const Builder& b, std::string_view lfo) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {c("offset"), c("offsetLow"), c("offset2"), c("offset2Low"), c("gain"),
          c("gain2"),  c("gain2Low"),  c("k"),       c("unity"),      c("gain3")};
}

// An interpTap whose offsets have no Low cells, at the plain scale.
consteval insertion::InterpTap rotaryTapOf(const Builder& b, std::string_view tap) {
  using insertion::kNoCell;
  auto c = [&](std::string_view field) consteval { return b.cellOf(tap, field); };
  auto p = [&](std::string_view field) consteval { return b.positionOf(tap, field); };
  return {c("offset"), kNoCell, c("offset2"), kNoCell, kNoCell, kNoCell, c("gain"), c("gainLow"), c("gain2"),
          p("secondTapBase"), p("secondTapBase2")};
}

// The treble rotor on its lfo, each horn's tap, mix and fixed reflection.
struct HornNames {
  std::string_view tap, mix, reflection;
};
consteval insertion::TrebleRotor trebleRotorOf(const Builder& b, std::string_view lfo, const HornNames& first,
                                               const HornNames& second) {
  auto l = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  auto horn = [&](const HornNames& n, std::string_view phaseGain, std::string_view phaseOffset,
                  std::string_view amplitudeGain, std::string_view amplitudeOffset) consteval {
    return insertion::RotaryHorn{rotaryTapOf(b, n.tap),  b.cellOf(n.mix, "gain"), b.cellOf(n.mix, "gain2"),
                                 b.position(n.reflection), l(phaseGain),           l(phaseOffset),
                                 l(amplitudeGain),         l(amplitudeOffset)};
  };
  return {speedGlideOf(b, lfo),
          l("gain4"),
          horn(first, "gain5", "offset3", "gain6", "offset4"),
          l("gain7"),
          l("offset5"),
          l("gain8"),
          horn(second, "gain9", "offset6", "gain10", "offset7")};
}

consteval insertion::RotaryOutputMix rotaryOutputMixOf(const Builder& b, std::string_view mix) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(mix, field); };
  return {c("gain"), c("gain2"), c("gain3"), c("gain4"), c("gain5")};
}

// The rotary's procedures on a type's instances. R22 remembers the speed
// switch; each rate writes only on its side of 64.
struct RotaryProcedures {
  static constexpr int16_t kSpeedRegister = 22;
  const Builder& b;

  consteval std::array<ProcedureCommand, 4> slowRate(std::string_view lfo) const {
    return {b.skipIfHigh(kSpeedRegister), b.stepPairOf(lfo, "offset", T(183)), b.skipIfHigh(kSpeedRegister),
            b.stepPairOf(lfo, "offset2", T(183))};
  }
  consteval std::array<ProcedureCommand, 4> fastRate(std::string_view lfo) const {
    return {b.skipUnlessHigh(kSpeedRegister), b.stepPairOf(lfo, "offset", T(183)), b.skipUnlessHigh(kSpeedRegister),
            b.stepPairOf(lfo, "offset2", T(183))};
  }
  consteval std::array<ProcedureCommand, 1> acceleration(std::string_view lfo) const {
    return {b.stepPairOf(lfo, "gain2", T(103))};
  }
};

}  // namespace gs88::insertion_build
