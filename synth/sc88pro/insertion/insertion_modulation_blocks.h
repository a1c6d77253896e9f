// The insertion programs' control-signal block kinds: oscillator steps,
// modulated all-passes, rectifiers and envelope followers, shaping curves,
// signal-controlled gains and the smoothing loop. Their wiring varies by
// type, so these are the operations in their usual forms; a type writes out
// any term that departs from them.
#pragma once

#include <cstdint>

#include "synth/sc88pro/insertion/insertion_blocks.h"

namespace gs88::insertion {

// lfo phase accumulator: P' = wrap24(P * unity / 32 + rate * 128 + u(rateLow) >> 1),
// a 15-bit increment.
inline int32_t lfoPhase(const Coefficients& c, int32_t& phase, int16_t unity, int16_t rate, int16_t rateLow) {
  phase = wrap24(times4(phase, c.cell(unity)) + int64_t(c.cell(rate)) * 128 + (uint8_t(c.cell(rateLow)) >> 1));
  return phase;
}
// The audio-rate phase of 05 00: a 16-bit increment shifted left by 7.
inline int32_t lfoPhaseFast(const Coefficients& c, int32_t& phase, int16_t unity, int16_t rate, int16_t rateLow) {
  phase = wrap24(times4(phase, c.cell(unity)) + int64_t(c.cell(rate)) * 32768 + int64_t(uint8_t(c.cell(rateLow))) * 128);
  return phase;
}
// The audio-rate oscillator of 05 00's ring modulator: two triangles, at
// the phase's rate and twice it, each times its own shifted sawtooth (a
// pair of parabolic arcs per cycle), weighted and summed: close to a sine
// with a part at twice the rate.
struct RingOscillator {
  int16_t unity, rate, rateLow, offset, gain, gain2, gain3, gain4, offset2, gain5, gain6, gain7;

  int32_t run(const Coefficients& c, int32_t& phase) const;
};

// Triangle from a phase: with gain -128 it is |P|, 0 .. 8388607.
inline int32_t lfoTriangle(const Coefficients& c, int32_t phase, int16_t gain) { return rect(phase, c.cell(gain)); }
// Phase offset: P2 = wrap24(P' * gain / 32 + offset * 2^17 + u(offsetLow) * 2^9).
inline int32_t lfoPhaseOffset(const Coefficients& c, int32_t phase, int16_t gain, int16_t offset,
                              int16_t offsetLow = kNoCell) {
  const int64_t low = offsetLow == kNoCell ? 0 : int64_t(uint8_t(c.cell(offsetLow))) * 512;
  return wrap24(times4(phase, c.cell(gain)) + offsetTimes4(c.cell(offset)) + low);
}
// Square wave: value (shaped signal negative) or value2, times 2^17, limited.
inline int32_t lfoSquare(const Coefficients& c, int32_t shaped, int16_t value, int16_t value2) {
  return limitHigh(offsetTimes4(c.cell(shaped < 0 ? value : value2)));
}
// One-pole smoothing: y' = sat(y * a1 + y * a1Low + x * b0 + x * b0Low), plain.
inline int32_t onePoleSmooth(const Coefficients& c, int32_t& y, int32_t x, int16_t a1, int16_t a1Low, int16_t b0,
                             int16_t b0Low) {
  y = sat(plainTerm(c, y, a1, a1Low) + plainTerm(c, x, b0, b0Low));
  return y;
}

// The rotary types' speed glide: the speed state F moves toward the target
// pairs, and the phase advances by F' >> 9.
struct SpeedGlide {
  int16_t offset, offsetLow, offset2, offset2Low, gain, gain2, gain2Low, k, unity, gain3;

