#include "synth/resample/resampler_3to2.h"

#include <algorithm>
#include <cmath>

#include "synth/resample/same_math.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace audio {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int kLength = Resampler3to2::kPhases * Resampler3to2::kTaps;
constexpr int kTaps = Resampler3to2::kTaps;

// One phase over the history, newest first: tap k meets the value pushed k
// frames ago. The two runs of the ring keep the index arithmetic out of the
// chain of fused steps.
inline void filter(const float* c, const float* history_left, const float* history_right, int newest,
                   float* out) {
  float left = 0.0f;
  float right = 0.0f;
  int k = 0;
  for (int at = newest; at >= 0; --at, ++k) {
    left = std::fma(c[k], history_left[at], left);
    right = std::fma(c[k], history_right[at], right);
  }
  for (int at = kTaps - 1; at > newest; --at, ++k) {
    left = std::fma(c[k], history_left[at], left);
    right = std::fma(c[k], history_right[at], right);
  }
  out[0] = left;
  out[1] = right;
}

constexpr int kGroupPairs = 8;
constexpr int kChunkPairs = 64;

// A chunk's inputs behind 32 frames of history, split by position: with
// X[t] the input t - 32 frames after the chunk's first, even[q] = X[2q] and
// odd[q] = X[2q + 1]. Tap k of an output whose newest input is X[2p + 32 + d]
// reads X[2p + 32 + d - k], a word of one row at a distance from p fixed by
// d and k; the outputs of neighbouring pairs read neighbouring words.
struct Staged {
  float even[2][16 + kChunkPairs];
  float odd[2][16 + kChunkPairs];
};

inline const float* tap_word(const Staged& s, int channel, int d, int k, int p) {
  const int m = 32 + d - k;
  return (m & 1) != 0 ? &s.odd[channel][p + (m - 1) / 2] : &s.even[channel][p + m / 2];
}

#if defined(__x86_64__)
// The same chains as the fused instruction, for processors that have it,
// rather than as calls into the library's exact fma.
__attribute__((target("fma"), flatten)) void filter_fused(const float* c, const float* history_left,
                                                          const float* history_right, int newest, float* out) {
  filter(c, history_left, history_right, newest, out);
}

// Eight pairs at once: each lane runs one output's chain of fused steps in
// the reference's order (tap 0 first, from +0), and rounds it as
// `to_sample` does. Frames of pair p: phase 0 and phase 2 on newest input
// 2p, then phase 1 on 2p + 1.
__attribute__((target("avx2,fma"))) void filter_group_avx2(const float* c, const Staged& s, int p,
                                                           int16_t* out) {
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps();
  __m256 b1 = _mm256_setzero_ps(), c0 = _mm256_setzero_ps(), c1 = _mm256_setzero_ps();
  for (int k = 0; k < kTaps; ++k) {
    const __m256 now_left = _mm256_loadu_ps(tap_word(s, 0, 0, k, p));
    const __m256 now_right = _mm256_loadu_ps(tap_word(s, 1, 0, k, p));
    const __m256 next_left = _mm256_loadu_ps(tap_word(s, 0, 1, k, p));
    const __m256 next_right = _mm256_loadu_ps(tap_word(s, 1, 1, k, p));
    const __m256 phase0 = _mm256_set1_ps(c[k]);
    const __m256 phase1 = _mm256_set1_ps(c[kTaps + k]);
    const __m256 phase2 = _mm256_set1_ps(c[2 * kTaps + k]);
    a0 = _mm256_fmadd_ps(phase0, now_left, a0);
    a1 = _mm256_fmadd_ps(phase0, now_right, a1);
    b0 = _mm256_fmadd_ps(phase2, now_left, b0);
    b1 = _mm256_fmadd_ps(phase2, now_right, b1);
    c0 = _mm256_fmadd_ps(phase1, next_left, c0);
    c1 = _mm256_fmadd_ps(phase1, next_right, c1);
  }
  const __m256 scale = _mm256_set1_ps(32767.0f);
  const __m256 top = _mm256_set1_ps(32767.0f), bottom = _mm256_set1_ps(-32768.0f);
  const __m256i top_word = _mm256_set1_epi32(32767), bottom_word = _mm256_set1_epi32(-32768);
  const __m256 sums[6] = {a0, a1, b0, b1, c0, c1};
  alignas(32) int32_t words[6][kGroupPairs];
  for (int j = 0; j < 6; ++j) {
    const __m256 v = _mm256_mul_ps(sums[j], scale);
    __m256i w = _mm256_cvtps_epi32(v);
    w = _mm256_blendv_epi8(w, top_word, _mm256_castps_si256(_mm256_cmp_ps(v, top, _CMP_GE_OQ)));
    w = _mm256_blendv_epi8(w, bottom_word, _mm256_castps_si256(_mm256_cmp_ps(v, bottom, _CMP_LE_OQ)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[j]), w);
  }
  for (int i = 0; i < kGroupPairs; ++i) {
    for (int j = 0; j < 6; ++j) out[6 * i + j] = static_cast<int16_t>(words[j][i]);
  }
}

