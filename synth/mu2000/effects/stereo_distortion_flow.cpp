// Processing of DSP kind 16: each side's chain over the whole block, stage
// by stage; only the sections run frame by frame.
#include "synth/mu2000/effects/stereo_distortion.h"

#include <algorithm>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/drive_kernels.h"

namespace zar2000::native_fx {

// n is at most kBlock because a and c are 32-frame scratch buffers. Each stage covers the whole
// chunk before the next starts: input gain, the two first-order sections in place on a, the clip
// chain from a into c, the level, then three second-order sections in place on c.
void stereo_distortion_flow::channel(int side, const float* in, float* out, int n) {
  const stereo_distortion_params& p = m_p;
  side_state& s = m_s[side];
  float a[kBlock];
  for (int i = 0; i < n; ++i) a[i] = fix24(p.input_gain[side] * in[i]);
  section_block(p.input_shelf_b0[side], p.input_shelf_b1[side], p.input_shelf_a1[side], s.shelf, a, n);
  section_block(p.input_tone_b0[side], p.input_tone_b1[side], p.input_tone_a1[side], s.tone, a, n);
  float c[kBlock];
  drive_detail::run_clip<8>(p.clip_stage_gain[side], p.clip_tap_gain[side], a, c, n);
  for (int i = 0; i < n; ++i) c[i] = fix24(p.post_level[side] * c[i]);
  biquad_block(p.cut_eq[side], s.cut, c, n);
  biquad_block(p.mid_eq[side], s.mid, c, n);
  biquad_block(p.shelf_eq[side], s.shelf_eq, c, n);
  // The dry term uses `in`, the input before the input gain, not a.
  for (int i = 0; i < n; ++i) out[i] = fix24(products(p.wet[side], c[i], p.dry[side], in[i]));
}

void stereo_distortion_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 int frames) {
  // Blocks are at most 32 frames; a longer call is taken 32 at a time.
  for (int done = 0; done < frames; done += kBlock) {
    const int n = std::min(kBlock, frames - done);
    float l[kBlock], r[kBlock];
    // channel reads these local copies, so writing out_left cannot change right input still to be
    // read, even if out_left shares memory with in_right.
    std::copy(in_left + done, in_left + done + n, l);
    std::copy(in_right + done, in_right + done + n, r);
    channel(0, l, out_left + done, n);
    channel(1, r, out_right + done, n);
  }
}

template <int Path>
void stereo_distortion_flow::process_with(const float* in_left, const float* in_right, float* out_left,
                                          float* out_right, int frames) {
  run(in_left, in_right, out_left, out_right, frames);
}

// The LFO and effect-memory arguments are unnamed; this kind reads neither.
void stereo_distortion_flow::process(const float* in_left, const float* in_right, const float* const*,
                                     const float*, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void stereo_distortion_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                              float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
