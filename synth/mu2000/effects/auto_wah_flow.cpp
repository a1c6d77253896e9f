// Processing of DSP kind 4, each stage over the whole block before the
// next. The one-sample delay sits in front of both the outputs and the
// drive branch, so the whole effect lags its input by one frame.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/auto_wah.h"
#include "synth/mu2000/effects/block_sections.h"

namespace zar2000::native_fx {

namespace {

// The registers hold at most 1 - 2^-23; a negative value is no signal.
float hold(float v) { return v < 0.0f ? 0.0f : std::min(v, kFix24Max); }

}  // namespace

void auto_wah_flow::run(const float* in_left, const float* in_right, const float* lfo0, float* out_left,
                        float* out_right, int n) {
  const auto_wah_params& p = m_p;
  state& s = m_s;
  float L[kBlock], R[kBlock];
  for (int i = 0; i < n; ++i) {
    L[i] = fix24(p.in_gain[0] * in_left[i]);
    R[i] = fix24(p.in_gain[1] * in_right[i]);
  }
  const float left_low[3] = {p.low_b0[0], p.low_b1[0], p.low_a1[0]};
  const float left_high[3] = {p.high_b0[0], p.high_b1[0], p.high_a1[0]};
  const float right_low[3] = {p.low_b0[1], p.low_b1[1], p.low_a1[1]};
  const float right_high[3] = {p.high_b0[1], p.high_b1[1], p.high_a1[1]};
  section_block(left_low, s.low[0], L, n);
  section_block(left_high, s.high[0], L, n);
  section_block(right_low, s.low[1], R, n);
  section_block(right_high, s.high[1], R, n);

  // The control signal, rectified; E is not a register value.
  float E[kBlock];
  for (int i = 0; i < n; ++i) E[i] = fix24(products(p.mono_in[1], R[i], p.mono_in[0], L[i]));
  section_block(p.sense_hp, s.sense_hp, E, n);
  for (int i = 0; i < n; ++i) E[i] = std::min(std::fabs(p.sensitivity * E[i]), kFix24Max);

  float V[kBlock];
  float a = s.env_a, b = s.env_b;
  for (int i = 0; i < n; ++i) {
    const float e = E[i];
    a = fix24(std::fma(p.env_attack, e, hold(std::fma(p.env_release, a, -e))));
    float inner = e * -p.env_input;
    inner = std::fma(p.env_cross, a, inner);
    inner = std::fma(p.env_release2, b, inner);
    b = fix24(std::fma(p.env_gain2, e, hold(inner)));
    V[i] = b;
  }
  s.env_a = a, s.env_b = b;
  section_block(p.env_lp, s.env_lp, V, n);

  float C[kBlock];
  for (int i = 0; i < n; ++i) C[i] = wah_sweep(p, V[i], lfo0[i]);

  // The state-variable wah, then the one-sample delay: D[i] is the wah of
  // frame i - 1.
  float D[2][kBlock];
  float* inputs[2] = {L, R};
  for (int side = 0; side < 2; ++side) {
    const float* in = inputs[side];
    const float damping = p.damping[side], feedback = -p.lp_feedback[side];
    const float wah = p.wah[side], dry = p.dry[side];
    float bp = s.band[side], lp = s.low_pass[side], previous = s.delayed[side];
    for (int i = 0; i < n; ++i) {
      const float hp = fix24(std::fma(feedback, lp, std::fma(damping, bp, in[i])));
      bp = fix24(std::fma(C[i], hp, bp));
      lp = fix24(std::fma(C[i], bp, lp));
      D[side][i] = previous;
      previous = fix24(products(wah, bp, dry, in[i]));
    }
    s.band[side] = bp, s.low_pass[side] = lp, s.delayed[side] = previous;
  }

  float X[kBlock];
  for (int i = 0; i < n; ++i) X[i] = fix24(products(p.drive_mix[1], D[1][i], p.drive_mix[0], D[0][i]));
  section_block(p.drive_hp, s.drive_hp, X, n);
  section_block(p.drive_lp, s.drive_lp, X, n);
  for (int i = 0; i < n; ++i) X[i] = fix24(p.drive_in * X[i]);
  drive_detail::run_clip<7>(p.clip_gains, p.clip_weights, X, X, n);
  for (int i = 0; i < n; ++i) X[i] = fix24(p.drive_level * X[i]);
  biquad_block(p.tone1, s.tone[0], X, n);
  biquad_block(p.tone2, s.tone[1], X, n);
  biquad_block(p.tone3, s.tone[2], X, n);

  for (int i = 0; i < n; ++i) {
    out_left[i] = fix24(products(p.final_left[1], D[0][i], p.final_left[0], X[i]));
    out_right[i] = fix24(products(p.final_right[1], D[1][i], p.final_right[0], X[i]));
  }
}

template <int Path>
void auto_wah_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                 float* out_left, float* out_right, int frames) {
  // Blocks are at most 32 frames; a longer call is taken 32 at a time.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, lfo[0] + done, out_left + done, out_right + done,
        std::min(kBlock, frames - done));
}

void auto_wah_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                            float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void auto_wah_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                     float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx
