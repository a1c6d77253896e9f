// Processing of DSP kind 18. A block runs in pieces no longer than the
// shortest feedback tap, so that the taps that feed back can all be read
// before the piece's writes and still see only earlier pieces; the other
// taps read after the writes, so a length of 0 hears the frame just written.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/chorus3.h"
#include "synth/mu2000/effects/effect_lanes.h"

namespace zar2000::native_fx {

// The middle section, fed from the peak coefficients in configure, is switched on once here for
// both channels; configure never changes middle_on.
chorus3_flow::chorus3_flow() {
  for (fx_flow_delay_detail::shelf_chain& chain : m_chain) chain.middle_on = 1;
}

// configure copies each channel's low, peak and high sections into its shelf_chain as first,
// middle and last section. It then derives m_chunk, the shortest length among taps with nonzero
// feedback, capped at 32. For example, feedback taps of lengths 40 and 12 give 12, and no feedback
// taps give 32.
void chorus3_flow::configure(const chorus3_params& p) {
  m_p = p;
  for (int ch = 0; ch < 2; ++ch) {
    fx_flow_delay_detail::shelf_chain& chain = m_chain[ch];
    chain.b0 = p.low_b0[ch], chain.b1 = p.low_b1[ch], chain.a1 = p.low_a1[ch];
    chain.mid_b0 = p.peak_b0[ch], chain.mid_b1 = p.peak_b1[ch], chain.mid_b2 = p.peak_b2[ch];
    chain.mid_a1 = p.peak_a1[ch], chain.mid_a2 = p.peak_a2[ch];
    chain.last_b0 = p.high_b0[ch], chain.last_b1 = p.high_b1[ch], chain.last_a1 = p.high_a1[ch];
  }
  m_chunk = 32;
  for (int i = 0; i < 4; ++i) {
    m_feeds_back[i] = p.tap_feedback[i] != 0.0f;
    if (m_feeds_back[i]) m_chunk = std::min(m_chunk, p.tap_length[i]);
  }
  // The floor of 1 keeps process_with advancing. A feedback tap of length 0 would otherwise set
  // m_chunk to 0, every piece would be 0 frames long, and the loop would never end.
  m_chunk = std::max(m_chunk, int32_t(1));
}

// Parameters and m_chunk survive reset; only the lines, the write position, the filter history and
// the LFO history start again from zero.
void chorus3_flow::reset() {
  m_line0.clear();
  m_line1.clear();
  m_write_pos = 0;
  m_chain[0].clear_state();
  m_chain[1].clear_state();
  std::fill(m_lfo_history, m_lfo_history + 6, 0.0f);
}

// run handles one piece of n frames, with n between 1 and m_chunk. The steps run in this order:
// tone chains, feedback-tap reads, line writes, reads of the remaining taps, then the output mix.
template <int Path>
void chorus3_flow::run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                       float* out_right, int n) {
  const chorus3_params& p = m_p;
  const uint32_t w = m_write_pos;
  float SL[kBlock], SR[kBlock];
  fx_flow_delay_detail::shelf_pair_block<Path>(m_chain, p.in_gain, in_left, in_right, SL, SR, n);

  // Taps 0-3 follow LFO arrays 3, 5, 2 and 4, one frame late.
  static constexpr int kArray[4] = {3, 5, 2, 4};
  float T[4][kBlock];
  auto step = [&](int i) {
    const fx_flow::delay_line<4096>& line = (i >= 2 && p.tap_line[i] != 0) ? m_line1 : m_line0;
    const float E = p.tap_excursion[i];
    const float* l = lfo[kArray[i]];
    const uint32_t d = uint32_t(p.tap_length[i]);
    // before holds the previous frame's LFO value, so frame t uses l[t-1]. The piece's first frame
    // takes the last value of the previous piece, saved in m_lfo_history.
    float before = m_lfo_history[kArray[i]];
    for (int t = 0; t < n; ++t) {
      const uint32_t at = w + uint32_t(t) - d;
      if (E == 0.0f) {
        T[i][t] = line[at];
      } else {
        // P is the offset in frames; k is P truncated toward zero, and P - k is the fraction
        // between the reads at at-k and at-k-1. For P = 2.75: k = 2, reads at at-2 and at-3,
        // fraction 0.75. For P = -1.5: k = -1, back wraps so the reads are at at+1 and at,
        // fraction -0.5.
        const float P = E * before;
        // No swing reaches this far; the clamp keeps the conversion defined.
        const float k = std::trunc(std::clamp(P, -1.0e9f, 1.0e9f));
        const uint32_t back = uint32_t(int32_t(k));
        T[i][t] = interpolate(line[at - back], line[at - back - 1], P - k);
      }
      before = l[t];
    }
  };
  // Feedback taps have lengths of at least m_chunk, which is at least n. At zero excursion their
  // reads therefore end before w, in frames written by earlier pieces. Non-feedback taps are
  // zero-filled so that the line sums below never read uninitialized T values.
  for (int i = 0; i < 4; ++i) {
    if (m_feeds_back[i])
      step(i);
    else
      std::fill(T[i], T[i] + n, 0.0f);
  }
  for (int t = 0; t < n; ++t) {
    m_line0[w + uint32_t(t)] = mem12(fix24(products(p.line0_in[1], SR[t], p.line0_in[0], SL[t], p.tap_feedback[0],
                                                    T[0][t], p.tap_feedback[1], T[1][t])));
    m_line1[w + uint32_t(t)] =
        mem12(fix24(products(p.tap_feedback[2], T[2][t], p.line1_in, SR[t], p.tap_feedback[3], T[3][t])));
  }
  for (int i = 0; i < 4; ++i)
    if (!m_feeds_back[i]) step(i);

  // The left output adds dry[0] times the left tone output to wet[0] times the mix of taps 0 and
  // 1, with a single rounding in fma. The right output does the same with taps 2 and 3.
  for (int t = 0; t < n; ++t) {
    const float u = products(p.tap_mix[1], T[1][t], p.tap_mix[0], T[0][t]);
    const float v = products(p.tap_mix[3], T[3][t], p.tap_mix[2], T[2][t]);
    out_left[t] = fix24(std::fma(p.dry[0], SL[t], p.wet[0] * u));
    out_right[t] = fix24(std::fma(p.dry[1], SR[t], p.wet[1] * v));
  }
  // This reads lfo[k][n-1], so it relies on n >= 1, which process_with guarantees.
  for (int k = 0; k < 6; ++k) m_lfo_history[k] = lfo[k][n - 1];
  m_write_pos = w + uint32_t(n);
}

template <int Path>
void chorus3_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                float* out_left, float* out_right, int frames) {
  // Each piece is min(m_chunk, 32, frames left) long. For example, m_chunk 12 over 32 frames gives
  // pieces of 12, 12 and 8. The LFO arrays are advanced with the inputs.
  for (int done = 0; done < frames;) {
    const int n = std::min({int(m_chunk), kBlock, frames - done});
    const float* piece_lfo[6];
    for (int k = 0; k < 6; ++k) piece_lfo[k] = lfo[k] + done;
    run<Path>(in_left + done, in_right + done, piece_lfo, out_left + done, out_right + done, n);
    done += n;
  }
}

void chorus3_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                           float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void chorus3_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                    float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx
