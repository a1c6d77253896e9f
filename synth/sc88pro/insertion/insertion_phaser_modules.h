// PH, the phaser pieces the phaser types share, as parameterised structs:
// the sweep (an lfo triangle shaped into the two all-pass coefficients) and
// a chain of four swept all-pass sections.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// The lfo's phase, triangle and shaping: m1 drives the sections' first-order
// terms (four-times), m2 = a3 (x) a3 their second-order ones.
struct PhaserSweep {
  int16_t unity, gain, gain2, gain2Low, gain3, gain4, gain4Low, gain5, rate, rateLow, offset, offsetLow;

  struct Coefficients2 {
    int32_t m1, m2;
  };
  Coefficients2 run(const Coefficients& c, int32_t& phase) const {
    const int32_t p = lfoPhase(c, phase, unity, rate, rateLow);
    const int32_t t = rect(p, c.cell(gain));
    const int32_t a1 = sat(plain(t, c.cell(gain2)) + plainLow(t, c.cell(gain2Low)));
    const int32_t a2 = sat(pairTimes4(c.cell(offset), c.cell(offsetLow)) + plain(a1, c.cell(gain3)));
    const int32_t a3 = sat(plain(a2, c.cell(gain4)) + plainLow(a2, c.cell(gain4Low)));
    return {limitHigh(plain(a3, c.cell(gain5))), sat(signalProduct(a3, a3))};
  }
};

// Four allpass2Mod sections in cascade. The words are the first section's
// two previous inputs, then each section's two previous outputs, which are
// the next section's previous inputs; the last section's y1 is the chain's
// output of the previous frame.
struct PhaserChain {
  static constexpr size_t kWords = 10;
  std::array<int16_t, 4> gains;

  static int32_t previousOutput(std::span<const int32_t, kWords> w) { return w[8]; }
  int32_t run(const Coefficients& c, int32_t x, int32_t m1, int32_t m2, std::span<int32_t, kWords> w) const {
    int32_t in1 = w[0], in2 = w[1];
    w[1] = in1;
    w[0] = x;
    for (size_t k = 0; k < 4; ++k) {
      int32_t x1 = in1, x2 = in2, y1 = w[2 + 2 * k], y2 = w[3 + 2 * k];
      in1 = y1;
      in2 = y2;
      x = Allpass2Mod{gains[k]}.run(c, x, m1, m2, x1, x2, y1, y2);
      w[2 + 2 * k] = y1;
      w[3 + 2 * k] = y2;
    }
    return x;
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The sweep of an lfo instance with the phaser's fields.
consteval insertion::PhaserSweep phaserSweepOf(const Builder& b, std::string_view lfo) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(lfo, field); };
  return {c("unity"),    c("gain"),  c("gain2"), c("gain2Low"), c("gain3"),  c("gain4"),
          c("gain4Low"), c("gain5"), c("rate"),  c("rateLow"),  c("offset"), c("offsetLow")};
}

}  // namespace gs88::insertion_build
