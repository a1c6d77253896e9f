// The integer arithmetic of the system effects. Gains use 8192 as unity and
// ramped levels 16384; every product is formed in 64 bits and truncated
// toward zero. Sums wrap at 29 bits (the accumulator's width) and only then
// saturate to the 24-bit sample range, so the order of wrap and saturation
// is part of the sound.
#pragma once

#include <cstdint>

namespace gs88::fx {

constexpr int64_t scale(int64_t x, int64_t gain) { return x * gain / 8192; }
constexpr int64_t scale14(int64_t x, int64_t level) { return x * level / 16384; }

constexpr int32_t wrap29(int64_t v) {
  return int32_t(uint32_t(uint64_t(v) << 3)) >> 3;
}

// One unsigned comparison asks whether the value lies outside the range;
// signals seldom reach the limits, so the clamp sits behind a branch that
// is almost never taken instead of two compare-and-move pairs on every
// mix, which sit on the reverb's and the equaliser's feedback chains.
constexpr int32_t sat24(int64_t v) {
  if (__builtin_expect(uint64_t(v) + 8388608 > 16777215, 0)) return v < 0 ? -8388608 : 8388607;
  return int32_t(v);
}
// The same for a 32-bit value, as a wrapped sum is: the test stays in 32
// bits instead of widening first.
constexpr int32_t sat24(int32_t v) {
  if (__builtin_expect(uint32_t(v) + 8388608u > 16777215u, 0)) return v < 0 ? -8388608 : 8388607;
  return v;
}

// A mix: the truncated terms added, wrapped to 29 bits, saturated to 24.
constexpr int32_t mix(int64_t sum) { return sat24(wrap29(sum)); }

// A 24-bit phase register read as a signed number.
constexpr int32_t signed24(uint32_t v) { return int32_t(v << 8) >> 8; }

}  // namespace gs88::fx
