// The insertion programs' filter, delay and arithmetic block kinds, in the
// usual forms their cells are named after. A block names its cells by index
// into the coefficient block (-1: the instance has no such cell, and its term
// is left out); its state words live in the program and are passed in. A
// type whose instance departs from a form writes that term out itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "synth/sc88pro/insertion/insertion_arithmetic.h"
#include "synth/sc88pro/insertion/insertion_coefficients.h"
#include "synth/sc88pro/insertion/insertion_delay_memory.h"

namespace gs88::insertion {

using Coefficients = InsertionCoefficients;
inline constexpr int16_t kNoCell = -1;

// How a term scales: fixed plain (/128), fixed four-times (/32), or by the
// scaler flag of the cell itself. A Low companion takes its partner's scale.
enum class Scale : uint8_t { plain, times4, flag };

inline int shiftOf(const Coefficients& c, int16_t cell, Scale scale) {
  return scale == Scale::plain ? 7 : scale == Scale::times4 ? 5 : (c.scaler(cell) ? 5 : 7);
}
// x * cell at the scale, plus x * cellLow at the shift 8 larger; either cell
// may be absent.
inline int64_t scaledTerm(const Coefficients& c, int64_t x, int16_t cell, Scale scale, int16_t cellLow = kNoCell) {
  if (cell == kNoCell) return 0;
  const int shift = shiftOf(c, cell, scale);
  int64_t sum = term(x, c.cell(cell), shift);
  if (cellLow != kNoCell) sum += lowTerm(x, c.cell(cellLow), shift);
  return sum;
}
inline int64_t plainTerm(const Coefficients& c, int64_t x, int16_t cell, int16_t cellLow = kNoCell) {
  return scaledTerm(c, x, cell, Scale::plain, cellLow);
}
inline int64_t times4Term(const Coefficients& c, int64_t x, int16_t cell, int16_t cellLow = kNoCell) {
  return scaledTerm(c, x, cell, Scale::times4, cellLow);
}

// The wrapper of one channel: input fade and gain in front of the type's
// path, level, output gain, output fade and the rounding offset after it.
struct WrapperChannel {
  int16_t level, inputFade, outputGain, inputGain, roundingOffset, outputFade;

  int32_t input(const Coefficients& c, int32_t x) const {
    const int32_t a = sat(plain(x, c.cell(inputFade)));
    return sat(plain(a, c.cell(inputGain)));
  }
  int32_t output(const Coefficients& c, int32_t y) const {
    const int32_t b = sat(plain(y, c.cell(level)));
    const int32_t g = sat(times4(b, c.cell(outputGain)));
    return sat(plain(g, c.cell(outputFade)) + int64_t(c.cell(roundingOffset)) * 4);
  }
  // The output of a zero signal: what a resting program returns.
  int32_t restOutput(const Coefficients& c) const { return int32_t(c.cell(roundingOffset)) * 4; }
};

// gain: y = sat(x * gain [+ x * gainLow] [+ x * gain2]) at the instance's scale.
struct Gain {
  int16_t gain;
  int16_t gainLow = kNoCell;
  Scale scale = Scale::plain;
  int16_t gain2 = kNoCell;

  [[gnu::always_inline]] int32_t run(const Coefficients& c, int32_t x) const {
    return sat(scaledTerm(c, x, gain, scale, gainLow) + scaledTerm(c, x, gain2, scale));
  }
};

// dcBlocker: a leaky integrator fed back negatively, the usual first-order
// high-pass. s is the integrator; s' (the low part) stays readable there.
struct DcBlocker {
  int16_t gain, gain2, gain2Low, unity, k, kLow;

  int32_t run(const Coefficients& c, int32_t x, int32_t& s) const {
    const int32_t y = sat(plain(x, c.cell(gain2)) + plainLow(x, c.cell(gain2Low)) + times4(s, c.cell(gain)));
    s = sat(times4(s, c.cell(unity)) + plain(y, c.cell(k)) + plainLow(y, c.cell(kLow)));
    return y;
  }
};

// iir1: a first-order section; without b1 a one-pole low-pass.
struct Iir1 {
  int16_t b0, b0Low, b1, b1Low, a1, a1Low;
  Scale scale = Scale::plain;
  int16_t coefficient = kNoCell;

