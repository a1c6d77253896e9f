// The FFT against the direct DFT, its round trip and its trivial lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "synth/resample/fft.h"

namespace patchsrc {
namespace {

std::vector<double> ramp(size_t n, double a, double b) {
  std::vector<double> v(n);
  // A sine plus a step that repeats every three samples, so the input is not a single pure tone.
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(a * static_cast<double>(i) + b) + 0.25 * static_cast<double>(i % 3);
  return v;
}

TEST(Fft, MatchesTheDirectTransformBothWays) {
  for (size_t n : {2u, 4u, 8u, 64u, 256u}) {
    for (bool inverse : {false, true}) {
      std::vector<double> re = ramp(n, 0.7, 0.1);
      std::vector<double> im = ramp(n, 1.3, 0.5);
      const std::vector<double> re0 = re, im0 = im;
      fft(re, im, inverse);
      // The forward transform turns by e^(-i·2πik/n) and the inverse by e^(+i·2πik/n); neither one
      // scales its result.
      const double sign = inverse ? 1.0 : -1.0;
      for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t i = 0; i < n; ++i)
          sum += std::complex<double>(re0[i], im0[i]) *
                 std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(i * k % n) / static_cast<double>(n));
        ASSERT_NEAR(re[k], sum.real(), 1e-9) << "n " << n << " inverse " << inverse << " bin " << k;
        ASSERT_NEAR(im[k], sum.imag(), 1e-9) << "n " << n << " inverse " << inverse << " bin " << k;
      }
    }
  }
}

TEST(Fft, ForwardThenInverseGivesNTimesTheInput) {
  const size_t n = 4096;
  std::vector<double> re = ramp(n, 0.01, 0.3);
  std::vector<double> im = ramp(n, 0.2, 0.0);
  const std::vector<double> re0 = re, im0 = im;
  fft(re, im, false);
  fft(re, im, true);
  for (size_t i = 0; i < n; ++i) {
    // The inverse is unscaled, so the round trip returns n times the input, and each sample is
    // divided by n before comparing.
    ASSERT_NEAR(re[i] / n, re0[i], 1e-12) << "sample " << i;
    ASSERT_NEAR(im[i] / n, im0[i], 1e-12) << "sample " << i;
  }
}

TEST(Fft, ImpulseGivesAFlatSpectrum) {
  std::vector<double> re(16, 0.0), im(16, 0.0);
  re[0] = 1.0;
  // A unit impulse at sample 0 transforms to exactly 1 in every bin, with no imaginary part.
  fft(re, im, false);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_DOUBLE_EQ(re[k], 1.0) << "bin " << k;
    EXPECT_DOUBLE_EQ(im[k], 0.0) << "bin " << k;
  }
}

TEST(Fft, LengthsBelowTwoAreLeftAlone) {
  std::vector<double> re{3.5}, im{-1.25};
  fft(re, im, false);
  EXPECT_EQ(re[0], 3.5);
  EXPECT_EQ(im[0], -1.25);
  std::vector<double> empty_re, empty_im;
  // An empty pair is accepted and stays empty.
  fft(empty_re, empty_im, true);
  EXPECT_TRUE(empty_re.empty());
}

}  // namespace
}  // namespace patchsrc
