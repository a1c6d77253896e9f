#include "synth/resample/min_phase_resampler.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <mutex>

#include "synth/resample/minimum_phase_kernel.h"
#include "synth/resample/stereo_dot.h"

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

// Coefficient rows for the reduced ratio step / period: one row per output
// phase, interpolated between the kernel's phases in single precision.
std::shared_ptr<const std::vector<float>> design_rows(uint32_t step, uint32_t period, int32_t& taps_out) {
  // The ratio of the reduced rates is the same double as that of the rates.
  const patchsrc::MinimumPhaseKernel kernel(static_cast<double>(step) / static_cast<double>(period));
  taps_out = kernel.taps;
  const size_t taps = static_cast<size_t>(kernel.taps);
  auto rows = std::make_shared<std::vector<float>>(static_cast<size_t>(period) * taps);
  for (uint32_t p = 0; p < period; ++p) {
    const double a = static_cast<double>(p) / period * 256.0;
    const int b = static_cast<int>(std::min(a, 255.0));
    const float f = static_cast<float>(a - b);
    const float* k0 = &kernel.table[static_cast<size_t>(b) * taps];
    const float* k1 = k0 + taps;
    float* row = &(*rows)[static_cast<size_t>(p) * taps];
    for (size_t t = 0; t < taps; ++t) row[t] = k0[t] + (k1[t] - k0[t]) * f;
  }
  return rows;
}

// The design takes tens of milliseconds and megabytes, so each ratio is
// designed once per process and its rows shared by every converter of that
// ratio (the machine rebuilds its OPM renderer when it is set up; a sound
// module may build its own converter on another thread).
std::shared_ptr<const std::vector<float>> shared_rows(uint32_t step, uint32_t period, int32_t& taps) {
  struct Entry {
    uint32_t step, period;
    int32_t taps;
    std::shared_ptr<const std::vector<float>> rows;
  };
  static std::mutex mutex;
  static std::vector<Entry> designed;
  const std::lock_guard<std::mutex> lock(mutex);
  for (const Entry& e : designed) {
    if (e.step == step && e.period == period) {
      taps = e.taps;
      return e.rows;
    }
  }
  auto rows = design_rows(step, period, taps);
  designed.push_back(Entry{step, period, taps, rows});
  return rows;
}

}  // namespace

MinPhaseResampler::MinPhaseResampler(unsigned input_rate, unsigned output_rate) {
  // A zero rate would leave no phase to step through.
  input_rate = std::max(input_rate, 1u);
  output_rate = std::max(output_rate, 1u);
  const uint32_t g = gcd(input_rate, output_rate);
  m_step = input_rate / g;
  m_period = output_rate / g;
  m_step_periods = m_step / m_period;
  m_step_rest = m_step % m_period;
  m_coefficients = shared_rows(m_step, m_period, m_taps);
  // Zeros stand for the inputs before the first.
  m_history.assign(2 * (static_cast<size_t>(m_taps) + kReserveMax), 0.0f);
  m_position = kReserveMax;
}

void MinPhaseResampler::compact() {
  const size_t top = static_cast<size_t>(kReserveMax);
  std::copy(m_history.begin() + 2 * static_cast<ptrdiff_t>(m_position),
            m_history.begin() + 2 * (static_cast<ptrdiff_t>(m_position) + m_taps),
            m_history.begin() + 2 * static_cast<ptrdiff_t>(top));
  m_position = static_cast<int32_t>(top);
}

void MinPhaseResampler::reserve(int pushes) {
  if (m_position < std::min(pushes, static_cast<int>(kReserveMax))) compact();
}

void MinPhaseResampler::push(float left, float right) {
  if (m_position == 0) compact();
  --m_position;
  const size_t near = 2 * static_cast<size_t>(m_position);
  m_history[near] = left;
  m_history[near + 1] = right;
  ++m_input_count;
  // Zeros of either sign (the sign bit shifted out).
  if (((std::bit_cast<uint32_t>(left) | std::bit_cast<uint32_t>(right)) << 1) != 0) m_zeros_from = m_input_count;
}

void MinPhaseResampler::output(float* frame) {
  if (window_silent()) {
    frame[0] = 0.0f;
    frame[1] = 0.0f;
  } else {
    stereo_dot(&(*m_coefficients)[static_cast<size_t>(m_phase) * static_cast<size_t>(m_taps)],
               &m_history[2 * static_cast<size_t>(m_position)], m_taps, frame);
  }
  step_phase();
}

int MinPhaseResampler::output_ready(float* frames, int max_frames) {
  const float* rows[4];
  const float* windows[4];
  int done = 0;
  while (done < max_frames && m_needed < m_input_count) {
    // The window of an output whose newest input is n starts that many
    // pushes before the newest one: in place since the last move, as every
    // window reaches back at most taps pairs from an input not older than
    // the newest pushed before this output's predecessor.
    if (window_silent()) {
      frames[2 * done] = 0.0f;
      frames[2 * done + 1] = 0.0f;
      step_phase();
      ++done;
      continue;
    }
    int group = 0;
    while (group < 4 && done + group < max_frames && m_needed < m_input_count && !window_silent()) {
      const uint64_t back = m_input_count - 1 - m_needed;
      // Inputs pushed ahead past a move of the history: this output's
      // window is gone, so the batch stops here.
      if (static_cast<uint64_t>(m_position) + back > static_cast<uint64_t>(kReserveMax)) break;
      rows[group] = &(*m_coefficients)[static_cast<size_t>(m_phase) * static_cast<size_t>(m_taps)];
      windows[group] = &m_history[2 * (static_cast<size_t>(m_position) + back)];
      step_phase();
      ++group;
    }
    if (group == 0) break;
    float* out = frames + 2 * done;
    if (group == 1) {
      stereo_dot(rows[0], windows[0], m_taps, out);
    } else {
      // Two or three outputs take the four-at-once form too, the last one
      // repeated: its chains of sums overlap where one product alone waits
      // on each addition.
      for (int k = group; k < 4; ++k) {
        rows[k] = rows[group - 1];
        windows[k] = windows[group - 1];
      }
      float four[8];
      stereo_dot_x4(rows, windows, m_taps, group == 4 ? out : four);
      if (group < 4) std::copy(four, four + 2 * group, out);
    }
    done += group;
  }
  return done;
}

}  // namespace audio