  // Inline: with the instance a constant its cell and scale checks fold away.
  [[gnu::always_inline]] int32_t run(const Coefficients& c, int32_t x, int32_t& x1, int32_t& y1) const {
    const int32_t y = sat(scaledTerm(c, x, b0, scale, b0Low) + scaledTerm(c, x1, b1, scale, b1Low) +
                          scaledTerm(c, y1, a1, scale, a1Low) + plainTerm(c, x, coefficient));
    x1 = x;
    y1 = y;
    return y;
  }
};

// shelfPair: two first-order sections in cascade with 16-bit coefficients;
// b0 = b02 = 32 and the rest 0 pass the signal unchanged.
struct ShelfPair {
  int16_t b0, b0Low, b1, b1Low, a1, a1Low, b02, b02Low, b12, b12Low, a12, a12Low;

  // Inline: with the instance a constant its cell checks fold away.
  [[gnu::always_inline]] int32_t run(const Coefficients& c, int32_t x, int32_t& x1, int32_t& z1,
                                     int32_t& w1) const {
    const int32_t z = sat(times4Term(c, x, b0, b0Low) + plainTerm(c, x1, b1, b1Low) + plainTerm(c, z1, a1, a1Low));
    const int32_t w = sat(times4Term(c, z, b02, b02Low) + plainTerm(c, z1, b12, b12Low) + plainTerm(c, w1, a12, a12Low));
    x1 = x;
    z1 = z;
    w1 = w;
    return w;
  }
};

// svf2 form A, the equaliser sections: scales per instance (sk, sg, sk2),
// each either fixed or by the cell's own flag.
struct Svf2FormA {
  int16_t gain, gain2, gain3, gain4, gain4Low, gain5, k, kLow, unity, k2, k2Low, unity2;
  Scale kScale, gainScale, k2Scale;

  // Inline: where the instance is a constant its absent cells fold away.
  [[gnu::always_inline]] int32_t run(const Coefficients& c, int32_t x, int32_t& x1, int32_t& s1,
                                     int32_t& s2) const {
    const int32_t s1n = sat(times4(s1, c.cell(unity)) + scaledTerm(c, s2, k, kScale, kLow));
    const int64_t t = scaledTerm(c, x, gain, gainScale) + scaledTerm(c, x1, gain2, gainScale) +
                      scaledTerm(c, s2, gain3, gainScale) + scaledTerm(c, s2, gain4, gainScale, gain4Low) +
                      times4Term(c, s1n, gain5);
    const int32_t ts = sat(t);
    const int32_t s2n = sat(scaledTerm(c, ts, k2, k2Scale, k2Low) + times4(s2, c.cell(unity2)));
    x1 = x;
    s1 = s1n;
    s2 = s2n;
    return s2n;
  }
};

// svf2 form B, the tone stages of the drive types. The type takes sat(w),
// s1' or s2' as it needs; all three are returned.
struct Svf2FormB {
  int16_t gain, gain2, gain3, gain4, k, kLow, unity, k2, k2Low, unity2;

  struct Outputs {
    int32_t w, s1, s2;
  };
  Outputs run(const Coefficients& c, int32_t x, int32_t& s1, int32_t& s2) const {
    const int32_t s1n = sat(times4(s1, c.cell(unity)) + plainTerm(c, s2, k, kLow));
    const int32_t u = sat(times4(x, c.cell(gain)) + plain(s2, c.cell(gain2)));
    const int32_t w = sat(plain(u, c.cell(gain4)) + plain(s1n, c.cell(gain3)));
    const int32_t s2n = sat(plainTerm(c, w, k2, k2Low) + times4(s2, c.cell(unity2)));
    s1 = s1n;
    s2 = s2n;
    return {w, s1n, s2n};
  }
};

// svf2 form C, swept by control signals: c2 sets the frequency, c1 scales
// the loop. Returns s1' and s2' for the type's next mix.
struct Svf2FormC {
  int16_t gain, gain2, gain3, gain3Low, gain4, gain5, gain6;

  struct Outputs {
    int32_t s1, s2;
  };
  Outputs run(const Coefficients& c, int32_t x, int32_t c1, int32_t c2, int32_t& x1, int32_t& s1, int32_t& s2) const {
    const int32_t t = sat(plain(x, c.cell(gain)) + plain(x1, c.cell(gain2)) + plainTerm(c, s1, gain3, gain3Low));
    const int32_t u = sat(signalProduct(t, c1) + plain(s2, c.cell(gain4)));
    const int32_t s1n = sat(signalProduct(u, c2) + times4(s1, c.cell(gain5)));
    const int32_t s2n = sat(signalProduct(s1n, c2) + times4(s2, c.cell(gain6)));
    x1 = x;
    s1 = s1n;
    s2 = s2n;
    return {s1n, s2n};
  }
};

// biquad: direct form I; b1 and a1 four-times, b2 and a2 plain, b0 per
// instance (and b1 plain in the one instance that departs). A side input
// may add into the sum.
struct Biquad {
  int16_t b0, b0Low, b1, b1Low, b2, b2Low, a1, a1Low, a2, a2Low;
  Scale b0Scale = Scale::plain;
  int16_t sideGain = kNoCell;
  Scale b1Scale = Scale::times4;

