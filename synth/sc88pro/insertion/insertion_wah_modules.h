// WAH, the auto-wah pieces the wah types share, as parameterised structs:
// - the detector: two first-order sections and a two-step gain in front of
//   the rectifier that feeds the envelope;
// - the sweep: envelope follower, its shaping curve, the lfo triangle, the
//   curve that joins them into the filter frequency and its one-pole
//   smoother (all of it runs on while the effect rests);
// - the pedal: the same curve and smoother driven by a pedal position
//   instead of the lfo and the envelope;
// - the filter: the frequency turned into the loop control, the swept
//   state-variable section and the mix of its two integrators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// The detector. x1 is the input of the previous frame (the caller keeps it,
// the filter reads it too); y1 and y2 are the two sections' outputs. The
// rectified level enters the envelope without the upper limit.
struct WahDetector {
  Iir1 first, second;
  int16_t chainGain, chainGain2, rectifierGain;

  int64_t run(const Coefficients& c, int32_t a, int32_t x1, int32_t& y1, int32_t& y2) const {
    int32_t previousInput = x1, previousH1 = y1;
    const int32_t h1 = first.run(c, a, previousInput, y1);
    const int32_t h2 = second.run(c, h1, previousH1, y2);
    const int32_t g = sat(times4(sat(times4(h2, c.cell(chainGain))), c.cell(chainGain2)));
    return rectRaw(g, c.cell(rectifierGain));
  }
};

// The curve that turns the sweep's inputs into the filter frequency: the
// driving terms summed with the manual offsets, scaled twice, then one of
// two straight pieces chosen by the sign of a rectified test.
struct WahSweepCurve {
  int16_t offset, offset2, offset3, offset3Low, gain3, offset4, gain4, offset5, gain5, offset6, gain6, gain6Low,
      offset7, offset7Low, gain7, gain7Low, offset8, offset8Low;

  // `drive`: the weighted terms besides the offsets (the lfo and the
  // envelope; none for a pedal).
  int32_t run(const Coefficients& co, int64_t drive) const {
    int32_t q = sat(drive + (int64_t(co.cell(offset2)) + co.cell(offset) + co.cell(offset3)) * 32768 +
                    int64_t(uint8_t(co.cell(offset3Low))) * 128);
    q = sat(times4(q, co.cell(gain3)) + offsetTimes4(co.cell(offset4)));
    const int32_t z = sat(times4(q, co.cell(gain4)) + offsetTimes4(co.cell(offset5)));
    const int32_t j = sat(int64_t(rect(z, co.cell(gain5))) + offsetPlain(co.cell(offset6)));
    const int64_t k2 = j < 0 ? pairTimes4(co.cell(offset7), co.cell(offset7Low)) + plain(z, co.cell(gain6)) +
                                   plainLow(z, co.cell(gain6Low))
                             : pairTimes4(co.cell(offset8), co.cell(offset8Low)) + times4(z, co.cell(gain7)) +
                                   times4Low(z, co.cell(gain7Low));
    return sat(int32_t(uint32_t(uint64_t(k2))));
  }
};

// The sweep: words e (envelope), the lfo phase and the smoothed sweep c.
struct WahSweep {
  Envelope envelope;
  // The envelope's curve.
  int16_t curveGain, curveOffset, curveOffsetLow, curveGain2, curveGain3, curveGain4, curveGain4Low, curveOffset2,
      curveOffset2Low;
  int16_t lfoUnity, lfoGain, lfoGain2, lfoGain2Low, lfoRate, lfoRateLow;
  // The joining curve: the lfo and envelope summed with the manual offsets,
  // scaled twice, then one of two straight pieces chosen by the sign of a
  // rectified test.
  int16_t gain, gain2, offset, offset2, offset3, offset3Low, gain3, offset4, gain4, offset5, gain5, offset6, gain6,
      gain6Low, offset7, offset7Low, gain7, gain7Low, offset8, offset8Low;
  // The smoother.
  int16_t b0, b0Low, a1, a1Low;

