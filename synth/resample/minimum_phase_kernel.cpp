#include "synth/resample/minimum_phase_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "synth/resample/fft.h"
#include "synth/resample/same_math.h"

namespace patchsrc {

namespace {
constexpr double kPi = 3.141592653589793;
constexpr int kPhases = 256;  // kernel points per input sample
}  // namespace

MinimumPhaseKernel::MinimumPhaseKernel(double ratio) {
  if (!(std::isfinite(ratio) && ratio > 0.0 && ratio <= 24.0)) ratio = 1.0;
  // Downsampling widens the kernel so that the cut-off falls below the output
  // Nyquist frequency, with 0.3% to spare.
  const double s = std::max(1.0, ratio * 1.003);
  const int32_t d = static_cast<int32_t>(std::ceil(48.0 * s));
  taps = 3 * d + 1;

  size_t n = 2;
  while (n < static_cast<size_t>(1024) * static_cast<size_t>(taps)) n *= 2;
  std::vector<double> re(n, 0.0);
  std::vector<double> im(n, 0.0);

  // Linear-phase prototype over 2d input samples, centred on u = 0.
  const double fc = 0.9 / s;
  for (int32_t j = 0; j <= 2 * kPhases * d; ++j) {
    const double u = static_cast<double>(j) / kPhases - d;
    const double w = u / d;
    const double window = 0.35875 + 0.48829 * same_math::cos(kPi * w) + 0.14128 * same_math::cos(2.0 * kPi * w) +
                          0.01168 * same_math::cos(3.0 * kPi * w);
    const double h = std::fabs(u) < 1e-12 ? fc : same_math::sin(fc * kPi * u) / (kPi * u);
    re[j] = window * h / kPhases;
  }

  // Real cepstrum of the magnitude response.
  fft(re, im, false);
  for (size_t k = 0; k < n; ++k) {
    re[k] = same_math::log(std::max(same_math::hypot(re[k], im[k]), 1e-12));
    im[k] = 0.0;
  }
  fft(re, im, true);

  // Fold the cepstrum onto positive quefrencies: the minimum-phase one.
  const double scale = 1.0 / static_cast<double>(n);
  re[0] = re[0] * scale;
  im[0] = 0.0;
  for (size_t k = 1; k < n; ++k) {
    const double f = k < n / 2 ? 2.0 : (k == n / 2 ? 1.0 : 0.0);
    re[k] = (f / static_cast<double>(n)) * re[k];
    im[k] = 0.0;
  }

  // Back to a spectrum, exponentiate, and to the impulse response.
  fft(re, im, false);
  for (size_t k = 0; k < n; ++k) {
    const double e = same_math::exp(re[k]);
    const double phase = im[k];
    re[k] = e * same_math::cos(phase);
    im[k] = e * same_math::sin(phase);
  }
  fft(re, im, true);

  // Phase rows, each normalised to unit gain on its own.
  table.assign(static_cast<size_t>(kPhases + 1) * static_cast<size_t>(taps), 0.0f);
  for (int32_t r = 0; r <= kPhases; ++r) {
    float* row = &table[static_cast<size_t>(r) * static_cast<size_t>(taps)];
    double sum = 0.0;
    for (int32_t t = 0; t < taps; ++t) {
      const double c = re[static_cast<size_t>(r) + static_cast<size_t>(kPhases) * static_cast<size_t>(t)] *
                       kPhases / static_cast<double>(n);
      row[t] = static_cast<float>(c);
      sum += c;
    }
    const float norm = static_cast<float>(sum);
    for (int32_t t = 0; t < taps; ++t) row[t] /= norm;
  }
}

}  // namespace patchsrc
