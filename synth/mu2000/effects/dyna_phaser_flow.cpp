// Processing of DSP kind 23. The stage that is heard and fed back is taken
// from the frame before, so the effect lags the dry signal by one frame.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/dyna_phaser.h"

namespace zar2000::native_fx {

// Turns each stereo input frame into a phased output through a fixed call path. The dynamic front
// end, whose coefficients configure derives, gives each block an equalised pair and a control
// signal. The control is the one coefficient shared by a six-stage all-pass chain per side.
// process and process_portable hand the frames to fx_flow::dispatch, process_with splits them into
// blocks of at most kBlock, and run does the work. The front state and both chains persist across
// blocks, and only reset clears them.
void dyna_phaser_flow::configure(const dyna_phaser_params& params) {
  m_p = params;
  m_coef = front_coef_of(params.front);
}

// Clears only the running state; m_p and m_coef stay, so the configuration survives a reset.
void dyna_phaser_flow::reset() {
  m_state = {};
  m_chain[0] = m_chain[1] = {};
}

void dyna_phaser_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  float eq[2][kBlock], control[kBlock];
  // Fills eq and control for n frames; n must not exceed kBlock, the size of these arrays.
  phase_detail::dyna_front_run<true>(m_coef, m_state, in_left, in_right, eq[0], eq[1], control, n);
  for (int i = 0; i < n; ++i) control[i] = q15_floor(control[i]);
  const dyna_phaser_params& p = m_p;
  float* out[2] = {out_left, out_right};
  for (int j = 0; j < n; ++j) {
    const float c = control[j];
    for (int s = 0; s < 2; ++s) {
      chain& h = m_chain[s];
      const float e = eq[s][j];
      // Reads y[3], y[4] and y[5] before this frame's stages update them; with all three selectors
      // 0 the sum, and so the feedback and wet signal, is 0.
      const float sel = fix24(products(p.tap5_select[s], h.y[4], p.tap4_select[s], h.y[3], p.tap6_select[s], h.y[5]));
      // Chain input: the fed-back stage plus the equalised input, each with its own gain.
      const float x = fix24(products(p.feedback[s], sel, p.chain_in_gain[s], e));
      float in = x, in_old = h.x_prev;
      for (int k = 0; k < 6; ++k) {
        // First-order all-pass y = x_prev + c·(x − y_prev), with in_old carrying the stage's
        // previous input: x_prev for stage 0.
        const float o = fix24(in_old + std::fma(c, in, -(c * h.y[k])));
        // The old output of stage k is the previous input of stage k+1, so it must be saved before
        // being overwritten.
        in_old = h.y[k];
        h.y[k] = o;
        in = o;
      }
      h.x_prev = x;
      // Output: wet times the selected stage plus dry times the equalised input.
      out[s][j] = fix24(products(p.wet[s], sel, p.dry[s], e));
    }
  }
}

template <int Path>
void dyna_phaser_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                    int frames) {
  // The last block may be short; for example 70 frames run as 32, 32 and 6.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The LFO and memory inputs are not used by this effect.
void dyna_phaser_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                               float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void dyna_phaser_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                        float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
