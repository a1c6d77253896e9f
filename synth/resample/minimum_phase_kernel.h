// Minimum-phase low-pass kernel for rate conversion: a Blackman-Harris
// windowed sinc turned into its minimum-phase equivalent through the real
// cepstrum, so that it adds almost no delay while keeping a steep cut-off
// below the lower Nyquist frequency. Designed once per rate ratio; the design
// takes about 6 MB of temporary memory.
#pragma once

#include <cstdint>
#include <vector>

namespace patchsrc {

class MinimumPhaseKernel {
 public:
  // ratio = input rate / output rate. A ratio that is not a finite number in
  // (0, 24] designs the kernel of ratio 1.
  explicit MinimumPhaseKernel(double ratio);

  // Taps per phase, 3d + 1 with d = ceil(48 x max(1, ratio x 1.003)).
  int32_t taps;
  // 257 rows of taps values, row r the response at phase r / 256 of an input
  // sample (row 256 is row 0 one input sample later); each row sums to 1.
  std::vector<float> table;
};

}  // namespace patchsrc
