// Processing of DSP kind 24. Each frame's output is mixed from the filter
// nodes as they stood before the frame, so the effect lags one frame.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/dyna_filter.h"

namespace zar2000::native_fx {

// Must run before processing: the flow keeps its own copy of the parameters and the coefficients
// derived from them.
void dyna_filter_flow::configure(const dyna_filter_params& params) {
  m_p = params;
  m_coef = front_coef_of(params.front);
}

// Clears the envelope and filter nodes but keeps the configured parameters.
void dyna_filter_flow::reset() {
  m_state = {};
  m_ch[0] = m_ch[1] = {};
}

// Computes one set of filter coefficients per frame from the control value. The left and right
// channels share them.
void dyna_filter_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  float eq[2][kBlock], control[kBlock];
  phase_detail::dyna_front_run<false>(m_coef, m_state, in_left, in_right, eq[0], eq[1], control, n);
  const dyna_filter_params& p = m_p;
  float k_freq[kBlock], k_in[kBlock], k_smooth[kBlock];
  for (int i = 0; i < n; ++i) {
    const float o = control[i];
    // A = resonance * (1 + bend * o) + damping_base; bend 0 removes the control's effect on A.
    const float A = fix24(std::fma(p.resonance, fix24(std::fma(p.bend, o, 1.0f)), p.damping_base));
    // H is the control times its own 15-bit floor, close to o squared.
    const float H = fix24(o * q15_floor(o));
    const float s = std::clamp(std::fma(q15_floor(fix24(p.damping_scale * fix24(-2.0f * A))), H, o), 0.0f, kFix24Max);
    k_freq[i] = q15_floor(s);
    // Close to A, but the difference A - s goes through fix24 before s is added back.
    k_in[i] = q15_floor(fix24(s + fix24(A - s)));
    k_smooth[i] = q15_floor(std::clamp(4.0f * std::fma(p.smooth_scale, H, o), 0.0f, kFix24Max));
  }
  float* out[2] = {out_left, out_right};
  for (int side = 0; side < 2; ++side) {
    // Works on a local copy that is written back after the block, so the node state carries across
    // blocks.
    channel c = m_ch[side];
    for (int j = 0; j < n; ++j) {
      // Settle leaves only one wet weight nonzero, so the sum is the dry input plus one node,
      // scaled by 4 at the end.
      float g = fix24(p.dry[side] * c.previous);
      g = fix24(std::fma(p.wet_input[side], c.input, g));
      g = fix24(std::fma(p.wet_high[side], c.high, g));
      g = fix24(std::fma(p.wet_band[side], c.band, g));
      g = fix24(std::fma(p.wet_low[side], c.low, g));
      g = fix24(std::fma(p.wet_low2[side], c.smooth1, g));
      out[side][j] = fix24(4.0f * std::fma(p.wet_low3[side], c.smooth2, g));

      const float e = eq[side][j];
      // The order matters: high uses the old low, band uses the new high, and low uses the new
      // band. The two smoothers follow low with no fix24.
      c.input = fix24(std::fma(k_in[j], c.band, e));
      c.high = fix24(c.input - c.low);
      c.band = fix24(std::fma(4.0f * k_freq[j], c.high, p.band_decay * c.band));
      c.low = fix24(std::fma(k_freq[j], c.band, c.low));
      c.smooth1 = std::fma(k_smooth[j], c.low - c.smooth1, c.smooth1);
      c.smooth2 = std::fma(k_smooth[j], c.smooth1 - c.smooth2, c.smooth2);
      c.previous = e;
    }
    m_ch[side] = c;
  }
}

template <int Path>
void dyna_filter_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                    int frames) {
  // Splits the request into pieces of at most kBlock, the size of run's buffers. For example, 70
  // frames run as 32, 32 and 6.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

void dyna_filter_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                               float* out_left, float* out_right, int frames) {
  // The LFO and memory arguments are ignored; the front end's control replaces the LFO.
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void dyna_filter_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                        float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
