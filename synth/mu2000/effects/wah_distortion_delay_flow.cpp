// Processing of DSP kind 13, stage by stage over the block; the recursive
// sections, the follower and the wah filter run frame by frame. The wah
// outputs and the drive output each lag by one frame before the balance.
#include "synth/mu2000/effects/wah_distortion_delay.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/block_flow_entries.h"
#include "synth/mu2000/effects/block_sections.h"

namespace zar2000::native_fx {

namespace {

// The block shifted one frame later, `last` the previous block's final frame.
void one_frame_late(float* x, float& last, int n) {
  // The final frame is taken before the shift overwrites it, and it becomes the next block's first
  // frame. For example, with last = 9 and x = {1, 2, 3}, x becomes {9, 1, 2} and last becomes 3. n
  // must be at least 1.
  const float carried = x[n - 1];
  // copy_backward works from the end, so the overlapping ranges shift one place later without
  // clobbering frames still to be moved.
  std::copy_backward(x, x + n - 1, x + n);
  x[0] = last;
  last = carried;
}

}  // namespace

void wah_distortion_delay_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                    int n) {
  const wah_distortion_delay_params& p = m_p;
  state& s = m_s;
  // The working blocks hold kBlock frames, so n must not exceed kBlock.
  float A[kBlock], B[kBlock];
  for (int i = 0; i < n; ++i) {
    A[i] = q24(p.input_gain[0] * in_left[i]);
    B[i] = q24(p.input_gain[1] * in_right[i]);
  }
  // Each side's shelf and tone sections run in place, in that order, and each keeps its own state
  // across blocks.
  section_block(p.input_shelf_b0[0], p.input_shelf_b1[0], p.input_shelf_a1[0], s.shelf[0], A, n);
  section_block(p.input_tone_b0[0], p.input_tone_b1[0], p.input_tone_a1[0], s.tone[0], A, n);
  section_block(p.input_shelf_b0[1], p.input_shelf_b1[1], p.input_shelf_a1[1], s.shelf[1], B, n);
  section_block(p.input_tone_b0[1], p.input_tone_b1[1], p.input_tone_a1[1], s.tone[1], B, n);

  float S[kBlock], E[kBlock];
  // S keeps the summed input for the wah filter, while E is a copy that is high-passed, rectified
  // and followed into the envelope.
  for (int i = 0; i < n; ++i) S[i] = E[i] = q24(products(p.sum_gain[1], B[i], p.sum_gain[0], A[i]));
  section_block(p.detect_hp, s.detect, E, n);
  // The envelope is rectified and capped at kFix24Max, so the follower only sees non-negative
  // levels within range.
  for (int i = 0; i < n; ++i) E[i] = std::min(std::fabs(p.sensitivity * E[i]), kFix24Max);
  drive_detail::run_follower(p.follower, s.follower, E, E, n);
  section_block(p.follow_lp, s.follow, E, n);

  float W1[kBlock], W2[kBlock];
  // The band and low integrators run in locals and are written back after the loop, so the next
  // block continues from this one.
  float band = s.band, low = s.low;
  for (int i = 0; i < n; ++i) {
    // The tuning coefficient rises steeply with the envelope: b is a times a, and f is b times b
    // plus curve_base, each step floored to q15. For example, curve_gain 0, curve_offset 0.5 and
    // curve_base 0 give b 0.25 and f 0.0625.
    const float a = q24(std::fma(p.curve_gain, E[i], p.curve_offset));
    const float b = q24(a * q15_floor(a));
    const float f = q15_floor(q24(std::fma(q15_floor(b), b, p.curve_base)));
    // The state-variable step uses the previous band and low values. low is then updated from the
    // new band, so swapping the two updates would change the response.
    const float hp = q24(std::fma(-p.low_feedback, low, std::fma(p.damping, band, S[i])));
    band = q24(std::fma(f, hp, band));
    low = q24(std::fma(f, band, low));
    // Each side mixes its own dry input with the one shared band-pass output.
    W1[i] = q24(products(p.wah_mix[1], band, p.wah_mix[0], A[i]));
    W2[i] = q24(products(p.wah_mix[3], band, p.wah_mix[2], B[i]));
  }
  s.band = band, s.low = low;
  one_frame_late(W1, s.last_w1, n);
  one_frame_late(W2, s.last_w2, n);

  float D[kBlock];
  // The drive input is the sum of both delayed wah outputs, so a single mono drive path serves
  // both sides.
  for (int i = 0; i < n; ++i) D[i] = q24(products(p.drive_sum[1], W2[i], p.drive_sum[0], W1[i]));
  section_block(p.drive_hp, s.drive_hp, D, n);
  section_block(p.drive_lp, s.drive_lp, D, n);
  for (int i = 0; i < n; ++i) D[i] = q24(p.drive_gain * D[i]);

  float C[kBlock];
  drive_detail::run_clip<7>(p.clip_stage_gain, p.clip_tap_gain, D, C, n);
  for (int i = 0; i < n; ++i) C[i] = q24(p.post_level * C[i]);
  section_block(p.post_lp, s.post_lp, C, n);
  biquad_block(p.post_eq, s.post_eq, C, n);
  section_block(p.post_shelf, s.post_shelf, C, n);
  one_frame_late(C, s.last_drive, n);

  float X[kBlock], Y[kBlock];
  for (int i = 0; i < n; ++i) {
    // The one drive signal C feeds both sides. Only the wah part differs between left and right.
    X[i] = q24(products(p.balance[1], C[i], p.balance[0], W1[i]));
    Y[i] = q24(products(p.balance[3], C[i], p.balance[2], W2[i]));
  }
  // The inputs were fully read into A and B at the start, so the outputs may alias them.
  m_delay.run(p.delay, X, Y, out_left, out_right, n);
}

// This explicit instantiation matches the extern template declared in the header.
template class block_flow<wah_distortion_delay_flow, wah_distortion_delay_params>;

}  // namespace zar2000::native_fx
