// Pieces that recur across the equaliser-like insertion types, as
// parameterised structs so a later type names its own instances and reuses
// the wiring:
// - EQo: the dry/wet mix and the closing shelving pair of a channel, and
//   the level and shelf-section procedures that feed them;
// - ENH: the exciter channel (dc blocker, high-pass, gain chain, high-pass,
//   mix with the dc-blocked signal).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_type_builder.h"

namespace gs88::insertion {

// mix: y = sat(wet * gain2 / 128 + dry * gain / 32), the usual two-input mix
// of a processed signal into its source.
struct DryWetMix {
  int16_t gain, gain2;

  int32_t run(const Coefficients& c, int32_t wet, int32_t dry) const {
    return sat(plain(wet, c.cell(gain2)) + times4(dry, c.cell(gain)));
  }
};

// gainChain: each step saturated; every step /32 but the last, /128.
template <size_t N>
struct GainChain {
  std::array<int16_t, N> gains;

  int32_t run(const Coefficients& c, int32_t x) const {
    int32_t y = x;
    for (size_t i = 0; i + 1 < N; ++i) y = sat(times4(y, c.cell(gains[i])));
    return sat(plain(y, c.cell(gains[N - 1])));
  }
};

// MID: one equaliser band, an svf2 form A section whose output is mixed
// back into its input by a flagged gain2; the cells come from table 224
// with their scaler flags. x1 is the band input of the previous frame,
// which the caller keeps (it is the previous block's stored output).
struct EqualiserBand {
  Svf2FormA svf;
  int16_t mixGain, mixGain2;

  // Inline: called out of line, every term asked at run time whether its
  // cell exists and which scale it takes, most of the band's cost.
  [[gnu::always_inline]] int32_t run(const Coefficients& c, int32_t x, int32_t x1, int32_t& s1,
                                     int32_t& s2) const {
    const int32_t y = svf.run(c, x, x1, s1, s2);
    return sat(scaledTerm(c, y, mixGain2, Scale::flag) + times4(x, c.cell(mixGain)));
  }
};

// ENH, one channel. The state words are the program's: the dc blocker's
// last output (the first high-pass's x1) and integrator, the first
// high-pass's y1, the chain's last output (the second high-pass's x1) and
// the second high-pass's y1.
struct EnhancerChannel {
  DcBlocker dcBlocker;
  Iir1 highPass;
  GainChain<4> chain;
  Iir1 highPass2;
  DryWetMix mix;

  struct State {
    int32_t& dcOutput;
    int32_t& integrator;
    int32_t& highPassOutput;
    int32_t& chainOutput;
    int32_t& highPass2Output;
  };
  // Inline, as the band above: out of line its blocks' cells and scales
  // were asked at run time.
  [[gnu::always_inline]] int32_t run(const Coefficients& c, int32_t x, State s) const {
    const int32_t d = dcBlocker.run(c, x, s.integrator);
    const int32_t h = highPass.run(c, d, s.dcOutput, s.highPassOutput);
    const int32_t g = chain.run(c, h);
    const int32_t k = highPass2.run(c, g, s.chainOutput, s.highPass2Output);
    return mix.run(c, k, d);
  }
};

}  // namespace gs88::insertion

namespace gs88::insertion_build {

// Command lists joined in order, for procedures assembled from the shared
// pieces below.
template <size_t... N>
consteval auto join(const std::array<ProcedureCommand, N>&... parts) {
  std::array<ProcedureCommand, (N + ... + 0)> out{};
  size_t n = 0;
  ((std::copy(parts.begin(), parts.end(), out.begin() + ptrdiff_t(n)), n += N), ...);
  return out;
}
consteval std::array<ProcedureCommand, 1> one(const ProcedureCommand& c) { return {c}; }

// MID as the multis wire it: gain2 weighs this frame's band input, gain
// the last one's, and every scale but the unities follows its cell's flag;
// with its dry/wet mix `mix`.
consteval insertion::Svf2FormA flaggedBandOf(const Builder& b, std::string_view svf) {
  using insertion::kNoCell;
  using insertion::Scale;
  auto s = [&](std::string_view field) consteval { return b.cellOf(svf, field); };
  return {s("gain2"), s("gain"),  s("gain3"), s("gain4"),  kNoCell,     s("gain5"),  s("k"),      kNoCell,
          s("unity"), s("k2"),    kNoCell,    s("unity2"), Scale::flag, Scale::flag, Scale::flag};
}
consteval insertion::EqualiserBand middleBandOf(const Builder& b, std::string_view svf, std::string_view mix) {
  return {flaggedBandOf(b, svf), b.cellOf(mix, "gain"), b.cellOf(mix, "gain2")};
}

// ENH on one channel's instances, in signal order.
consteval insertion::EnhancerChannel enhancerChannelOf(const Builder& b, std::string_view dc, std::string_view hp,
                                                       std::string_view chain, std::string_view hp2,
                                                       std::string_view mix) {
  auto c = [&](std::string_view instance, std::string_view field) consteval { return b.cellOf(instance, field); };
  return {
      .dcBlocker = dcBlockerOf(b, dc),
      .highPass = iir1Of(b, hp),
      .chain = {{c(chain, "gain"), c(chain, "gain2"), c(chain, "gain3"), c(chain, "gain4")}},
      .highPass2 = iir1Of(b, hp2),
      .mix = {c(mix, "gain"), c(mix, "gain2")},
  };
}

// EQo's procedures, written through a type's Builder.
struct EqualiserProcedures {
  const Builder& b;

