/*
 * Resamples 44.1 kHz stereo to 48 kHz with a fixed polyphase FIR. The constructor builds a
 * Hamming-windowed sinc prototype and splits it into kPhases rows of kTaps. push feeds circular
 * histories, and output filters them with the current row and steps the phase by kStep. pending
 * tells the caller when the phase has wrapped and one more input frame is due, and push takes it
 * back.
 */
#include "machine/resample/resampler_44_to_48.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "machine/resample/same_math.h"

namespace audio {

namespace {

constexpr int kPrototypeTaps = Resampler44to48::kPhases * Resampler44to48::kTaps;
constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoffHz = 19000.0;
constexpr double kInputHz = 44100.0;

}  // namespace

Resampler44to48::Resampler44to48() {
  // Prototype at 160 times the input rate: sinc with a 19 kHz cut-off under
  // a Hamming window, stored as floats.
  std::vector<float> prototype(kPrototypeTaps);
  for (int i = 0; i < kPrototypeTaps; ++i) {
    // c centres the index so that the sinc and the window are symmetric about the middle of the
    // prototype.
    const double c = i - (kPrototypeTaps - 1) / 2.0;
    const double sinc = patchsrc::same_math::sin(c * 2.0 * kPi * kCutoffHz / (kPhases * kInputHz)) / (kPi * c);
    const double window = 0.54 - 0.46 * patchsrc::same_math::cos(2.0 * kPi * i / (kPrototypeTaps - 1));
    prototype[i] = float(sinc * window);
  }
  // Each phase on its own has unit DC gain.
  for (int p = 0; p < kPhases; ++p) {
    double sum = 0.0;
    // Phase p takes every kPhases-th prototype tap from p on. Dividing by their sum makes each row
    // add up to 1, so a constant input comes out unchanged at every phase.
    for (int k = 0; k < kTaps; ++k) sum += double(prototype[p + kPhases * k]);
    for (int k = 0; k < kTaps; ++k) coefficients[p][k] = float(double(prototype[p + kPhases * k]) / sum);
  }
}

void Resampler44to48::push(float left, float right) {
  write_index = (write_index + 1) % kTaps;
  history_left[write_index] = left;
  history_right[write_index] = right;
  // Once kTaps zero frames in a row have arrived the whole history is zero; the cap stops the
  // count there.
  zero_run = left == 0.0f && right == 0.0f ? std::min(zero_run + 1, kTaps) : 0;
  --pending;
}

void Resampler44to48::output(float* frame) {
  const float* row = coefficients[phase];
  float left = 0.0f;
  float right = 0.0f;
  // With an all-zero history the sums would be zero anyway, so the loop is skipped.
  if (zero_run < kTaps) {
    for (int k = 0; k < kTaps; ++k) {
      const int at = (write_index - k + kTaps) % kTaps;  // k = 0 is the newest
      left = std::fma(row[k], history_left[at], left);
      right = std::fma(row[k], history_right[at], right);
    }
  }
  frame[0] = left;
  frame[1] = right;
  phase += kStep;
  // A wrap marks exactly one input frame as due; the caller's next push brings pending back down.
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
  // Clamping before the conversion keeps out-of-range sums off the int16_t cast. 1.0 gives 32767,
  // and -1.01 scales to about -33077 and gives -32768.
  const float scaled = sum * 32767.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return int16_t(std::nearbyint(scaled));
}

}  // namespace audio
