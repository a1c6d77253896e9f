// Processing of DSP kind 20. Tone chains, LFO, waveform and delays are
// formed for the whole block first; the feedback loop then runs in pieces
// no longer than the shortest delay of the block, every read of a piece
// before its writes, which equals a frame-by-frame run while no delay is
// below one frame.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/v_flanger.h"

namespace zar2000::native_fx {

v_flanger_flow::v_flanger_flow() = default;

// Clears both lines, the write position, the LFO phase and every tone, LFO and loop state.
// configure leaves all of these running, so only this restarts the sound.
void v_flanger_flow::reset() {
  m_line[0].clear();
  m_line[1].clear();
  m_write_pos = 0;
  m_lfo_phase.set(0);
  m_ch[0] = m_ch[1] = {};
}

// Takes n of 1 to kBlock frames, the size of every scratch array here, and process_with keeps to
// that. m_write_pos moves only at the end, so frame t of the block writes at w + t.
void v_flanger_flow::run(const float* in_left, const float* in_right, const float* memory, float* out_left,
                         float* out_right, int n) {
  const v_flanger_params& p = m_p;
  const uint32_t w = m_write_pos;
  const float* in[2] = {in_left, in_right};
  float* out[2] = {out_left, out_right};
  float X[2][kBlock], M[2][kBlock];
  for (int c = 0; c < 2; ++c) {
    channel_state& s = m_ch[c];
    for (int t = 0; t < n; ++t) {
      // Input gain, then first-, second- and first-order sections in series, each keeping its last
      // inputs and outputs in s. X feeds both the line send and the dry mix.
      const float x = fix24(p.in_gain[c] * in[c][t]);
      const float low = fix24(products(p.low_b1[c], s.low_x1, p.low_b0[c], x, p.low_a1[c], s.low_y1));
      s.low_x1 = x, s.low_y1 = low;
      const float peak = fix24(products(p.peak_b1[c], s.peak_x1, p.peak_b0[c], low, p.peak_b2[c], s.peak_x2,
                                        p.peak_a1[c], s.peak_y1, p.peak_a2[c], s.peak_y2));
      s.peak_x2 = s.peak_x1, s.peak_x1 = low, s.peak_y2 = s.peak_y1, s.peak_y1 = peak;
      const float high = fix24(products(p.high_b1[c], s.high_x1, p.high_b0[c], peak, p.high_a1[c], s.high_y1));
      s.high_x1 = peak, s.high_y1 = high;
      X[c][t] = high;
    }
  }

  const double rate = double(p.lfo_scale) * double(p.lfo_rate);
  for (int t = 0; t < n; ++t) {
    m_lfo_phase.advance(rate);
    const float phase_a = m_lfo_phase.value();
    const float phase_b = fold_unit(phase_a + p.lfo_phase_b);
    const float phase[2] = {phase_a, phase_b};
    for (int c = 0; c < 2; ++c) {
      // A tri_gain of 0, which set_lfo gives outside modes 0 and 1, makes the target 0 whatever
      // the phase.
      const float target = fix24(p.tri_gain[c] * fix24(2.0f * (std::fabs(phase[c]) + p.tri_offset[c])));
      channel_state& s = m_ch[c];
      // A one-pole glide: with glide 0.5, lfo 0 and target 1 it gives 0.5, then 0.75. A glide of 0
      // holds the value.
      s.lfo = fix24(std::fma(target - s.lfo, p.lfo_glide, s.lfo));
      M[c][t] = s.lfo;
    }
  }

  // Per channel: the all-pass coefficient, and the whole and fractional
  // delay from the waveform value of the frame before.
  float D[2][kBlock], frac[2][kBlock];
  int32_t whole[2][kBlock];
  int32_t shortest = INT32_MAX;
  for (int c = 0; c < 2; ++c) {
    channel_state& s = m_ch[c];
    for (int t = 0; t < n; ++t) {
      // The swing is clamped in units of 1/32768, so the read never starts before wave_base.
      // wave_depth 400, M 0.5 and wave_offset 0 read at wave_base + 200.
      const float swing = std::fma(p.wave_depth, M[c][t], p.wave_offset) / 32768.0f;
      const float position = std::clamp(swing, 0.0f, kFix24Max) * 32768.0f + float(p.wave_base[c]);
      const float wave = memory_lerp(memory, position);
      D[c][t] = q15_floor(fix24(std::fma(p.allpass_depth[c], M[c][t], p.allpass_center)));
      // The delay uses the waveform of the frame before; after reset that history is 0.
      const float P = p.delay_scale[c] * s.wave_hist;
      s.wave_hist = wave;
      // No waveform reaches this far; the clamp keeps the conversion defined.
      const float k = std::trunc(std::clamp(P, -1.0e9f, 1.0e9f));
      // Truncation toward zero gives whole and frac the same sign: P 10.25 gives 10 and 0.25, and
      // P −2.5 gives −2 and −0.5.
      whole[c][t] = int32_t(k);
      frac[c][t] = P - k;
      shortest = std::min(shortest, whole[c][t]);
    }
  }

  // With shortest 7, a 32-frame block runs as 0-6, 7-13, 14-20, 21-27 and 28-31. While the
  // shortest is at least 1, no read of a piece reaches a frame the same piece writes.
  const int piece = int(std::min(std::max(shortest, int32_t(1)), int32_t(kBlock)));
  float R[2][kBlock];
  for (int start = 0; start < n; start += piece) {
    const int end = std::min(n, start + piece);
    for (int c = 0; c < 2; ++c)
      for (int t = start; t < end; ++t) {
        const uint32_t at = w + uint32_t(t) - uint32_t(whole[c][t]);
        R[c][t] = interpolate(m_line[c][at], m_line[c][at - 1], frac[c][t]);
      }
    for (int c = 0; c < 2; ++c) {
      channel_state& s = m_ch[c];
      for (int t = start; t < end; ++t) {
        // The states are taken before the update, so the line send uses the high-pass output of
        // the frame before, while the output uses this frame's h.
        const float s1 = s.damp_state, s2 = s.allpass_state, s3 = s.hp_state;
        const float u = fix24(std::fma(p.damping[c], fix24(std::fma(p.read_gain[c], R[c][t], -s1)), s1));
        const float e = fix24(std::fma(D[c][t], u, D[c][t] * s2) - s1);
        const float h = fix24(products(p.hp_b1[c], s2, p.hp_b0[c], e, p.hp_a1[c], s3));
        s.damp_state = u, s.allpass_state = e, s.hp_state = h;
        const float v = fix24(products(p.line_send[c], X[c][t], p.fb_gain[c], s3));
        // The line gets v·|v| − 2v: v 0.5 writes −0.75, and v −0.5 writes 0.75.
        m_line[c][w + uint32_t(t)] = mem12(fix24(std::fma(std::fabs(v), v, -2.0f * v)));
        out[c][t] = fix24(products(p.wet, h, p.dry, X[c][t]));
      }
    }
  }
  m_write_pos = w + uint32_t(n);
}

template <int Path>
void v_flanger_flow::process_with(const float* in_left, const float* in_right, const float* memory,
                                  float* out_left, float* out_right, int frames) {
  // For example, 70 frames run as 32, 32 and 6.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, memory, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The lfo pointer is not read; the LFO comes from m_lfo_phase.
void v_flanger_flow::process(const float* in_left, const float* in_right, const float* const*, const float* memory,
                             float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, memory, out_left, out_right);
}

void v_flanger_flow::process_portable(const float* in_left, const float* in_right, const float* memory,
                                      float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
