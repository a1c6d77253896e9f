// Blocks whose every term has its cell, scale and scaler flag looked up
// ahead: a multiplier each, taken once while the cells stand still instead
// of per term and frame. floor(x * c / 32) is floor(x * 4c / 128), so a
// four-times term is a plain one of 4c, and every term becomes (x * m) >> 7,
// its Low companion (x * m) >> 15; an absent cell is the multiplier 0. The
// products stay in 64 bits and each is floored on its own, so the sums are
// those of the blocks in insertion_blocks.h, which remain the reference.
// The terms of a block's newest input come last, so that the chain from
// one block to the next waits on one multiply and two adds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "synth/sc88pro/insertion/insertion_blocks.h"
#include "synth/sc88pro/insertion/insertion_equaliser_modules.h"

namespace gs88::insertion {

// The multiplier of x * cell at the scale.
inline int64_t multiplierOf(const Coefficients& c, int16_t cell, Scale scale) {
  if (cell == kNoCell) return 0;
  return shiftOf(c, cell, scale) == 5 ? int64_t(c.cell(cell)) * 4 : int64_t(c.cell(cell));
}
// The multiplier of the Low companion, at its partner's scale (no partner,
// no term, as in scaledTerm).
inline int64_t lowMultiplierOf(const Coefficients& c, int16_t cell, int16_t cellLow, Scale scale) {
  if (cell == kNoCell || cellLow == kNoCell) return 0;
  const int64_t low = uint8_t(c.cell(cellLow));
  return shiftOf(c, cell, scale) == 5 ? low * 4 : low;
}

constexpr int64_t by(int64_t x, int64_t multiplier) { return (x * multiplier) >> 7; }
constexpr int64_t byLow(int64_t x, int64_t multiplier) { return (x * multiplier) >> 15; }

// A gain's single term, as Gain without its Low and second cell.
struct ResolvedGain {
  int64_t m;

  static ResolvedGain of(const Coefficients& c, int16_t cell, Scale scale) { return {multiplierOf(c, cell, scale)}; }
  int64_t term(int32_t x) const { return by(x, m); }
};

struct ResolvedWrapperChannel {
  int64_t inputFade, inputGain, level, outputGain, outputFade, offset;

  static ResolvedWrapperChannel of(const WrapperChannel& w, const Coefficients& c) {
    return {multiplierOf(c, w.inputFade, Scale::plain), multiplierOf(c, w.inputGain, Scale::plain),
            multiplierOf(c, w.level, Scale::plain),     multiplierOf(c, w.outputGain, Scale::times4),
            multiplierOf(c, w.outputFade, Scale::plain), int64_t(c.cell(w.roundingOffset)) * 4};
  }
  int32_t input(int32_t x) const { return sat(by(sat(by(x, inputFade)), inputGain)); }
  int32_t output(int32_t y) const {
    const int32_t b = sat(by(y, level));
    const int32_t g = sat(by(b, outputGain));
    return sat(by(g, outputFade) + offset);
  }
};

struct ResolvedShelfPair {
  int64_t b0, b0Low, b1, b1Low, a1, a1Low, b02, b02Low, b12, b12Low, a12, a12Low;

  static ResolvedShelfPair of(const ShelfPair& s, const Coefficients& c) {
    constexpr Scale p = Scale::plain, f = Scale::times4;
    return {multiplierOf(c, s.b0, f),    lowMultiplierOf(c, s.b0, s.b0Low, f),    multiplierOf(c, s.b1, p),
            lowMultiplierOf(c, s.b1, s.b1Low, p),    multiplierOf(c, s.a1, p),   lowMultiplierOf(c, s.a1, s.a1Low, p),
            multiplierOf(c, s.b02, f),   lowMultiplierOf(c, s.b02, s.b02Low, f), multiplierOf(c, s.b12, p),
            lowMultiplierOf(c, s.b12, s.b12Low, p), multiplierOf(c, s.a12, p), lowMultiplierOf(c, s.a12, s.a12Low, p)};
  }
  [[gnu::always_inline]] int32_t run(int32_t x, int32_t& x1, int32_t& z1, int32_t& w1) const {
    const int32_t z = sat(by(x1, b1) + byLow(x1, b1Low) + by(z1, a1) + byLow(z1, a1Low) + (by(x, b0) + byLow(x, b0Low)));
    const int32_t w =
        sat(by(z1, b12) + byLow(z1, b12Low) + by(w1, a12) + byLow(w1, a12Low) + (by(z, b02) + byLow(z, b02Low)));
    x1 = x;
    z1 = z;
    w1 = w;
    return w;
  }
};

struct ResolvedSvf2FormA {
  int64_t gain, gain2, gain3, gain4, gain4Low, gain5, k, kLow, unity, k2, k2Low, unity2;

