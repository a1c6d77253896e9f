/*
 * Filters bundles of four lanes: sample frames interleave the lanes, so lane l of frame i is
 * samples[4 * i + l]. Each frame runs a low/band integrator pair, an optional second pair taking a
 * high-passed difference, and an optional two-stage recursive EQ, then scales by a per-lane,
 * per-frame gain. The filter_lanes state carries from block to block. One scalar reference, a NEON
 * form and x86 FMA/AVX forms do the same fused operations in the same nesting, so each lane's
 * floats match across forms. The public entry points pick the form by architecture and, on x86-64,
 * once at run time. mix_route and mix_routes add a slot's output, times a gain, into bus rows with
 * one rounding per product and sum.
 */
#include "synth/mu2000/tone_generator/filter_bundle.h"

#include <algorithm>
#include <cmath>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace native_voice {

// Runs lane by lane, keeping that lane's state in locals for the whole block, and writes it back
// at the end so the next call continues the same signal. With frames 0 the state is stored
// unchanged.
template <bool highpass, bool eq>
void filter_bundle_reference(filter_lanes& s, float* samples, const float* gains, int frames) {
  for (int l = 0; l < 4; ++l) {
    float low = s.low[l], band = s.band[l], hlow = s.hlow[l], hband = s.hband[l];
    float yprev = s.yprev[l], y1prev = s.y1prev[l], y2prev = s.y2prev[l];
    float y = s.last_y[l];
    for (int i = 0; i < frames; ++i) {
      const float x = samples[i * 4 + l];
      // The inner fma forms (x - low) + damping * band, rounded once. band then gains coef times
      // that, and low is updated from the new band. This order is what every vector form repeats.
      band = std::fma(std::fma(s.damping[l], band, x - low), s.coef[l], band);
      low = std::fma(band, s.coef[l], low);
      if constexpr (highpass) {
        // The high-pass difference feeds the output before hband and hlow move, and hlow uses the
        // updated hband. An h of 1.4 halves to 0.7 and clamps to 0.5.
        const float h = (low - hlow) - hband;
        y = std::clamp(h * 0.5f, -0.5f, 0.5f);
        hband = std::fma(h, s.hcoef[l], hband);
        hlow = std::fma(hband, s.hcoef[l], hlow);
      } else {
        // Without the high-pass stage the output is half of low, clamped, so a low of 0.6 gives
        // 0.3.
        y = std::clamp(low * 0.5f, -0.5f, 0.5f);
      }
      if constexpr (eq) {
        // Each EQ stage sums b * previous input, then a * current input, then c * its own previous
        // output, and clamps to -1..1. The second stage takes the first stage's output and its
        // previous value as input.
        const float y1 = std::clamp(std::fma(s.c1[l], y1prev, std::fma(s.a1[l], y, s.b1[l] * yprev)), -1.0f, 1.0f);
        const float y2 = std::clamp(std::fma(s.c2[l], y2prev, std::fma(s.a2[l], y1, s.b2[l] * y1prev)), -1.0f, 1.0f);
        yprev = y;
        y1prev = y1;
        y2prev = y2;
        y = y2;
      }
      // The gain is applied after all clamping, so the stored sample can exceed 1 when the gain
      // does.
      samples[i * 4 + l] = gains[i * 4 + l] * y;
    }
    s.low[l] = low, s.band[l] = band, s.hlow[l] = hlow, s.hband[l] = hband;
    s.yprev[l] = yprev, s.y1prev[l] = y1prev, s.y2prev[l] = y2prev;
    s.last_y[l] = y;
  }
}

// row[i] += gain * in[i] with a single rounding per frame; the vector forms must match it.
void mix_route_reference(float* row, float gain, const float* in, int frames) {
  for (int i = 0; i < frames; ++i) row[i] = std::fma(gain, in[i], row[i]);
}

