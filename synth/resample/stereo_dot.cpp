/*
 * Computes the left and right dot products of one coefficient row with interleaved stereo history,
 * in a portable form and in NEON, FMA and AVX2 forms that round exactly as it does. The vector
 * forms keep the eight partial sums as lanes L0 R0 L1 R1 | L2 R2 L3 R3 and load each coefficient
 * twice, once against a left and once against a right sample. On x86-64 the form is chosen once,
 * on the first call, from the processor's features. The four-product entry point keeps four such
 * sets of sums, one per product.
 */
#include "synth/resample/stereo_dot.h"

#include <cmath>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace audio {

// s[k][0] and s[k][1] are the left and right sums k. Each std::fma rounds once, as a hardware
// fused multiply-add does, so this loop and the vector loops add the same values.
void stereo_dot_portable(const float* c, const float* h, int taps, float* out) {
  float s[4][2] = {};
  int t = 0;
  for (; t + 4 <= taps; t += 4) {
    for (int k = 0; k < 4; ++k) {
      // With taps = 6, taps 0 to 3 land in sums 0 to 3, and taps 4 and 5 both go to sum 0 in the
      // tail loop, in that order; with the resampler's 32 taps the tail never runs.
      s[k][0] = std::fma(c[t + k], h[2 * (t + k)], s[k][0]);
      s[k][1] = std::fma(c[t + k], h[2 * (t + k) + 1], s[k][1]);
    }
  }
  for (; t < taps; ++t) {
    s[0][0] = std::fma(c[t], h[2 * t], s[0][0]);
    s[0][1] = std::fma(c[t], h[2 * t + 1], s[0][1]);
  }
  // Float addition is not associative, so this grouping is part of the result: any other order can
  // change the last bit.
  out[0] = (s[2][0] + s[3][0]) + (s[1][0] + s[0][0]);
  out[1] = (s[2][1] + s[3][1]) + (s[1][1] + s[0][1]);
}

namespace {

#if defined(__aarch64__)

// Lanes (L0 R0 L1 R1) and (L2 R2 L3 R3): the eight partial sums.
void stereo_dot_neon(const float* c, const float* h, int taps, float* out) {
  float32x4_t acc01 = vdupq_n_f32(0.0f);
  float32x4_t acc23 = vdupq_n_f32(0.0f);
  int t = 0;
  for (; t + 4 <= taps; t += 4) {
    const float32x4_t cv = vld1q_f32(c + t);
    // zip1(cv, cv) is c0 c0 c1 c1 against L0 R0 L1 R1, so lanes 0 and 1 take sum 0 and lanes 2 and
    // 3 take sum 1; acc23 takes sums 2 and 3 the same way.
    acc01 = vfmaq_f32(acc01, vzip1q_f32(cv, cv), vld1q_f32(h + 2 * t));
    acc23 = vfmaq_f32(acc23, vzip2q_f32(cv, cv), vld1q_f32(h + 2 * t + 4));
  }
  float s[8];
  vst1q_f32(s, acc01);
  vst1q_f32(s + 4, acc23);
  // After the store, s[0] and s[1] are the left and right sum 0, so the leftover taps go where the
  // portable form puts them.
  for (; t < taps; ++t) {
    s[0] = std::fma(c[t], h[2 * t], s[0]);
    s[1] = std::fma(c[t], h[2 * t + 1], s[1]);
  }
  // s[4] + s[6] is L2 + L3 and s[2] + s[0] is L1 + L0: the portable grouping.
  out[0] = (s[4] + s[6]) + (s[2] + s[0]);
  out[1] = (s[5] + s[7]) + (s[3] + s[1]);
}

// Four products with stereo_dot_neon's lanes each, their chains of sums
// side by side.
void stereo_dot_x4_neon(const float* const* c, const float* const* h, int taps, float* out) {
  const float *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
  const float *h0 = h[0], *h1 = h[1], *h2 = h[2], *h3 = h[3];
  float32x4_t a01 = vdupq_n_f32(0.0f), a23 = vdupq_n_f32(0.0f);
  float32x4_t b01 = vdupq_n_f32(0.0f), b23 = vdupq_n_f32(0.0f);
  float32x4_t d01 = vdupq_n_f32(0.0f), d23 = vdupq_n_f32(0.0f);
  float32x4_t e01 = vdupq_n_f32(0.0f), e23 = vdupq_n_f32(0.0f);
  int t = 0;
  for (; t + 4 <= taps; t += 4) {
    const float32x4_t cv0 = vld1q_f32(c0 + t);
    const float32x4_t cv1 = vld1q_f32(c1 + t);
    const float32x4_t cv2 = vld1q_f32(c2 + t);
    const float32x4_t cv3 = vld1q_f32(c3 + t);
    a01 = vfmaq_f32(a01, vzip1q_f32(cv0, cv0), vld1q_f32(h0 + 2 * t));
    a23 = vfmaq_f32(a23, vzip2q_f32(cv0, cv0), vld1q_f32(h0 + 2 * t + 4));
    b01 = vfmaq_f32(b01, vzip1q_f32(cv1, cv1), vld1q_f32(h1 + 2 * t));
    b23 = vfmaq_f32(b23, vzip2q_f32(cv1, cv1), vld1q_f32(h1 + 2 * t + 4));
    d01 = vfmaq_f32(d01, vzip1q_f32(cv2, cv2), vld1q_f32(h2 + 2 * t));
    d23 = vfmaq_f32(d23, vzip2q_f32(cv2, cv2), vld1q_f32(h2 + 2 * t + 4));
    e01 = vfmaq_f32(e01, vzip1q_f32(cv3, cv3), vld1q_f32(h3 + 2 * t));
    e23 = vfmaq_f32(e23, vzip2q_f32(cv3, cv3), vld1q_f32(h3 + 2 * t + 4));
  }
  const float32x4_t lo[4] = {a01, b01, d01, e01};
  const float32x4_t hi[4] = {a23, b23, d23, e23};
  for (int k = 0; k < 4; ++k) {
    float s[8];
    vst1q_f32(s, lo[k]);
    vst1q_f32(s + 4, hi[k]);
    // t is where the shared loop stopped, and all four products have the same tap count, so each
    // tail starts at the same tap.
    for (int u = t; u < taps; ++u) {
      s[0] = std::fma(c[k][u], h[k][2 * u], s[0]);
      s[1] = std::fma(c[k][u], h[k][2 * u + 1], s[1]);
    }
    out[2 * k] = (s[4] + s[6]) + (s[2] + s[0]);
    out[2 * k + 1] = (s[5] + s[7]) + (s[3] + s[1]);
  }
}

#elif defined(__x86_64__)

// The target attribute compiles this one function with FMA instructions; it is reached only when
// pick_x86_dot finds FMA.
__attribute__((target("fma"))) void stereo_dot_fma(const float* c, const float* h, int taps, float* out) {
  __m128 acc01 = _mm_setzero_ps();
  __m128 acc23 = _mm_setzero_ps();
  int t = 0;
  for (; t + 4 <= taps; t += 4) {
    const __m128 cv = _mm_loadu_ps(c + t);
    // unpacklo(cv, cv) gives c0 c0 c1 c1, the same lanes as NEON's zip1.
    acc01 = _mm_fmadd_ps(_mm_unpacklo_ps(cv, cv), _mm_loadu_ps(h + 2 * t), acc01);
    acc23 = _mm_fmadd_ps(_mm_unpackhi_ps(cv, cv), _mm_loadu_ps(h + 2 * t + 4), acc23);
  }
  float s[8];
  _mm_storeu_ps(s, acc01);
  _mm_storeu_ps(s + 4, acc23);
  for (; t < taps; ++t) {
    const __m128 ct = _mm_set1_ps(c[t]);
    // _mm_fmadd_ss rounds the multiply-add once, as std::fma does in the portable tail.
    s[0] = _mm_cvtss_f32(_mm_fmadd_ss(ct, _mm_set_ss(h[2 * t]), _mm_set_ss(s[0])));
    s[1] = _mm_cvtss_f32(_mm_fmadd_ss(ct, _mm_set_ss(h[2 * t + 1]), _mm_set_ss(s[1])));
  }
  out[0] = (s[4] + s[6]) + (s[2] + s[0]);
  out[1] = (s[5] + s[7]) + (s[3] + s[1]);
}

// Processors without FMA get the same results from the library's exact fma.
using DotFunction = void (*)(const float*, const float*, int, float*);
DotFunction pick_x86_dot() { return cpu_features::fma() ? stereo_dot_fma : stereo_dot_portable; }

// The lanes of one 256-bit sum are stereo_dot_fma's two 128-bit sums side by
// side (L0 R0 L1 R1 | L2 R2 L3 R3), so each lane adds the same products in
// the same order; four such sums are four products.
// c0 c0 c1 c1 c2 c2 c3 c3 from four coefficients.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 dup(const float* p, __m256i pairs) {
  // The upper half of the cast is undefined, but the indices 0 to 3 read only the lower four
  // floats, giving c0 c0 c1 c1 c2 c2 c3 c3.
  return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(p)), pairs);
}

