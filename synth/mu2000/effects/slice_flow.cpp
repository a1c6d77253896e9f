// Processing of DSP kind 29. Each frame reads its waves at the phase
// before that frame's step; the gate and both pan gains pass 16-bit
// coefficient registers, as the DSP multiplies by them.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/slice.h"

namespace zar2000::native_fx {

// Clears the filter histories and the phase but keeps m_p, so the settled parameters still hold
// after a reset without another configure.
void slice_flow::reset() {
  m_low[0] = m_low[1] = m_high[0] = m_high[1] = {};
  m_pan[0] = m_pan[1] = m_mod = {};
  m_phase = {};
}

// n is at most kBlock, since `shelved` holds 32 frames and process_with never passes more. The
// first pass runs each channel's input gain and two first-order sections over the whole chunk. The
// second pass works frame by frame, because the gate, pan and modulation gains are shared by both
// channels.
void slice_flow::run(const float* in_left, const float* in_right, const float* memory, float* out_left,
                     float* out_right, int n) {
  const slice_params& p = m_p;
  float shelved[2][kBlock];
  const float* in[2] = {in_left, in_right};
  for (int c = 0; c < 2; ++c) {
    section low = m_low[c], high = m_high[c];
    for (int i = 0; i < n; ++i) {
      const float x = q24(in[c][i] * p.input_gain[c]);
      const float y = q24(products(p.low_b1[c], low.x1, p.low_b0[c], x, p.low_a1[c], low.y1));
      const float z = q24(products(p.high_b1[c], high.x1, p.high_b0[c], y, p.high_a1[c], high.y1));
      // Each section keeps its own input and output as history: the high section's input is y, so
      // its x1 is y, not x.
      low = {x, y}, high = {y, z};
      shelved[c][i] = q24(p.trim[c] * z);
    }
    m_low[c] = low, m_high[c] = high;
  }

  const float centre[4] = {float(p.wave_centre[0]), float(p.wave_centre[1]), float(p.wave_centre[2]),
                           float(p.wave_centre[3])};
  section pan_p = m_pan[0], pan_q = m_pan[1], mod = m_mod;
  for (int i = 0; i < n; ++i) {
    const float ph = m_phase.value();
    m_phase.advance(p.rate);
    // Each copy holds 513 samples from centre − 256 to centre + 256, so span × ph has to stay
    // within ±256 to read written samples.
    const float w0 = memory_lerp(memory, std::fma(p.wave_span, ph, centre[0]));
    const float w1 = memory_lerp(memory, std::fma(p.wave_span, ph, centre[1]));
    const float w2 = memory_lerp(memory, std::fma(p.wave_span, fold_unit(ph - p.wave_phase[0]), centre[2]));
    const float w3 = memory_lerp(memory, std::fma(p.wave_span, fold_unit(ph - p.wave_phase[1]), centre[3]));

    // Copies 0 and 3 hold the same envelope. env_sign is −1 or 32767/32768 from settle, so the
    // later reading subtracts from or adds to the first. Example with env_gain 1, w0 = 0.8, w3 =
    // 0.5: sign −1 gives 0.3, and the positive sign gives about 1.3 before the clamp.
    const float open = std::clamp(std::fma(p.env_sign, w3, q24(p.env_gain * w0)), 0.0f, kFix24Max);
    // env_floor is added after the clamp, so it lifts the gate's lowest value rather than being
    // clipped away.
    const float gate = q15_floor(q24(p.env_floor + open));
    const float P = p.pan_scale * w1;
    // P + Q always equals pan_offset, so the two gains trade against each other; with pan_offset 1
    // and P = 0.3, Q is 0.7.
    const float Q = p.pan_offset - P;
    const float R = q24(std::fma(p.mod_depth, w2, p.mod_offset));

    // The gate scales both pan gains before their smoothers, so its steps are smoothed along with
    // the pan.
    const float xl = q24(P * gate), xr = q24(Q * gate);
    const float XL = q24(products(p.pan_b1[0], pan_p.x1, p.pan_b0[0], xl, p.pan_a1[0], pan_p.y1));
    const float XR = q24(products(p.pan_b1[1], pan_q.x1, p.pan_b0[1], xr, p.pan_a1[1], pan_q.y1));
    const float RR = q24(products(p.smooth_b1, mod.x1, p.smooth_b0, R, p.smooth_a1, mod.y1));
    pan_p = {xl, XL}, pan_q = {xr, XR}, mod = {R, RR};

    const float gl = q15_floor(XL), gr = q15_floor(XR), gm = q15_floor(RR);
    float* out[2] = {out_left, out_right};
    for (int c = 0; c < 2; ++c) {
      const float s = shelved[c][i];
      // Row c of pan_matrix weights the Q-path gain gr by entry 2c+1 and the P-path gain gl by
      // entry 2c. Settle sets entries 0 and 3 alike and entries 1 and 2 alike, so the right output
      // mirrors the left.
      const float u = q24(products(p.pan_matrix[2 * c + 1], q24(gr * s), p.pan_matrix[2 * c], q24(gl * s)));
      float t = q24(gm * u);
      t = q24(p.drive_1[c] * t);
      t = q24(p.drive_2[c] * t);
      t = q24(p.makeup[c] * t);
      // The dry term is s, the shelved signal before gate and drive, not the raw input.
      out[c][i] = q24(products(p.wet[c], t, p.dry[c], s));
    }
  }
  m_pan[0] = pan_p, m_pan[1] = pan_q, m_mod = mod;
}

template <int Path>
void slice_flow::process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                              float* out_right, int frames) {
  // Splits a call into 32-frame chunks for run's scratch buffer; 70 frames run as 32, 32 and 6.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, memory, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The LFO pointers are not read; only the effect memory is passed on.
void slice_flow::process(const float* in_left, const float* in_right, const float* const*, const float* memory,
                         float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, memory, out_left, out_right);
}

void slice_flow::process_portable(const float* in_left, const float* in_right, const float* memory,
                                  float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