namespace {

#if defined(__aarch64__)

// Coefficients stay fixed for a block; only neon_state changes from frame to frame.
struct neon_coefs {
  float32x4_t coef, damping, hcoef, a1, b1, c1, a2, b2, c2;
};
struct neon_state {
  float32x4_t low, band, hlow, hband, yprev, y1prev, y2prev, y;
};

// Each field is four floats, one per lane, loaded as one vector.
inline void neon_load(const filter_lanes& s, neon_coefs& k, neon_state& t) {
  k = {vld1q_f32(s.coef), vld1q_f32(s.damping), vld1q_f32(s.hcoef), vld1q_f32(s.a1), vld1q_f32(s.b1),
       vld1q_f32(s.c1),   vld1q_f32(s.a2),      vld1q_f32(s.b2),    vld1q_f32(s.c2)};
  t = {vld1q_f32(s.low),   vld1q_f32(s.band),   vld1q_f32(s.hlow),   vld1q_f32(s.hband),
       vld1q_f32(s.yprev), vld1q_f32(s.y1prev), vld1q_f32(s.y2prev), vld1q_f32(s.last_y)};
}

inline void neon_store(const neon_state& t, filter_lanes& s) {
  vst1q_f32(s.low, t.low), vst1q_f32(s.band, t.band), vst1q_f32(s.hlow, t.hlow), vst1q_f32(s.hband, t.hband);
  vst1q_f32(s.yprev, t.yprev), vst1q_f32(s.y1prev, t.y1prev), vst1q_f32(s.y2prev, t.y2prev);
  vst1q_f32(s.last_y, t.y);
}

// One frame of the chain for four lanes, in the same order and fma nesting as the reference.
template <bool highpass, bool eq>
inline __attribute__((always_inline)) void neon_frame(const neon_coefs& k, neon_state& t, float* sample,
                                                      const float* gain) {
  const float32x4_t half = vdupq_n_f32(0.5f), neg_half = vdupq_n_f32(-0.5f);
  const float32x4_t one = vdupq_n_f32(1.0f), neg_one = vdupq_n_f32(-1.0f);
  const float32x4_t x = vld1q_f32(sample);
  // vfmaq_f32(c, a, b) = c + a x b, rounded once.
  t.band = vfmaq_f32(t.band, vfmaq_f32(vsubq_f32(x, t.low), k.damping, t.band), k.coef);
  t.low = vfmaq_f32(t.low, t.band, k.coef);
  if constexpr (highpass) {
    const float32x4_t h = vsubq_f32(vsubq_f32(t.low, t.hlow), t.hband);
    // Max with -0.5, then min with 0.5, as std::clamp gives for ordinary values.
    t.y = vminq_f32(vmaxq_f32(vmulq_f32(h, half), neg_half), half);
    t.hband = vfmaq_f32(t.hband, h, k.hcoef);
    t.hlow = vfmaq_f32(t.hlow, t.hband, k.hcoef);
  } else {
    t.y = vminq_f32(vmaxq_f32(vmulq_f32(t.low, half), neg_half), half);
  }
  if constexpr (eq) {
    const float32x4_t y1 =
        vminq_f32(vmaxq_f32(vfmaq_f32(vfmaq_f32(vmulq_f32(k.b1, t.yprev), k.a1, t.y), k.c1, t.y1prev), neg_one), one);
    const float32x4_t y2 =
        vminq_f32(vmaxq_f32(vfmaq_f32(vfmaq_f32(vmulq_f32(k.b2, t.y1prev), k.a2, y1), k.c2, t.y2prev), neg_one), one);
    t.yprev = t.y;
    t.y1prev = y1;
    t.y2prev = y2;
    t.y = y2;
  }
  vst1q_f32(sample, vmulq_f32(vld1q_f32(gain), t.y));
}

// State stays in registers over the whole block and is stored once at the end.
template <bool highpass, bool eq>
void filter_bundle_neon(filter_lanes& s, float* samples, const float* gains, int frames) {
  neon_coefs k;
  neon_state t;
  neon_load(s, k, t);
  for (int i = 0; i < frames; ++i) neon_frame<highpass, eq>(k, t, samples + 4 * i, gains + 4 * i);
  neon_store(t, s);
}

// Two bundles in one loop: each frame's chain of one overlaps the other's.
template <bool highpass, bool eq>
void filter_bundle_pair_neon(filter_lanes& s, float* samples, const float* gains, filter_lanes& s2, float* samples2,
                             const float* gains2, int frames) {
  // Each bundle's own steps and results are those of filter_bundle_neon run on it alone.
  neon_coefs k, k2;
  neon_state t, t2;
  neon_load(s, k, t);
  neon_load(s2, k2, t2);
  for (int i = 0; i < frames; ++i) {
    neon_frame<highpass, eq>(k, t, samples + 4 * i, gains + 4 * i);
    neon_frame<highpass, eq>(k2, t2, samples2 + 4 * i, gains2 + 4 * i);
  }
  neon_store(t, s);
  neon_store(t2, s2);
}

// Four frames per vector, then a scalar std::fma tail for the remaining frames.
void mix_route_neon(float* row, float gain, const float* in, int frames) {
  const float32x4_t g = vdupq_n_f32(gain);
  int i = 0;
  for (; i + 4 <= frames; i += 4) vst1q_f32(row + i, vfmaq_f32(vld1q_f32(row + i), g, vld1q_f32(in + i)));
  for (; i < frames; ++i) row[i] = std::fma(gain, in[i], row[i]);
}

// The slot's output held in registers for every route. Whole vectors up to
// the block's end: the rows and the input hold a full block, and the frames
// past `frames` are scratch nobody reads.
template <int kVectors>
inline __attribute__((always_inline)) void mix_routes_neon_of(float (*bus_rows)[32], const uint8_t* route_rows,
                                                              const float* gains, int count, const float* in) {
  // The input is loaded once and reused for every route. A row that appears twice in route_rows is
  // accumulated twice, in route order.
  float32x4_t x[kVectors];
  for (int k = 0; k < kVectors; ++k) x[k] = vld1q_f32(in + 4 * k);
  for (int r = 0; r < count; ++r) {
    const float32x4_t g = vdupq_n_f32(gains[r]);
    float* row = bus_rows[route_rows[r]];
    for (int k = 0; k < kVectors; ++k) vst1q_f32(row + 4 * k, vfmaq_f32(vld1q_f32(row + 4 * k), g, x[k]));
  }
}

void mix_routes_neon(float (*bus_rows)[32], const uint8_t* route_rows, const float* gains, int count, const float* in,
                     int frames) {
  // Rounds frames up to whole vectors: 13 frames give four vectors (16 floats). Counts not listed
  // take eight vectors, all 32 floats.
  switch ((frames + 3) / 4) {
    case 1: mix_routes_neon_of<1>(bus_rows, route_rows, gains, count, in); break;
    case 2: mix_routes_neon_of<2>(bus_rows, route_rows, gains, count, in); break;
    case 3: mix_routes_neon_of<3>(bus_rows, route_rows, gains, count, in); break;
    case 4: mix_routes_neon_of<4>(bus_rows, route_rows, gains, count, in); break;
    case 5: mix_routes_neon_of<5>(bus_rows, route_rows, gains, count, in); break;
    case 6: mix_routes_neon_of<6>(bus_rows, route_rows, gains, count, in); break;
    case 7: mix_routes_neon_of<7>(bus_rows, route_rows, gains, count, in); break;
    default: mix_routes_neon_of<8>(bus_rows, route_rows, gains, count, in); break;
  }
}

#elif defined(__x86_64__)

struct fma_coefs {
  __m128 coef, damping, hcoef, a1, b1, c1, a2, b2, c2;
};
struct fma_state {
  __m128 low, band, hlow, hband, yprev, y1prev, y2prev, y;
};
// Eight lanes: two bundles side by side.
struct avx_coefs {
  __m256 coef, damping, hcoef, a1, b1, c1, a2, b2, c2;
};
struct avx_state {
  __m256 low, band, hlow, hband, yprev, y1prev, y2prev, y;
};

// The chain's operations for either width, so one body serves both (FMA
// implies AVX, so both widths build under one target).
#define FB_VEC __attribute__((target("fma"), always_inline)) inline
// The first argument serves only to pick the width, so vec_chain gets splats of the same type as
// x.
FB_VEC __m128 vsplat(__m128, float v) { return _mm_set1_ps(v); }
FB_VEC __m256 vsplat(__m256, float v) { return _mm256_set1_ps(v); }
FB_VEC __m128 vfmadd(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
FB_VEC __m256 vfmadd(__m256 a, __m256 b, __m256 c) { return _mm256_fmadd_ps(a, b, c); }
FB_VEC __m128 vmul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
FB_VEC __m256 vmul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
FB_VEC __m128 vsub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
FB_VEC __m256 vsub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
// Max then min, the same order as the NEON clamp.
FB_VEC __m128 vclamp(__m128 v, __m128 lo, __m128 hi) { return _mm_min_ps(_mm_max_ps(v, lo), hi); }
FB_VEC __m256 vclamp(__m256 v, __m256 lo, __m256 hi) { return _mm256_min_ps(_mm256_max_ps(v, lo), hi); }

// One frame of the chain on input x, lane for lane the scalar rule, for
// either width; leaves the output in t.y.
template <bool highpass, bool eq, class Coefs, class State>
FB_VEC void vec_chain(const Coefs& k, State& t, decltype(State::y) x) {
  const auto half = vsplat(x, 0.5f), neg_half = vsplat(x, -0.5f);
  const auto one = vsplat(x, 1.0f), neg_one = vsplat(x, -1.0f);
  t.band = vfmadd(vfmadd(k.damping, t.band, vsub(x, t.low)), k.coef, t.band);
  t.low = vfmadd(t.band, k.coef, t.low);
  if constexpr (highpass) {
    const auto h = vsub(vsub(t.low, t.hlow), t.hband);
    t.y = vclamp(vmul(h, half), neg_half, half);
    t.hband = vfmadd(h, k.hcoef, t.hband);
    t.hlow = vfmadd(t.hband, k.hcoef, t.hlow);
  } else {
    t.y = vclamp(vmul(t.low, half), neg_half, half);
  }
  if constexpr (eq) {
    const auto y1 = vclamp(vfmadd(k.c1, t.y1prev, vfmadd(k.a1, t.y, vmul(k.b1, t.yprev))), neg_one, one);
    const auto y2 = vclamp(vfmadd(k.c2, t.y2prev, vfmadd(k.a2, y1, vmul(k.b2, t.y1prev))), neg_one, one);
    t.yprev = t.y;
    t.y1prev = y1;
    t.y2prev = y2;
    t.y = y2;
  }
}
#undef FB_VEC

// _mm_load_ps needs 16-byte alignment, so each filter_lanes field must be 16-byte aligned. Samples
// and gains use unaligned loads instead.
__attribute__((target("fma"), always_inline)) inline void fma_load(const filter_lanes& s, fma_coefs& k, fma_state& t) {
  k = {_mm_load_ps(s.coef), _mm_load_ps(s.damping), _mm_load_ps(s.hcoef), _mm_load_ps(s.a1), _mm_load_ps(s.b1),
       _mm_load_ps(s.c1),   _mm_load_ps(s.a2),      _mm_load_ps(s.b2),    _mm_load_ps(s.c2)};
  t = {_mm_load_ps(s.low),    _mm_load_ps(s.band),   _mm_load_ps(s.hlow),   _mm_load_ps(s.hband),
       _mm_load_ps(s.yprev),  _mm_load_ps(s.y1prev), _mm_load_ps(s.y2prev), _mm_load_ps(s.last_y)};
}

__attribute__((target("fma"), always_inline)) inline void fma_store(const fma_state& t, filter_lanes& s) {
  _mm_store_ps(s.low, t.low), _mm_store_ps(s.band, t.band), _mm_store_ps(s.hlow, t.hlow);
  _mm_store_ps(s.hband, t.hband), _mm_store_ps(s.yprev, t.yprev), _mm_store_ps(s.y1prev, t.y1prev);
  _mm_store_ps(s.y2prev, t.y2prev), _mm_store_ps(s.last_y, t.y);
}

// Runs the shared chain on one four-lane frame, then scales it by that frame's gains.
template <bool highpass, bool eq>
__attribute__((target("fma"), always_inline)) inline void fma_frame(const fma_coefs& k, fma_state& t, float* sample,
                                                                   const float* gain) {
  vec_chain<highpass, eq>(k, t, _mm_loadu_ps(sample));
  _mm_storeu_ps(sample, _mm_mul_ps(_mm_loadu_ps(gain), t.y));
}

// Loads the state once, runs each frame in turn, and stores the state at the end.
template <bool highpass, bool eq>
__attribute__((target("fma"))) void filter_bundle_fma(filter_lanes& s, float* samples, const float* gains, int frames) {
  fma_coefs k;
  fma_state t;
  fma_load(s, k, t);
  for (int i = 0; i < frames; ++i) fma_frame<highpass, eq>(k, t, samples + 4 * i, gains + 4 * i);
  fma_store(t, s);
}

// Two bundles in one loop: each frame's chain of one overlaps the other's.
template <bool highpass, bool eq>
__attribute__((target("fma"))) void filter_bundle_pair_fma(filter_lanes& s, float* samples, const float* gains,
                                                           filter_lanes& s2, float* samples2, const float* gains2,
                                                           int frames) {
  // Two bundles interleaved frame by frame; each ends in the state a single run would leave.
  fma_coefs k, k2;
  fma_state t, t2;
  fma_load(s, k, t);
  fma_load(s2, k2, t2);
  for (int i = 0; i < frames; ++i) {
    fma_frame<highpass, eq>(k, t, samples + 4 * i, gains + 4 * i);
    fma_frame<highpass, eq>(k2, t2, samples2 + 4 * i, gains2 + 4 * i);
  }
  fma_store(t, s);
  fma_store(t2, s2);
}

// Four bundles as two chains of eight lanes (bundles 0 and 1, 2 and 3 in
// the low and high halves): the same operations, lane for lane, as the
// four-lane form, with two chains to overlap instead of one.

__attribute__((target("avx"), always_inline)) inline __m256 avx_two(const float* low, const float* high) {
  // _mm256_set_m128 takes the upper half first, so `low` fills lanes 0-3.
  return _mm256_set_m128(_mm_loadu_ps(high), _mm_loadu_ps(low));
}

__attribute__((target("avx"), always_inline)) inline void avx_split(__m256 v, float* low, float* high) {
  _mm_storeu_ps(low, _mm256_castps256_ps128(v));
  _mm_storeu_ps(high, _mm256_extractf128_ps(v, 1));
}

__attribute__((target("avx,fma"), always_inline)) inline void avx_load(const filter_lanes& a, const filter_lanes& b,
                                                                      avx_coefs& k, avx_state& t) {
  // Pairs the same field of bundles a and b into one eight-lane vector.
  const auto two = avx_two;
  k = {two(a.coef, b.coef), two(a.damping, b.damping), two(a.hcoef, b.hcoef), two(a.a1, b.a1), two(a.b1, b.b1),
       two(a.c1, b.c1),     two(a.a2, b.a2),           two(a.b2, b.b2),       two(a.c2, b.c2)};
  t = {two(a.low, b.low),       two(a.band, b.band),     two(a.hlow, b.hlow),     two(a.hband, b.hband),
       two(a.yprev, b.yprev),   two(a.y1prev, b.y1prev), two(a.y2prev, b.y2prev), two(a.last_y, b.last_y)};
}

__attribute__((target("avx,fma"), always_inline)) inline void avx_store(const avx_state& t, filter_lanes& a,
                                                                       filter_lanes& b) {
  // Splits each eight-lane field back into bundles a and b.
  const auto two = avx_split;
  two(t.low, a.low, b.low), two(t.band, a.band, b.band), two(t.hlow, a.hlow, b.hlow);
  two(t.hband, a.hband, b.hband), two(t.yprev, a.yprev, b.yprev), two(t.y1prev, a.y1prev, b.y1prev);
  two(t.y2prev, a.y2prev, b.y2prev), two(t.y, a.last_y, b.last_y);
}

template <bool highpass, bool eq>
__attribute__((target("avx,fma"), always_inline)) inline void avx_frame(const avx_coefs& k, avx_state& t,
                                                                       float* sample_a, float* sample_b,
                                                                       const float* gain_a, const float* gain_b) {
  vec_chain<highpass, eq>(k, t, avx_two(sample_a, sample_b));
  // The gains pair up in the same halves as the samples, so each bundle keeps its own gains.
  avx_split(_mm256_mul_ps(avx_two(gain_a, gain_b), t.y), sample_a, sample_b);
}

template <bool highpass, bool eq>
__attribute__((target("avx,fma"))) void filter_bundle_quad_avx(filter_lanes* const* s, float* const* samples,
                                                               const float* const* gains, int frames) {
  // Bundles 0 and 1 share one eight-lane chain; bundles 2 and 3 share the other.
  avx_coefs k, k2;
  avx_state t, t2;
  avx_load(*s[0], *s[1], k, t);
  avx_load(*s[2], *s[3], k2, t2);
  for (int i = 0; i < frames; ++i) {
    avx_frame<highpass, eq>(k, t, samples[0] + 4 * i, samples[1] + 4 * i, gains[0] + 4 * i, gains[1] + 4 * i);
    avx_frame<highpass, eq>(k2, t2, samples[2] + 4 * i, samples[3] + 4 * i, gains[2] + 4 * i, gains[3] + 4 * i);
  }
  avx_store(t, *s[0], *s[1]);
  avx_store(t2, *s[2], *s[3]);
}

// The tail uses _mm_fmadd_ss, so leftover frames get the same single rounding as the vector body.
__attribute__((target("fma"))) void mix_route_fma(float* row, float gain, const float* in, int frames) {
  const __m128 g = _mm_set1_ps(gain);
  int i = 0;
  for (; i + 4 <= frames; i += 4) _mm_storeu_ps(row + i, _mm_fmadd_ps(g, _mm_loadu_ps(in + i), _mm_loadu_ps(row + i)));
  for (; i < frames; ++i) row[i] = _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(gain), _mm_set_ss(in[i]), _mm_set_ss(row[i])));
}