  // The level: both wrapper levels step to table 217.
  consteval std::array<ProcedureCommand, 2> level() const {
    return {b.stepCell("wrapper.levelRight", T(217)), b.stepCell("wrapper.levelLeft", T(217))};
  }
  consteval std::array<ProcedureCommand, 2> levelToZero() const {
    return {b.stepCell("wrapper.levelRight", K(0)), b.stepCell("wrapper.levelLeft", K(0))};
  }
  // MID's coefficients for the given instances, each cell stepped by
  // StepCellAndScaler at table 224's element base + offset (registers
  // `base` and `index` summed) with its flag from element + 4: gain and
  // gain2 (offset 0, bit 7), gain3 and gain4 (1, bit 6), k (2, bit 5) and
  // the mix's gain2 (3, bit 4), on every instance in turn.
  template <size_t Bands>
  consteval std::array<ProcedureCommand, 6 * Bands> bandCoefficients(const std::array<std::string_view, Bands>& svfs,
                                                                     const std::array<std::string_view, Bands>& mixes,
                                                                     int16_t base, int16_t index) const {
    std::array<ProcedureCommand, 6 * Bands> out{};
    size_t n = 0;
    const struct {
      bool onMix;
      std::string_view field;
      uint32_t offset, bit;
    } kFields[] = {{false, "gain", 0, 7}, {false, "gain2", 0, 7}, {false, "gain3", 1, 6},
                   {false, "gain4", 1, 6}, {false, "k", 2, 5},    {true, "gain2", 3, 4}};
    for (const auto& f : kFields)
      for (size_t i = 0; i < Bands; ++i)
        out[n++] = b.stepCellAndScalerOf(f.onMix ? mixes[i] : svfs[i], f.field, base, index, f.offset, 4, f.bit);
    return out;
  }

  // The middle band of the multi-effect equalisers (one svf and its mix).
  // Its frequency parameter walks the band's mix to 0, sets k2 from element
  // 2(f >> 3) of table 224 (flag: bit 7 of the next element) and runs the
  // band procedure; that procedure reads the row of f >> 3 from the number
  // list at `rowList` and steps the band's coefficients from element
  // row + clamp(gain - 52, 0, 24) * 25 + column * 5.
  static constexpr int16_t kK2Index = 21, kZero = 24, kWithinRow = 23, kRowBase = 25, kRow = 31, kColumn = 32,
                           kGainStep = 33;
  consteval std::array<ProcedureCommand, 6> middleFrequency(std::string_view svf, std::string_view mix,
                                                            int16_t frequencyRegister, int16_t bandProcedure) const {
    return {b.stepCellOf(mix, "gain2", K(0)),
            b.shiftRight3(frequencyRegister, kK2Index),
            b.doubled(kK2Index, kK2Index),
            b.load(0, kZero),
            b.stepCellAndScalerOf(svf, "k2", kK2Index, kZero, 0, 1, 7),
            b.call(bandProcedure)};
  }
  consteval std::array<ProcedureCommand, 12> middleBand(std::string_view svf, std::string_view mix,
                                                        int16_t frequencyRegister, int16_t columnRegister,
                                                        int16_t gainRegister, int16_t rowList) const {
    return {b.stepCellOf(mix, "gain2", K(0)),
            b.shiftRight3(frequencyRegister, kRow),
            b.copy(columnRegister, kColumn),
            b.clampOffset52(gainRegister, kGainStep),
            b.lookupList(kRow, kRowBase, rowList, 17),
            b.combine25And5(kGainStep, kColumn, kWithinRow),
            b.stepCellAndScalerOf(svf, "gain2", kRowBase, kWithinRow, 0, 4, 7),
            b.stepCellAndScalerOf(svf, "gain", kRowBase, kWithinRow, 0, 4, 7),
            b.stepCellAndScalerOf(svf, "gain3", kRowBase, kWithinRow, 1, 4, 6),
            b.stepCellAndScalerOf(svf, "gain4", kRowBase, kWithinRow, 1, 4, 6),
            b.stepCellAndScalerOf(svf, "k", kRowBase, kWithinRow, 2, 4, 5),
            b.stepCellAndScalerOf(mix, "gain2", kRowBase, kWithinRow, 3, 4, 4)};
  }

  // One section of the given pairs (first: b0, b1, a1; second: b02, b12,
  // a12), each field stepped as a pair in every instance before the next
  // field, from the tables of b0, b1 and a1 in that order.
  template <size_t Pairs>
  consteval std::array<ProcedureCommand, 3 * Pairs> section(const std::array<std::string_view, Pairs>& pairs,
                                                            bool second, romdir::InsertionTable b0Table,
                                                            romdir::InsertionTable b1Table,
                                                            romdir::InsertionTable a1Table) const {
    std::array<ProcedureCommand, 3 * Pairs> out{};
    const std::string_view fields[3] = {second ? "b02" : "b0", second ? "b12" : "b1", second ? "a12" : "a1"};
    const romdir::InsertionTable tables[3] = {b0Table, b1Table, a1Table};
    size_t n = 0;
    for (size_t f = 0; f < 3; ++f)
      for (std::string_view pair : pairs) out[n++] = b.stepPairOf(pair, fields[f], T(tables[f]));
    return out;
  }
};

}  // namespace gs88::insertion_build