  struct State {
    int32_t x1, x2, y1, y2;
  };
  int32_t run(const Coefficients& c, int32_t x, State& s, int32_t side = 0) const {
    const int32_t y = sat(scaledTerm(c, x, b0, b0Scale, b0Low) + scaledTerm(c, s.x1, b1, b1Scale, b1Low) +
                          plainTerm(c, s.x2, b2, b2Low) + times4Term(c, s.y1, a1, a1Low) +
                          plainTerm(c, s.y2, a2, a2Low) + plainTerm(c, side, sideGain));
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
  }
};

// A shift register over state words: h[0] is h1, the newest. Read hk
// (1-based, k frames old) before the push, then push the new value.
inline int32_t shiftRegisterRead(std::span<const int32_t> h, size_t k) { return h[k - 1]; }
inline void shiftRegisterPush(std::span<int32_t> h, int32_t value) {
  for (size_t i = h.size() - 1; i > 0; --i) h[i] = h[i - 1];
  h[0] = value;
}
// A register of fixed length moves as one block the compiler keeps in
// registers instead of a library call each frame.
template <size_t N>
  requires(N != std::dynamic_extent && N > 1)
inline void shiftRegisterPush(std::span<int32_t, N> h, int32_t value) {
  std::array<int32_t, N - 1> older;
  std::copy(h.begin(), h.end() - 1, older.begin());
  std::copy(older.begin(), older.end(), h.begin() + 1);
  h[0] = value;
}

// delayWrite: the (optionally scaled) sample stored at the write position.
inline void delayWrite(InsertionDelayMemory& memory, const Coefficients& c, int16_t writePosition, int32_t value) {
  memory.store(c.position(writePosition), value);
}
// delayTap: the sample the tap's line held (tap - write) frames ago.
inline int32_t delayTap(const InsertionDelayMemory& memory, const Coefficients& c, int16_t tapPosition) {
  return memory.load(c.position(tapPosition)) * 16;
}

// The interpolated read of an interpTap: D's whole frames from bit 10 up,
// a 7-bit fraction in bits 3-9, the two reads P + n and P2 + n blended.
// `extra` is the term a gain3 instance adds before the saturation.
inline int32_t interpolatedRead(const InsertionDelayMemory& memory, int64_t delay, int32_t base, int32_t base2,
                                int8_t gain2, int64_t extra = 0) {
  const int32_t n = int32_t(delay >> 10);
  const int64_t f = (delay >> 3) & 127;
  const int64_t a = int64_t(memory.words[memory.address(int64_t(base) + n)]) * 16;
  const int64_t b = int64_t(memory.words[memory.address(int64_t(base2) + n)]) * 16;
  return sat(((f * a) >> 7) + times4(b, gain2) - ((f * b) >> 7) + extra);
}

// interpTap: the delay value from the offset pairs and the modulating signal
// m at the instance's scale, then the interpolated read.
struct InterpTap {
  int16_t offset, offsetLow, offset2, offset2Low, offset3, offset3Low, gain, gainLow, gain2;
  int16_t secondTapBase, secondTapBase2;
  Scale modulationScale = Scale::plain;
  int16_t frameOffset = kNoCell;  // whole frames (x 2^10), the guitar multis' form

  int64_t delay(const Coefficients& c, int32_t m) const {
    auto hi = [&](int16_t cell) { return cell == kNoCell ? 0 : int64_t(c.cell(cell)); };
    auto lo = [&](int16_t cell) { return cell == kNoCell ? 0 : int64_t(uint8_t(c.cell(cell))); };
    return (hi(offset) + hi(offset2) + hi(offset3)) * 131072 + (lo(offsetLow) + lo(offset2Low) + lo(offset3Low)) * 512 +
           hi(frameOffset) * 1024 + scaledTerm(c, m, gain, modulationScale, gainLow);
  }
  int32_t run(const Coefficients& c, const InsertionDelayMemory& memory, int32_t m, int64_t extra = 0) const {
    return interpolatedRead(memory, delay(c, m), c.position(secondTapBase), c.position(secondTapBase2),
                            c.cell(gain2), extra);
  }
};

// const: a constant signal, value * 2^17 and/or value2 * 2^15.
inline int64_t constSignal(const Coefficients& c, int16_t value, int16_t value2 = kNoCell) {
  return (value == kNoCell ? 0 : offsetTimes4(c.cell(value))) + (value2 == kNoCell ? 0 : offsetPlain(c.cell(value2)));
}

}  // namespace gs88::insertion