  int32_t run(const Coefficients& co, int64_t rectified, int32_t& e, int32_t& phase, int32_t& sweep) const {
    const int32_t level = envelope.run(co, int32_t(rectified), e);
    const int32_t p = sat(pairPlain(co.cell(curveOffset), co.cell(curveOffsetLow)) + int64_t(rect(level, co.cell(curveGain))));
    const int32_t k = sat(times4(level, co.cell(curveGain2)));
    const int32_t shaped =
        p < 0 ? sat(times4(k, co.cell(curveGain3)))
              : sat(pairPlain(co.cell(curveOffset2), co.cell(curveOffset2Low)) + plainLow(level, co.cell(curveGain4Low)) +
                    plain(level, co.cell(curveGain4)));
    const int32_t t = rect(lfoPhase(co, phase, lfoUnity, lfoRate, lfoRateLow), co.cell(lfoGain));
    const int32_t w = sat(plain(t, co.cell(lfoGain2)) + plainLow(t, co.cell(lfoGain2Low)));
    const WahSweepCurve joint{offset, offset2, offset3, offset3Low, gain3,   offset4,    gain4, offset5,    gain5,
                              offset6, gain6,   gain6Low, offset7,    offset7Low, gain7, gain7Low, offset8, offset8Low};
    const int32_t k3 = joint.run(co, plain(w, co.cell(gain)) + plain(shaped, co.cell(gain2)));
    sweep = sat(plainLow(sweep, co.cell(a1Low)) + plain(sweep, co.cell(a1)) + plainLow(k3, co.cell(b0Low)) +
                plain(k3, co.cell(b0)));
    return sweep;
  }
};

// The pedal wah's control: the pedal value through the sweep's curve alone
// (nothing drives it but its offsets) and the one-pole smoother, so the
// filter glides to a new pedal position. Word: the smoothed value.
struct WahPedal {
  WahSweepCurve curve;
  int16_t b0, b0Low, a1, a1Low;

  int32_t run(const Coefficients& c, int32_t& value) const {
    return onePoleSmooth(c, value, curve.run(c, 0), a1, a1Low, b0, b0Low);
  }
};

// The filter: c1 = the sweep through a gain, two offsets and a 16-bit gain
// scales the loop, the sweep itself sets the frequency; the mix weighs the
// two integrators (filter type). Words: the section's s1 and s2; x1 is the
// input of the previous frame.
struct WahFilter {
  int16_t sweepGain;
  int16_t offset1Gain, offset1GainLow, offset1, offset1Low;
  int16_t offset2Gain, offset2, offset2Low;
  int16_t peakGain, peakGainLow;
  Svf2FormC svf;
  int16_t mixLowPass, mixBandPass;  // gain (s2, /128) and gain2 (s1, /32)

