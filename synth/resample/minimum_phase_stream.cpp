#include "synth/resample/minimum_phase_stream.h"

#include <algorithm>
#include <cmath>

namespace patchsrc {

void MinimumPhaseStream::prepare(double inRate, double outRate, uint64_t block) {
  const double ratio = inRate / outRate;
  kernel.reset();
  if (std::fabs(ratio - 1.0) < 1e-9) {
    step = 1.0;
    historyLength = 0;
  } else {
    kernel = std::make_unique<MinimumPhaseKernel>(ratio);
    step = ratio;
    historyLength = uint64_t(kernel->taps - 1);
  }
  history.clear();
  history.reserve(2 * (block + historyLength));
  restart();
}

void MinimumPhaseStream::restart() {
  history.assign(2 * historyLength, 0.0f);
  position = double(historyLength);
}

void MinimumPhaseStream::read(float& left, float& right) {
  const uint64_t k = uint64_t(position);
  if (!kernel) {
    left = history[2 * k];
    right = history[2 * k + 1];
    position += step;
    return;
  }
  const double f = position - double(k);
  const uint64_t v = std::min<uint64_t>(uint64_t(f * 256), 255);
  const float d = float(f * 256 - double(v));
  const uint64_t taps = uint64_t(kernel->taps);
  const float* h0 = kernel->table.data() + v * taps;
  const float* h1 = h0 + taps;
  float l = 0, r = 0;
  for (uint64_t j = 0; j <= k && j < taps; ++j) {
    const float c = h0[j] + (h1[j] - h0[j]) * d;
    l += history[2 * (k - j)] * c;
    r += history[2 * (k - j) + 1] * c;
  }
  left = l;
  right = r;
  position += step;
}

void MinimumPhaseStream::dropConsumed() {
  const double whole = std::floor(position);
  uint64_t d = whole > double(historyLength) ? uint64_t(whole) - historyLength : 0;
  d = std::min(d, framesHeld());
  if (d == 0) return;
  history.erase(history.begin(), history.begin() + std::ptrdiff_t(2 * d));
  position -= double(d);
}

}  // namespace patchsrc