// The slot's output held in registers for every route, eight lanes a
// vector: the same fused product and sum in each lane. Whole vectors up to
// the block's end: the rows and the input hold a full block, and the frames
// past `frames` are scratch nobody reads.
template <int kVectors>
__attribute__((target("avx,fma"), always_inline)) inline void mix_routes_fma_of(float (*bus_rows)[32],
                                                                               const uint8_t* route_rows,
                                                                               const float* gains, int count,
                                                                               const float* in) {
  // Eight frames per vector; four vectors cover the 32 floats of a row.
  __m256 x[kVectors];
  for (int k = 0; k < kVectors; ++k) x[k] = _mm256_loadu_ps(in + 8 * k);
  for (int r = 0; r < count; ++r) {
    const __m256 g = _mm256_set1_ps(gains[r]);
    float* row = bus_rows[route_rows[r]];
    for (int k = 0; k < kVectors; ++k) {
      _mm256_storeu_ps(row + 8 * k, _mm256_fmadd_ps(g, x[k], _mm256_loadu_ps(row + 8 * k)));
    }
  }
}

__attribute__((target("avx,fma"))) void mix_routes_fma(float (*bus_rows)[32], const uint8_t* route_rows,
                                                       const float* gains, int count, const float* in, int frames) {
  // Frames 1-8 take one vector and 25 or more take four. 20 frames take three vectors, so 24
  // floats of each row are written.
  switch ((frames + 7) / 8) {
    case 1: mix_routes_fma_of<1>(bus_rows, route_rows, gains, count, in); break;
    case 2: mix_routes_fma_of<2>(bus_rows, route_rows, gains, count, in); break;
    case 3: mix_routes_fma_of<3>(bus_rows, route_rows, gains, count, in); break;
    default: mix_routes_fma_of<4>(bus_rows, route_rows, gains, count, in); break;
  }
}

