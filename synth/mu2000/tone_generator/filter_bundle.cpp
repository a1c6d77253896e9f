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

template <bool highpass, bool eq>
void filter_bundle_reference(filter_lanes& s, float* samples, const float* gains, int frames) {
  for (int l = 0; l < 4; ++l) {
    float low = s.low[l], band = s.band[l], hlow = s.hlow[l], hband = s.hband[l];
    float yprev = s.yprev[l], y1prev = s.y1prev[l], y2prev = s.y2prev[l];
    float y = s.last_y[l];
    for (int i = 0; i < frames; ++i) {
      const float x = samples[i * 4 + l];
      band = std::fma(std::fma(s.damping[l], band, x - low), s.coef[l], band);
      low = std::fma(band, s.coef[l], low);
      if constexpr (highpass) {
        const float h = (low - hlow) - hband;
        y = std::clamp(h * 0.5f, -0.5f, 0.5f);
        hband = std::fma(h, s.hcoef[l], hband);
        hlow = std::fma(hband, s.hcoef[l], hlow);
      } else {
        y = std::clamp(low * 0.5f, -0.5f, 0.5f);
      }
      if constexpr (eq) {
        const float y1 = std::clamp(std::fma(s.c1[l], y1prev, std::fma(s.a1[l], y, s.b1[l] * yprev)), -1.0f, 1.0f);
        const float y2 = std::clamp(std::fma(s.c2[l], y2prev, std::fma(s.a2[l], y1, s.b2[l] * y1prev)), -1.0f, 1.0f);
        yprev = y;
        y1prev = y1;
        y2prev = y2;
        y = y2;
      }
      samples[i * 4 + l] = gains[i * 4 + l] * y;
    }
    s.low[l] = low, s.band[l] = band, s.hlow[l] = hlow, s.hband[l] = hband;
    s.yprev[l] = yprev, s.y1prev[l] = y1prev, s.y2prev[l] = y2prev;
    s.last_y[l] = y;
  }
}

void mix_route_reference(float* row, float gain, const float* in, int frames) {
  for (int i = 0; i < frames; ++i) row[i] = std::fma(gain, in[i], row[i]);
}

