// Processing of DSP kind 19, stage by stage over the block; the recursive
// sections and the tube's average run frame by frame. The tube output lags
// one frame before the waveshaper.
#include "synth/mu2000/effects/amp_sim2.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_flow_entries.h"
#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/drive_stages.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

amp_sim2_flow::amp_sim2_flow() : m_shape(new float[kAmpShapeEntries]) { fill_amp_sim2_shape(m_shape.get()); }

void amp_sim2_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  const amp_sim2_params& p = m_p;
  state& s = m_s;
  float xl[kBlock], xr[kBlock], M[kBlock];
  summed_input_block(in_left, in_right, p.sum_gain, xl, xr, M, n);
  section_block(p.amp_in, s.amp_in, M, n);
  section_block(p.amp_pre, s.amp_pre, M, n);
  const drive_detail::tube_coef tube{p.tube_drive, 0.0f, p.tube_smoothing, p.tube_blend, p.tube_level};
  float T[kBlock + 1];
  T[0] = s.last_tube;
  drive_detail::run_tube(tube, s.tube, M, T + 1, n);
  s.last_tube = T[n];

  // T is a register value in [-1, 1): k stays within 0..4095.
  const float* table = m_shape.get();
  float S[kBlock];
  for (int i = 0; i < n; ++i) {
    const float v = 2048.0f * T[i] + 2048.0f;
    const float k = std::floor(v);
    const int at = std::clamp(int(k), 0, 4095);
    S[i] = q24(p.shaper_gain * interpolate(table[at], table[at + 1], v - k));
  }
  section_block(p.cut_lp, s.cut_lp, S, n);
  biquad_block(p.amp_eq1, s.amp_eq1, S, n);
  biquad_block(p.amp_eq2, s.amp_eq2, S, n);
  biquad_block(p.amp_eq3, s.amp_eq3, S, n);
  for (int i = 0; i < n; ++i) {
    const float W = q24(p.out_gain * S[i]);
    out_left[i] = q24(products(p.wet, W, p.dry[0], xl[i]));
    out_right[i] = q24(products(p.wet, W, p.dry[1], xr[i]));
  }
}

template class block_flow<amp_sim2_flow, amp_sim2_params>;

}  // namespace zar2000::native_fx
