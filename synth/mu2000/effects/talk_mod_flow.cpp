// Processing of DSP kind 10, each step over the whole block before the
// next. The shaped path reaches the resonators one frame late, and the
// second pair of resonators hears the first pair one frame late.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/talk_mod.h"

namespace zar2000::native_fx {

// Zeroes every follower, filter, knee and one-frame carry held in m_s, so the next block starts
// from silence; the settled parameters in m_p are left as they are.
void talk_mod_flow::reset() { m_s = {}; }

namespace {

// One formant resonator over a block, in place.
void resonate(const talk_mod_params& p, int i, float& band, float& low, float* x, int n) {
  // Each sample forms h from the input minus the damped band and the low value of the previous
  // sample. The band is then updated from h, and the low value from that new band. The output is h
  // plus band_gain times the band plus the low value. Working copies b and l are written back at
  // the end, so the resonator carries on into the next block.
  const float gain = p.formant_gain[i], damping = p.formant_damping[i], freq = p.formant_freq[i];
  const float band_decay = p.formant_band_decay[i], low_decay = p.formant_low_decay[i];
  const float band_gain = p.formant_band_gain[i];
  float b = band, l = low;
  for (int j = 0; j < n; ++j) {
    const float h = fix24(std::fma(gain, x[j], -(damping * b)) - l);
    // The band must be updated before the low value, because the low value reads this sample's
    // band.
    b = fix24(products(band_decay, b, freq, h));
    l = fix24(products(low_decay, l, freq, b));
    x[j] = fix24(h + std::fma(band_gain, b, l));
  }
  band = b, low = l;
}

}  // namespace

// Requires 1 <= n <= kBlock. Every buffer is kBlock long, and the carries read sh[n - 1] and u[n -
// 1]. Each stage finishes the whole block before the next starts. The stages run in this order:
// the mono mix, the high-pass, drive, the rectified level, the two followers, the knee, the
// shaper, the post section, the formant input, two pairs of resonators, and the output levels.
void talk_mod_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  const talk_mod_params& p = m_p;
  state& s = m_s;
  float m[kBlock], g[kBlock], k[kBlock] = {}, sh[kBlock], u[kBlock], w[kBlock];
  for (int j = 0; j < n; ++j) m[j] = fix24(products(p.mix_right, in_right[j], p.mix_left, in_left[j]));
  for (int j = 0; j < n; ++j) {
    // Direct-form second-order section. It combines the previous two inputs and outputs from s
    // with the new input. The history is shifted after y is formed, and y replaces m[j] in place.
    const float y = fix24(products(p.hp_b1, s.hp_x1, p.hp_b0, m[j], p.hp_b2, s.hp_x2, p.hp_a1, s.hp_y1, p.hp_a2, s.hp_y2));
    s.hp_x2 = s.hp_x1, s.hp_x1 = m[j];
    s.hp_y2 = s.hp_y1, s.hp_y1 = y;
    m[j] = y;
  }
  for (int j = 0; j < n; ++j) m[j] = fix24(p.drive * m[j]);
  // The level is capped at kFix24Max before it feeds the followers.
  for (int j = 0; j < n; ++j) g[j] = std::min(std::fabs(p.level_gain * m[j]), kFix24Max);
  for (int j = 0; j < n; ++j) {
    // First follower: the decayed previous value minus the level goes through clamp01, and
    // follow_in times the level is added.
    s.f1 = fix24(std::fma(p.follow_in, g[j], drive_detail::clamp01(std::fma(p.follow_decay, s.f1, -g[j]))));
    // The second follower reads f1 as just updated for this frame, and its own f2 from the
    // previous frame. The negated follow2_sub makes the level a subtracted term.
    const float rest = products(-p.follow2_sub, g[j], p.follow2_from1, s.f1, p.follow2_decay, s.f2);
    s.f2 = fix24(std::fma(p.follow2_in, g[j], drive_detail::clamp01(rest)));
    k[j] = fix24(p.knee_in_gain * s.f2);
  }
  // The knee runs in place on k, with its own state in s.knee.
  drive_detail::run_knee(p.knee, s.knee, k, k, n);
  // sh = m x (shape_linear + shape_square x m x k). For example, m = 0.5, k = 1, shape_linear = 1
  // and shape_square = 0.5 give 0.5 + 0.125 = 0.625.
  for (int j = 0; j < n; ++j) sh[j] = fix24(std::fma(p.shape_linear, m[j], m[j] * (p.shape_square * (m[j] * k[j]))));
  for (int j = 0; j < n; ++j) {
    const float y = fix24(products(p.post_b1, s.post_x1, p.post_b0, sh[j], p.post_a1, s.post_y1));
    s.post_x1 = sh[j], s.post_y1 = y;
    sh[j] = y;
  }
  for (int j = 0; j < n; ++j) {
    // One-frame delay of the shaped path. Frame 0 takes the last frame of the previous block;
    // frame j takes sh[j - 1]. With n = 32, u[5] hears sh[4].
    const float d = j == 0 ? s.last_post : sh[j - 1];
    u[j] = fix24(products(p.formant_in_right, in_right[j], p.formant_in_left, in_left[j], p.formant_in_shaped, d));
  }
  // The carry is saved after the loop, so the next block's frame 0 gets this block's last shaped
  // frame.
  s.last_post = sh[n - 1];
  // Resonators 0 and 1 run in series, in place on u, so resonator 1 filters the output of
  // resonator 0.
  resonate(p, 0, s.band[0], s.low[0], u, n);
  resonate(p, 1, s.band[1], s.low[1], u, n);
  // w is u shifted one frame later. w[0] is the carry from the previous block, w[j] = u[j - 1],
  // and u[n - 1] is kept for the next block.
  w[0] = s.last_res2;
  std::copy(u, u + n - 1, w + 1);
  s.last_res2 = u[n - 1];
  resonate(p, 2, s.band[2], s.low[2], w, n);
  resonate(p, 3, s.band[3], s.low[3], w, n);
  for (int j = 0; j < n; ++j) {
    // Both sides carry the same mono w, scaled by separate levels.
    out_left[j] = fix24(p.out_level[0] * w[j]);
    out_right[j] = fix24(p.out_level[1] * w[j]);
  }
}

// Splits the frames into runs of at most kBlock, with the remainder last. For example, 70 frames
// give runs of 32, 32 and 6. With frames <= 0, run is never called.
template <int Path>
void talk_mod_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 int frames) {
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The unnamed LFO and memory arguments are not used. The block is handed to fx_flow::dispatch with
// the fastest entry.
void talk_mod_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                            float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

// The same hand-off, with the portable entry.
void talk_mod_flow::process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                     int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