__attribute__((target("avx2,fma"))) void stereo_dot_x4_avx2(const float* const* c, const float* const* h, int taps,
                                                            float* out) {
  const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const float *c0 = c[0], *c1 = c[1], *c2 = c[2], *c3 = c[3];
  const float *h0 = h[0], *h1 = h[1], *h2 = h[2], *h3 = h[3];
  // Named sums, so that they stay in registers.
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  int t = 0;
  for (; t + 4 <= taps; t += 4) {
    // One 256-bit sum holds all eight partial sums of a product, in the lane order of acc01
    // followed by acc23.
    a0 = _mm256_fmadd_ps(dup(c0 + t, pairs), _mm256_loadu_ps(h0 + 2 * t), a0);
    a1 = _mm256_fmadd_ps(dup(c1 + t, pairs), _mm256_loadu_ps(h1 + 2 * t), a1);
    a2 = _mm256_fmadd_ps(dup(c2 + t, pairs), _mm256_loadu_ps(h2 + 2 * t), a2);
    a3 = _mm256_fmadd_ps(dup(c3 + t, pairs), _mm256_loadu_ps(h3 + 2 * t), a3);
  }
  const __m256 acc[4] = {a0, a1, a2, a3};
  for (int k = 0; k < 4; ++k) {
    float s[8];
    // The store puts the lanes into s[0..7] in the order stereo_dot_fma's two stores do, so the
    // tail and the grouping below are the same.
    _mm256_storeu_ps(s, acc[k]);
    for (int u = t; u < taps; ++u) {
      const __m128 ct = _mm_set1_ps(c[k][u]);
      s[0] = _mm_cvtss_f32(_mm_fmadd_ss(ct, _mm_set_ss(h[k][2 * u]), _mm_set_ss(s[0])));
      s[1] = _mm_cvtss_f32(_mm_fmadd_ss(ct, _mm_set_ss(h[k][2 * u + 1]), _mm_set_ss(s[1])));
    }
    out[2 * k] = (s[4] + s[6]) + (s[2] + s[0]);
    out[2 * k + 1] = (s[5] + s[7]) + (s[3] + s[1]);
  }
}

void stereo_dot_x4_each(const float* const* c, const float* const* h, int taps, float* out) {
  // Each call goes through stereo_dot, which itself picks the FMA or the portable form.
  for (int k = 0; k < 4; ++k) stereo_dot(c[k], h[k], taps, out + 2 * k);
}

using DotX4Function = void (*)(const float* const*, const float* const*, int, float*);
DotX4Function pick_x86_dot_x4() {
  return cpu_features::avx2() && cpu_features::fma() ? stereo_dot_x4_avx2 : stereo_dot_x4_each;
}

#endif

}  // namespace

void stereo_dot_x4(const float* const* rows, const float* const* histories, int taps, float* out) {
#if defined(__x86_64__)
  // A function-local static is set up on the first call only, and that set-up is thread-safe.
  static const DotX4Function dot = pick_x86_dot_x4();
  dot(rows, histories, taps, out);
#elif defined(__aarch64__)
  stereo_dot_x4_neon(rows, histories, taps, out);
#else
  for (int k = 0; k < 4; ++k) stereo_dot(rows[k], histories[k], taps, out + 2 * k);
#endif
}

void stereo_dot(const float* coefficients, const float* history, int taps, float* out) {
#if defined(__aarch64__)
  stereo_dot_neon(coefficients, history, taps, out);
#elif defined(__x86_64__)
  // Chosen on first use, so that callers running from static initialisers
  // never see it unset.
  static const DotFunction dot = pick_x86_dot();
  dot(coefficients, history, taps, out);
#else
  stereo_dot_portable(coefficients, history, taps, out);
#endif
}

}  // namespace audio
