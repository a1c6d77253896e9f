// Processing of DSP kind 7 in sub-blocks no longer than a head's base delay
// when that head feeds back, so a head read before the line writes never
// needs a sample this sub-block writes. Heads without feedback read after
// the writes.
#include <algorithm>

#include "synth/mu2000/effects/pitch_shift.h"

namespace zar2000::native_fx {

// Zero parameters leave both feedback flags clear, so the block length starts at 32.
pitch_shift_flow::pitch_shift_flow() { configure(pitch_shift_params{}); }

// Section e = 3c + s is loaded as b0, b1, b2, a1, a2, the order biquad_chain3 reads. Delay lines,
// chain states and the position are kept.
void pitch_shift_flow::configure(const pitch_shift_params& params) {
  m_p = params;
  const pitch_shift_params& p = m_p;
  for (int s = 0; s < 3; ++s) {
    fx_flow_delay_detail::biquad_chain3* chains[2] = {&m_chain_1, &m_chain_2};
    for (int c = 0; c < 2; ++c) {
      const int e = 3 * c + s;
      float* k = chains[c]->coef + 5 * s;
      k[0] = p.eq_b0[e], k[1] = p.eq_b1[e], k[2] = p.eq_b2[e], k[3] = p.eq_a1[e], k[4] = p.eq_a2[e];
    }
  }
  fx_flow_delay_detail::pitch_head_coef* heads[2] = {&m_head_1, &m_head_2};
  for (int h = 0; h < 2; ++h) {
    *heads[h] = {p.head_base_a[h],  p.head_base_b[h],  p.head_depth_a[h],
                 p.head_depth_b[h], p.ramp_offset[h],  p.ramp_slope[h],
                 {p.gain_offset_a[h], p.gain_offset_b[h]}, {p.gain_scale_a[h], p.gain_scale_b[h]}};
  }
  m_head1_feedback = p.feedback1 != 0.0f;
  m_head2_feedback = p.feedback2 != 0.0f;
  // A head is used if it feeds back, or if its mix gain and the matching output mix gain are both
  // nonzero. An unused head is never read.
  m_head1_used = m_head1_feedback || (p.mix_l_h1 != 0.0f && p.out_l_mix != 0.0f) ||
                 (p.mix_r_h1 != 0.0f && p.out_r_mix != 0.0f);
  m_head2_used = m_head2_feedback || (p.mix_l_h2 != 0.0f && p.out_l_mix != 0.0f) ||
                 (p.mix_r_h2 != 0.0f && p.out_r_mix != 0.0f);
  // A sub-block is no longer than the shortest base delay of any feedback head, and at least 1.
  // With feedback1 set and bases 20 and 50 for head 1, m is 20.
  int32_t m = kBlock;
  if (m_head1_feedback) m = std::min({m, p.head_base_a[0], p.head_base_b[0]});
  if (m_head2_feedback) m = std::min({m, p.head_base_a[1], p.head_base_b[1]});
  m_block_length = std::max(1, m);
}

void pitch_shift_flow::reset() {
  m_line_1.clear();
  m_line_2.clear();
  m_write_pos = 0;
  std::fill(std::begin(m_chain_1.state), std::end(m_chain_1.state), 0.0f);
  std::fill(std::begin(m_chain_2.state), std::end(m_chain_2.state), 0.0f);
  m_lfo4_last = m_lfo5_last = 0.0f;
}

void pitch_shift_flow::run(const float* in_left, const float* in_right, const float* lfo4, const float* lfo5,
                           float* out_left, float* out_right, int n) {
  const pitch_shift_params& p = m_p;
  float xl[kBlock], xr[kBlock], c1[kBlock], c2[kBlock];
  std::copy(in_left, in_left + n, xl);
  std::copy(in_right, in_right + n, xr);
  for (int i = 0; i < n; ++i) {
    c1[i] = q24(p.in1_left * xl[i]);
    c2[i] = q24(products(p.in2_right, xr[i], p.in2_left, xl[i]));
  }
  m_chain_1.block(c1, c1, n);
  m_chain_2.block(c2, c2, n);

  // The heads follow the LFOs one frame late.
  float m4[kBlock], m5[kBlock];
  // m4[0] carries the last LFO value from the previous call; the rest shift by one frame.
  m4[0] = m_lfo4_last, m5[0] = m_lfo5_last;
  for (int i = 1; i < n; ++i) m4[i] = lfo4 ? lfo4[i - 1] : 0.0f, m5[i] = lfo5 ? lfo5[i - 1] : 0.0f;
  m_lfo4_last = lfo4 ? lfo4[n - 1] : 0.0f;
  m_lfo5_last = lfo5 ? lfo5[n - 1] : 0.0f;

  float h1[kBlock] = {}, h2[kBlock] = {};
  using fx_flow_delay_detail::pitch_block;
  // Feedback heads read before this sub-block's writes. The block length keeps their reads at
  // samples already written.
  if (m_head1_feedback) pitch_block(m_line_1, m_write_pos, m_head_1, m4, h1, n);
  if (m_head2_feedback) pitch_block(m_line_2, m_write_pos, m_head_2, m5, h2, n);
  for (int i = 0; i < n; ++i) {
    const uint32_t at = m_write_pos + uint32_t(i);
    m_line_1[at] = m12(q24(products(p.line1_from_c2, c2[i], p.line1_from_c1, c1[i], p.feedback1, h1[i])));
    m_line_2[at] = m12(q24(products(p.feedback2, h2[i], p.line2_from_c2, c2[i])));
  }
  // Heads without feedback read after the writes, so they can reach this sub-block's input. A head
  // that is neither leaves zeros in its buffer.
  if (m_head1_used && !m_head1_feedback) pitch_block(m_line_1, m_write_pos, m_head_1, m4, h1, n);
  if (m_head2_used && !m_head2_feedback) pitch_block(m_line_2, m_write_pos, m_head_2, m5, h2, n);

  for (int i = 0; i < n; ++i) {
    const float e1 = q24(products(p.mix_l_h2, h2[i], p.mix_l_h1, h1[i]));
    const float e2 = q24(products(p.mix_r_h2, h2[i], p.mix_r_h1, h1[i]));
    out_left[i] = q24(products(p.out_l_c1, c1[i], p.out_l_dry, xl[i], p.out_l_c2, c2[i], p.out_l_mix, e1));
    out_right[i] = q24(products(p.out_r_c2, c2[i], p.out_r_dry, xr[i], p.out_r_c1, c1[i], p.out_r_mix, e2));
  }
  m_write_pos += uint32_t(n);
}

template <int Path>
void pitch_shift_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                    float* out_left, float* out_right, int frames) {
  // A null lfo table, or a null entry 4 or 5, makes run treat that LFO as 0.
  const float* lfo4 = lfo ? lfo[4] : nullptr;
  const float* lfo5 = lfo ? lfo[5] : nullptr;
  for (int done = 0; done < frames;) {
    // The stride is the block length from configure, not a fixed 32.
    const int n = std::min(int(block_length()), frames - done);
    run(in_left + done, in_right + done, lfo4 ? lfo4 + done : nullptr, lfo5 ? lfo5 + done : nullptr, out_left + done,
        out_right + done, n);
    done += n;
  }
}

void pitch_shift_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                               float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void pitch_shift_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                        float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx
