// Processing of DSP kind 6, stage by stage over sub-blocks no longer than
// the shortest recursive path, so each stage's reads of this sub-block come
// before any write that a frame-by-frame run would have made first. Taps
// read after the writes, as the DSP's program orders them.
#include "synth/mu2000/effects/variation_reverb.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "synth/mu2000/effects/block_sections.h"

namespace zar2000::native_fx {

variation_reverb_flow::variation_reverb_flow() { configure(variation_reverb_params{}); }

void variation_reverb_flow::configure(const variation_reverb_params& params) {
  m_p = params;
  m_use_feedback = m_p.predelay_feedback != 0.0f ? 1 : 0;
  int32_t m = m_use_feedback && m_p.predelay < kBlock ? m_p.predelay : kBlock;
  // A length past its line's end reads (length mod line) back, which must
  // bound the sub-block too for the reads-first order to hold.
  auto limit = [&m](int32_t length, uint32_t line) {
    m = std::min(m, length);
    const int32_t wrapped = int32_t(uint32_t(length) & (line - 1));
    if (wrapped != 0) m = std::min(m, wrapped);
  };
  for (int32_t length : m_p.allpass_length) limit(length, 2048);
  for (int32_t length : m_p.out_allpass_length) limit(length, 2048);
  for (int32_t length : m_p.comb_length) limit(length, 8192);
  m_block_length = std::max(1, m);
}

void variation_reverb_flow::reset() {
  m_predelay_line.clear();
  for (auto& line : m_comb_lines) line.clear();
  for (auto& line : m_allpass_lines) line.clear();
  for (auto& line : m_out_allpass_lines) line.clear();
  m_write_pos = 0;
  m_input_a = m_input_b = m_shelf = {};
  std::fill(std::begin(m_comb_x1), std::end(m_comb_x1), 0.0f);
  std::fill(std::begin(m_comb_y1), std::end(m_comb_y1), 0.0f);
}

namespace {

// b1 x1 + b0 x + a1 y1 over a block, its state carried.
}  // namespace

template <uint32_t N>
void variation_reverb_flow::allpass(fx_flow::delay_line<N>& line, int32_t length, float feed, float in_weight,
                                    float out_weight, float pass, const float* in, float* out, int n) {
  float tap[kBlock];
  const uint32_t read = m_write_pos - uint32_t(length);
  for (int i = 0; i < n; ++i) tap[i] = line[read + uint32_t(i)];
  for (int i = 0; i < n; ++i) {
    line[m_write_pos + uint32_t(i)] = m12(q24(products(feed, tap[i], in_weight, in[i])));
    out[i] = q24(products(out_weight, tap[i], pass, in[i]));
  }
}

void variation_reverb_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                int n) {
  const variation_reverb_params& p = m_p;
  const uint32_t t = m_write_pos;
  float xl[kBlock], xr[kBlock];
  std::copy(in_left, in_left + n, xl);
  std::copy(in_right, in_right + n, xr);

  float f[kBlock];
  for (int i = 0; i < n; ++i) f[i] = q24(products(p.in_right, xr[i], p.in_left, xl[i]));
  section_block(p.input_a, m_input_a, f, n);
  section_block(p.input_b, m_input_b, f, n);

  // A tap whose length is just short of a whole line reads entries that
  // later frames of this sub-block overwrite: a frame-by-frame run reads
  // them first, so these taps are read before their line's writes.
  float early_tap[2][5][kBlock];
  bool early[2][5] = {};
  auto read_early = [&](auto& line, int c, int j) {
    using line_type = std::remove_reference_t<decltype(line)>;
    const uint32_t back = uint32_t(p.tap_length[c][j]) & (line_type::kLength - 1);
    if (p.tap_gain[c][j] == 0.0f || back == 0 || line_type::kLength - back >= uint32_t(n)) return;
    early[c][j] = true;
    const uint32_t read = t - uint32_t(p.tap_length[c][j]);
    for (int i = 0; i < n; ++i) early_tap[c][j][i] = line[read + uint32_t(i)];
  };
  for (int c = 0; c < 2; ++c) read_early(m_predelay_line, c, 0);

  // The pre-delay line frame by frame: with feedback its read comes before
  // its write, without it after, which a short pre-delay can see.
  float s[kBlock];
  {
    const uint32_t read = t - uint32_t(p.predelay);
    if (m_use_feedback) {
      for (int i = 0; i < n; ++i) {
        const float r0 = m_predelay_line[read + uint32_t(i)];
        m_predelay_line[t + uint32_t(i)] = m12(q24(std::fma(p.predelay_feedback, r0, f[i])));
        s[i] = r0;
      }
    } else {
      for (int i = 0; i < n; ++i) {
        m_predelay_line[t + uint32_t(i)] = m12(q24(f[i]));
        s[i] = m_predelay_line[read + uint32_t(i)];
      }
    }
  }
  for (int i = 0; i < n; ++i) s[i] = q24(p.predelay_gain * s[i]);
  section_block(p.shelf, m_shelf, s, n);

  float a[kBlock], d[kBlock];
  allpass(m_allpass_lines[0], p.allpass_length[0], p.allpass_feed[0], p.allpass_in[0], p.allpass_out[0],
          p.allpass_pass[0], s, a, n);
  allpass(m_allpass_lines[1], p.allpass_length[1], p.allpass_feed[1], p.allpass_in[1], p.allpass_out[1],
          p.allpass_pass[1], a, d, n);

  for (int c = 0; c < 2; ++c)
    for (int j = 1; j < 5; ++j) read_early(m_comb_lines[j - 1], c, j);

  // The four combs side by side: four lanes per frame.
  {
    float r[4][kBlock];
    for (int k = 0; k < 4; ++k) {
      const uint32_t read = t - uint32_t(p.comb_length[k]);
      for (int i = 0; i < n; ++i) r[k][i] = m_comb_lines[k][read + uint32_t(i)];
    }
    float x1[4], y1[4];
    std::copy(m_comb_x1, m_comb_x1 + 4, x1);
    std::copy(m_comb_y1, m_comb_y1 + 4, y1);
    for (int i = 0; i < n; ++i) {
      float w[4];
      for (int k = 0; k < 4; ++k) {
        const float y = q24(products(p.comb_b1[k], x1[k], p.comb_b0[k], r[k][i], p.comb_a1[k], y1[k]));
        x1[k] = r[k][i];
        y1[k] = y;
        w[k] = m12(q24(std::fma(p.comb_input[k], d[i], y)));
      }
      for (int k = 0; k < 4; ++k) m_comb_lines[k][t + uint32_t(i)] = w[k];
    }
    std::copy(x1, x1 + 4, m_comb_x1);
    std::copy(y1, y1 + 4, m_comb_y1);
  }

  float* outs[2] = {out_left, out_right};
  const float* ins[2] = {xl, xr};
  for (int c = 0; c < 2; ++c) {
    float acc[kBlock] = {};
    for (int j = 0; j < 5; ++j) {
      const float g = p.tap_gain[c][j];
      if (g == 0.0f) continue;
      const uint32_t read = t - uint32_t(p.tap_length[c][j]);
      if (early[c][j]) {
        for (int i = 0; i < n; ++i) acc[i] = std::fma(g, early_tap[c][j][i], acc[i]);
      } else if (j == 0) {
        for (int i = 0; i < n; ++i) acc[i] = std::fma(g, m_predelay_line[read + uint32_t(i)], acc[i]);
      } else {
        fx_flow::delay_line<8192>& line = m_comb_lines[j - 1];
        for (int i = 0; i < n; ++i) acc[i] = std::fma(g, line[read + uint32_t(i)], acc[i]);
      }
    }
    for (int i = 0; i < n; ++i) acc[i] = q24(acc[i]);
    float stage[kBlock];
    allpass(m_out_allpass_lines[2 * c], p.out_allpass_length[2 * c], p.out_feed[2 * c], p.out_in[2 * c],
            p.out_out[2 * c], p.out_pass[2 * c], acc, stage, n);
    allpass(m_out_allpass_lines[2 * c + 1], p.out_allpass_length[2 * c + 1], p.out_feed[2 * c + 1],
            p.out_in[2 * c + 1], p.out_out[2 * c + 1], p.out_pass[2 * c + 1], stage, acc, n);
    for (int i = 0; i < n; ++i) outs[c][i] = q24(products(p.wet[c], acc[i], p.dry[c], ins[c][i]));
  }
  m_write_pos += uint32_t(n);
}

template <int Path>
void variation_reverb_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                         int frames) {
  for (int done = 0; done < frames;) {
    const int n = std::min(int(block_length()), frames - done);
    run(in_left + done, in_right + done, out_left + done, out_right + done, n);
    done += n;
  }
}

void variation_reverb_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                                    float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void variation_reverb_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                             float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