  int32_t run(const Coefficients& c, int32_t& speed, int32_t& phase) const {
    const int32_t g = sat(pairPlain(c.cell(offset), c.cell(offsetLow)) + plain(speed, c.cell(gain)) +
                          pairPlain(c.cell(offset2), c.cell(offset2Low)));
    const int32_t drive = sat(plainTerm(c, g, gain2, gain2Low));
    speed = sat(plain(drive, c.cell(k)) + times4(speed, c.cell(unity)));
    phase = wrap24(times4(phase, c.cell(gain3)) + (speed >> 9));
    return phase;
  }
};

inline int32_t RingOscillator::run(const Coefficients& c, int32_t& phase) const {
  const int32_t p = lfoPhaseFast(c, phase, unity, rate, rateLow);
  const int32_t t1 = lfoTriangle(c, p, gain2);
  const int32_t z1 = lfoPhaseOffset(c, p, gain, offset);
  const int32_t p2 = wrap24(times4(p, c.cell(gain4)));
  const int32_t t2 = lfoTriangle(c, p2, gain6);
  const int32_t z2 = lfoPhaseOffset(c, p2, gain5, offset2);
  return sat(times4(sat(signalProduct(t2, z2)), c.cell(gain7)) + times4(sat(signalProduct(t1, z1)), c.cell(gain3)));
}

// allpass2Mod: second-order all-pass sections swept by m1 (four-times) and
// m2 (plain). Along a cascade one section's outputs are the next one's
// previous inputs, so a chain keeps one pair of words per joint.
struct Allpass2Mod {
  int16_t gain;

  // x1, x2: this section's previous inputs; y1, y2: its previous outputs.
  int32_t run(const Coefficients& c, int32_t x, int32_t m1, int32_t m2, int32_t& x1, int32_t& x2, int32_t& y1,
              int32_t& y2) const {
    const int32_t y = sat(signalProduct(x, m2) - signalProduct4(x1, m1) + times4(x2, c.cell(gain)) +
                          signalProduct4(y1, m1) - signalProduct(y2, m2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// rectifier: |x| scaled by the cell (gain -128: |x|; 64: |x| / 2).
inline int32_t rectifier(const Coefficients& c, int32_t x, int16_t gain) { return rect(x, c.cell(gain)); }

// envelope, the usual follower: r rises above e -> attack toward it, else a
// slow decay. offset is added raw.
struct Envelope {
  int16_t gain, gainLow, gain2, gain2Low, gain3, gain4, gain4Low, offset;

  int32_t run(const Coefficients& c, int32_t r, int32_t& e) const {
    const int32_t d = sat(plainTerm(c, e, gain, gainLow) + int64_t(r));
    int64_t next;
    if (d < 0) {
      next = plainTerm(c, e, gain2, gain2Low);
    } else {
      const int32_t h = sat(rect(e, c.cell(gain3)));
      next = times4Term(c, h, gain4, gain4Low) + c.cell(offset);
    }
    e = sat(next);
    return e;
  }
};

// piecewise, the usual first step: r = sat(rect(x * gain) + offset * 2^15);
// a negative r is replaced by the raw value cell.
inline int32_t piecewiseFirst(const Coefficients& c, int32_t x, int16_t gain, int16_t offset, int16_t value) {
  const int32_t r = sat(int64_t(rect(x, c.cell(gain))) + offsetPlain(c.cell(offset)));
  return r < 0 ? int32_t(c.cell(value)) : r;
}

// offset: y = sat(x * gain [+ x * gainLow] + offset * 2^15 or 2^17 at the
// same scale).
struct OffsetBlock {
  int16_t gain, gainLow, offset;
  Scale scale = Scale::plain;

  int32_t run(const Coefficients& c, int32_t x) const {
    const int64_t constant = scale == Scale::times4 ? offsetTimes4(c.cell(offset)) : offsetPlain(c.cell(offset));
    return sat(scaledTerm(c, x, gain, scale, gainLow) + constant);
  }
};

// vca: the signal scaled by a control signal, plus a second signal times the
// fixed coefficient.
inline int32_t vca(const Coefficients& c, int32_t x, int32_t control, int32_t z, int16_t coefficient) {
  return sat(signalProduct(x, control) + plain(z, c.cell(coefficient)));
}

// lerp's weight: the top byte of the weight signal, no Low term.
inline int64_t lerpTerm(int64_t a, int32_t weight) { return plain(a, coefficientHigh(weight)); }

// leakyLoop: P' = sat(q * k / 128 + P * unity / 32), q = sat(P * gain / 128 + c * gain2 / 32);
// with gain -128, gain2 32, unity 32: P moves toward c by k / 128 a frame.
struct LeakyLoop {
  int16_t gain, gain2, unity, k;

  int32_t run(const Coefficients& c, int32_t input, int32_t& loop) const {
    const int32_t q = sat(plain(loop, c.cell(gain)) + times4(input, c.cell(gain2)));
    loop = sat(plain(q, c.cell(k)) + times4(loop, c.cell(unity)));
    return loop;
  }
};

}  // namespace gs88::insertion
