// The effect DSP's register and memory forms (fix24, mem12) over whole
// rows of a block, four values a vector. The conversions of the scalar
// forms cost more than the sums around them; four lanes at a time (SSE2 on
// x86-64, NEON on AArch64, from the compiler's generic vectors) give the
// scalar forms' floats bit for bit.
#pragma once

#include <cstdint>
#include <cstring>

#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::native_fx {

using float_lanes = float __attribute__((vector_size(16)));
using int_lanes = int32_t __attribute__((vector_size(16)));

// fix24 of four values: the clamp as the scalar form writes it (NaN is 0),
// then the truncation of an exact multiple of 2^-23.
inline float_lanes fix24_lanes(float_lanes x) {
  const float_lanes top = {kFix24Max, kFix24Max, kFix24Max, kFix24Max};
  const float_lanes minus_one = {-1.0f, -1.0f, -1.0f, -1.0f};
  const float_lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const float_lanes scale = {8388608.0f, 8388608.0f, 8388608.0f, 8388608.0f};
  const float_lanes step = {kStep24, kStep24, kStep24, kStep24};
  float_lanes t = x > top ? top : x;
  t = x >= minus_one ? t : (x < minus_one ? minus_one : zero);
  return __builtin_convertvector(__builtin_convertvector(t * scale, int_lanes), float_lanes) * step;
}

// mem12 of four values of fix24's range (any value below 2 in size). The
// highest set bit of the magnitude m comes from float(m), which is exact
// below 2^24: its exponent field alone is 2^msb, and 2^msb x 2^-11, at
// least 1, is the one bit above those cleared (1 clears none).
inline float_lanes mem12_lanes(float_lanes x) {
  const float_lanes scale = {8388608.0f, 8388608.0f, 8388608.0f, 8388608.0f};
  const float_lanes step = {kStep24, kStep24, kStep24, kStep24};
  const float_lanes one = {1.0f, 1.0f, 1.0f, 1.0f};
  const float_lanes below_kept = {1.0f / 2048.0f, 1.0f / 2048.0f, 1.0f / 2048.0f, 1.0f / 2048.0f};
  const int_lanes n = __builtin_convertvector(x * scale, int_lanes);
  const int_lanes magnitude = n ^ (n >> 31);
  const int_lanes exponent_only = (int_lanes)__builtin_convertvector(magnitude, float_lanes) & 0x7F800000;
  float_lanes lowest_kept = (float_lanes)exponent_only * below_kept;
  lowest_kept = lowest_kept > one ? lowest_kept : one;
  const int_lanes keep = -__builtin_convertvector(lowest_kept, int_lanes);
  return __builtin_convertvector(n & keep, float_lanes) * step;
}

inline float_lanes load_lanes(const float* from) {
  float_lanes v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

inline void store_lanes(float* to, float_lanes v) { std::memcpy(to, &v, sizeof v); }

// A row of n values in place: whole vectors, then the rest one by one.
inline void fix24_row(float* row, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) store_lanes(row + i, fix24_lanes(load_lanes(row + i)));
  for (; i < n; ++i) row[i] = fix24(row[i]);
}

// mem12(fix24(v)) in place.
inline void memory_row(float* row, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) store_lanes(row + i, mem12_lanes(fix24_lanes(load_lanes(row + i))));
  for (; i < n; ++i) row[i] = mem12(fix24(row[i]));
}

}  // namespace zar2000::native_fx
