// Processing of DSP kind 14, stage by stage over the block; the recursive
// sections, the follower and the knee's smoother run frame by frame. The
// driven signal lags one frame; the dry inputs into the balance do not.
#include "synth/mu2000/effects/distortion_delay.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_flow_entries.h"
#include "synth/mu2000/effects/block_sections.h"

namespace zar2000::native_fx {

void distortion_delay_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                int n) {
  const distortion_delay_params& p = m_p;
  state& s = m_s;
  float xl[kBlock], xr[kBlock], M[kBlock];
  summed_input_block(in_left, in_right, p.sum_gain, xl, xr, M, n);
  section_block(p.input_hp, s.input_hp, M, n);
  float e[kBlock];
  for (int i = 0; i < n; ++i) {
    M[i] = q24(p.input_level * M[i]);
    e[i] = std::min(std::fabs(p.sensitivity * M[i]), kFix24Max);
  }
  drive_detail::run_follower(p.follower, s.follower, e, e, n);
  for (int i = 0; i < n; ++i) e[i] = q24(p.env_gain * e[i]);
  float G[kBlock];
  drive_detail::run_knee(p.knee, s.knee, e, G, n);

  float A[kBlock + 1];
  A[0] = s.last_drive;
  float* a = A + 1;
  for (int i = 0; i < n; ++i) a[i] = q24(std::fma(p.dyn_gain, G[i] * M[i], p.dry_gain * M[i]));
  section_block(p.smooth_lp, s.smooth_lp, a, n);
  s.last_drive = a[n - 1];

  float C[kBlock];
  drive_detail::run_clip<8>(p.clip_stage_gain, p.clip_tap_gain, A, C, n);
  for (int i = 0; i < n; ++i) C[i] = q24(p.post_level * C[i]);
  biquad_block(p.cut_eq, s.cut_eq, C, n);
  biquad_block(p.mid_eq, s.mid_eq, C, n);
  section_block(p.post_shelf, s.post_shelf, C, n);

  float X[kBlock], Y[kBlock];
  for (int i = 0; i < n; ++i) {
    X[i] = q24(products(p.balance[1], C[i], p.balance[0], xl[i]));
    Y[i] = q24(products(p.balance[3], C[i], p.balance[2], xr[i]));
  }
  m_delay.run(p.delay, X, Y, out_left, out_right, n);
}

template class block_flow<distortion_delay_flow, distortion_delay_params>;

}  // namespace zar2000::native_fx
