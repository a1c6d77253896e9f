// Processing of DSP kind 15, stage by stage over the block; the recursive
// sections and the tube's average run frame by frame. The amplifier path
// lags one frame behind the dry inputs it is mixed with.
#include "synth/mu2000/effects/v_distortion.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_flow_entries.h"
#include "synth/mu2000/effects/block_sections.h"

namespace zar2000::native_fx {

void v_distortion_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  const v_distortion_params& p = m_p;
  state& s = m_s;
  float xl[kBlock], xr[kBlock], M[kBlock];
  summed_input_block(in_left, in_right, p.sum_gain, xl, xr, M, n);
  section_block(p.device_in, s.device_in, M, n);
  biquad_block(p.device_eq, s.device_eq, M, n);
  section_block(p.device_pre, s.device_pre, M, n);
  drive_detail::run_tube(p.tube, s.tube, M, M, n);

  float D[kBlock];
  D[0] = s.last_shape;
  for (int i = 0; i < n; ++i) {
    const float x = q24(p.shape_gain * M[i]);
    const float P = q24(std::fma(p.shape_linear, x, p.shape_cubic * x * x * x));
    if (i + 1 < n) D[i + 1] = P;
    else s.last_shape = P;
  }
  for (int i = 0; i < n; ++i) D[i] = p.tone_gain * D[i];
  biquad_block(p.cabinet_eq1, s.cabinet_eq1, D, n);
  biquad_block(p.cabinet_eq2, s.cabinet_eq2, D, n);
  section_block(p.cabinet_lp1, s.cabinet_lp1, D, n);
  section_block(p.cabinet_lp2, s.cabinet_lp2, D, n);
  section_block(p.cabinet_tone, s.cabinet_tone, D, n);
  section_block(p.device_post, s.device_post, D, n);
  biquad_block(p.device_eq2, s.device_eq2, D, n);
  section_block(p.device_out, s.device_out, D, n);

  float X[kBlock], Y[kBlock];
  for (int i = 0; i < n; ++i) {
    const float E = q24(p.out_gain * D[i]);
    X[i] = q24(products(p.balance[2], E, p.balance[0], xl[i]));
    Y[i] = q24(products(p.balance[2], E, p.balance[1], xr[i]));
  }
  m_delay.run(p.delay, X, Y, out_left, out_right, n);
}

template class block_flow<v_distortion_flow, v_distortion_params>;

}  // namespace zar2000::native_fx
