// Processing of DSP kind 5, each stage over the whole block before the
// next; the recursive sections and the level follower run frame by frame.
// Both outputs lag the input by one frame: the dry terms through the input
// delays, the wet terms through the delay in front of the clip chain.
#include "synth/mu2000/effects/distortion.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_sections.h"

namespace zar2000::native_fx {

// The inputs are copied first, so every later read, including the one-frame dry delay at the end,
// uses these copies and not the caller's buffers. n must be at least 1, since the last frames
// a[n-1] and xl[n-1] are read.
void distortion_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  const distortion_params& p = m_p;
  state& s = m_s;
  float xl[kBlock], xr[kBlock];
  std::copy(in_left, in_left + n, xl);
  std::copy(in_right, in_right + n, xr);

  float m[kBlock], side[kBlock];
  for (int i = 0; i < n; ++i) {
    // The main signal weighs both inputs; the side signal uses only the left input.
    m[i] = fix24(products(p.main_in_left, xl[i], p.main_in_right, xr[i]));
    side[i] = fix24(p.side_in_left * xl[i]);
  }
  biquad_block(p.main_filter, s.main, m, n);
  biquad_block(p.side_filter, s.side, side, n);
  float r[kBlock];
  for (int i = 0; i < n; ++i) {
    m[i] = fix24(p.main_gain * m[i]);
    side[i] = fix24(p.side_gain * side[i]);
    // The detector input is the absolute value of the weighted sum of the filtered side and main
    // signals, capped at kFix24Max.
    r[i] = std::min(std::fabs(products(p.detect_side, side[i], p.detect_main, m[i])), kFix24Max);
  }

  float e[kBlock];
  float peak = s.peak, smooth = s.smooth;
  // peak jumps up to r at once and otherwise decays by peak_decay each frame. smooth also jumps to
  // r, else it blends its past value with peak. Both carry across blocks in state.
  for (int i = 0; i < n; ++i) {
    peak = fix24(std::max(r[i], p.peak_decay * peak));
    smooth = fix24(std::max(r[i], products(p.smooth_keep, smooth, p.smooth_take, peak)));
    e[i] = fix24(p.detect_level * smooth);
  }
  s.peak = peak, s.smooth = smooth;
  float g[kBlock];
  drive_detail::run_knee(p.knee, s.knee_memory, e, g, n);

  float a[kBlock], b[kBlock];
  for (int i = 0; i < n; ++i) {
    const float u = g[i] * m[i], v = g[i] * side[i];
    // This expands to a = m * (main_dry + main_mod * g + main_mod_sq * g * m): a dry part, a
    // gain-scaled part and a squared part; b is built the same way.
    a[i] = fix24(std::fma(u * p.main_mod_sq, m[i], std::fma(m[i], p.main_dry, p.main_mod * u)));
    b[i] = fix24(std::fma(v * p.side_mod_sq, side[i], std::fma(side[i], p.side_dry, p.side_mod * v)));
  }
  section_block(p.main_shape, s.main_shape, a, n);
  section_block(p.side_shape, s.side_shape, b, n);

  float da[kBlock], db[kBlock];
  // da[t] is a[t-1], and da[0] is the last frame of the previous block, which gives the wet path
  // its one-frame lag.
  da[0] = s.main_delay, db[0] = s.side_delay;
  std::copy(a, a + n - 1, da + 1);
  std::copy(b, b + n - 1, db + 1);
  s.main_delay = a[n - 1], s.side_delay = b[n - 1];

  float c[kBlock];
  // Only the main path passes the clip chain; the side path reaches out_b only through db.
  drive_detail::run_clip<8>(p.clip_stage, p.clip_tap, da, c, n);
  for (int i = 0; i < n; ++i) c[i] = fix24(p.clip_level * c[i]);
  biquad_block(p.tone_1, s.tone_1, c, n);
  biquad_block(p.tone_2, s.tone_2, c, n);
  biquad_block(p.tone_3, s.tone_3, c, n);

  float dl[kBlock], dr[kBlock];
  dl[0] = s.last_left, dr[0] = s.last_right;
  std::copy(xl, xl + n - 1, dl + 1);
  std::copy(xr, xr + n - 1, dr + 1);
  s.last_left = xl[n - 1], s.last_right = xr[n - 1];

  // swap_outputs only chooses which buffer receives each mix.
  float* out_a = p.swap_outputs ? out_right : out_left;
  float* out_b = p.swap_outputs ? out_left : out_right;
  const float a_dry = 4.0f * p.out_a_dry, b_dry = 4.0f * p.out_b_dry;
  for (int i = 0; i < n; ++i) {
    // out_a takes the clipped signal plus the delayed right input at four times out_a_dry. out_b
    // takes the delayed left input, the clipped signal and the delayed side path.
    out_a[i] = fix24(std::fma(p.out_a_wet, c[i], a_dry * dr[i]));
    out_b[i] = fix24(std::fma(b_dry, dl[i], std::fma(p.out_b_wet, c[i], p.out_b_side * db[i])));
  }
}

// The block is cut into pieces of kBlock frames: 70 frames run as 32, 32 and 6.
template <int Path>
void distortion_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                   int frames) {
  // Blocks are at most 32 frames; a longer call is taken 32 at a time.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

void distortion_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                              float* out_left, float* out_right, int frames) {
  // The LFO and fourth input arguments are ignored; only the two inputs are dispatched.
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void distortion_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                       float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