  int32_t run(const Coefficients& c, int32_t a, int32_t x1, int32_t sweep, int32_t& s1, int32_t& s2) const {
    const int32_t o = sat(times4(sweep, c.cell(sweepGain)));
    const int32_t o1 = sat(pairTimes4(c.cell(offset1), c.cell(offset1Low)) + plain(o, c.cell(offset1Gain)) +
                           plainLow(o, c.cell(offset1GainLow)));
    const int32_t o2 = sat(pairTimes4(c.cell(offset2), c.cell(offset2Low)) + times4(o1, c.cell(offset2Gain)));
    const int32_t c1 = sat(times4(o2, c.cell(peakGain)) + times4Low(o2, c.cell(peakGainLow)));
    int32_t previous = x1;
    const Svf2FormC::Outputs y = svf.run(c, a, c1, sweep, previous, s1, s2);
    return sat(plain(y.s2, c.cell(mixLowPass)) + times4(y.s1, c.cell(mixBandPass)));
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

struct WahNames {
  std::string_view first, second, chain, rectifier;       // the detector
  std::string_view envelope, curve, lfo, joint, smoother;  // the sweep
  std::string_view sweepGain, offset1, offset2, peak, svf, mix;  // the filter
};

consteval insertion::WahDetector wahDetectorOf(const Builder& b, const WahNames& n) {
  return {iir1Of(b, n.first), iir1Of(b, n.second), b.cellOf(n.chain, "gain"), b.cellOf(n.chain, "gain2"),
          b.cellOf(n.rectifier, "gain")};
}

consteval insertion::WahSweep wahSweepOf(const Builder& b, const WahNames& n) {
  auto e = [&](std::string_view f) consteval { return b.cellOf(n.envelope, f); };
  auto p = [&](std::string_view f) consteval { return b.cellOf(n.curve, f); };
  auto l = [&](std::string_view f) consteval { return b.cellOf(n.lfo, f); };
  auto j = [&](std::string_view f) consteval { return b.cellOf(n.joint, f); };
  auto s = [&](std::string_view f) consteval { return b.cellOf(n.smoother, f); };
  return {{e("gain"), e("gainLow"), e("gain2"), e("gain2Low"), e("gain3"), e("gain4"), e("gain4Low"), e("offset")},
          p("gain"), p("offset"), p("offsetLow"), p("gain2"), p("gain3"), p("gain4"), p("gain4Low"), p("offset2"),
          p("offset2Low"),
          l("unity"), l("gain"), l("gain2"), l("gain2Low"), l("rate"), l("rateLow"),
          j("gain"), j("gain2"), j("offset"), j("offset2"), j("offset3"), j("offset3Low"), j("gain3"), j("offset4"),
          j("gain4"), j("offset5"), j("gain5"), j("offset6"), j("gain6"), j("gain6Low"), j("offset7"), j("offset7Low"),
          j("gain7"), j("gain7Low"), j("offset8"), j("offset8Low"),
          s("b0"), s("b0Low"), s("a1"), s("a1Low")};
}

consteval insertion::WahFilter wahFilterOf(const Builder& b, const WahNames& n) {
  auto v = [&](std::string_view f) consteval { return b.cellOf(n.svf, f); };
  return {b.cellOf(n.sweepGain, "gain"),
          b.cellOf(n.offset1, "gain"),
          b.cellOf(n.offset1, "gainLow"),
          b.cellOf(n.offset1, "offset"),
          b.cellOf(n.offset1, "offsetLow"),
          b.cellOf(n.offset2, "gain"),
          b.cellOf(n.offset2, "offset"),
          b.cellOf(n.offset2, "offsetLow"),
          b.cellOf(n.peak, "gain"),
          b.cellOf(n.peak, "gainLow"),
          {v("gain"), v("gain2"), v("gain3"), v("gain3Low"), v("gain4"), v("gain5"), v("gain6")},
          b.cellOf(n.mix, "gain"),
          b.cellOf(n.mix, "gain2")};
}

// The wah's procedures on a type's instances.
struct WahProcedures {
  const Builder& b;
  const WahNames& n;

  // Filter type: the integrators' mix and the loop offsets from their
  // tables, then the peak procedure with the peak parameter's value.
  consteval std::array<ProcedureCommand, 5> filterType(int16_t peakRegister, int16_t peakProcedure) const {
    return {b.stepCellOf(n.mix, "gain2", T(9)), b.stepCellOf(n.mix, "gain", T(8)), b.stepCellOf(n.offset2, "gain", T(10)),
            b.stepPairOf(n.offset2, "offset", T(11)), b.callWithCurrent(peakRegister, peakProcedure)};
  }
  // The peak of the low-pass type sits in the section's loop gain, that of
  // the band-pass type in the control's gain; the other is set to unity
  // (0x2000) or to -1 (0x8000) at once.
  consteval std::array<ProcedureCommand, 2> peakLowPass() const {
    return {b.setPairOf(n.peak, "gain", K(0x2000)), b.stepPairOf(n.svf, "gain3", T(15))};
  }
  consteval std::array<ProcedureCommand, 2> peakBandPass() const {
    return {b.setPairOf(n.svf, "gain3", K(0x8000)), b.stepPairOf(n.peak, "gain", T(7))};
  }
  consteval std::array<ProcedureCommand, 1> sensitivity() const { return {b.stepCellOf(n.chain, "gain2", T(217))}; }
  consteval std::array<ProcedureCommand, 2> manual() const {
    return {b.stepCellOf(n.joint, "offset", T(217)), b.stepCellOf(n.joint, "offset2", T(217))};
  }
  consteval std::array<ProcedureCommand, 1> rate() const { return {b.stepPairOf(n.lfo, "rate", T(183))}; }
  consteval std::array<ProcedureCommand, 1> depth() const { return {b.stepPairOf(n.lfo, "gain2", T(180))}; }
  consteval std::array<ProcedureCommand, 3> polarity() const {
    return {b.stepCellOf(n.joint, "gain2", T(13)), b.stepPairOf(n.joint, "offset3", T(14)),
            b.stepCellOf(n.joint, "gain", T(12))};
  }
};

}  // namespace gs88::insertion_build
