// Processing of DSP kind 28, channel by channel. The low band is read from
// its ring 1 to 15 frames after it was written, never in the frame that
// writes it.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/isolator.h"

namespace zar2000::native_fx {

// Rounds each raw delay to the nearest frame and clamps it to 1–15. Raw 4.6 gives 5, raw 20 gives
// 15 and raw 0.2 gives 1. The ring therefore never reads the slot written in the same frame.
void isolator_flow::configure(const isolator_params& params) {
  m_p = params;
  for (int c = 0; c < 2; ++c) {
    const float v = std::floor(params.low_delay_raw[c] + 0.5f);
    // NaN from an outside record counts as the shortest delay.
    m_low_delay[c] = v >= 15.0f ? 15 : (v >= 1.0f ? int32_t(v) : 1);
  }
}

// Clears the filter states, the rings and the write counters of both channels; the delays set by
// `configure` stay.
void isolator_flow::reset() { m_ch[0] = m_ch[1] = {}; }

// Handles one channel a frame at a time. Every state-variable term reads the previous frame's s1a,
// s1b, s2a and s2b; the new values are committed only at the end of the frame.
void isolator_flow::run(int c, const float* in, float* out, int frames) {
  const isolator_params& p = m_p;
  channel_state& s = m_ch[c];
  const uint32_t delay = uint32_t(m_low_delay[c]);
  for (int j = 0; j < frames; ++j) {
    const float x = in[j];
    const float T0 = fix24(std::fma(p.sv1_damp[c], s.s1a, std::fma(p.sv1_freq2[c], s.s1a, 2.0f * s.s1b)));
    const float e = fix24(std::fma(p.sv1_sign[c], T0, x));
    const float Y = fix24(p.sv1_norm[c] * e);
    section& hp1 = s.hp1;
    const float H1 = fix24(products(p.hp1_b1[c], hp1.x1, p.hp1_b0[c], Y, p.hp1_b2[c], hp1.x2, p.hp1_a1[c], hp1.y1,
                                   p.hp1_a2[c], hp1.y2));
    hp1 = {Y, hp1.x1, H1, hp1.y1};
    const float T1 = fix24(std::fma(p.sv2_damp[c], s.s2b, std::fma(p.sv2_freq2[c], s.s2b, 2.0f * s.s2a)));
    const float W = fix24(std::fma(p.sv1_freq[c], Y, s.s1a));
    const float M = fix24(std::fma(p.sv2_sign[c], T1, H1));
    const float a0 = fix24(s.s1a + W);
    const float V = fix24(p.sv2_norm[c] * M);
    const float c0 = fix24(std::fma(p.sv1_out[c], a0, s.s1b));
    const float c1 = fix24(std::fma(p.sv2_freq[c], V, s.s2b));
    const float U = fix24(s.s1b + c0);
    const float u2 = fix24(s.s2b + c1);
    section& lp1 = s.lp1;
    const float S = fix24(products(p.lp1_b1[c], lp1.x1, p.lp1_b0[c], U, p.lp1_b2[c], lp1.x2, p.lp1_a1[c], lp1.y1,
                                   p.lp1_a2[c], lp1.y2));
    lp1 = {U, lp1.x1, S, lp1.y1};
    // The low band is written at `written` mod 16 and read `delay` frames back. When `written` is
    // smaller than `delay` the unsigned difference wraps, but 2^32 is a multiple of 16, so the
    // index stays consistent. For example, written = 2 and delay = 5 gives slot 13.
    s.ring[s.written % kRing] = m12(S);
    section& hp2 = s.hp2;
    const float Z = fix24(products(p.hp2_b1[c], hp2.x1, p.hp2_b0[c], V, p.hp2_b2[c], hp2.x2, p.hp2_a1[c], hp2.y1,
                                   p.hp2_a2[c], hp2.y2));
    hp2 = {V, hp2.x1, Z, hp2.y1};
    const float b = fix24(std::fma(p.sv2_out[c], u2, s.s2a));
    const float w = fix24(products(p.lp2_a1[c], s.w1, p.lp2_b0[c], fix24(s.s2a + b), p.lp2_a2[c], s.w2));
    const float m = fix24(std::fma(p.lp2_b2[c], s.w2, std::fma(p.lp2_b1[c], s.w1, w)));
    // The output is the sum of the delayed low band, the direct input, the mid band from the
    // second low-pass and the high band Z, each at its own level.
    out[j] = fix24(products(p.low_level[c], s.ring[(s.written - delay) % kRing], p.direct_level[c], x, p.mid_level[c],
                            m, p.high_level[c], Z));
    // The commit must come after all reads, because T0, T1, W, c0 and c1 all need the old state.
    s.s1a = W, s.s1b = c0, s.s2b = c1, s.s2a = b;
    s.w2 = s.w1, s.w1 = w;
    ++s.written;
  }
}

template <int Path>
void isolator_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 int frames) {
  // The two channels share no state, so each one is processed over the whole block in turn.
  run(0, in_left, out_left, frames);
  run(1, in_right, out_right, frames);
}

// The LFO and memory inputs are not used by this kind.
void isolator_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                            float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void isolator_flow::process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                     int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
