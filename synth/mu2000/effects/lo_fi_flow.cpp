// Processing of DSP kind 11. The input stages and the hold run frame by
// frame (the hold takes both lanes at once); the make-up and colouring
// stages run per channel over the block, and the result is heard one frame
// later than the dry input.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/lo_fi.h"

namespace zar2000::native_fx {

// Expects n between 1 and `kBlock`. The input filters and the hold run frame by frame over both
// lanes; the make-up and colouring stages then run per lane over the whole block.
void lo_fi_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n) {
  const lo_fi_params& p = m_p;
  float limited[2][kBlock];
  for (int j = 0; j < n; ++j) {
    // Lane 0 is either the mix of both inputs or the left input scaled; lane 1 is the right input
    // alone, and is not passed through `fix24`.
    const float x[2] = {fix24(products(p.in_right, in_right[j], p.in_left, in_left[j])), p.in_right_only * in_right[j]};
    float low[2];
    for (int c = 0; c < 2; ++c) {
      lane& l = m_s.lanes[c];
      const float e = fix24(products(p.pre_b1[c], l.pre.x1, p.pre_b0[c], x[c], p.pre_a1[c], l.pre.y1));
      l.pre = {x[c], e};
      second_order& f = l.lp;
      low[c] = fix24(products(p.lp_b1[c], f.x1, p.lp_b0[c], e, p.lp_b2[c], f.x2, p.lp_a1[c], f.y1, p.lp_a2[c], f.y2));
      f = {e, f.x1, low[c], f.y1};
    }
    // The phase advances by `hold_step` each frame. When it reaches `hold_period` it resets to 0
    // and both lanes take their low-pass output. With a step of 0.25 and a period of 1, that
    // happens every fourth frame, and any excess phase is dropped.
    m_s.phase = fix24(m_s.phase + p.hold_step);
    if (m_s.phase - p.hold_period >= 0.0f) {
      m_s.phase = 0.0f;
      m_s.lanes[0].held = low[0];
      m_s.lanes[1].held = low[1];
    }
    for (int c = 0; c < 2; ++c) {
      lane& l = m_s.lanes[c];
      const float d = fix24(std::fma(p.slew_feedback, l.limited, l.held));
      // Upward moves are capped at `slew_step`. A move further down than −slew_step becomes
      // slew_step × slew_low; anything in between passes unchanged.
      const float step = d >= p.slew_step ? p.slew_step : (d + p.slew_step >= 0.0f ? d : p.slew_step * p.slew_low);
      l.limited = fix24(l.limited + step);
      limited[c][j] = l.limited;
    }
  }
  float late[2][kBlock];
  for (int c = 0; c < 2; ++c) {
    lane& l = m_s.lanes[c];
    float* s = limited[c];
    // Each of the three make-up gains is rounded to 24 bits separately.
    for (int j = 0; j < n; ++j) s[j] = fix24(fix24(fix24(s[j] * p.gain_1) * p.gain_2) * p.gain_3);
    for (int j = 0; j < n; ++j) {
      const float y = fix24(products(p.tone_b1[c], l.tone.x1, p.tone_b0[c], s[j], p.tone_a1[c], l.tone.y1));
      l.tone = {s[j], y};
      s[j] = y;
    }
    for (int j = 0; j < n; ++j) {
      second_order& f = l.tone2;
      const float y = fix24(products(p.tone2_b1[c], f.x1, p.tone2_b0[c], s[j], p.tone2_b2[c], f.x2, p.tone2_a1[c], f.y1,
                                     p.tone2_a2[c], f.y2));
      f = {s[j], f.x1, y, f.y1};
      s[j] = y;
    }
    for (int j = 0; j < n; ++j) {
      const float y = fix24(products(p.tone3_b1[c], l.tone3.x1, p.tone3_b0[c], s[j], p.tone3_a1[c], l.tone3.y1));
      l.tone3 = {s[j], y};
      s[j] = y;
    }
    for (int j = 0; j < n; ++j) {
      const float y = fix24(products(p.de_b1[c], l.de.x1, p.de_b0[c], s[j], p.de_a1[c], l.de.y1));
      l.de = {s[j], y};
      // s[j − 1] already holds the previous frame's de-emphasis output, so the late signal lags it
      // by one frame. Frame 0 takes that output from the previous block.
      late[c][j] = fix24(p.late_gain * (j == 0 ? l.last : s[j - 1]));
      s[j] = y;
    }
    // Carries the last de-emphasised frame into the next block.
    l.last = s[n - 1];
  }
  for (int j = 0; j < n; ++j) {
    out_left[j] = fix24(products(p.wet_left, late[0][j], p.dry[0], in_left[j]));
    // The right output also receives the left lane's late signal through `wet_cross`.
    out_right[j] = fix24(products(p.wet_right, late[1][j], p.dry[1], in_right[j], p.wet_cross, late[0][j]));
  }
}

template <int Path>
void lo_fi_flow::process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                              int frames) {
  // Splits the frames into blocks of at most `kBlock`, which is the size of the stack buffers in
  // `run`.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

void lo_fi_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                         float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void lo_fi_flow::process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                  int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
