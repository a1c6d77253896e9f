// Processing of DSP kind 0. Feedback taps are read before the block is
// written to the lines, so a block never reaches past the shortest feedback
// distance; every other tap is read after the write.
#include <algorithm>

#include "synth/mu2000/effects/effect_lanes.h"
#include "synth/mu2000/effects/modulated_delay.h"

namespace zar2000::native_fx {

// Configures from a zero record so that the tap flags, shapers and block limit are set before any
// process() call.
modulated_delay_flow::modulated_delay_flow() { configure(modulated_delay_params{}); }

void modulated_delay_flow::configure(const modulated_delay_params& p) {
  m_p = p;
  for (int c = 0; c < 2; ++c) {
    fx_flow_delay_detail::shelf_chain& chain = m_chain[c];
    chain.b0 = p.f1_b0[c], chain.b1 = p.f1_b1[c], chain.a1 = p.f1_a1[c];
    chain.mid_b0 = p.f2_b0[c], chain.mid_b1 = p.f2_b1[c], chain.mid_b2 = p.f2_b2[c];
    chain.mid_a1 = p.f2_a1[c], chain.mid_a2 = p.f2_a2[c];
    chain.last_b0 = p.f3_b0[c], chain.last_b1 = p.f3_b1[c], chain.last_a1 = p.f3_a1[c];
    chain.middle_on = 1;
  }
  for (int s = 0; s < 3; ++s) {
    shaper& sh = m_shape[s];
    sh = {p.shape_a[s], p.shape_b[s], p.shape_c[s], p.shape_d[s], p.shape_e[s], false};
    // These values make the shaper return its input. With L = 0.3: t = -0.4, u = -0.4, v = -0.2,
    // and now = 0.5 - 0.2 = 0.3. The flag lets run() copy the row instead of rounding and clamping
    // it.
    sh.identity = sh.a == -1.0f && sh.b == 1.0f && sh.c == 0.5f && sh.d == 0.0f && sh.e == 0.5f;
  }
  m_tap_used[0] = p.tap_delay[0] > 0;
  // Taps 1 and 2 are read only when an output level uses them; taps 0 and 3 are read whenever
  // their delay is positive.
  m_tap_used[1] = p.tap_delay[1] > 0 && (p.out_left[1] != 0 || p.out_right[0] != 0);
  m_tap_used[2] = p.tap_delay[2] > 0 && (p.out_left[2] != 0 || p.out_right[1] != 0);
  m_tap_used[3] = p.tap_delay[3] > 0;
  m_tap_feedback[0] = p.tap_delay[0] > 0 && (p.line1_fb[0] != 0 || p.line2_fb[0] != 0);
  m_tap_feedback[1] = p.tap_delay[3] > 0 && (p.line1_fb[1] != 0 || p.line2_fb[1] != 0);
  // Feedback taps are read before the block is written, so a block must be no longer than their
  // distance. With feedback on tap 0 at 12 samples and none on tap 3, the limit is min(32, 12, 32)
  // = 12; it is never below 1.
  const int32_t l0 = m_tap_feedback[0] ? p.tap_delay[0] : kChunk;
  const int32_t l3 = m_tap_feedback[1] ? p.tap_delay[3] : kChunk;
  m_block_limit = std::max(1, std::min({kChunk, l0, l3}));
}

void modulated_delay_flow::reset() {
  m_line1.clear();
  m_line2.clear();
  m_write_pos = 0;
  m_chain[0].clear_state();
  m_chain[1].clear_state();
  std::fill(std::begin(m_tap_last), std::end(m_tap_last), 0.0f);
  std::fill(std::begin(m_lfo_last), std::end(m_lfo_last), 0.0f);
  std::fill(std::begin(m_shaped_last), std::end(m_shaped_last), 0.0f);
}

template <uint32_t N>
void modulated_delay_flow::read_from(const fx_flow::delay_line<N>& line, int tap, const float* raw,
                                     const float* shaped, float* out, int n) const {
  const uint32_t start = m_write_pos - uint32_t(m_p.tap_delay[tap]);
  const float raw_swing = m_p.raw_swing[tap], tap_swing = m_p.tap_swing[tap];
  // Without swing, a tap is a plain copy of the row and is not rounded again.
  if (raw_swing == 0.0f && tap_swing == 0.0f) {
    float scratch[kChunk];
    std::copy_n(line.row(start, n, scratch), n, out);
    return;
  }
  for (int i = 0; i < n; ++i) {
    // The offset m is in samples; j is its integer part and f the fraction. The read interpolates
    // toward the sample one further back: m = 3.25 gives j = 3 and out = x0 + 0.25(x1 - x0).
    const float m = products(tap_swing, shaped[i], raw_swing, raw[i]);
    const int32_t j = int32_t(m);
    const float f = m - float(j);
    const uint32_t p = start + uint32_t(i) - uint32_t(j);
    const float x0 = line[p], x1 = line[p - 1];
    out[i] = std::fma(f, x1 - x0, x0);
  }
  fix24_row(out, n);
}

void modulated_delay_flow::read_tap(int tap, const float* raw, const float* shaped, float* out, int n) const {
  if (m_p.tap_on_line2[tap])
    read_from(m_line2, tap, raw, shaped, out, n);
  else
    read_from(m_line1, tap, raw, shaped, out, n);
}

template <int Path>
void modulated_delay_flow::run(const float* in_left, const float* in_right, const float* const* lfo,
                               float* out_left, float* out_right, int n) {
  float xl[kChunk], xr[kChunk];
  fx_flow_delay_detail::shelf_pair_block<Path>(m_chain, m_p.in_gain, in_left, in_right, xl, xr, n);

  // Every swing source reaches the taps one sample late.
  float raw[3][kChunk], shaped[3][kChunk];
  // Raw LFO rows 3-5 are delayed by one sample, and frame 0 takes the last value of the previous
  // block. All six LFO rows are read, so none may be null.
  for (int k = 0; k < 3; ++k) {
    const float* source = lfo[3 + k];
    raw[k][0] = m_lfo_last[k];
    for (int i = 1; i < n; ++i) raw[k][i] = source[i - 1];
    m_lfo_last[k] = source[n - 1];
  }
  // The shapers a step at a time over the block, each rounding a whole row.
  for (int s = 0; s < 3; ++s) {
    const shaper& sh = m_shape[s];
    const float* L = lfo[s];
    float now[kChunk];
    if (sh.identity) {
      std::copy_n(L, n, now);
    } else {
      float t[kChunk], u[kChunk], v[kChunk];
      // The shaper computes u = b(a + 2L) and then now = e + c*u + d*u^3, rounding each
      // intermediate row, and finally clamps the result to [0, kFix24Max], four lanes at a time
      // and then the remainder.
      for (int i = 0; i < n; ++i) t[i] = sh.a + 2.0f * L[i];
      fix24_row(t, n);
      for (int i = 0; i < n; ++i) u[i] = sh.b * t[i];
      fix24_row(u, n);
      for (int i = 0; i < n; ++i) v[i] = sh.c * u[i];
      fix24_row(v, n);
      for (int i = 0; i < n; ++i) {
        const float p = (sh.d * u[i]) * u[i];
        now[i] = std::fma(p, u[i], sh.e) + v[i];
      }
      int i = 0;
      const float_lanes zero = {0.0f, 0.0f, 0.0f, 0.0f};
      const float_lanes top = {kFix24Max, kFix24Max, kFix24Max, kFix24Max};
      for (; i + 4 <= n; i += 4) {
        const float_lanes r = load_lanes(now + i);
        store_lanes(now + i, r < zero ? zero : (top < r ? top : r));
      }
      for (; i < n; ++i) now[i] = now[i] < 0.0f ? 0.0f : std::min(now[i], kFix24Max);
    }
    shaped[s][0] = m_shaped_last[s];
    for (int i = 1; i < n; ++i) shaped[s][i] = now[i - 1];
    m_shaped_last[s] = now[n - 1];
  }

  // Zeroed rows make any tap left unread add nothing to the lines or the outputs.
  float t0[kChunk] = {}, t1[kChunk] = {}, t2[kChunk] = {}, t3[kChunk] = {};
  float f0[kChunk] = {}, f3[kChunk] = {};
  // The damping filters read the tap and its previous value: no chain, so
  // whole rows.
  auto damp = [&](int side, const float* tap, float* out) {
    const float now = m_p.damp_now[side], prev = m_p.damp_prev[side];
    // The first frame damps against the last tap value of the previous block.
    out[0] = products(prev, m_tap_last[side], now, tap[0]);
    for (int i = 1; i < n; ++i) out[i] = products(prev, tap[i - 1], now, tap[i]);
    fix24_row(out, n);
  };
  // Because of the block limit, feedback taps read only samples written in earlier blocks.
  if (m_tap_feedback[0]) {
    read_tap(0, raw[0], shaped[0], t0, n);
    damp(0, t0, f0);
  }
  if (m_tap_feedback[1]) {
    read_tap(3, raw[1], shaped[1], t3, n);
    damp(1, t3, f3);
  }

  float w1[kChunk], w2[kChunk];
  for (int i = 0; i < n; ++i) {
    w1[i] = products(m_p.line1_in[1], xr[i], m_p.line1_in[0], xl[i], m_p.line1_fb[0], f0[i], m_p.line1_fb[1], f3[i]);
    w2[i] = products(m_p.line2_fb[0], f0[i], m_p.line2_in, xr[i], m_p.line2_fb[1], f3[i]);
  }
  memory_row(w1, n);
  memory_row(w2, n);
  m_line1.write_row(m_write_pos, w1, n);
  m_line2.write_row(m_write_pos, w2, n);

  // The other taps are read after the write, so their delay may be shorter than the block.
  if (!m_tap_feedback[0] && m_tap_used[0]) read_tap(0, raw[0], shaped[0], t0, n);
  if (m_tap_used[1]) read_tap(1, raw[2], shaped[2], t1, n);
  if (m_tap_used[2]) read_tap(2, raw[2], shaped[2], t2, n);
  if (!m_tap_feedback[1] && m_tap_used[3]) read_tap(3, raw[1], shaped[1], t3, n);
  // An unused tap leaves a zero here for the next block's damping.
  m_tap_last[0] = t0[n - 1];
  m_tap_last[1] = t3[n - 1];

  float wl[kChunk], wr[kChunk];
  for (int i = 0; i < n; ++i) {
    wl[i] = products(m_p.out_left[1], t1[i], m_p.out_left[0], t0[i], m_p.out_left[2], t2[i]);
    wr[i] = products(m_p.out_right[1], t2[i], m_p.out_right[2], t3[i], m_p.out_right[0], t1[i]);
  }
  fix24_row(wl, n);
  fix24_row(wr, n);
  for (int i = 0; i < n; ++i) {
    out_left[i] = products(m_p.dry[0], xl[i], m_p.wet[0], wl[i]);
    out_right[i] = products(m_p.dry[1], xr[i], m_p.wet[1], wr[i]);
  }
  fix24_row(out_left, n);
  fix24_row(out_right, n);
  // The write position is advanced once per block, after every tap has been read against it.
  m_write_pos += uint32_t(n);
}

template <int Path>
void modulated_delay_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                        float* out_left, float* out_right, int frames) {
  // Splits the frames into blocks no longer than the limit: 32 frames with a limit of 12 run as
  // 12, 12 and 8.
  int done = 0;
  while (done < frames) {
    const int n = std::min(m_block_limit, frames - done);
    const float* piece_lfo[6];
    for (int k = 0; k < 6; ++k) piece_lfo[k] = lfo[k] + done;
    run<Path>(in_left + done, in_right + done, piece_lfo, out_left + done, out_right + done, n);
    done += n;
  }
}

void modulated_delay_flow::process(const float* in_left, const float* in_right, const float* const* lfo,
                                   const float*, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void modulated_delay_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                            float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx
