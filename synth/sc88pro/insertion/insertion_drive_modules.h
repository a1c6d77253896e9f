// The overdrive and distortion pieces the drive types share, as
// parameterised structs so each type names its own instances:
// - DRV: the drive stage (dc blocker, three pre-emphasis sections, the
//   gain chain into the piecewise/offset distortion, a gain, a first-order
//   section, a biquad and the output gain);
// - AMP: the amplifier and speaker simulation after it (a first-order
//   section, two state-variable sections around a biquad, a 27-frame comb)
//   and its switch between the simulated and the plain drive signal;
// with the procedures that set their coefficients.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_modulation_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// The distortion at the heart of every drive: the gain chain drives g, the
// rectified and offset curve of g gives the gain v that falls as |g| grows,
// and w = -(g (x) v). A zero input gives 0 whatever v is.
template <size_t Steps>
struct Distortion {
  std::array<int16_t, Steps> chain;  // each step sat(x * gain / 32)
  int16_t piecewiseGain, piecewiseOffset, piecewiseValue;
  int16_t offset1Gain, offset1;  // plain, offset * 2^15
  int16_t offset2Gain, offset2;  // plain, offset * 2^17

  int32_t run(const Coefficients& c, int32_t x) const {
    int32_t g = x;
    for (int16_t cell : chain) g = sat(times4(g, c.cell(cell)));
    const int32_t p = piecewiseFirst(c, g, piecewiseGain, piecewiseOffset, piecewiseValue);
    const int32_t q = sat(plain(p, c.cell(offset1Gain)) + offsetPlain(c.cell(offset1)));
    const int32_t v = sat(plain(q, c.cell(offset2Gain)) + offsetTimes4(c.cell(offset2)));
    return sat(negatedSignalProduct(g, v));
  }
};

// DRV. Its words: the dc blocker's last output and integrator, the three
// pre-emphasis outputs (each the next section's previous input), the
// distortion's last output, the first-order section's output (the biquad's
// previous input), the biquad's x2, y1 and y2.
struct DriveStage {
  static constexpr size_t kWords = 10;
  enum Word : size_t { dcOutput, integrator, emphasis1, emphasis2, emphasis3, distorted, filtered, x2, y1, y2 };

  DcBlocker dcBlocker;
  std::array<Iir1, 3> emphasis;
  Distortion<6> distortion;
  int16_t gain;  // after the distortion, /32; kNoCell: none
  Iir1 filter;
  Biquad biquad;
  int16_t outputGain;  // /128

  int32_t run(const Coefficients& c, int32_t a, std::span<int32_t, kWords> w) const {
    int32_t x = dcBlocker.run(c, a, w[integrator]);
    int32_t previousInput = w[dcOutput];
    w[dcOutput] = x;
    for (size_t k = 0; k < 3; ++k) {
      int32_t& output = w[emphasis1 + k];
      const int32_t nextPreviousInput = output;  // a section's last output is the next one's last input
      x = emphasis[k].run(c, x, previousInput, output);
      previousInput = nextPreviousInput;
    }
    const int32_t shaped = distortion.run(c, x);
    const int32_t o = gain == kNoCell ? shaped : sat(times4(shaped, c.cell(gain)));
    Biquad::State s{w[filtered], w[x2], w[y1], w[y2]};
    const int32_t i4 = filter.run(c, o, w[distorted], w[filtered]);
    const int32_t b = biquad.run(c, i4, s);
    w[x2] = s.x2;
    w[y1] = s.y1;
    w[y2] = s.y2;
    return sat(plain(b, c.cell(outputGain)));
  }
};

// DRV's bass variant: one pre-emphasis section and a biquad in front of
// the distortion, a plain gain after it, then a cascade of tone filters (a
// first-order section at the four-times scale, a plain one and two
// biquads, the second with 16-bit coefficients) and the output gain. Its
// words: the dc blocker's last output and integrator, the pre-emphasis
// output of the last two frames, the first biquad's last two outputs, the
// gain's last output, the first tone section's output, the second's
// output of the last two frames, and the two tone biquads' last two
// outputs each (the first one's being the second one's inputs).
struct BassDriveStage {
  static constexpr size_t kWords = 14;
  enum Word : size_t {
    dcOutput, integrator, emphasis1, emphasis2, shaped1, shaped2, gained, tone1, tone2_1, tone2_2, biquad1_1,
    biquad1_2, biquad2_1, biquad2_2
  };

  DcBlocker dcBlocker;
  Iir1 emphasis;
  Biquad preBiquad;  // b1 plain
  Distortion<6> distortion;
  int16_t gain;                    // /128
  int16_t toneB0, toneB1, toneA1;  // b0 and b1 /32, a1 /128
  Iir1 tone2;
  Biquad toneBiquad;
  Biquad toneBiquad2;  // 16-bit, b0 /32
  int16_t outputGain;  // /32

  // The dc-blocked input (the clean signal the distortion switch mixes
  // back) and the driven, filtered output.
  struct Outputs {
    int32_t clean, driven;
  };
  Outputs run(const Coefficients& c, int32_t a, std::span<int32_t, kWords> w) const {
    const int32_t o = dcBlocker.run(c, a, w[integrator]);
    int32_t previousInput = w[dcOutput];
    w[dcOutput] = o;
    const int32_t previousEmphasis = w[emphasis1];
    const int32_t i2 = emphasis.run(c, o, previousInput, w[emphasis1]);
    Biquad::State pre{previousEmphasis, w[emphasis2], w[shaped1], w[shaped2]};
    const int32_t j = preBiquad.run(c, i2, pre);
    w[emphasis2] = pre.x2;
    w[shaped1] = pre.y1;
    w[shaped2] = pre.y2;

    const int32_t q = sat(plain(distortion.run(c, j), c.cell(gain)));
    const int32_t i3 = sat(times4(q, c.cell(toneB0)) + times4(w[gained], c.cell(toneB1)) + plain(w[tone1], c.cell(toneA1)));
    w[gained] = q;
    int32_t previousI3 = w[tone1];
    w[tone1] = i3;
    const int32_t previousI4 = w[tone2_1];
    const int32_t i4 = tone2.run(c, i3, previousI3, w[tone2_1]);
    // The first biquad's outputs are the second one's inputs: both read
    // them as they stood before this frame.
    Biquad::State first{previousI4, w[tone2_2], w[biquad1_1], w[biquad1_2]};
    Biquad::State second{w[biquad1_1], w[biquad1_2], w[biquad2_1], w[biquad2_2]};
    w[tone2_2] = previousI4;
    const int32_t i5 = toneBiquad.run(c, i4, first);
    const int32_t i6 = toneBiquad2.run(c, i5, second);
    w[biquad1_1] = first.y1;
    w[biquad1_2] = first.y2;
    w[biquad2_1] = second.y1;
    w[biquad2_2] = second.y2;
    return {o, sat(times4(i6, c.cell(outputGain)))};
  }
};

// AMP. Its words: the drive signal of the previous frame and the first
// section's output, the first svf's s1, its w of the last two frames
// (the biquad's previous inputs) and s2, the biquad's y1 and y2, the
// comb's 27 words (the newest is the second svf's s1) and the second svf's
// s2.
struct Amplifier {
  static constexpr size_t kCombLength = 27;
  static constexpr size_t kWords = 9 + kCombLength;
  enum Word : size_t { drive, filtered, s1, w1, w2, s2, y1, y2, comb, combS2 = comb + kCombLength };

  Iir1 filter;  // 16-bit, plain
  Svf2FormB svf;
  Biquad biquad;  // b0, b1, a1 four-times with a side input of the svf's s2
  Svf2FormB svf2;
  int16_t firGain, firGainLow, firGain2, firGain2Low;
  int16_t mixDrive, mixAmplifier;  // the switch: both /32
  int16_t firSide = kNoCell;        // a third fir tap on the second svf's s2, /128

  int32_t run(const Coefficients& c, int32_t x, std::span<int32_t, kWords> w) const {
    const int32_t i5 = filter.run(c, x, w[drive], w[filtered]);
    const Svf2FormB::Outputs tone = svf.run(c, i5, w[s1], w[s2]);
    Biquad::State s{w[w1], w[w2], w[y1], w[y2]};
    const int32_t e = biquad.run(c, tone.w, s, tone.s2);
    w[w1] = s.x1;
    w[w2] = s.x2;
    w[y1] = s.y1;
    w[y2] = s.y2;
    const std::span<int32_t, kCombLength> register_(&w[comb], kCombLength);
    const int32_t h = shiftRegisterRead(register_, kCombLength);
    int32_t head = register_[0];
    const Svf2FormB::Outputs speaker = svf2.run(c, e, head, w[combS2]);
    shiftRegisterPush(register_, speaker.s1);
    const int32_t f = sat(times4Term(c, speaker.s1, firGain, firGainLow) + plainTerm(c, h, firGain2, firGain2Low) +
                          plainTerm(c, speaker.s2, firSide));
    return sat(times4(x, c.cell(mixDrive)) + times4(f, c.cell(mixAmplifier)));
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// The overdrive and distortion kinds differ only in fixed drive cells and
// in the table of the drive's level compensation.
enum class DriveKind : uint8_t { overdrive, distortion };
constexpr romdir::InsertionTable compensationTable(DriveKind kind) { return kind == DriveKind::overdrive ? 171 : 57; }

// The drive and amplifier procedures, written through a type's Builder on
// its own instances.
struct DriveProcedures {
  static constexpr int16_t kRegisterCurrent = 20;
  const Builder& b;

  // Drive, the two orders: the caller compares the table with the chain's
  // gain (CallByCellCompare) so that the louder of the two moves first
  // when the drive rises and the quieter first when it falls.
  consteval std::array<ProcedureCommand, 2> driveUp(std::string_view outputGain, std::string_view chainGain,
                                                    romdir::InsertionTable outputTable) const {
    return {b.stepCell(outputGain, T(outputTable)), b.stepCell(chainGain, T(58))};
  }
  consteval std::array<ProcedureCommand, 2> driveDown(std::string_view outputGain, std::string_view chainGain,
                                                      romdir::InsertionTable outputTable) const {
    return {b.stepCell(chainGain, T(58)), b.stepCell(outputGain, T(outputTable))};
  }

  // Both kinds of a path whose kind another parameter picks, each its
  // compare and the two orders: the overdrive's compare is procedure
  // `overdrive` with its orders the two after it, the distortion's likewise.
  consteval std::array<ProcedureCommand, 10> driveKinds(std::string_view outputGain, std::string_view chainGain,
                                                        int16_t overdrive, int16_t distortion) const {
    const auto odUp = driveUp(outputGain, chainGain, compensationTable(DriveKind::overdrive));
    const auto odDown = driveDown(outputGain, chainGain, compensationTable(DriveKind::overdrive));
    const auto dsUp = driveUp(outputGain, chainGain, compensationTable(DriveKind::distortion));
    const auto dsDown = driveDown(outputGain, chainGain, compensationTable(DriveKind::distortion));
    return {b.callByCellCompare(chainGain, 58, int16_t(overdrive + 1), int16_t(overdrive + 2)),
            odUp[0],
            odUp[1],
            odDown[0],
            odDown[1],
            b.callByCellCompare(chainGain, 58, int16_t(distortion + 1), int16_t(distortion + 2)),
            dsUp[0],
            dsUp[1],
            dsDown[0],
            dsDown[1]};
  }

  // Amplifier type: the simulated path muted, every amplifier coefficient
  // from its table, three waits of two ticks, then the switch procedure
  // with the switch parameter's value. The guitar multis wait six times
  // after the same coefficients.
  struct AmplifierNames {
    std::string_view mix, filter, svf, biquad, svf2, fir;
    // The fields of the filter's direct coefficient and of the fir pair on
    // the comb's oldest word, where an instance names them otherwise.
    std::string_view filterDirect = "b0", firOlderTap = "gain2";
  };
  consteval std::array<ProcedureCommand, 18> amplifierCoefficients(const AmplifierNames& n) const {
    return {b.stepCellOf(n.mix, "gain2", K(0)),
            b.stepPairOf(n.filter, n.filterDirect, T(173)),
            b.stepPairOf(n.filter, "b1", T(174)),
            b.stepPairOf(n.filter, "a1", T(172)),
            b.stepCellOf(n.svf, "gain4", T(175)),
            b.stepPairOf(n.svf, "k", T(176)),
            b.stepPairOf(n.svf, "k2", T(176)),
            b.stepPairOf(n.biquad, "b0", T(166)),
            b.stepPairOf(n.biquad, "b1", T(167)),
            b.stepPairOf(n.biquad, "b2", T(168)),
            b.stepPairOf(n.biquad, "a1", T(164)),
            b.stepPairOf(n.biquad, "a2", T(165)),
            b.stepCellOf(n.svf2, "gain4", T(178)),
            b.stepPairOf(n.svf2, "k", T(179)),
            b.stepPairOf(n.svf2, "k2", T(179)),
            b.stepPairOf(n.fir, "gain", T(169)),
            b.stepPairOf(n.fir, n.firOlderTap, T(170)),
            b.stepCellOf(n.svf2, "gain", T(177))};
  }
  consteval std::array<ProcedureCommand, 22> amplifierType(const AmplifierNames& n, int16_t switchRegister,
                                                           int16_t switchProcedure) const {
    std::array<ProcedureCommand, 22> out{};
    const std::array<ProcedureCommand, 18> coefficients = amplifierCoefficients(n);
    for (size_t i = 0; i < coefficients.size(); ++i) out[i] = coefficients[i];
    for (size_t i = 18; i < 21; ++i) out[i] = b.wait(2);
    out[21] = b.callWithCurrent(switchRegister, switchProcedure);
    return out;
  }
  // Drive of a path whose kind (overdrive or distortion) another parameter
  // picks: the value is remembered in a work register (a type change of
  // the path re-runs the drive from it), and the number list names the
  // kind's compare procedure.
  consteval std::array<ProcedureCommand, 2> pathDrive(int16_t memory, int16_t kindRegister, int16_t listBase) const {
    return {b.copy(kRegisterCurrent, memory), b.callListedBySelector(kindRegister, memory, listBase, 6)};
  }
  // A drive kind's cells, each from its table: the chain's last two gains,
  // the three pre-emphasis sections, the filter and the biquad.
  struct KindNames {
    std::string_view chain, emphasis1, emphasis2, emphasis3, filter, biquad;
  };
  consteval std::array<ProcedureCommand, 19> kindCoefficients(const KindNames& n) const {
    return {b.stepCellOf(n.chain, "gain5", T(65)),  b.stepCellOf(n.chain, "gain6", T(65)),
            b.stepCellOf(n.emphasis1, "b0", T(67)), b.stepCellOf(n.emphasis1, "b1", T(68)),
            b.stepCellOf(n.emphasis1, "a1", T(66)), b.stepCellOf(n.emphasis2, "b0", T(70)),
            b.stepCellOf(n.emphasis2, "b1", T(71)), b.stepCellOf(n.emphasis2, "a1", T(69)),
            b.stepCellOf(n.emphasis3, "b0", T(73)), b.stepCellOf(n.emphasis3, "b1", T(74)),
            b.stepCellOf(n.emphasis3, "a1", T(72)), b.stepCellOf(n.filter, "b0", T(76)),
            b.stepCellOf(n.filter, "b1", T(77)),    b.stepCellOf(n.filter, "a1", T(75)),
            b.stepCellOf(n.biquad, "b0", T(61)),    b.stepCellOf(n.biquad, "b1", T(62)),
            b.stepCellOf(n.biquad, "b2", T(63)),    b.stepCellOf(n.biquad, "a1", T(59)),
            b.stepCellOf(n.biquad, "a2", T(60))};
  }
  // The kind of a path: level and input muted, the kind's cells, three
  // waits of two ticks, the input back to unity, then the drive again from
  // its work register and the path's level procedure with its parameter's
  // value.
  struct PathNames {
    std::string_view level, input, chain, emphasis1, emphasis2, emphasis3, filter, biquad;
  };
  consteval std::array<ProcedureCommand, 28> pathKind(const PathNames& n, int16_t driveMemory, int16_t driveProcedure,
                                                      int16_t levelRegister, int16_t levelProcedure) const {
    const std::array<ProcedureCommand, 19> kind =
        kindCoefficients({n.chain, n.emphasis1, n.emphasis2, n.emphasis3, n.filter, n.biquad});
    std::array<ProcedureCommand, 28> out{};
    out[0] = b.stepCellOf(n.level, "gain", K(0));
    out[1] = b.stepCellOf(n.input, "gain", K(0));
    for (size_t i = 0; i < kind.size(); ++i) out[2 + i] = kind[i];
    out[21] = b.wait(2);
    out[22] = b.wait(2);
    out[23] = b.wait(2);
    out[24] = b.stepCellOf(n.input, "gain", K(32));
    out[25] = b.copy(driveMemory, kRegisterCurrent);
    out[26] = b.call(driveProcedure);
    out[27] = b.callWithCurrent(levelRegister, levelProcedure);
    return out;
  }

  // Amplifier switch: the simulated path's gain first, then the drive's.
  consteval std::array<ProcedureCommand, 2> amplifierSwitch(std::string_view mix) const {
    return {b.stepCellOf(mix, "gain2", T(106)), b.stepCellOf(mix, "gain", T(105))};
  }
};

// The stage and the amplifier named by instance; a stage without a gain
// between the shaper and the filter leaves `gain` empty.
struct DriveNames {
  std::string_view dcBlocker, emphasis1, emphasis2, emphasis3, chain, piecewise, offset1, offset2, gain, filter, biquad,
      outputGain;
};
consteval insertion::DriveStage driveStageOf(const Builder& b, const DriveNames& n) {
  using insertion::kNoCell;
  auto c = [&](std::string_view instance, std::string_view field) consteval { return b.cellOf(instance, field); };
  return {dcBlockerOf(b, n.dcBlocker),
          {iir1Of(b, n.emphasis1), iir1Of(b, n.emphasis2), iir1Of(b, n.emphasis3)},
          {{c(n.chain, "gain"), c(n.chain, "gain2"), c(n.chain, "gain3"), c(n.chain, "gain4"), c(n.chain, "gain5"),
            c(n.chain, "gain6")},
           c(n.piecewise, "gain"),
           c(n.piecewise, "offset"),
           c(n.piecewise, "value"),
           c(n.offset1, "gain"),
           c(n.offset1, "offset"),
           c(n.offset2, "gain"),
           c(n.offset2, "offset")},
          n.gain.empty() ? kNoCell : c(n.gain, "gain"),
          iir1Of(b, n.filter),
          {c(n.biquad, "b0"), kNoCell, c(n.biquad, "b1"), kNoCell, c(n.biquad, "b2"), kNoCell, c(n.biquad, "a1"), kNoCell,
           c(n.biquad, "a2"), kNoCell},
          c(n.outputGain, "gain")};
}
// The bass variant named by instance.
struct BassDriveNames {
  std::string_view dcBlocker, emphasis, preBiquad, chain, piecewise, offset1, offset2, gain, tone1, tone2, toneBiquad,
      toneBiquad2, outputGain;
};
consteval insertion::BassDriveStage bassDriveStageOf(const Builder& b, const BassDriveNames& n) {
  using insertion::kNoCell;
  auto c = [&](std::string_view instance, std::string_view field) consteval { return b.cellOf(instance, field); };
  auto plainBiquad = [&](std::string_view q) consteval {
    return insertion::Biquad{c(q, "b0"), kNoCell, c(q, "b1"), kNoCell, c(q, "b2"), kNoCell, c(q, "a1"), kNoCell,
                             c(q, "a2"), kNoCell};
  };
  insertion::Biquad pre = plainBiquad(n.preBiquad);
  pre.b1Scale = insertion::Scale::plain;
  const std::string_view w = n.toneBiquad2;
  return {dcBlockerOf(b, n.dcBlocker),
          iir1Of(b, n.emphasis),
          pre,
          {{c(n.chain, "gain"), c(n.chain, "gain2"), c(n.chain, "gain3"), c(n.chain, "gain4"), c(n.chain, "gain5"),
            c(n.chain, "gain6")},
           c(n.piecewise, "gain"),
           c(n.piecewise, "offset"),
           c(n.piecewise, "value"),
           c(n.offset1, "gain"),
           c(n.offset1, "offset"),
           c(n.offset2, "gain"),
           c(n.offset2, "offset")},
          c(n.gain, "gain"),
          c(n.tone1, "b0"),
          c(n.tone1, "b1"),
          c(n.tone1, "a1"),
          iir1Of(b, n.tone2),
          plainBiquad(n.toneBiquad),
          {c(w, "b0"), c(w, "b0Low"), c(w, "b1"), c(w, "b1Low"), c(w, "b2"), c(w, "b2Low"), c(w, "a1"), c(w, "a1Low"),
           c(w, "a2"), c(w, "a2Low"), insertion::Scale::times4},
          c(n.outputGain, "gain")};
}

consteval insertion::Amplifier amplifierOf(const Builder& b, const DriveProcedures::AmplifierNames& n) {
  auto c = [&](std::string_view instance, std::string_view field) consteval { return b.cellOf(instance, field); };
  const std::string_view q = n.biquad;
  return {iir1WideOf(b, n.filter),
          svf2FormBOf(b, n.svf),
          {c(q, "b0"), c(q, "b0Low"), c(q, "b1"), c(q, "b1Low"), c(q, "b2"), c(q, "b2Low"), c(q, "a1"), c(q, "a1Low"),
           c(q, "a2"), c(q, "a2Low"), insertion::Scale::times4, c(q, "sideGain")},
          svf2FormBOf(b, n.svf2),
          c(n.fir, "gain"),
          c(n.fir, "gainLow"),
          b.cellOf(n.fir, n.firOlderTap),
          b.lowOf(n.fir, n.firOlderTap),
          c(n.mix, "gain"),
          c(n.mix, "gain2")};
}

}  // namespace gs88::insertion_build
