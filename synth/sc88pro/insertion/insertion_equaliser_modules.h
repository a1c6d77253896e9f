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
  int32_t run(const Coefficients& c, int32_t x, State s) const {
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
