// CMP, the dynamics pieces the compressor and limiter share, as
// parameterised structs:
// - the mono input: this frame's right and last frame's left summed,
//   scaled and dc-blocked;
// - the envelope gain computer: the detector on the undelayed signal at the
//   current gain, the excess level d, and the gain that shrinks by e (x) f
//   while d >= 0 and climbs by the recovery step below it (the limiter's
//   recovery adds a term of its own: the release variant);
// - the limiter's three-segment gain curve;
// - the smoother (a one-pole iir1) and the make-up gain, which is the
//   type's own term;
// - the tail: dry/compressed mix, shelving pair and the two output gain
//   chains.
// The look-ahead line is the shared delayWrite/delayTap pair; each type
// orders its read and write itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// m = right * gain2 + left * gain (both /128), g = m * level / 128, then
// the dc blocker.
struct MonoDynamicsInput {
  int16_t leftGain, rightGain, level;
  DcBlocker dcBlocker;

  int32_t run(const Coefficients& c, int32_t heldLeft, int32_t right, int32_t& integrator) const {
    const int32_t m = sat(plain(right, c.cell(rightGain)) + plain(heldLeft, c.cell(leftGain)));
    return dcBlocker.run(c, sat(plain(m, c.cell(level))), integrator);
  }
};

// The envelope of the compressor and limiter. e is the current gain.
struct EnvelopeGainComputer {
  int16_t gain, gain2, gain3, gain3Low, gain4, offset, offsetLow, offset2, gain5, offset3, offset3Low;
  int16_t recoveryGain;  // the rectified e term of the recovery branch
  // The release variant (limiter): q = e * releaseGain / 128 +
  // e * releaseGainLow / 32768, added as q * releaseMix / 128 +
  // q * releaseMixLow / 32768. kNoCell in the compressor.
  int16_t releaseGain = kNoCell, releaseGainLow = kNoCell, releaseMix = kNoCell, releaseMixLow = kNoCell;

  // The excess level d of the input v at gain e, and from it the new e.
  int32_t run(const Coefficients& c, int32_t v, int32_t e) const {
    const int32_t cg = sat(times4(e, c.cell(gain)));
    const int32_t o = sat(signalProduct(v, cg));
    const int32_t r = rect(o, c.cell(gain2));
    const int32_t t = sat(times4(r, c.cell(gain3)) + times4Low(r, c.cell(gain3Low)));
    const int32_t d = sat(times4(t, c.cell(gain4)) + pairPlain(c.cell(offset), c.cell(offsetLow)));
    const int32_t f = sat(plain(d, c.cell(gain5)) + offsetTimes4(c.cell(offset2)));
    if (d >= 0) return sat(signalProduct(e, f));
    int64_t grown = int64_t(c.cell(offset3)) * 32 + (uint8_t(c.cell(offset3Low)) >> 3) + rect(e, c.cell(recoveryGain));
    if (releaseGain != kNoCell) {
      const int32_t q = sat(plainTerm(c, e, releaseGain, releaseGainLow));
      grown += plainTerm(c, q, releaseMix, releaseMixLow);
    }
    return sat(grown);
  }
};

// The limiter's curve of the envelope: three segments chosen by the signs
// of two thresholds. Each (x:xLow) pair adds x * 2^15 + xLow * 2^7.
struct LimiterCurve {
  int16_t gain, offset, offsetLow, offset2, offset2Low;
  int16_t gain2, gain2Low, gain3, offset3, offset3Low, offset4, offset4Low;
  int16_t gain4, offset5, offset5Low, offset6, offset6Low;
  int16_t gain5, gain5Low, offset7, offset7Low, offset8, offset8Low;
  int16_t gain6, gain6Low, gain7, gain7Low, offset9, offset9Low, offset10, offset10Low;

