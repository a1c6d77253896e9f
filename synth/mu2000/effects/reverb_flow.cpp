// The system reverb's processing. Each stage runs a whole sub-block at a
// time; the sub-block is never longer than a delay that is read before it
// is written, so the result is the DSP's sample-by-sample one.
#include <algorithm>

#include "synth/mu2000/effects/effect_lanes.h"
#include "synth/mu2000/effects/reverb.h"

namespace zar2000::native_fx {

reverb_flow::reverb_flow() = default;

void reverb_flow::configure(const reverb_params& params) {
  m_p = params;
  const reverb_params& p = m_p;
  int32_t frames = kChunk;
  auto lower = [&frames](int32_t delay) {
    if (delay > 0) frames = std::min(frames, delay);
  };
  for (int c = 0; c < 2; ++c) {
    if (p.predelay_feedback[c] != 0.0f) lower(p.predelay[c]);
    lower(p.dif_delay[c]);
    lower(p.out_delay[c][0]);
    lower(p.out_delay[c][1]);
  }
  for (int k = 0; k < 6; ++k) {
    lower(p.comb_length[k]);
    for (int s = 0; s < 2; ++s) {
      if (p.comb_length[k] != 0 && p.tap_gain[s][k] != 0.0f) lower(p.tap_delay[s][k]);
    }
  }
  m_block_frames = frames;
}

template <uint32_t N>
void reverb_flow::allpass(fx_flow::delay_line<N>& line, int32_t delay, float line_from_delay, float line_from_input,
                          float out_from_delay, float out_from_input, const float* in, float* out, int m) {
  float scratch[kChunk], to_line[kChunk];
  const float* delayed = line.row(m_clock - uint32_t(delay), m, scratch);
  for (int n = 0; n < m; ++n) {
    to_line[n] = products(line_from_delay, delayed[n], line_from_input, in[n]);
    out[n] = products(out_from_delay, delayed[n], out_from_input, in[n]);
  }
  memory_row(to_line, m);
  fix24_row(out, m);
  line.write_row(m_clock, to_line, m);
}

// Both channels side by side, frame by frame, as vectors (left in lanes 0
// and 2): each channel's filters are chains through their last outputs.
template <int Path>
void reverb_flow::run_inlet_filters(const float* in_left, const float* in_right, float (*x)[kChunk], int frames) {
  // The inlet gain is no chain: its row is taken whole.
  float inlet[2][kChunk];
  const float* in[2] = {in_left, in_right};
  for (int c = 0; c < 2; ++c) {
    const float gain = m_p.inlet_gain[c];
    for (int n = 0; n < frames; ++n) inlet[c][n] = gain * in[c][n];
    fix24_row(inlet[c], frames);
  }
  const float_lanes hb0 = pair_lanes(m_p.hpf_b0[0], m_p.hpf_b0[1]), hb1 = pair_lanes(m_p.hpf_b1[0], m_p.hpf_b1[1]);
  const float_lanes ha1 = pair_lanes(m_p.hpf_a1[0], m_p.hpf_a1[1]);
  const float_lanes lb0 = pair_lanes(m_p.lpf_b0[0], m_p.lpf_b0[1]), lb1 = pair_lanes(m_p.lpf_b1[0], m_p.lpf_b1[1]);
  const float_lanes la1 = pair_lanes(m_p.lpf_a1[0], m_p.lpf_a1[1]);
  float_lanes a_last = pair_lanes(m_inlet_last[0], m_inlet_last[1]);
  float_lanes h_last = pair_lanes(m_hpf_last[0], m_hpf_last[1]);
  float_lanes y_last = pair_lanes(m_lpf_last[0], m_lpf_last[1]);
  for (int n = 0; n < frames; ++n) {
    const float_lanes a = pair_lanes(inlet[0][n], inlet[1][n]);
    const float_lanes h = fix24_lanes(fma_lanes<Path>(ha1, h_last, fma_lanes<Path>(hb0, a, hb1 * a_last)));
    const float_lanes y = fix24_lanes(fma_lanes<Path>(la1, y_last, fma_lanes<Path>(lb0, h, lb1 * h_last)));
    a_last = a, h_last = h, y_last = y;
    x[0][n] = y[0];
    x[1][n] = y[1];
  }
  for (int c = 0; c < 2; ++c) m_inlet_last[c] = a_last[c], m_hpf_last[c] = h_last[c], m_lpf_last[c] = y_last[c];
}

void reverb_flow::run_predelay_lines(const float (*x)[kChunk], int at, int m) {
  const uint32_t t = m_clock;
  for (int c = 0; c < 2; ++c) {
    fx_flow::delay_line<16384>& line = m_predelay[c];
    float* P = m_delayed[c];
    const float f = m_p.predelay_feedback[c];
    const uint32_t read = t - uint32_t(m_p.predelay[c]);
    float to_line[kChunk], scratch[kChunk];
    if (f != 0.0f) {
      std::copy_n(line.row(read, m, scratch), m, P);
      for (int n = 0; n < m; ++n) to_line[n] = std::fma(f, P[n], x[c][at + n]);
      memory_row(to_line, m);
      line.write_row(t, to_line, m);
    } else {
      // Read after writing, so a pre-delay shorter than the sub-block works.
      std::copy(x[c] + at, x[c] + at + m, to_line);
      memory_row(to_line, m);
      line.write_row(t, to_line, m);
      std::copy_n(line.row(read, m, scratch), m, P);
    }
    float* E = m_early[c];
    for (int j = 0; j < 4; ++j) {
      const float g = m_p.er_gain[c][j];
      if (g == 0.0f) continue;
      const float* tap = line.row(t - uint32_t(m_p.er_delay[c][j]), m, scratch);
      for (int n = 0; n < m; ++n) E[n] = std::fma(g, tap[n], E[n]);
    }
  }
}

void reverb_flow::run_diffuser(int m) {
  float y[kChunk], a[kChunk], mixed[kChunk];
  // The mix is no chain: its row is taken whole.
  for (int n = 0; n < m; ++n) {
    mixed[n] = products(m_p.diffuse_mix[1], m_delayed[1][n], m_p.diffuse_mix[0], m_delayed[0][n]);
  }
  fix24_row(mixed, m);
  float d_last = m_diffuse_in_last, y_last = m_diffuse_out_last;
  for (int n = 0; n < m; ++n) {
    const float d = mixed[n];
    y[n] = fix24(products(m_p.diffuse_b1, d_last, m_p.diffuse_b0, d, m_p.diffuse_a1, y_last));
    d_last = d, y_last = y[n];
  }
  m_diffuse_in_last = d_last, m_diffuse_out_last = y_last;
  allpass(m_diffuser[0], m_p.dif_delay[0], m_p.dif_line_from_delay[0], m_p.dif_line_from_input[0],
          m_p.dif_out_from_delay[0], m_p.dif_out_from_input[0], y, a, m);
  allpass(m_diffuser[1], m_p.dif_delay[1], m_p.dif_line_from_delay[1], m_p.dif_line_from_input[1],
          m_p.dif_out_from_delay[1], m_p.dif_out_from_input[1], a, m_diffused, m);
}

void reverb_flow::run_outlet(int side, float* out, int m) {
  const uint32_t t = m_clock;
  float acc[kChunk], scratch[kChunk];
  std::copy(m_early[side], m_early[side] + m, acc);
  for (int k = 0; k < 6; ++k) {
    const float g = m_p.tap_gain[side][k];
    if (g == 0.0f) continue;
    if (m_p.comb_length[k] != 0) {
      const float* tap = m_comb[k].row(t - uint32_t(m_p.tap_delay[side][k]), m, scratch);
      for (int n = 0; n < m; ++n) acc[n] = std::fma(g, tap[n], acc[n]);
    } else if (m_p.tap_delay[side][k] == 0) {
      // A comb that is off passes on the line before it. Comb 0's is the
      // diffuser's 2048-entry line, read with the comb lines' 8192-entry
      // index: only its low 11 bits stay inside that line.
      const uint32_t tap = t - uint32_t(m_p.bypass_delay);
      for (int n = 0; n < m; ++n) {
        const uint32_t i = (tap + uint32_t(n)) & 0x1FFF;
        const float v = k == 0 ? m_diffuser[1][i & 0x7FF] : m_comb[k - 1][i];
        acc[n] = std::fma(g, v, acc[n]);
      }
    }
  }
  fix24_row(acc, m);
  float stage[kChunk];
  fx_flow::delay_line<2048>& first = m_outlet[2 * side];
  fx_flow::delay_line<2048>& second = m_outlet[2 * side + 1];
  allpass(first, m_p.out_delay[side][0], m_p.out_line_from_delay[side][0], m_p.out_line_from_input[side][0],
          m_p.out_out_from_delay[side][0], m_p.out_out_from_input[side][0], acc, stage, m);
  allpass(second, m_p.out_delay[side][1], m_p.out_line_from_delay[side][1], m_p.out_line_from_input[side][1],
          m_p.out_out_from_delay[side][1], m_p.out_out_from_input[side][1], stage, acc, m);
  for (int n = 0; n < m; ++n) out[n] = m_p.out_level[side] * acc[n];
  fix24_row(out, m);
}

// The six combs side by side, frame by frame, as two vectors: each comb's
// filter is a chain through its last output, and six chains taken in turn
// leave the processor waiting on one at a time. Their lines are apart, so
// the order changes nothing. The line writes are no chain: they are taken
// as whole rows after the sub-block's reads, which is the same unless a
// frame reads what an earlier frame of the sub-block wrote, that is, unless
// a line's length modulo its size is 1 .. m - 1 (a length beyond the line,
// from a ROM's table); such a sub-block writes frame by frame.
template <int Path>
void reverb_flow::run_combs(int m) {
  const uint32_t t = m_clock;
  float d_last[6], f_last[6], b0[6], b1[6], a1[6], gain[6];
  uint32_t read[6];
  bool on[6];
  for (int k = 0; k < 6; ++k) {
    d_last[k] = m_comb_in_last[k], f_last[k] = m_comb_out_last[k];
    b0[k] = m_p.comb_b0[k], b1[k] = m_p.comb_b1[k], a1[k] = m_p.comb_a1[k], gain[k] = m_p.comb_input[k];
    on[k] = m_p.comb_length[k] != 0;
    read[k] = t - uint32_t(m_p.comb_length[k]);
  }
  bool rows = true;
  for (int k = 0; k < 6; ++k) {
    const uint32_t wrapped = uint32_t(m_p.comb_length[k]) % fx_flow::delay_line<8192>::kLength;
    if (on[k] && wrapped >= 1 && wrapped < uint32_t(m)) rows = false;
  }
  if (rows) {
    // Every read comes before the sub-block's writes: the rows are taken
    // first. A comb that is off reads zeros.
    static constexpr float kSilent[kChunk] = {};
    float filtered[6][kChunk], scratch[6][kChunk];
    const float* delayed[6];
    for (int k = 0; k < 6; ++k) delayed[k] = on[k] ? m_comb[k].row(read[k], m, scratch[k]) : kSilent;
    // Combs 0-3 in one vector, 4 and 5 in the low lanes of another.
    const float_lanes b0_low = load_lanes(b0), b1_low = load_lanes(b1), a1_low = load_lanes(a1);
    const float_lanes b0_high = pair_lanes(b0[4], b0[5]), b1_high = pair_lanes(b1[4], b1[5]);
    const float_lanes a1_high = pair_lanes(a1[4], a1[5]);
    float_lanes d_low = load_lanes(d_last), f_low = load_lanes(f_last);
    float_lanes d_high = pair_lanes(d_last[4], d_last[5]), f_high = pair_lanes(f_last[4], f_last[5]);
    for (int n = 0; n < m; ++n) {
      const float_lanes d0 = {delayed[0][n], delayed[1][n], delayed[2][n], delayed[3][n]};
      const float_lanes d1 = pair_lanes(delayed[4][n], delayed[5][n]);
      const float_lanes f0 = fix24_lanes(fma_lanes<Path>(a1_low, f_low, fma_lanes<Path>(b0_low, d0, b1_low * d_low)));
      const float_lanes f1 =
          fix24_lanes(fma_lanes<Path>(a1_high, f_high, fma_lanes<Path>(b0_high, d1, b1_high * d_high)));
      d_low = d0, f_low = f0, d_high = d1, f_high = f1;
      for (int k = 0; k < 4; ++k) filtered[k][n] = f0[k];
      filtered[4][n] = f1[0];
      filtered[5][n] = f1[1];
    }
    for (int k = 0; k < 4; ++k) d_last[k] = d_low[k], f_last[k] = f_low[k];
    for (int k = 4; k < 6; ++k) d_last[k] = d_high[k - 4], f_last[k] = f_high[k - 4];
    for (int k = 0; k < 6; ++k) {
      if (!on[k]) continue;
      float* row = filtered[k];
      for (int n = 0; n < m; ++n) row[n] = std::fma(gain[k], m_diffused[n], row[n]);
      memory_row(row, m);
      m_comb[k].write_row(t, row, m);
    }
  } else {
    for (int n = 0; n < m; ++n) {
      const float in = m_diffused[n];
      for (int k = 0; k < 6; ++k) {
        const float d = on[k] ? m_comb[k][read[k] + uint32_t(n)] : 0.0f;
        const float f = fix24(products(b1[k], d_last[k], b0[k], d, a1[k], f_last[k]));
        d_last[k] = d, f_last[k] = f;
        if (on[k]) m_comb[k][t + uint32_t(n)] = mem12(fix24(std::fma(gain[k], in, f)));
      }
    }
  }
  for (int k = 0; k < 6; ++k) m_comb_in_last[k] = d_last[k], m_comb_out_last[k] = f_last[k];
}

template <int Path>
void reverb_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                               int frames) {
  float x[2][kChunk];
  run_inlet_filters<Path>(in_left, in_right, x, frames);
  for (int at = 0; at < frames;) {
    const int m = std::min(int(m_block_frames), frames - at);
    for (auto& row : m_early) std::fill(row, row + kChunk, 0.0f);
    for (auto& row : m_delayed) std::fill(row, row + kChunk, 0.0f);
    run_predelay_lines(x, at, m);
    run_diffuser(m);
    run_outlet(0, out_left + at, m);
    run_outlet(1, out_right + at, m);
    run_combs<Path>(m);
    m_clock += uint32_t(m);
    at += m;
  }
}

void reverb_flow::process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                          int frames) {
  frames = std::clamp(frames, 0, int(kChunk));
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void reverb_flow::process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                   int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
