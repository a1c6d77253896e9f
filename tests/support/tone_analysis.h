// Finds sines in recorded sound: the amplitude at one frequency (the
// Goertzel recurrence through a Hann window) and the strongest frequency in a
// band. The tests use it to hear the OPM tone and the ADPCM swing in what the
// machine played.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tone_analysis {

constexpr double kPi = 3.14159265358979323846;

// The amplitude of the sine at f_hz in x, sampled at rate_hz. The window is
// kept between calls, since a peak search asks about the same length
// thousands of times.
inline double amplitude_at(const std::vector<double>& x, double rate_hz, double f_hz) {
  const size_t n = x.size();
  static std::vector<double> window;
  static double window_sum = 0.0;
  if (window.size() != n) {
    window.resize(n);
    window_sum = 0.0;
    for (size_t i = 0; i < n; ++i) window_sum += window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n));
  }
  const double w = 2.0 * kPi * f_hz / rate_hz;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double s = x[i] * window[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double re = s1 - s2 * std::cos(w);
  const double im = s2 * std::sin(w);
  return 2.0 * std::sqrt(re * re + im * im) / window_sum;
}

// The frequency of the strongest sine between low_hz and high_hz: a scan in
// 1 Hz steps, then fine_step_hz steps within 1 Hz of the best one.
inline double peak_hz(const std::vector<double>& x, double rate_hz, double low_hz, double high_hz,
                      double fine_step_hz = 0.01) {
  double best = low_hz, best_a = -1.0;
  for (double f = low_hz; f <= high_hz; f += 1.0) {
    const double a = amplitude_at(x, rate_hz, f);
    if (a > best_a) best_a = a, best = f;
  }
  const double centre = best;
  for (double f = centre - 1.0; f <= centre + 1.0; f += fine_step_hz) {
    const double a = amplitude_at(x, rate_hz, f);
    if (a > best_a) best_a = a, best = f;
  }
  return best;
}

}  // namespace tone_analysis