  static ResolvedSvf2FormA of(const Svf2FormA& s, const Coefficients& c) {
    return {multiplierOf(c, s.gain, s.gainScale),  multiplierOf(c, s.gain2, s.gainScale),
            multiplierOf(c, s.gain3, s.gainScale), multiplierOf(c, s.gain4, s.gainScale),
            lowMultiplierOf(c, s.gain4, s.gain4Low, s.gainScale),
            multiplierOf(c, s.gain5, Scale::times4), multiplierOf(c, s.k, s.kScale),
            lowMultiplierOf(c, s.k, s.kLow, s.kScale), multiplierOf(c, s.unity, Scale::times4),
            multiplierOf(c, s.k2, s.k2Scale),      lowMultiplierOf(c, s.k2, s.k2Low, s.k2Scale),
            multiplierOf(c, s.unity2, Scale::times4)};
  }
  [[gnu::always_inline]] int32_t run(int32_t x, int32_t& x1, int32_t& s1, int32_t& s2) const {
    const int32_t s1n = sat(by(s1, unity) + by(s2, k) + byLow(s2, kLow));
    const int32_t ts = sat(by(x1, gain2) + by(s2, gain3) + by(s2, gain4) + byLow(s2, gain4Low) + by(s1n, gain5) +
                           by(x, gain));
    const int32_t s2n = sat(by(s2, unity2) + (by(ts, k2) + byLow(ts, k2Low)));
    x1 = x;
    s1 = s1n;
    s2 = s2n;
    return s2n;
  }
};

struct ResolvedEqualiserBand {
  ResolvedSvf2FormA svf;
  int64_t mixGain, mixGain2;

  static ResolvedEqualiserBand of(const EqualiserBand& b, const Coefficients& c) {
    return {ResolvedSvf2FormA::of(b.svf, c), multiplierOf(c, b.mixGain, Scale::times4),
            multiplierOf(c, b.mixGain2, Scale::flag)};
  }
  [[gnu::always_inline]] int32_t run(int32_t x, int32_t x1, int32_t& s1, int32_t& s2) const {
    const int32_t y = svf.run(x, x1, s1, s2);
    return sat(by(x, mixGain) + by(y, mixGain2));
  }
};

// The first N cells and their flags as a program last resolved them: a
// program refreshes its multipliers only when these differ. Compared whole
// on every frame, so a write by any hand (the engine's timed writes, a test
// setting a cell) is seen on the next frame. Compared in whole 32-byte
// vectors: the few cells past N in the last one only cost a needless
// refresh. Inline always, so that a caller built for wider vectors
// compares with them.
template <size_t N>
class ResolvedCellsGuard {
  static constexpr size_t kWords = (N + 31) / 32 * 4;
  static_assert(kWords * 8 <= size_t(Coefficients::kCells));

 public:
  // True, remembering them, when the cells or flags differ from those seen.
  [[gnu::always_inline]] bool changed(const Coefficients& c) {
    uint64_t difference = m_seen ? 0 : 1;
    for (size_t i = 0; i < kWords; ++i) {
      uint64_t cells, flags;
      std::memcpy(&cells, c.cells.data() + i * 8, 8);
      std::memcpy(&flags, c.scalerFlags.data() + i * 8, 8);
      difference |= (cells ^ m_cells[i]) | (flags ^ m_flags[i]);
    }
    if (difference == 0) return false;
    std::memcpy(m_cells.data(), c.cells.data(), kWords * 8);
    std::memcpy(m_flags.data(), c.scalerFlags.data(), kWords * 8);
    m_seen = true;
    return true;
  }

 private:
  std::array<uint64_t, kWords> m_cells{};
  std::array<uint64_t, kWords> m_flags{};
  bool m_seen = false;
};

}  // namespace gs88::insertion
