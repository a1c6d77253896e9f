// Float to integer rounding for the machine's audio mixes, without a call to
// the C library's lrint (which the compiler keeps as a call for errno).
#pragma once

#include <cstdint>

namespace x68k {

// lrint(v) in the default rounding mode, for |v| < 2^22 (the caller proves
// its bound): past 1.5 x 2^23 floats are whole numbers, so the addition
// rounds v to the nearest one, ties to even (the constant is even), and the
// subtraction is exact.
inline int32_t round_nearest(float v) {
  constexpr float kWhole = 12582912.0f;
  return static_cast<int32_t>((v + kWhole) - kWhole);
}

}  // namespace x68k