// Adds the input into each route's row, one route at a time.
void mix_routes_reference(float (*bus_rows)[32], const uint8_t* route_rows, const float* gains, int count,
                          const float* in, int frames) {
  for (int r = 0; r < count; ++r) mix_route_reference(bus_rows[route_rows[r]], gains[r], in, frames);
}

#endif

}  // namespace

// The form is chosen once per template instance: the static local reads cpu_features::fma() on the
// first call only.
template <bool highpass, bool eq>
void filter_bundle(filter_lanes& lanes, float* samples, const float* gains, int frames) {
#if defined(__aarch64__)
  filter_bundle_neon<highpass, eq>(lanes, samples, gains, frames);
#elif defined(__x86_64__)
  // Processors without FMA get the same results from the reference form.
  static const auto run = cpu_features::fma() ? filter_bundle_fma<highpass, eq> : filter_bundle_reference<highpass, eq>;
  run(lanes, samples, gains, frames);
#else
  filter_bundle_reference<highpass, eq>(lanes, samples, gains, frames);
#endif
}

// Without a paired form (no FMA on x86-64, or another architecture), runs the two bundles one
// after the other through filter_bundle.
template <bool highpass, bool eq>
void filter_bundle_pair(filter_lanes& lanes, float* samples, const float* gains, filter_lanes& lanes2, float* samples2,
                        const float* gains2, int frames) {
#if defined(__aarch64__)
  filter_bundle_pair_neon<highpass, eq>(lanes, samples, gains, lanes2, samples2, gains2, frames);
  return;
#elif defined(__x86_64__)
  if (cpu_features::fma()) {
    filter_bundle_pair_fma<highpass, eq>(lanes, samples, gains, lanes2, samples2, gains2, frames);
    return;
  }
#endif
  filter_bundle<highpass, eq>(lanes, samples, gains, frames);
  filter_bundle<highpass, eq>(lanes2, samples2, gains2, frames);
}

