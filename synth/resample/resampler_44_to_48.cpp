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

// Several outputs over one window of input in time order: output j's
// chains run newest to oldest from window[newest[j]], each exactly the
// chain `filter` runs. Four outputs side by side, so that no output waits
// on another's additions.
inline void filter_window_four(const float* const* rows, const float* left, const float* right, const int* newest,
                               float* out) {
  const float *row0 = rows[0], *row1 = rows[1], *row2 = rows[2], *row3 = rows[3];
  const float *left0 = left + newest[0], *left1 = left + newest[1], *left2 = left + newest[2], *left3 = left + newest[3];
  const float *right0 = right + newest[0], *right1 = right + newest[1], *right2 = right + newest[2],
              *right3 = right + newest[3];
  float l0 = 0.0f, l1 = 0.0f, l2 = 0.0f, l3 = 0.0f, r0 = 0.0f, r1 = 0.0f, r2 = 0.0f, r3 = 0.0f;
  for (int k = 0; k < Resampler44to48::kTaps; ++k) {
    l0 = std::fma(row0[k], left0[-k], l0);
    r0 = std::fma(row0[k], right0[-k], r0);
    l1 = std::fma(row1[k], left1[-k], l1);
    r1 = std::fma(row1[k], right1[-k], r1);
    l2 = std::fma(row2[k], left2[-k], l2);
    r2 = std::fma(row2[k], right2[-k], r2);
    l3 = std::fma(row3[k], left3[-k], l3);
    r3 = std::fma(row3[k], right3[-k], r3);
  }
  out[0] = l0, out[1] = r0, out[2] = l1, out[3] = r1, out[4] = l2, out[5] = r2, out[6] = l3, out[7] = r3;
}

inline void filter_window_one(const float* row, const float* left, const float* right, int newest, float* out) {
  float l = 0.0f, r = 0.0f;
  for (int k = 0; k < Resampler44to48::kTaps; ++k) {
    l = std::fma(row[k], left[newest - k], l);
    r = std::fma(row[k], right[newest - k], r);
  }
  out[0] = l, out[1] = r;
}

void filter_window_any(const float* const* rows, const float* left, const float* right, const int* newest, int count,
                       float* out) {
  int j = 0;
  for (; j + 4 <= count; j += 4) filter_window_four(rows + j, left, right, newest + j, out + 2 * j);
  for (; j < count; ++j) filter_window_one(rows[j], left, right, newest[j], out + 2 * j);
}

// One input frame into the ring (push's body, also inlined into output_run).
inline void push_frame(Resampler44to48& r, float left, float right) {
  r.write_index = (r.write_index + 1) % Resampler44to48::kTaps;
  r.history_left[r.write_index] = left;
  r.history_right[r.write_index] = right;
  r.zero_run = left == 0.0f && right == 0.0f ? std::min(r.zero_run + 1, Resampler44to48::kTaps) : 0;
  --r.pending;
}

#if defined(__x86_64__)
// The same chains as the fused instruction, for processors that have it,
// rather than as calls into the library's exact fma.
__attribute__((target("fma"), flatten)) void filter_fused(const float* row, const float* left_history,
                                                          const float* right_history, int newest, float* out) {
  filter(row, left_history, right_history, newest, out);
}
__attribute__((target("fma"), flatten)) void filter_window_fused(const float* const* rows, const float* left,
                                                                 const float* right, const int* newest, int count,
                                                                 float* out) {
  filter_window_any(rows, left, right, newest, count, out);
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

void Resampler44to48::push(float left, float right) { push_frame(*this, left, right); }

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

int Resampler44to48::output_run(const float* left, const float* right, int available, int16_t* out, int frames,
                                 int& used) {
  // Outputs a window: each output takes at most one input frame, so the
  // window holds the history and one frame per output.
  constexpr int kBatch = 32;
  used = 0;
  int done = 0;
  bool starved = false;
  while (done < frames && !starved) {
    // The ring from its oldest entry: the part above the newest, then the
    // part up to it.
    float window_left[kTaps + kBatch], window_right[kTaps + kBatch];
    const int older = kTaps - 1 - write_index;
    std::copy(history_left + write_index + 1, history_left + kTaps, window_left);
    std::copy(history_left, history_left + write_index + 1, window_left + older);
    std::copy(history_right + write_index + 1, history_right + kTaps, window_right);
    std::copy(history_right, history_right + write_index + 1, window_right + older);
    int filled = kTaps;
    const float* rows[kBatch];
    int newest[kBatch];
    bool quiet[kBatch];
    int count = 0;
    while (count < kBatch && done + count < frames) {
      if (needs_input()) {
        if (used == available) {
          starved = true;
          break;
        }
        const float l = left[used], r = right[used];
        push_frame(*this, l, r);
        window_left[filled] = l;
        window_right[filled] = r;
        ++filled;
        ++used;
        continue;
      }
      rows[count] = coefficients[phase];
      newest[count] = filled - 1;
      quiet[count] = zero_run >= kTaps;
      ++count;
      phase += kStep;
      if (phase >= kPhases) {
        phase -= kPhases;
        pending = 1;
      }
    }
    float sums[2 * kBatch];
#if defined(__x86_64__)
    static const bool fused = cpu_features::fma();
    if (fused) {
      filter_window_fused(rows, window_left, window_right, newest, count, sums);
    } else {
      filter_window_any(rows, window_left, window_right, newest, count, sums);
    }
#else
    filter_window_any(rows, window_left, window_right, newest, count, sums);
#endif
    for (int j = 0; j < count; ++j) {
      int16_t* frame = out + 2 * (done + j);
      frame[0] = quiet[j] ? to_sample16(0.0f) : to_sample16(sums[2 * j]);
      frame[1] = quiet[j] ? to_sample16(0.0f) : to_sample16(sums[2 * j + 1]);
    }
    done += count;
  }
  return done;
}

int16_t to_sample16(float sum) {
  const float scaled = sum * 32767.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  // |scaled| < 2^15 here.
  return int16_t(patchsrc::same_math::round_nearest(scaled));
}

}  // namespace audio
