// The integer arithmetic of the insertion programs. A cell is a signed
// 8-bit coefficient; a product with it is formed in 64 bits and floored on
// its own (an arithmetic right shift), at the plain scale (/128, 64 is one
// half) or the four-times scale (/32, 32 is unity). A cell named ...Low is
// the unsigned low byte of a 16-bit coefficient and forms its own term with
// a shift 8 larger. Terms are added exactly and the sum saturated once.
#pragma once

#include <algorithm>
#include <cstdint>

namespace gs88::insertion {

inline constexpr int32_t kSampleMax = 8388607;
inline constexpr int32_t kSampleMin = -8388608;

// One unsigned compare for the usual in-range sum, the side taken only when out.
constexpr int32_t sat(int64_t v) {
  if (uint64_t(v) - uint64_t(kSampleMin) > uint64_t(kSampleMax) - uint64_t(kSampleMin)) [[unlikely]]
    return v < 0 ? kSampleMin : kSampleMax;
  return int32_t(v);
}

// An upper limit alone: a plain product of a saturated sample cannot fall
// below the range, only the rectified one can leave it upwards.
constexpr int32_t limitHigh(int64_t v) { return int32_t(std::min<int64_t>(v, kSampleMax)); }

// The low 24 bits sign-extended: oscillator phases and the few sums the
// programs let wrap instead of saturating.
constexpr int32_t wrap24(int64_t v) { return int32_t(uint32_t(uint64_t(v) << 8)) >> 8; }

// floor(x * c / 2^shift) for any cell read as signed.
constexpr int64_t term(int64_t x, int8_t cell, int shift) { return (x * cell) >> shift; }
constexpr int64_t plain(int64_t x, int8_t cell) { return term(x, cell, 7); }
constexpr int64_t times4(int64_t x, int8_t cell) { return term(x, cell, 5); }
// The Low companion of a term at the given scale: the unsigned byte, 8 more.
constexpr int64_t lowTerm(int64_t x, int8_t cellLow, int shift) { return (x * int64_t(uint8_t(cellLow))) >> (shift + 8); }
constexpr int64_t plainLow(int64_t x, int8_t cellLow) { return lowTerm(x, cellLow, 7); }
constexpr int64_t times4Low(int64_t x, int8_t cellLow) { return lowTerm(x, cellLow, 5); }
// A term whose scale follows the cell's scaler flag: set /32, clear /128.
constexpr int64_t flagged(int64_t x, int8_t cell, bool scaler) { return term(x, cell, scaler ? 5 : 7); }

// Constants: an offset cell adds cell * 2^15 (plain) or 2^17 (times four);
// a pair (hi:lo) adds hi * 2^15 + u(lo) * 2^7, or 2^17 and 2^9.
constexpr int64_t offsetPlain(int8_t cell) { return int64_t(cell) * 32768; }
constexpr int64_t offsetTimes4(int8_t cell) { return int64_t(cell) * 131072; }
constexpr int64_t pairPlain(int8_t hi, int8_t lo) { return int64_t(hi) * 32768 + int64_t(uint8_t(lo)) * 128; }
constexpr int64_t pairTimes4(int8_t hi, int8_t lo) { return int64_t(hi) * 131072 + int64_t(uint8_t(lo)) * 512; }

// rect(x * c): floor(p / 128) for p >= 0, -floor(p / 128) below, the sign
// taken from p as a 32-bit value. Never negative; the raw form can reach
// 8388608 (x = -8388608, c = -128).
constexpr int64_t rectRaw(int64_t x, int8_t cell) {
  const int64_t p = x * cell;
  const int64_t q = p >> 7;
  return int32_t(uint32_t(uint64_t(p))) >= 0 ? q : -q;
}
// The rectified product as every block uses it: limited to the sample range.
constexpr int32_t rect(int64_t x, int8_t cell) { return limitHigh(rectRaw(x, cell)); }

// A signal used as a 16-bit coefficient: its bits 16-23 (signed) and 8-15
// (unsigned); bits 0-7 are ignored.
constexpr int8_t coefficientHigh(int32_t v) { return int8_t(uint8_t(uint32_t(v) >> 16)); }
constexpr int8_t coefficientLow(int32_t v) { return int8_t(uint8_t(uint32_t(v) >> 8)); }
// x (x) v, plain and four-times, and the negated form whose floors come
// before the negation.
constexpr int64_t signalProduct(int64_t x, int32_t v) {
  return plain(x, coefficientHigh(v)) + plainLow(x, coefficientLow(v));
}
constexpr int64_t signalProduct4(int64_t x, int32_t v) {
  return times4(x, coefficientHigh(v)) + times4Low(x, coefficientLow(v));
}
constexpr int64_t negatedSignalProduct(int64_t x, int32_t v) {
  return -plain(x, coefficientHigh(v)) - plainLow(x, coefficientLow(v));
}

}  // namespace gs88::insertion