  int32_t run(const Coefficients& c, int32_t e) const {
    auto pair = [&](int16_t hi, int16_t lo) { return pairPlain(c.cell(hi), c.cell(lo)); };
    const int32_t p1 = sat(times4(e, c.cell(gain)) + pair(offset, offsetLow) + pair(offset2, offset2Low));
    if (p1 < 0)
      return sat(times4(sat(times4Term(c, e, gain2, gain2Low)), c.cell(gain3)) + pair(offset3, offset3Low) +
                 pair(offset4, offset4Low));
    const int32_t p2 = sat(times4(e, c.cell(gain4)) + pair(offset5, offset5Low) + pair(offset6, offset6Low));
    if (p2 < 0) return sat(times4Term(c, e, gain5, gain5Low) + pair(offset7, offset7Low) + pair(offset8, offset8Low));
    return sat(plainTerm(c, e, gain6, gain6Low) + plainTerm(c, e, gain7, gain7Low) + pair(offset9, offset9Low) +
               pair(offset10, offset10Low));
  }
};

// The tail: n = v * mixDry / 128 + k * mixWet / 128 through the shelving
// pair, then per side sat(sat(w * gain / 128) * gain2 / 32).
struct DynamicsOutput {
  int16_t mixDry, mixWet;
  ShelfPair shelf;
  int16_t leftGain, leftGain2, rightGain, rightGain2;

  struct Sides {
    int32_t left, right;
  };
  Sides run(const Coefficients& c, int32_t dry, int32_t compressed, int32_t& x1, int32_t& z1, int32_t& w1) const {
    const int32_t n = sat(plain(dry, c.cell(mixDry)) + plain(compressed, c.cell(mixWet)));
    const int32_t w = shelf.run(c, n, x1, z1, w1);
    return {sat(times4(sat(plain(w, c.cell(leftGain))), c.cell(leftGain2))),
            sat(times4(sat(plain(w, c.cell(rightGain))), c.cell(rightGain2)))};
  }
};

// The compressor stage of the guitar multis: the look-ahead write of the
// mono signal, the envelope at the current gain, the smoothed gain on the
// delayed signal, the make-up gain, a two-tap fir, a post gain pair and the
// on/off mix against the undc-blocked mono input.
struct GuitarCompressor {
  static constexpr size_t kWords = 3;
  enum Word : size_t { gain, smoothedGain, madeUpPrevious };

  int16_t writeGain, writePosition, tapPosition;
  EnvelopeGainComputer envelope;
  Iir1 smoother;
  int16_t makeUp, makeUpLow, firOld, firNew, post, post2;  // post /32, post2 /128
  int16_t mixDry, mixCompressed;                           // both /32

