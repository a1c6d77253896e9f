// The effect DSP's register and memory forms (fix24, mem12) over whole
// rows of a block, four values a vector. The conversions of the scalar
// forms cost more than the sums around them; four lanes at a time (SSE2 on
// x86-64, NEON on AArch64, from the compiler's generic vectors) give the
// scalar forms' floats bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/float_lanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace zar2000::native_fx {

using mu2000::float_lanes;
using mu2000::load_lanes;
using mu2000::store_lanes;
using int_lanes = int32_t __attribute__((vector_size(16)));

// fix24 of four values: the clamp as the scalar form writes it (NaN is 0),
// then the truncation of an exact multiple of 2^-23.
inline float_lanes fix24_lanes(float_lanes x) {
  const float_lanes top = {kFix24Max, kFix24Max, kFix24Max, kFix24Max};
  const float_lanes minus_one = {-1.0f, -1.0f, -1.0f, -1.0f};
  const float_lanes scale = {8388608.0f, 8388608.0f, 8388608.0f, 8388608.0f};
  const float_lanes step = {kStep24, kStep24, kStep24, kStep24};
#if defined(__x86_64__)
  // max and min give their second operand where the first is NaN: -1, then
  // the clamp, which the ordered mask turns to 0.
  const __m128 clamped = _mm_min_ps(_mm_max_ps(__m128(x), __m128(minus_one)), __m128(top));
  const float_lanes t = float_lanes(_mm_and_ps(clamped, _mm_cmpord_ps(__m128(x), __m128(x))));
#elif defined(__aarch64__)
  // The number-preferring max and min give -1 for NaN; the mask of x == x
  // then turns it to 0.
  const float32x4_t clamped = vminnmq_f32(vmaxnmq_f32(float32x4_t(x), float32x4_t(minus_one)), float32x4_t(top));
  const float_lanes t = float_lanes(vreinterpretq_f32_u32(
      vandq_u32(vreinterpretq_u32_f32(clamped), vceqq_f32(float32x4_t(x), float32x4_t(x)))));
#else
  const float_lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
  float_lanes t = x > top ? top : x;
  t = x >= minus_one ? t : (x < minus_one ? minus_one : zero);
#endif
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

namespace lanes_detail {
#if defined(__x86_64__)
// The vector fused instruction. Only the fused entries, which have it,
// inline this; elsewhere it stays a call that nothing takes.
__attribute__((target("fma"))) inline float_lanes fused_lanes(float_lanes a, float_lanes x, float_lanes c) {
  return float_lanes(_mm_fmadd_ps(__m128(a), __m128(x), __m128(c)));
}
#endif
}  // namespace lanes_detail

// a x + c in each lane with one rounding, as std::fma: NEON's fused
// multiply-add on AArch64, the fused instruction under the x86-64 fused
// entry (Path 1), else the library's exact fma lane by lane.
template <int Path>
inline float_lanes fma_lanes(float_lanes a, float_lanes x, float_lanes c) {
#if defined(__aarch64__)
  return float_lanes(vfmaq_f32(float32x4_t(c), float32x4_t(a), float32x4_t(x)));
#else
#if defined(__x86_64__)
  if constexpr (Path == 1) return lanes_detail::fused_lanes(a, x, c);
#endif
  float_lanes r;
  for (int k = 0; k < 4; ++k) r[k] = std::fma(a[k], x[k], c[k]);
  return r;
#endif
}

inline float_lanes splat_lanes(float v) { return float_lanes{v, v, v, v}; }
// a in lanes 0 and 2, b in lanes 1 and 3.
inline float_lanes pair_lanes(float a, float b) { return float_lanes{a, b, a, b}; }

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

namespace fx_flow_delay_detail {

// The two channels' shelf chains side by side, left in lanes 0 and 2 and
// right in lanes 1 and 3: each frame's three sections as vectors, the same
// floats as each chain's block (the input gain is no chain: its rows are
// rounded whole). Chains whose middle sections differ in being on run one
// by one.
template <int Path>
inline void shelf_pair_block(shelf_chain (&chain)[2], const float* gain, const float* in_left, const float* in_right,
                             float* out_left, float* out_right, int frames) {
  if (chain[0].middle_on != chain[1].middle_on) {
    chain[0].block(gain[0], in_left, out_left, frames);
    chain[1].block(gain[1], in_right, out_right, frames);
    return;
  }
  float xl[32], xr[32];
  for (int done = 0; done < frames; done += 32) {
    const int n = std::min(32, frames - done);
    for (int i = 0; i < n; ++i) xl[i] = gain[0] * in_left[done + i];
    for (int i = 0; i < n; ++i) xr[i] = gain[1] * in_right[done + i];
    fix24_row(xl, n);
    fix24_row(xr, n);
    const shelf_chain &l = chain[0], &r = chain[1];
    const float_lanes b0 = pair_lanes(l.b0, r.b0), b1 = pair_lanes(l.b1, r.b1), a1 = pair_lanes(l.a1, r.a1);
    const float_lanes mb0 = pair_lanes(l.mid_b0, r.mid_b0), mb1 = pair_lanes(l.mid_b1, r.mid_b1);
    const float_lanes mb2 = pair_lanes(l.mid_b2, r.mid_b2), ma1 = pair_lanes(l.mid_a1, r.mid_a1);
    const float_lanes ma2 = pair_lanes(l.mid_a2, r.mid_a2);
    const float_lanes lb0 = pair_lanes(l.last_b0, r.last_b0), lb1 = pair_lanes(l.last_b1, r.last_b1);
    const float_lanes la1 = pair_lanes(l.last_a1, r.last_a1);
    float_lanes x_prev = pair_lanes(l.x_prev, r.x_prev), y1_prev = pair_lanes(l.y1_prev, r.y1_prev);
    float_lanes y1_prev2 = pair_lanes(l.y1_prev2, r.y1_prev2), y2_prev = pair_lanes(l.y2_prev, r.y2_prev);
    float_lanes y2_prev2 = pair_lanes(l.y2_prev2, r.y2_prev2), y3_prev = pair_lanes(l.y3_prev, r.y3_prev);
    const bool middle = l.middle_on != 0;
    for (int i = 0; i < n; ++i) {
      const float_lanes x = pair_lanes(xl[i], xr[i]);
      const float_lanes y1 = fix24_lanes(fma_lanes<Path>(a1, y1_prev, fma_lanes<Path>(b0, x, b1 * x_prev)));
      const float_lanes y2 =
          middle ? fix24_lanes(fma_lanes<Path>(
                       ma2, y2_prev2,
                       fma_lanes<Path>(ma1, y2_prev, fma_lanes<Path>(mb2, y1_prev2, fma_lanes<Path>(mb0, y1, mb1 * y1_prev)))))
                 : y1;
      const float_lanes y3 = fix24_lanes(fma_lanes<Path>(la1, y3_prev, fma_lanes<Path>(lb0, y2, lb1 * y2_prev)));
      x_prev = x;
      y1_prev2 = y1_prev;
      y1_prev = y1;
      y2_prev2 = y2_prev;
      y2_prev = y2;
      y3_prev = y3;
      out_left[done + i] = y3[0];
      out_right[done + i] = y3[1];
    }
    shelf_chain* c[2] = {&chain[0], &chain[1]};
    for (int k = 0; k < 2; ++k) {
      c[k]->x_prev = x_prev[k], c[k]->y1_prev = y1_prev[k], c[k]->y1_prev2 = y1_prev2[k];
      c[k]->y2_prev = y2_prev[k], c[k]->y2_prev2 = y2_prev2[k], c[k]->y3_prev = y3_prev[k];
    }
  }
}

}  // namespace fx_flow_delay_detail

}  // namespace zar2000::native_fx