namespace {

#if defined(__aarch64__)

template <bool highpass, bool eq>
void filter_bundle_neon(filter_lanes& s, float* samples, const float* gains, int frames) {
  const float32x4_t coef = vld1q_f32(s.coef), damping = vld1q_f32(s.damping), hcoef = vld1q_f32(s.hcoef);
  const float32x4_t a1 = vld1q_f32(s.a1), b1 = vld1q_f32(s.b1), c1 = vld1q_f32(s.c1);
  const float32x4_t a2 = vld1q_f32(s.a2), b2 = vld1q_f32(s.b2), c2 = vld1q_f32(s.c2);
  const float32x4_t half = vdupq_n_f32(0.5f), neg_half = vdupq_n_f32(-0.5f);
  const float32x4_t one = vdupq_n_f32(1.0f), neg_one = vdupq_n_f32(-1.0f);
  float32x4_t low = vld1q_f32(s.low), band = vld1q_f32(s.band), hlow = vld1q_f32(s.hlow), hband = vld1q_f32(s.hband);
  float32x4_t yprev = vld1q_f32(s.yprev), y1prev = vld1q_f32(s.y1prev), y2prev = vld1q_f32(s.y2prev);
  float32x4_t y = vld1q_f32(s.last_y);
  for (int i = 0; i < frames; ++i) {
    const float32x4_t x = vld1q_f32(samples + 4 * i);
    // vfmaq_f32(c, a, b) = c + a x b, rounded once.
    band = vfmaq_f32(band, vfmaq_f32(vsubq_f32(x, low), damping, band), coef);
    low = vfmaq_f32(low, band, coef);
    if constexpr (highpass) {
      const float32x4_t h = vsubq_f32(vsubq_f32(low, hlow), hband);
      y = vminq_f32(vmaxq_f32(vmulq_f32(h, half), neg_half), half);
      hband = vfmaq_f32(hband, h, hcoef);
      hlow = vfmaq_f32(hlow, hband, hcoef);
    } else {
      y = vminq_f32(vmaxq_f32(vmulq_f32(low, half), neg_half), half);
    }
    if constexpr (eq) {
      const float32x4_t y1 = vminq_f32(vmaxq_f32(vfmaq_f32(vfmaq_f32(vmulq_f32(b1, yprev), a1, y), c1, y1prev), neg_one), one);
      const float32x4_t y2 = vminq_f32(vmaxq_f32(vfmaq_f32(vfmaq_f32(vmulq_f32(b2, y1prev), a2, y1), c2, y2prev), neg_one), one);
      yprev = y;
      y1prev = y1;
      y2prev = y2;
      y = y2;
    }
    vst1q_f32(samples + 4 * i, vmulq_f32(vld1q_f32(gains + 4 * i), y));
  }
  vst1q_f32(s.low, low), vst1q_f32(s.band, band), vst1q_f32(s.hlow, hlow), vst1q_f32(s.hband, hband);
  vst1q_f32(s.yprev, yprev), vst1q_f32(s.y1prev, y1prev), vst1q_f32(s.y2prev, y2prev);
  vst1q_f32(s.last_y, y);
}

void mix_route_neon(float* row, float gain, const float* in, int frames) {
  const float32x4_t g = vdupq_n_f32(gain);
  int i = 0;
  for (; i + 4 <= frames; i += 4) vst1q_f32(row + i, vfmaq_f32(vld1q_f32(row + i), g, vld1q_f32(in + i)));
  for (; i < frames; ++i) row[i] = std::fma(gain, in[i], row[i]);
}

#elif defined(__x86_64__)

template <bool highpass, bool eq>
__attribute__((target("fma"))) void filter_bundle_fma(filter_lanes& s, float* samples, const float* gains, int frames) {
  const __m128 coef = _mm_load_ps(s.coef), damping = _mm_load_ps(s.damping), hcoef = _mm_load_ps(s.hcoef);
  const __m128 a1 = _mm_load_ps(s.a1), b1 = _mm_load_ps(s.b1), c1 = _mm_load_ps(s.c1);
  const __m128 a2 = _mm_load_ps(s.a2), b2 = _mm_load_ps(s.b2), c2 = _mm_load_ps(s.c2);
  const __m128 half = _mm_set1_ps(0.5f), neg_half = _mm_set1_ps(-0.5f);
  const __m128 one = _mm_set1_ps(1.0f), neg_one = _mm_set1_ps(-1.0f);
  __m128 low = _mm_load_ps(s.low), band = _mm_load_ps(s.band), hlow = _mm_load_ps(s.hlow), hband = _mm_load_ps(s.hband);
  __m128 yprev = _mm_load_ps(s.yprev), y1prev = _mm_load_ps(s.y1prev), y2prev = _mm_load_ps(s.y2prev);
  __m128 y = _mm_load_ps(s.last_y);
  for (int i = 0; i < frames; ++i) {
    const __m128 x = _mm_loadu_ps(samples + 4 * i);
    band = _mm_fmadd_ps(_mm_fmadd_ps(damping, band, _mm_sub_ps(x, low)), coef, band);
    low = _mm_fmadd_ps(band, coef, low);
    if constexpr (highpass) {
      const __m128 h = _mm_sub_ps(_mm_sub_ps(low, hlow), hband);
      y = _mm_min_ps(_mm_max_ps(_mm_mul_ps(h, half), neg_half), half);
      hband = _mm_fmadd_ps(h, hcoef, hband);
      hlow = _mm_fmadd_ps(hband, hcoef, hlow);
    } else {
      y = _mm_min_ps(_mm_max_ps(_mm_mul_ps(low, half), neg_half), half);
    }
    if constexpr (eq) {
      const __m128 y1 =
          _mm_min_ps(_mm_max_ps(_mm_fmadd_ps(c1, y1prev, _mm_fmadd_ps(a1, y, _mm_mul_ps(b1, yprev))), neg_one), one);
      const __m128 y2 =
          _mm_min_ps(_mm_max_ps(_mm_fmadd_ps(c2, y2prev, _mm_fmadd_ps(a2, y1, _mm_mul_ps(b2, y1prev))), neg_one), one);
      yprev = y;
      y1prev = y1;
      y2prev = y2;
      y = y2;
    }
    _mm_storeu_ps(samples + 4 * i, _mm_mul_ps(_mm_loadu_ps(gains + 4 * i), y));
  }
  _mm_store_ps(s.low, low), _mm_store_ps(s.band, band), _mm_store_ps(s.hlow, hlow), _mm_store_ps(s.hband, hband);
  _mm_store_ps(s.yprev, yprev), _mm_store_ps(s.y1prev, y1prev), _mm_store_ps(s.y2prev, y2prev);
  _mm_store_ps(s.last_y, y);
}

__attribute__((target("fma"))) void mix_route_fma(float* row, float gain, const float* in, int frames) {
  const __m128 g = _mm_set1_ps(gain);
  int i = 0;
  for (; i + 4 <= frames; i += 4) _mm_storeu_ps(row + i, _mm_fmadd_ps(g, _mm_loadu_ps(in + i), _mm_loadu_ps(row + i)));
  for (; i < frames; ++i) row[i] = _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(gain), _mm_set_ss(in[i]), _mm_set_ss(row[i])));
}

#endif

}  // namespace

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

#define MU2000_FILTER_BUNDLE(hp, eq)                                                   \
  template void filter_bundle_reference<hp, eq>(filter_lanes&, float*, const float*, int); \
  template void filter_bundle<hp, eq>(filter_lanes&, float*, const float*, int);
MU2000_FILTER_BUNDLE(false, false)
MU2000_FILTER_BUNDLE(true, false)
MU2000_FILTER_BUNDLE(false, true)
MU2000_FILTER_BUNDLE(true, true)
#undef MU2000_FILTER_BUNDLE

}  // namespace native_voice