bool groups_available() { return cpu_features::avx2() && cpu_features::fma(); }
#define YANTU_RESAMPLE_GROUPS 1
void filter_group(const float* c, const Staged& s, int p, int16_t* out) { filter_group_avx2(c, s, p, out); }

#elif defined(__aarch64__)

// As the AVX2 form: eight pairs, each output's chain in its own lane, two
// vectors of four lanes per chain. The conversion rounds to nearest with
// ties to even, as `lrintf` does in the default mode.
void filter_group(const float* c, const Staged& s, int p, int16_t* out) {
  float32x4_t acc[6][2];
  for (auto& a : acc) a[0] = a[1] = vdupq_n_f32(0.0f);
  for (int k = 0; k < kTaps; ++k) {
    const float* now_left = tap_word(s, 0, 0, k, p);
    const float* now_right = tap_word(s, 1, 0, k, p);
    const float* next_left = tap_word(s, 0, 1, k, p);
    const float* next_right = tap_word(s, 1, 1, k, p);
    const float32x4_t phase0 = vdupq_n_f32(c[k]);
    const float32x4_t phase1 = vdupq_n_f32(c[kTaps + k]);
    const float32x4_t phase2 = vdupq_n_f32(c[2 * kTaps + k]);
    for (int h = 0; h < 2; ++h) {
      const float32x4_t nl = vld1q_f32(now_left + 4 * h), nr = vld1q_f32(now_right + 4 * h);
      const float32x4_t xl = vld1q_f32(next_left + 4 * h), xr = vld1q_f32(next_right + 4 * h);
      acc[0][h] = vfmaq_f32(acc[0][h], phase0, nl);
      acc[1][h] = vfmaq_f32(acc[1][h], phase0, nr);
      acc[2][h] = vfmaq_f32(acc[2][h], phase2, nl);
      acc[3][h] = vfmaq_f32(acc[3][h], phase2, nr);
      acc[4][h] = vfmaq_f32(acc[4][h], phase1, xl);
      acc[5][h] = vfmaq_f32(acc[5][h], phase1, xr);
    }
  }
  int32_t words[6][kGroupPairs];
  for (int j = 0; j < 6; ++j) {
    for (int h = 0; h < 2; ++h) {
      const float32x4_t v = vmulq_f32(acc[j][h], vdupq_n_f32(32767.0f));
      int32x4_t w = vcvtnq_s32_f32(v);
      w = vbslq_s32(vcgeq_f32(v, vdupq_n_f32(32767.0f)), vdupq_n_s32(32767), w);
      w = vbslq_s32(vcleq_f32(v, vdupq_n_f32(-32768.0f)), vdupq_n_s32(-32768), w);
      vst1q_s32(words[j] + 4 * h, w);
    }
  }
  for (int i = 0; i < kGroupPairs; ++i) {
    for (int j = 0; j < 6; ++j) out[6 * i + j] = static_cast<int16_t>(words[j][i]);
  }
}

bool groups_available() { return true; }
#define YANTU_RESAMPLE_GROUPS 1
#endif

}  // namespace

Resampler3to2::Resampler3to2() {
  // Cut-off at 0.3125 of the 96 kHz design rate (15 kHz), Hamming window.
  // The elementary functions are the IEEE-exact ones so that x86-64 and
  // AArch64 agree on every tap bit.
  double h[kLength];
  for (int i = 0; i < kLength; ++i) {
    const double t = i - 47.5;
    const double s = patchsrc::same_math::sin(0.3125 * kPi * t) / (kPi * t);
    const double w = 0.54 - 0.46 * patchsrc::same_math::cos(2.0 * kPi * i / 95.0);
    h[i] = s * w;
  }
  for (int p = 0; p < kPhases; ++p) {
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) sum += h[p + kPhases * k];
    for (int k = 0; k < kTaps; ++k) m_coefficients[p * kTaps + k] = static_cast<float>(h[p + kPhases * k] / sum);
  }
}

int16_t Resampler3to2::to_sample(float y) {
  const float v = y * 32767.0f;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return static_cast<int16_t>(std::lrintf(v));
}