  int32_t run(const Coefficients& c, InsertionDelayMemory& memory, int32_t v, int32_t dry,
              std::span<int32_t, kWords> w) const {
    delayWrite(memory, c, writePosition, sat(times4(v, c.cell(writeGain))));
    w[gain] = envelope.run(c, v, w[gain]);
    int32_t unusedX1 = 0;
    smoother.run(c, w[gain], unusedX1, w[smoothedGain]);
    const int32_t a = sat(signalProduct4(delayTap(memory, c, tapPosition), w[smoothedGain]));
    const int32_t madeUp = sat(times4(a, c.cell(makeUp)) + times4Low(a, c.cell(makeUpLow)));
    const int32_t h = sat(times4(madeUp, c.cell(firNew)) + times4(w[madeUpPrevious], c.cell(firOld)));
    w[madeUpPrevious] = madeUp;
    const int32_t k = sat(plain(sat(times4(h, c.cell(post))), c.cell(post2)));
    return sat(times4(k, c.cell(mixCompressed)) + times4(dry, c.cell(mixDry)));
  }
  // At rest only the gain moves, on a zero level.
  void rest(const Coefficients& c, std::span<int32_t, kWords> w) const {
    w[gain] = envelope.run(c, 0, w[gain]);
    int32_t unusedX1 = 0;
    smoother.run(c, w[gain], unusedX1, w[smoothedGain]);
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The guitar compressor on its instances: delayWrite/delayTap, envelope,
// the smoothing iir1, the make-up gain, the fir, the post gain chain and
// the on/off mix.
struct GuitarCompressorNames {
  std::string_view write, tap, envelope, smoother, makeUp, fir, post, mix;
};
consteval insertion::GuitarCompressor guitarCompressorOf(const Builder& b, const GuitarCompressorNames& n) {
  using insertion::kNoCell;
  auto c = [&](std::string_view instance, std::string_view field) consteval { return b.cellOf(instance, field); };
  auto e = [&](std::string_view field) consteval { return b.cellOf(n.envelope, field); };
  return {c(n.write, "gain"),
          b.positionOf(n.write, "writePosition"),
          b.positionOf(n.tap, "tapPosition"),
          {e("gain"), e("gain2"), e("gain3"), e("gain3Low"), e("gain4"), e("offset"), e("offsetLow"), e("offset2"),
           e("gain5"), e("offset3"), e("offset3Low"), e("gain6")},
          {c(n.smoother, "b0"), kNoCell, kNoCell, kNoCell, c(n.smoother, "a1"), kNoCell},
          c(n.makeUp, "gain"),
          c(n.makeUp, "gainLow"),
          c(n.fir, "gain"),
          c(n.fir, "gain2"),
          c(n.post, "gain"),
          c(n.post, "gain2"),
          c(n.mix, "gain"),
          c(n.mix, "gain2")};
}

consteval insertion::MonoDynamicsInput monoDynamicsInputOf(const Builder& b) {
  return {b.cell("mix_1.gain"), b.cell("mix_1.gain2"), b.cell("gain_1.gain"), dcBlockerOf(b, "dcBlocker_1")};
}
// envelope_1 with its recovery cell; the limiter names its release cells.
consteval insertion::EnvelopeGainComputer envelopeGainComputerOf(const Builder& b, std::string_view recovery) {
  auto e = [&](std::string_view field) consteval { return b.cellOf("envelope_1", field); };
  return {e("gain"),   e("gain2"),  e("gain3"),   e("gain3Low"),   e("gain4"), e("offset"),
          e("offsetLow"), e("offset2"), e("gain5"), e("offset3"), e("offset3Low"), e(recovery)};
}
consteval insertion::LimiterCurve limiterCurveOf(const Builder& b, std::string_view p) {
  auto c = [&](std::string_view field) consteval { return b.cellOf(p, field); };
  return {c("gain"),    c("offset"),     c("offsetLow"),  c("offset2"),    c("offset2Low"), c("gain2"),
          c("gain2Low"), c("gain3"),     c("offset3"),    c("offset3Low"), c("offset4"),    c("offset4Low"),
          c("gain4"),    c("offset5"),   c("offset5Low"), c("offset6"),    c("offset6Low"), c("gain5"),
          c("gain5Low"), c("offset7"),   c("offset7Low"), c("offset8"),    c("offset8Low"), c("gain6"),
          c("gain6Low"), c("gain7"),     c("gain7Low"),   c("offset9"),    c("offset9Low"), c("offset10"),
          c("offset10Low")};
}
consteval insertion::DynamicsOutput dynamicsOutputOf(const Builder& b) {
  return {b.cell("mix_2.gain"),        b.cell("mix_2.gain2"),        shelfPairOf(b, "shelfPair_1"),
          b.cell("gainChain_2.gain"), b.cell("gainChain_2.gain2"), b.cell("gainChain_3.gain"),
          b.cell("gainChain_3.gain2")};
}

// The procedures both types share: the shelving pair's low and high
// sections (the high one with the outputs walked to 0 and back), the
// output balance and the level.
struct DynamicsProcedures {
  const Builder& b;

  consteval std::array<ProcedureCommand, 3> lowEq() const {
    return {b.stepPairOf("shelfPair_1", "b0", T(198)), b.stepPairOf("shelfPair_1", "b1", T(202)),
            b.stepPairOf("shelfPair_1", "a1", T(194))};
  }
  consteval std::array<ProcedureCommand, 7> highEq() const {
    return {b.stepCell("gainChain_2.gain2", K(0)),        b.stepCell("gainChain_3.gain2", K(0)),
            b.stepPairOf("shelfPair_1", "b02", T(200)), b.stepPairOf("shelfPair_1", "b12", T(204)),
            b.stepPairOf("shelfPair_1", "a12", T(196)), b.stepCell("gainChain_2.gain2", K(32)),
            b.stepCell("gainChain_3.gain2", K(32))};
  }
  consteval std::array<ProcedureCommand, 2> balance() const {
    return {b.stepCell("gainChain_2.gain", T(188)), b.stepCell("gainChain_3.gain", T(189))};
  }
  consteval std::array<ProcedureCommand, 2> level() const {
    return {b.stepCell("wrapper.levelRight", T(217)), b.stepCell("wrapper.levelLeft", T(217))};
  }
};

}  // namespace gs88::insertion_build
