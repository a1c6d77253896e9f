/*
 * Computes an in-place radix-2 FFT in three steps: it reorders the inputs by bit reversal, builds
 * one table of twiddle factors with same_math, then runs butterfly passes whose length doubles
 * from 2 up to n. Each pass reads the one shared table at a stride.
 */
#include "synth/resample/fft.h"

#include "synth/resample/same_math.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace patchsrc {

void fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
  const size_t n = re.size();
  if (n < 2 || im.size() != n) return;

  // Bit-reversal permutation.
  size_t j = 0;
  for (size_t i = 1; i < n; ++i) {
    // Keeps j as i with its bits reversed by adding one from the top bit down; for n = 8, i = 3
    // (011) gives j = 6 (110).
    size_t bit = n / 2;
    while (j & bit) {
      j ^= bit;
      bit /= 2;
    }
    j ^= bit;
    // Swapping only when i < j exchanges each pair once.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }

  constexpr double kTwoPi = 6.283185307179586;
  std::vector<double> wr(n / 2);
  std::vector<double> wi(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    const double angle = static_cast<double>(k) * kTwoPi / static_cast<double>(n);
    wr[k] = same_math::cos(angle);
    wi[k] = inverse ? same_math::sin(angle) : -same_math::sin(angle);
  }

  for (size_t len = 2; len <= n; len *= 2) {
    const size_t half = len / 2;
    // A pass of length len needs exp(∓2πik/len), which is table entry k·n/len; for n = 8, len = 4
    // and k = 1, that is wr[2].
    const size_t stride = n / len;
    for (size_t b = 0; b < n; b += len) {
      for (size_t k = 0; k < half; ++k) {
        const double w_re = wr[k * stride];
        const double w_im = wi[k * stride];
        const size_t top = b + k;
        const size_t bottom = b + k + half;
        const double t_re = re[bottom] * w_re - im[bottom] * w_im;
        const double t_im = re[bottom] * w_im + im[bottom] * w_re;
        re[bottom] = re[top] - t_re;
        im[bottom] = im[top] - t_im;
        re[top] = re[top] + t_re;
        im[top] = im[top] + t_im;
      }
    }
  }
}

}  // namespace patchsrc
