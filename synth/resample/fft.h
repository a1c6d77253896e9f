// In-place complex FFT in double precision (radix 2), used to design the
// minimum-phase resampling kernels.
#pragma once

#include <vector>

namespace patchsrc {

// Transforms (re[i], im[i]) in place. The length is re.size(), a power of two
// (im has the same size); lengths below 2 are left alone. The forward
// transform uses exp(-2 pi i k / n), the inverse exp(+2 pi i k / n); neither
// scales.
void fft(std::vector<double>& re, std::vector<double>& im, bool inverse);

}  // namespace patchsrc
