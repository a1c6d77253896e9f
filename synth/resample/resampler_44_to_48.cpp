#include "synth/resample/resampler_44_to_48.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/resample/same_math.h"

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace audio {

namespace {

constexpr int kPrototypeTaps = Resampler44to48::kPhases * Resampler44to48::kTaps;
constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoffHz = 19000.0;
constexpr double kInputHz = 44100.0;

// One chain of fused multiply-adds from 0 per channel, the newest input
// first: the ring from the newest entry down, then from its top.
inline void filter(const float* row, const float* left_history, const float* right_history, int newest, float* out) {
  float left = 0.0f;
  float right = 0.0f;
  int k = 0;
  for (int at = newest; at >= 0; --at, ++k) {
    left = std::fma(row[k], left_history[at], left);
    right = std::fma(row[k], right_history[at], right);
  }
  for (int at = Resampler44to48::kTaps - 1; at > newest; --at, ++k) {
    left = std::fma(row[k], left_history[at], left);
    right = std::fma(row[k], right_history[at], right);
  }
  out[0] = left;
  out[1] = right;
}

#if defined(__x86_64__)
// The same chains as the fused instruction, for processors that have it,
// rather than as calls into the library's exact fma.
__attribute__((target("fma"), flatten)) void filter_fused(const float* row, const float* left_history,
                                                          const float* right_history, int newest, float* out) {
  filter(row, left_history, right_history, newest, out);
}
#endif

}  // namespace

Resampler44to48::Resampler44to48() {
  // Prototype at 160 times the input rate: sinc with a 19 kHz cut-off under
  // a Hamming window, stored as floats.
  std::vector<float> prototype(kPrototypeTaps);
  for (int i = 0; i < kPrototypeTaps; ++i) {
    const double c = i - (kPrototypeTaps - 1) / 2.0;
    const double sinc = patchsrc::same_math::sin(c * 2.0 * kPi * kCutoffHz / (kPhases * kInputHz)) / (kPi * c);
    const double window = 0.54 - 0.46 * patchsrc::same_math::cos(2.0 * kPi * i / (kPrototypeTaps - 1));
    prototype[i] = float(sinc * window);
  }
  // Each phase on its own has unit DC gain.
  for (int p = 0; p < kPhases; ++p) {
    double sum = 0.0;
    for (int k = 0; k < kTaps; ++k) sum += double(prototype[p + kPhases * k]);
    for (int k = 0; k < kTaps; ++k) coefficients[p][k] = float(double(prototype[p + kPhases * k]) / sum);
  }
}

void Resampler44to48::push(float left, float right) {
  write_index = (write_index + 1) % kTaps;
  history_left[write_index] = left;
  history_right[write_index] = right;
  zero_run = left == 0.0f && right == 0.0f ? std::min(zero_run + 1, kTaps) : 0;
  --pending;
}

void Resampler44to48::output(float* frame) {
  frame[0] = frame[1] = 0.0f;
  if (zero_run < kTaps) {
#if defined(__x86_64__)
    static const bool fused = cpu_features::fma();
    if (fused) {
      filter_fused(coefficients[phase], history_left, history_right, write_index, frame);
    } else {
      filter(coefficients[phase], history_left, history_right, write_index, frame);
    }
#else
    filter(coefficients[phase], history_left, history_right, write_index, frame);
#endif
  }
  phase += kStep;
  if (phase >= kPhases) {
    phase -= kPhases;
    pending = 1;
  }
}

void Resampler44to48::output(int16_t* frame) {
  float sums[2];
  output(sums);
  frame[0] = to_sample16(sums[0]);
  frame[1] = to_sample16(sums[1]);
}

int16_t to_sample16(float sum) {
  const float scaled = sum * 32767.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return int16_t(std::nearbyint(scaled));
}

}  // namespace audio