void Resampler3to2::push(float left, float right) {
  m_position = (m_position + 1) % kTaps;
  m_left[m_position] = left;
  m_right[m_position] = right;
  m_zeroRun = left == 0.0f && right == 0.0f ? std::min(m_zeroRun + 1, kTaps) : 0;
}

void Resampler3to2::output(int phase, int16_t* frame) const {
  if (m_zeroRun == kTaps) {
    frame[0] = frame[1] = 0;
    return;
  }
  const float* c = &m_coefficients[phase * kTaps];
  float sums[2];
#if defined(__x86_64__)
  static const bool fused = cpu_features::fma();
  if (fused) {
    filter_fused(c, m_left.data(), m_right.data(), m_position, sums);
  } else {
    filter(c, m_left.data(), m_right.data(), m_position, sums);
  }
#else
  filter(c, m_left.data(), m_right.data(), m_position, sums);
#endif
  const float left = sums[0];
  const float right = sums[1];
  frame[0] = to_sample(left);
  frame[1] = to_sample(right);
}

int32_t Resampler3to2::process_groups(const float* left, const float* right, int32_t pairs, int16_t* out) {
#if defined(YANTU_RESAMPLE_GROUPS)
  static const bool available = groups_available();
  if (!available || m_forceScalar) return 0;
  int32_t done = 0;
  while (pairs - done >= kGroupPairs) {
    const int32_t n = std::min(kChunkPairs, (pairs - done) / kGroupPairs * kGroupPairs);
    const float* in[2] = {left + 2 * done, right + 2 * done};
    std::array<float, kTaps>* history[2] = {&m_left, &m_right};
    const uint32_t newest = uint32_t(m_position);
    Staged s;
    for (int ch = 0; ch < 2; ++ch) {
      // X[0] is the oldest word of the ring, X[31] the newest.
      for (uint32_t t = 0; t < 32; t += 2) {
        s.even[ch][t / 2] = (*history[ch])[(newest + 1 + t) % kTaps];
        s.odd[ch][t / 2] = (*history[ch])[(newest + 2 + t) % kTaps];
      }
      for (int32_t t = 0; t < n; ++t) {
        s.even[ch][16 + t] = in[ch][2 * t];
        s.odd[ch][16 + t] = in[ch][2 * t + 1];
      }
    }
    for (int32_t p = 0; p < n; p += kGroupPairs) {
      int16_t* frames = out + 6 * (done + p);
      // A whole history of zeros gives zeros: the ring's count of zero
      // frames, as `push` keeps it, before and after the group's inputs.
      const bool quiet_before = m_zeroRun == kTaps;
      int32_t trailing = 0;
      for (int32_t t = 2 * p; t < 2 * (p + kGroupPairs); ++t)
        trailing = in[0][t] == 0.0f && in[1][t] == 0.0f ? trailing + 1 : 0;
      const bool all_zero = trailing == 2 * kGroupPairs;
      m_zeroRun = all_zero ? std::min(m_zeroRun + trailing, kTaps) : trailing;
      if (quiet_before && all_zero)
        std::fill(frames, frames + 6 * kGroupPairs, int16_t(0));
      else
        filter_group(m_coefficients.data(), s, p, frames);
    }
    // The ring takes the chunk's last 32 inputs; the newest goes where
    // `push` would have put it.
    const uint32_t last = (newest + uint32_t(2 * n)) % kTaps;
    for (uint32_t back = 0; back < kTaps; ++back) {
      const int32_t t = 2 * n - 1 - int32_t(back);
      const uint32_t at = (last + kTaps - back) % kTaps;
      (*history[0])[at] = t >= 0 ? in[0][t] : (*history[0])[at];
      (*history[1])[at] = t >= 0 ? in[1][t] : (*history[1])[at];
    }
    m_position = int32_t(last);
    done += n;
  }
  return done;
#else
  (void)left;
  (void)right;
  (void)pairs;
  (void)out;
  return 0;
#endif
}

int32_t Resampler3to2::process(const float* left, const float* right, int32_t count, int16_t* out) {
  const int32_t grouped = process_groups(left, right, count / 2, out);
  int32_t written = 3 * grouped;
  out += 6 * grouped;
  for (int32_t j = 2 * grouped; j + 1 < count; j += 2) {
    push(left[j], right[j]);
    output(0, out);
    output(2, out + 2);
    push(left[j + 1], right[j + 1]);
    output(1, out + 4);
    out += 6;
    written += 3;
  }
  return written;
}

}  // namespace audio
