// TRM, the tremolo pieces as parameterised structs, so every type that
// modulates a level names its own instances:
// - the five-wave lfo: one phase gives a falling and a rising ramp, a
//   triangle, a parabolic sine and a square; five weights blend them and a
//   one-pole smoother rounds the blend (the square's edges above all);
// - the depth stage: the blended wave halved, lifted to 0 .. full scale and
//   scaled by a depth with its own offset, ready to multiply a signal.
#pragma once

#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

struct FiveWaveLfo {
  int16_t unity, rate, rateLow;
  int16_t sineGain, sineOffset, triangleGain, sineShape;           // gain, offset, gain2, gain4
  int16_t squareLow, squareHigh;                                   // value, value2
  int16_t centreGain, centreOffset, centreShape;                   // gain3, offset2, gain5
  int16_t fallGain;                                                // gain6
  int16_t squareWeight, riseWeight, fallWeight, triangleWeight, sineWeight;  // gain7, gain8, gain9, gain10, gain11
  int16_t b0, b0Low, a1, a1Low;

  // Advances the phase and the smoother; returns the smoothed wave.
  int32_t run(const Coefficients& c, int32_t& phase, int32_t& smoothed) const {
    const int32_t p = lfoPhase(c, phase, unity, rate, rateLow);
    const int32_t tri = rect(p, c.cell(triangleGain));
    const int32_t ahead = lfoPhaseOffset(c, p, sineGain, sineOffset);
    const int32_t sine = sat(times4(limitHigh(signalProduct(tri, ahead)), c.cell(sineShape)));
    const int32_t square = lfoSquare(c, sine, squareLow, squareHigh);
    const int32_t centred =
        sat(times4(sat(times4(tri, c.cell(centreGain)) + offsetTimes4(c.cell(centreOffset))), c.cell(centreShape)));
    const int32_t wave = sat(times4(sat(plain(p, c.cell(fallGain))), c.cell(fallWeight)) + times4(p, c.cell(riseWeight)) +
                             times4(centred, c.cell(triangleWeight)) + times4(sine, c.cell(sineWeight)) +
                             times4(square, c.cell(squareWeight)));
    return onePoleSmooth(c, smoothed, wave, a1, a1Low, b0, b0Low);
  }
};

// sat(T(sat(T(m, gain, 7) + offset * 2^17), depth, 7) + depthOffset * 2^17).
struct TremoloDepth {
  int16_t gain, offset, depth, depthOffset;

  int32_t run(const Coefficients& c, int32_t m) const {
    const int32_t lifted = sat(plain(m, c.cell(gain)) + offsetTimes4(c.cell(offset)));
    return sat(plain(lifted, c.cell(depth)) + offsetTimes4(c.cell(depthOffset)));
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The lfo's cells on one instance, under the names the tremolo types use.
consteval insertion::FiveWaveLfo fiveWaveLfoOf(const Builder& b, std::string_view lfo) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {c("unity"),  c("rate"),    c("rateLow"), c("gain"),   c("offset"), c("gain2"),  c("gain4"),
          c("value"),  c("value2"),  c("gain3"),   c("offset2"), c("gain5"), c("gain6"),  c("gain7"),
          c("gain8"),  c("gain9"),   c("gain10"),  c("gain11"), c("b0"),     c("b0Low"),  c("a1"),
          c("a1Low")};
}

}  // namespace gs88::insertion_build