// Off x86-64, or without FMA, the quad becomes two pairs, which on AArch64 are the NEON pair
// loops.
template <bool highpass, bool eq>
void filter_bundle_quad(filter_lanes* const* lanes, float* const* samples, const float* const* gains, int frames) {
#if defined(__x86_64__)
  // Processors with FMA have AVX.
  if (cpu_features::fma()) {
    filter_bundle_quad_avx<highpass, eq>(lanes, samples, gains, frames);
    return;
  }
#endif
  filter_bundle_pair<highpass, eq>(*lanes[0], samples[0], gains[0], *lanes[1], samples[1], gains[1], frames);
  filter_bundle_pair<highpass, eq>(*lanes[2], samples[2], gains[2], *lanes[3], samples[3], gains[3], frames);
}

// The same route additions as mix_route, dispatched like filter_bundle.
void mix_routes(float (*bus_rows)[32], const uint8_t* route_rows, const float* gains, int count, const float* in,
                int frames) {
#if defined(__aarch64__)
  mix_routes_neon(bus_rows, route_rows, gains, count, in, frames);
#elif defined(__x86_64__)
  static const auto run = cpu_features::fma() ? mix_routes_fma : mix_routes_reference;
  run(bus_rows, route_rows, gains, count, in, frames);
#else
  for (int r = 0; r < count; ++r) mix_route_reference(bus_rows[route_rows[r]], gains[r], in, frames);
#endif
}

