/*
 * Converts a stereo stream between two integer rates with a polyphase filter whose rows are
 * interpolated from a minimum-phase kernel table. The rates are reduced by their gcd so the phase
 * walks m_period positions in steps of m_step. push stores each input frame twice in a mirrored
 * history, and output takes one dot product at the current phase and then advances it.
 */
#include "machine/resample/min_phase_resampler.h"

#include <algorithm>
#include <cstddef>

#include "machine/resample/minimum_phase_kernel.h"
#include "machine/resample/stereo_dot.h"

namespace audio {

namespace {
uint32_t gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}
}  // namespace

MinPhaseResampler::MinPhaseResampler(unsigned input_rate, unsigned output_rate) {
  // A zero rate would leave no phase to step through.
  input_rate = std::max(input_rate, 1u);
  output_rate = std::max(output_rate, 1u);
  const uint32_t g = gcd(input_rate, output_rate);
  // For 62500 to 48000 Hz, g = 500, so m_step = 125 and m_period = 96.
  m_step = input_rate / g;
  m_period = output_rate / g;

  const patchsrc::MinimumPhaseKernel kernel(static_cast<double>(input_rate) / static_cast<double>(output_rate));
  m_taps = kernel.taps;
  const size_t taps = static_cast<size_t>(m_taps);

  m_coefficients.resize(static_cast<size_t>(m_period) * taps);
  for (uint32_t p = 0; p < m_period; ++p) {
    // Phase p maps onto the kernel's 256 rows and is blended linearly between rows b and b + 1.
    // For p = 1 of 96, a = 2.67, so rows 2 and 3 with f = 0.67.
    const double a = static_cast<double>(p) / m_period * 256.0;
    const int b = static_cast<int>(std::min(a, 255.0));
    const float f = static_cast<float>(a - b);
    const float* k0 = &kernel.table[static_cast<size_t>(b) * taps];
    const float* k1 = k0 + taps;
    float* row = &m_coefficients[static_cast<size_t>(p) * taps];
    for (size_t t = 0; t < taps; ++t) row[t] = k0[t] + (k1[t] - k0[t]) * f;
  }
  // Two copies of taps stereo frames, so the window starting at m_position is always contiguous.
  m_history.assign(4 * taps, 0.0f);
}

void MinPhaseResampler::push(float left, float right) {
  // The position moves down, so the newest frame sits first in the window that output reads.
  m_position = (m_position == 0 ? m_taps : m_position) - 1;
  const size_t near = 2 * static_cast<size_t>(m_position);
  const size_t far = 2 * static_cast<size_t>(m_position + m_taps);
  m_history[near] = left;
  m_history[near + 1] = right;
  m_history[far] = left;
  m_history[far + 1] = right;
  ++m_input_count;
}

void MinPhaseResampler::output(float* frame) {
  stereo_dot(&m_coefficients[static_cast<size_t>(m_phase) * static_cast<size_t>(m_taps)],
             &m_history[2 * static_cast<size_t>(m_position)], m_taps, frame);
  // With step 125 and period 96, phase 0 becomes 125, m_needed gains 1 and the phase drops to 29.
  m_phase += m_step;
  m_needed += m_phase / m_period;
  m_phase %= m_period;
}

}  // namespace audio
