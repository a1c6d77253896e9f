// Processing of DSP kind 26, each step over the whole block. The gain of a
// frame is used one frame later, and the rings are read at least one frame
// behind the write, so the first frame after a reset is silent.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/auto_pan2.h"

namespace zar2000::native_fx {

void auto_pan2_flow::reset() {
  m_ring1.clear();
  m_ring2.clear();
  m_tone[0] = m_tone[1] = {};
  m_last_gain[0] = m_last_gain[1] = 0.0f;
  m_phase = {};
  m_ring_pos = 0;
}

// Called with n ≤ kBlock frames. The stages run in order: the tone chain per channel, the ring
// writes, the gain curve, then the delayed reads.
void auto_pan2_flow::run(const float* in_left, const float* in_right, const float* memory, float* out_left,
                         float* out_right, int n) {
  const auto_pan2_params& p = m_p;
  const float* in[2] = {in_left, in_right};
  float x[2][kBlock];
  for (int c = 0; c < 2; ++c) {
    tone_state& t = m_tone[c];
    for (int i = 0; i < n; ++i) {
      // Each channel runs its own first-order low section, second-order peak section and
      // first-order high section in series. Each stage keeps its last input and output in m_tone
      // for the next call.
      const float a = fix24(in[c][i] * p.input_gain[c]);
      const float l = fix24(products(p.low_b1[c], t.low_x1, p.low_b0[c], a, p.low_a1[c], t.low_y1));
      t.low_x1 = a, t.low_y1 = l;
      const float k = fix24(products(p.peak_b1[c], t.peak_x1, p.peak_b0[c], l, p.peak_b2[c], t.peak_x2, p.peak_a1[c],
                                     t.peak_y1, p.peak_a2[c], t.peak_y2));
      t.peak_x2 = t.peak_x1, t.peak_x1 = l, t.peak_y2 = t.peak_y1, t.peak_y1 = k;
      const float h = fix24(products(p.high_b1[c], t.high_x1, p.high_b0[c], k, p.high_a1[c], t.high_y1));
      t.high_x1 = k, t.high_y1 = h;
      x[c][i] = h;
    }
  }
  for (int i = 0; i < n; ++i) {
    // Ring 1 takes a weighted mix of both channels and ring 2 takes the right channel only. Both
    // are written at m_ring_pos + i before any read.
    m_ring1[m_ring_pos + uint32_t(i)] = m12(fix24(products(p.ring1_weight[1], x[1][i], p.ring1_weight[0], x[0][i])));
    m_ring2[m_ring_pos + uint32_t(i)] = m12(fix24(p.ring2_weight * x[1][i]));
  }

  // gain[c][i + 1] is frame i's gain, heard at frame i + 1.
  float gain[2][kBlock + 1];
  gain[0][0] = m_last_gain[0], gain[1][0] = m_last_gain[1];
  // Phase steps per frame, with coarse and fine in the same unit (load and settle both scale fine
  // down by a further 32768) and then multiplied by 2^23.
  const double steps = (double(p.rate_coarse) + double(p.rate_fine)) * 8388608.0;
  static constexpr float kSat = 32767.0f / 32768.0f;
  auto sat = [](float v) { return std::max(0.0f, std::min(v, kSat)); };
  for (int i = 0; i < n; ++i) {
    const float ph = m_phase.value();
    m_phase.advance_by(steps);
    float W[4];
    for (int k = 0; k < 4; ++k) {
      // Each of the four waves is read at the LFO phase less its own offset, folded into a unit
      // range and turned into an effect-memory address around its copy's centre. memory_lerp
      // interpolates between the words there.
      const float u = fold_unit(ph - p.wave_phase[k]);
      W[k] = memory_lerp(memory, std::fma(p.wave_span, u, float(p.wave_centre[k])));
    }
    // The left curve mixes waves 2 and 0 and the right curve mixes waves 3 and 1, by the a and b
    // weights.
    const float u[2] = {fix24(products(p.wave_a_weight, W[2], p.wave_b_weight, W[0])),
                        fix24(products(p.wave_a_weight, W[3], p.wave_b_weight, W[1]))};
    for (int c = 0; c < 2; ++c) {
      // The curve is clamped to the register range [0, 1 − 2^-23]. A negative scale·u + offset
      // gives zero gain.
      float g = std::clamp(std::fma(p.gain_scale[c], u[c], p.gain_offset[c]), 0.0f, kFix24Max);
      g = sat(g * p.gain_drive);
      gain[c][i + 1] = sat(g * p.gain_drive);
    }
  }
  // The last gain is held, so the next block's first frame uses it.
  m_last_gain[0] = gain[0][n], m_last_gain[1] = gain[1][n];

  float* out[2] = {out_left, out_right};
  for (int c = 0; c < 2; ++c) {
    // The left channel always reads ring 1. The right channel reads ring 2 only when
    // right_from_ring2 is set.
    const fx_flow::delay_line<kRing>& ring = c == 1 && p.right_from_ring2 ? m_ring2 : m_ring1;
    // D is at least 1, so every read lies behind this block's writes. With m_ring_pos = 64 and D =
    // 1, frame 0 reads index 63, the previous block's last frame.
    const uint32_t D = uint32_t(std::max(p.delay[c], 1));
    const float depth = p.sweep_depth[c];
    for (int i = 0; i < n; ++i) {
      const uint32_t at = m_ring_pos - D + uint32_t(i);
      const float g = gain[c][i];
      // A sweep depth of zero reads the plain tap. Otherwise the tap is displaced by depth·g, so
      // the delay follows the pan gain.
      const float d = depth == 0.0f ? fix24(ring[at]) : floor_tap<kRing - 1>(ring, at, depth * g);
      // The output is level·(d + d·g·am_depth): am_depth = −1 with g = 0.5 halves d, and am_depth
      // = 0 passes d unchanged.
      out[c][i] = fix24(p.output_level[c] * fix24(std::fma(d, g * p.am_depth[c], d)));
    }
  }
  // The write position advances only after the reads, so the next block continues the same ring
  // positions.
  m_ring_pos += uint32_t(n);
}

// Splits the call into chunks of at most 32 frames. Path plays no part in the loop body.
template <int Path>
void auto_pan2_flow::process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                                  float* out_right, int frames) {
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, memory, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The external LFO pointer is ignored, because the gains come from this flow's own phase
// accumulator.
void auto_pan2_flow::process(const float* in_left, const float* in_right, const float* const*, const float* memory,
                             float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, memory, out_left, out_right);
}

void auto_pan2_flow::process_portable(const float* in_left, const float* in_right, const float* memory,
                                      float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
