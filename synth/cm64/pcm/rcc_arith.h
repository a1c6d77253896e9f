// The effect DSP's arithmetic as the faster routes share it: 24-bit
// saturation, a voice leg's product at the 18-bit input scale, and the
// conversion of an input word to its signed sample.
#pragma once

#include <algorithm>
#include <cstdint>

namespace cm64sim::pcm::rcc {

inline constexpr int32_t kMin = -0x800000;
inline constexpr int32_t kMax = 0x7FFFFF;

inline int32_t sat(int32_t v) { return v < kMin ? kMin : v > kMax ? kMax : v; }
// Branch-free, so that loops over frames vectorise.
inline int32_t clampTo(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }
// The reference's scaled product of step k: coefficient times value, shifted
// by the step's shift, then divided by 8 rounding to nearest.
inline int32_t scaled(int32_t coef, int32_t shift, int32_t x) {
  const int32_t p = (coef * x) >> shift;
  return (p + (p >> 31) + 4) >> 3;
}

// A voice sample of 18 bits times a leg's coefficient, rounded as the
// reference rounds the product with the sample at 24-bit scale.
inline int32_t legProduct(int32_t coef, int32_t shift, int32_t sample) {
  const int32_t cs = coef * sample;
  if (shift == 4) return (cs + int32_t(cs > 0)) >> 1;
  return cs * 8;
}

// Input word of `voice` in `frame`, 18 bits XOR the conversion constant,
// sign-extended.
inline int32_t converted(const int* in, int frame, int voice, unsigned c) {
  return int32_t(((unsigned(in[32 * frame + voice]) & 0x3FFFF) ^ c) << 14) >> 14;
}

}  // namespace cm64sim::pcm::rcc
