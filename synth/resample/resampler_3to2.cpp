#include "synth/resample/resampler_3to2.h"

#include <algorithm>
#include <cmath>

#include "synth/resample/same_math.h"
#include "platform/cpu_features.h"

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

#if defined(__x86_64__)
// The same chains as the fused instruction, for processors that have it,
// rather than as calls into the library's exact fma.
__attribute__((target("fma"), flatten)) void filter_fused(const float* c, const float* history_left,
                                                          const float* history_right, int newest, float* out) {
  filter(c, history_left, history_right, newest, out);
}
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

int32_t Resampler3to2::process(const float* left, const float* right, int32_t count, int16_t* out) {
  int32_t written = 0;
  for (int32_t j = 0; j + 1 < count; j += 2) {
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
