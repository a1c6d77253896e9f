// Processing of DSP kind 21. The splits hand out the previous frame's low
// and mid states as bands, and the shaper reads the previous frame's sum,
// so the output lags the input by one frame.
#include "synth/mu2000/effects/multi_comp.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

void multi_comp_flow::run(const float* in_left, const float* in_right, const float* memory, float* out_left,
                          float* out_right, int n) {
  const multi_comp_params& p = m_p;
  state& s = m_s;
  const float* in[2] = {in_left, in_right};
  float sum[2][kBlock];
  for (int j = 0; j < n; ++j) {
    float band[3][2];
    for (int c = 0; c < 2; ++c) {
      const float x = fix24(p.input_gain[c] * in[c][j]);
      const float y = fix24(products(p.dc_b1[c], s.dc_x1[c], p.dc_b0[c], x, p.dc_a1[c], s.dc_y1[c]));
      s.dc_x1[c] = x, s.dc_y1[c] = y;
      // The emitted bands are the old low and mid states plus h2 = y − low − mid, so before
      // rounding they add back to y.
      const float h1 = fix24(y - s.low[c]);
      const float h2 = fix24(h1 - s.mid[c]);
      band[0][c] = s.low[c], band[1][c] = s.mid[c], band[2][c] = h2;
      s.low[c] = fix24(products(p.split1_keep[c], s.low[c], p.split1_gain[c], h1));
      // The low state is fed h1 and the mid state h2, so mid only sees what the low split left.
      s.mid[c] = fix24(products(p.split2_keep[c], s.mid[c], p.split2_gain[c], h2));
    }
    float g[3];
    for (int k = 0; k < 3; ++k) {
      // The louder channel drives the control; each magnitude is clamped to kFix24Max first.
      const float D = std::max(std::min(std::fabs(p.band_detect_gain[k][0] * band[k][0]), kFix24Max),
                               std::min(std::fabs(p.band_detect_gain[k][1] * band[k][1]), kFix24Max));
      float& C = s.control[k];
      float& A = s.rate[k];
      // A negative error releases: its rate is the fall rate scaled by A, and A grows by
      // release_factor × A. Otherwise A grows by attack_factor × A + attack_step. A is never reset
      // within a call.
      const float e = std::fma(p.level_weight[k], D, -(p.hold_weight[k] * C));
      float rate;
      if (e < 0.0f) {
        rate = q15_floor(p.fall_rate[k] * A);
        A = fix24(std::fma(p.release_factor, A, A));
      } else {
        rate = p.rise_rate[k];
        A = fix24(A + std::fma(p.attack_factor[k], A, p.attack_step[k]));
      }
      C = fix24(products(p.control_keep[k], C, e, rate));
      // C selects a point on the band's gain curve at curve_base + C × curve_span.
      g[k] = q15_floor(memory_lerp(memory, std::fma(C, p.curve_span[k], p.curve_base[k])));
    }
    for (int c = 0; c < 2; ++c)
      sum[c][j] = fix24(products(p.band_level[c][1] * g[1], band[1][c], p.band_level[c][0] * g[0], band[0][c],
                                 p.band_level[c][2] * g[2], band[2][c]));
  }
  float* out[2] = {out_left, out_right};
  for (int c = 0; c < 2; ++c) {
    const float centre = float(p.shaper_centre[c]);
    for (int j = 0; j < n; ++j) {
      // Frame 0 reads the sum saved by the previous call, so the one-frame lag holds across block
      // boundaries.
      const float v = j == 0 ? s.last_sum[c] : sum[c][j - 1];
      const float shaped = memory_lerp(memory, std::fma(v, p.shaper_span[c], centre));
      out[c][j] = fix24(p.post_gain2[c] * fix24(p.post_gain1[c] * shaped));
    }
    s.last_sum[c] = sum[c][n - 1];
  }
}

template <int Path>
void multi_comp_flow::process_with(const float* in_left, const float* in_right, const float* memory,
                                   float* out_left, float* out_right, int frames) {
  // Splits the frames into blocks of at most kBlock; the last block takes the remainder.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, memory, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The LFO inputs are not used by this kind.
void multi_comp_flow::process(const float* in_left, const float* in_right, const float* const*, const float* memory,
                              float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, memory, out_left, out_right);
}

void multi_comp_flow::process_portable(const float* in_left, const float* in_right, const float* memory,
                                       float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
