// Processing of DSP kind 9. Both bands are written for the whole block
// before any tap reads, and each output frame mixes the taps of the frame
// before, so an impulse needs two frames to come through.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_flow_entries.h"
#include "synth/mu2000/effects/dual_rotary.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Runs one block in two passes: the first splits the input into the two rotor bands and writes
// both whole bands into their rings, and the second reads the eight taps and mixes them to the
// outputs.
void dual_rotary_flow::run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                           float* out_right, int n) {
  const dual_rotary_params& p = m_p;
  state& s = m_s;
  for (int t = 0; t < n; ++t) {
    // The mono feed is in_gain_r * right + in_gain_l * left, passed through fix24 before either
    // band uses it.
    const float m = fix24(products(p.in_gain_r, in_right[t], p.in_gain_l, in_left[t]));
    const float low =
        section_frame(p.low_shelf, s.low_shelf, section_frame(p.low_b, s.low_b, section_frame(p.low_a, s.low_a, m)));
    // The low band passes through three first-order sections (low_a, then low_b, then the shelf)
    // before the send gain. The high band below uses two biquads and then its shelf.
    m_line_a[m_write_pos + uint32_t(t)] = mem12(fix24(p.low_send * low));
    const float high = section_frame(p.high_shelf, s.high_shelf,
                                     biquad_frame(p.high_lp, s.high_lp, biquad_frame(p.high_hp, s.high_hp, m)));
    m_line_b[m_write_pos + uint32_t(t)] = mem12(fix24(p.high_send * high));
  }

  // The LFO value of array k, `back` frames before frame t.
  auto L = [&](int k, int t, int back) {
    const int at = t - back;
    return at >= 0 ? lfo[k][at] : s.lfo_history[k][2 + at];
  };
  const float* k = p.mod_scale;
  // Each output frame reads these taps, which were computed at the previous frame. At t = 0 they
  // come from the previous block's tap_history.
  float taps_before[8];
  std::copy(s.tap_history, s.tap_history + 8, taps_before);
  for (int t = 0; t < n; ++t) {
    float u[8], v[8];
    // The first frame reuses the modulation values saved at the previous block's last frame
    // instead of computing new ones.
    if (t == 0) {
      std::copy(s.mod_history, s.mod_history + 8, u);
    } else {
      // Taps 0 to 3 are moved by LFO arrays 3, 4 and 5 from two frames back. Taps 4 to 7 are moved
      // by arrays 0, 1 and 2 from one frame back.
      const float l3 = L(3, t, 2), l4 = L(4, t, 2), l0 = L(0, t, 1);
      u[0] = k[0] * l3;
      // Tap 1 gets tap 0's offset plus the scaled and offset LFO 3; tap 3 likewise adds LFO 5 to
      // tap 2's offset.
      u[1] = std::fma(k[1], std::fma(p.lfo_scale_a, l3, p.lfo_offset_a), k[0] * l3);
      u[2] = k[2] * l4;
      u[3] = std::fma(k[3], L(5, t, 2), k[2] * l4);
      u[4] = k[4] * l0;
      u[5] = k[5] * std::fma(p.lfo_scale_b, l0, p.lfo_offset_b);
      u[6] = k[6] * L(1, t, 1);
      u[7] = k[7] * L(2, t, 1);
    }
    v[0] = L(3, t, 1);
    v[1] = std::fma(p.lfo_scale_a, L(3, t, 1), p.lfo_offset_a);
    v[2] = lfo[4][t];
    v[3] = lfo[5][t];
    v[4] = lfo[0][t];
    v[5] = std::fma(p.lfo_scale_b, lfo[0][t], p.lfo_offset_b);
    v[6] = lfo[1][t];
    v[7] = lfo[2][t];

    const float* O = taps_before;
    const float* M = p.out_mix;
    // Left mixes taps 0, 1, 2, 4, 5 and 6 with out_mix[0..5]. Right mixes taps 0, 1, 3, 4, 5 and 7
    // with out_mix[6..11].
    out_left[t] = fix24(p.out_level_l * fix24(products(M[1], O[1], M[0], O[0], M[2], O[2], M[3], O[4], M[4], O[5],
                                                       M[5], O[6])));
    out_right[t] = fix24(p.out_level_r * fix24(products(M[7], O[1], M[6], O[0], M[8], O[3], M[9], O[4], M[10], O[5],
                                                        M[11], O[7])));

    float now[8];
    for (int i = 0; i < 8; ++i) {
      const auto& ring = i < 4 ? m_line_a : m_line_b;
      // A length below 1 acts as 1, so a tap never reads the slot that frame t itself wrote. The
      // unsigned subtraction wraps below zero.
      const uint32_t at = m_write_pos + uint32_t(t) - uint32_t(std::max(p.tap_length[i], int32_t(1)));
      const float r = p.tap_excursion[i] == 0.0f ? fix24(ring[at])
                                                 : floor_tap<kMask>(ring, at, p.tap_excursion[i] * u[i]);
      // Amplitude modulation: r * (1 + depth * v). For example, depth 0.5 and v 0.2 give 1.1 r.
      now[i] = std::fma(r, p.tap_am_depth[i] * v[i], r);
    }
    std::copy(now, now + 8, taps_before);
    if (t == n - 1) std::copy(u, u + 8, s.mod_history);
  }
  std::copy(taps_before, taps_before + 8, s.tap_history);
  for (int j = 0; j < 6; ++j) {
    // Reading index 1 here before the next line overwrites it keeps a one-frame block correct: the
    // history shifts by one frame.
    s.lfo_history[j][0] = L(j, n, 2);
    s.lfo_history[j][1] = L(j, n, 1);
  }
  m_write_pos += uint32_t(n);
}

// Instantiates the block_flow driver for this kind.
template class block_flow<dual_rotary_flow, dual_rotary_params, block_lfo::read>;

}  // namespace zar2000::native_fx
