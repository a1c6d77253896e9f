// Processing of DSP kind 22. The block is taken in chunks no longer than the
// shorter base delay; within a chunk all ring reads come before its writes,
// which is the same as frame by frame while the read point stays behind the
// write point.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/dyna_flanger.h"

namespace zar2000::native_fx {

dyna_flanger_flow::dyna_flanger_flow() = default;

void dyna_flanger_flow::configure(const dyna_flanger_params& params) {
  m_p = params;
  m_coef = front_coef_of(params.front);
}

// Clears the rings, the envelope, the feedback taps and the write count; the parameters stay.
void dyna_flanger_flow::reset() {
  m_state = {};
  m_ring[0].clear();
  m_ring[1].clear();
  m_last_tap[0] = m_last_tap[1] = 0.0f;
  m_write_count = 0;
}

void dyna_flanger_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  float eq[2][kBlock], control[kBlock];
  phase_detail::dyna_front_run<false>(m_coef, m_state, in_left, in_right, eq[0], eq[1], control, n);
  // A base delay below 1 (a foreign handler's record) acts as 1.
  const int32_t delay[2] = {std::max(m_p.delay[0], int32_t(1)), std::max(m_p.delay[1], int32_t(1))};
  // A chunk never exceeds the shorter base delay or 32 frames. For example, delays 20 and 50 give
  // chunks of 20.
  const int chunk = int(std::min<int32_t>(std::min(delay[0], delay[1]), kBlock));
  float* out[2] = {out_left, out_right};
  for (int start = 0; start < n; start += chunk) {
    const int end = std::min(n, start + chunk);
    for (int side = 0; side < 2; ++side) {
      fx_flow::delay_line<kRing>& ring = m_ring[side];
      float tap[kBlock];
      for (int j = start; j < end; ++j) {
        // With settle's depth of 112 and a control in [0, 1), the read point moves back up to
        // about 112 frames.
        const float P = control[j] * m_p.depth[side];
        const float whole = std::trunc(P);
        // The clamp keeps the float-to-integer conversion in range for any control.
        const uint32_t back = uint32_t(int32_t(std::clamp(whole, -1.0e9f, 1.0e9f)));
        const uint32_t r = m_write_count + uint32_t(j) - uint32_t(delay[side]) - back;
        // For example, P = 3.25 reads 3 frames further back, with fraction 0.25 toward the older
        // slot r - 1.
        tap[j] = interpolate(ring[r], ring[r - 1], P - whole);
      }
      // Feedback uses the previous frame's tap, so the first frame of a chunk takes the one saved
      // from the previous chunk or block.
      float previous = m_last_tap[side];
      for (int j = start; j < end; ++j) {
        const float v = fix24(products(m_p.feedback[side], previous, m_p.delay_in_gain[side], eq[side][j]));
        ring[m_write_count + uint32_t(j)] = mem12(v);
        // The output is dry * equalised input + wet * tap; the feedback only reaches the ring.
        out[side][j] = fix24(std::fma(m_p.dry[side], eq[side][j], m_p.wet[side] * tap[j]));
        previous = tap[j];
      }
      m_last_tap[side] = previous;
    }
  }
  // The unsigned count wraps; ring indices are formed from it by the same wrapping arithmetic.
  m_write_count += uint32_t(n);
}

template <int Path>
void dyna_flanger_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                     int frames) {
  // Splits the request into pieces of at most kBlock, the size of run's buffers.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

void dyna_flanger_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                                float* out_left, float* out_right, int frames) {
  // The LFO and memory arguments are ignored.
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void dyna_flanger_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                         float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