// Single-row form, with the choice made once at first call on x86-64.
void mix_route(float* row, float gain, const float* in, int frames) {
#if defined(__aarch64__)
  mix_route_neon(row, gain, in, frames);
#elif defined(__x86_64__)
  static const auto run = cpu_features::fma() ? mix_route_fma : mix_route_reference;
  run(row, gain, in, frames);
#else
  mix_route_reference(row, gain, in, frames);
#endif
}

// Instantiates the reference and all three dispatchers for one (highpass, eq) combination, so
// other files can call them. All four combinations are instantiated below.
#define MU2000_FILTER_BUNDLE(hp, eq)                                                   \
  template void filter_bundle_reference<hp, eq>(filter_lanes&, float*, const float*, int); \
  template void filter_bundle<hp, eq>(filter_lanes&, float*, const float*, int);                \
  template void filter_bundle_pair<hp, eq>(filter_lanes&, float*, const float*, filter_lanes&, float*, const float*, int); \
  template void filter_bundle_quad<hp, eq>(filter_lanes* const*, float* const*, const float* const*, int);
MU2000_FILTER_BUNDLE(false, false)
MU2000_FILTER_BUNDLE(true, false)
MU2000_FILTER_BUNDLE(false, true)
MU2000_FILTER_BUNDLE(true, true)
#undef MU2000_FILTER_BUNDLE

}  // namespace native_voice
