// Processing of DSP kind 17. The whole block's tone and clip chain runs
// first, then the rotor paths (one frame behind it) write both lines for
// the whole block before any tap reads, as the effect program orders them.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_flow_entries.h"
#include "synth/mu2000/effects/distortion_rotary.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// w is the write position at the start of the block. Both lines take frames w to w+n-1 before any
// tap reads, so a tap shorter than n can read frames written in this same block.
void distortion_rotary_flow::run(const float* in_left, const float* in_right, const float* const* lfo,
                                 float* out_left, float* out_right, int n) {
  const distortion_rotary_params& p = m_p;
  state& s = m_s;
  const uint32_t w = m_write_pos;
  float x[kBlock];
  for (int t = 0; t < n; ++t) {
    const float m = fix24(products(p.in_gain_r, in_right[t], p.in_gain_l, in_left[t]));
    x[t] = section_frame(p.tone_b, s.tone_b, section_frame(p.tone_a, s.tone_a, m));
  }
  drive_detail::run_clip_at_level<8>(p.clip_stage, p.clip_tap, p.clip_level, x, x, n);

  float A[kBlock], B[kBlock];
  for (int t = 0; t < n; ++t) {
    const float toned =
        biquad_frame(p.tone_d, s.tone_d, biquad_frame(p.tone_c, s.tone_c, biquad_frame(p.post_lp, s.post_lp, x[t])));
    // z is the previous frame's toned value, so the rotor paths run one frame behind the clip
    // chain, and prev_tone carries that frame across blocks.
    const float z = s.prev_tone;
    s.prev_tone = toned;
    A[t] = biquad_frame(p.rotor_a_eq2, s.rotor_a_eq2, biquad_frame(p.rotor_a_eq1, s.rotor_a_eq1, fix24(p.split_a * z)));
    B[t] = biquad_frame(p.rotor_b_eq2, s.rotor_b_eq2, biquad_frame(p.rotor_b_eq1, s.rotor_b_eq1, fix24(p.split_b * z)));
    m_line_a[w + uint32_t(t)] = mem12(fix24(p.line_a_send * A[t]));
    m_line_b[w + uint32_t(t)] = mem12(fix24(p.line_b_send * B[t]));
  }

  float O[4][kBlock];
  for (int i = 0; i < 4; ++i) {
    const fx_flow::delay_line<8192>& line = p.tap_line[i] ? m_line_b : m_line_a;
    // A tap length of 0 is raised to 1, so a tap reads at latest the frame written just before the
    // current one.
    const uint32_t d = uint32_t(std::max(p.tap_length[i], int32_t(1)));
    const float E = p.tap_excursion[i], depth = p.tap_am_depth[i];
    const float* l = lfo[i];
    float before = s.lfo_history[i];
    for (int t = 0; t < n; ++t) {
      const uint32_t at = w + uint32_t(t) - d;
      // With zero excursion the tap is fixed. Otherwise it is swept by E times the previous
      // frame's LFO value. lfo_history carries that value into the next block, so the sweep lags
      // the LFO by one frame.
      const float r = E == 0.0f ? fix24(line[at]) : floor_tap<kMask>(line, at, E * before);
      // This is r * (1 + depth * l[t]), the tap's level swung by the current LFO value.
      O[i][t] = std::fma(r, depth * l[t], r);
      before = l[t];
    }
    s.lfo_history[i] = before;
  }

  for (int t = 0; t < n; ++t) {
    // The left output leaves out tap 1 and the right leaves out tap 0.
    out_left[t] = fix24(products(p.out_l_tap2, O[2][t], p.out_l_tap0, O[0][t], p.out_l_tap3, O[3][t],
                                 p.out_l_direct, A[t]));
    out_right[t] = fix24(products(p.out_r_tap3, O[3][t], p.out_r_tap1, O[1][t], p.out_r_tap2, O[2][t],
                                  p.out_r_direct, B[t]));
  }
  // The write position moves on by n, so the next block writes right after this one.
  m_write_pos = w + uint32_t(n);
}

template class block_flow<distortion_rotary_flow, distortion_rotary_params, block_lfo::read>;

}  // namespace zar2000::native_fx
