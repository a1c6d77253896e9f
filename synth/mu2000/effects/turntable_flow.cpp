// Processing of DSP kind 31. The generators fill their rings for the whole
// block before the channels read them back at least one frame late, and
// the curve path's output reaches the mix one frame late.
#include "synth/mu2000/effects/turntable.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

turntable_flow::turntable_flow() = default;

// Clears all three rings, both channel states, the click filter carries, the noise generator, both
// click histories and the shared ring position; the parameters stay.
void turntable_flow::reset() {
  m_noise_ring.clear();
  m_click_ring_b.clear();
  m_click_ring_c.clear();
  m_s[0] = m_s[1] = {};
  m_click_h1 = m_click_k1 = 0;
  m_noise = 0;
  std::fill(std::begin(m_click_x), std::end(m_click_x), 0.0f);
  std::fill(std::begin(m_click_y), std::end(m_click_y), 0.0f);
  m_ring_pos = 0;
}

// Works in three passes. First the noise ring is filled for the whole block, then both click
// rings. Then each channel reads them back at least one frame behind the current frame, so every
// value it reads has already been written.
void turntable_flow::run(const float* in_left, const float* in_right, const float* const* lfo,
                         const float* memory, float* out_left, float* out_right, int n) {
  const turntable_params& p = m_p;
  // All three rings share this base position. It advances by n only at the end.
  const uint32_t at = m_ring_pos;

  float noise = m_noise;
  for (int i = 0; i < n; ++i) {
    // The noise recurrence runs on its own state, and its output is scaled by the level and by a
    // gate formed from LFO stream 1.
    noise = fold_unit(std::fma(p.noise_mul, noise, p.noise_add));
    const float gate = q24(std::fma(p.noise_lfo_depth, lfo[1][i], p.noise_lfo_offset));
    m_noise_ring[at + uint32_t(i)] = m12(noise * p.noise_level * gate);
  }
  m_noise = noise;

  // Clamped to 1-31, so the read from the 32-entry y history never reaches the slot written in the
  // same frame.
  const uint32_t lag = uint32_t(std::clamp(p.click_lag, 1, 31));
  float h1 = m_click_h1, k1 = m_click_k1;
  for (int i = 0; i < n; ++i) {
    const uint32_t t = at + uint32_t(i);
    // (t + 3) & 7 equals (t - 5) & 7, so this reads x from five frames back. For t = 10, both give
    // slot 5.
    const float x = fold_unit(std::fma(p.click_x_gain, m_click_x[(t + 3) & 7], p.click_x_step));
    const float y = fold_unit(std::fma(p.click_y_gain, m_click_y[(t - lag) & 31], p.click_y_step));
    m_click_x[t & 7] = x, m_click_y[t & 31] = y;
    const float h = q24(products(p.click_y_weight, y, p.click_x_weight, x));
    const float k = q24(products(p.click_b1, h1, p.click_b0, h, p.click_a1, k1));
    h1 = h, k1 = k;
    // The same filtered click is gated twice: by LFO stream 3 for ring B and by stream 4 for ring
    // C.
    m_click_ring_b[t] = m12(k * q24(std::fma(p.gate_depth[0], lfo[3][i], p.gate_offset[0])));
    m_click_ring_c[t] = m12(k * q24(std::fma(p.gate_depth[1], lfo[4][i], p.gate_offset[1])));
  }
  m_click_h1 = h1, m_click_k1 = k1;

  const float* in[2] = {in_left, in_right};
  float* out[2] = {out_left, out_right};
  for (int c = 0; c < 2; ++c) {
    const fx_flow::delay_line<kRing>& clicks = c == 0 ? m_click_ring_b : m_click_ring_c;
    // Noise is read one frame further back than the delay setting. Delay 1 reads t - 2. After
    // clamping, noise reads reach 2-32 frames back and click reads 1-31.
    const uint32_t noise_back = uint32_t(std::clamp(p.noise_delay[c], 1, 31)) + 1;
    const uint32_t click_back = uint32_t(std::clamp(p.click_delay[c], 1, 31));
    // Works on a copy of the channel state and stores it back after the loop.
    channel_state s = m_s[c];
    for (int i = 0; i < n; ++i) {
      const uint32_t t = at + uint32_t(i);
      const float u = in[c][i] * p.input_gain[c];
      const float d = q24(products(p.dry_b1[c], s.last_input, p.dry_b0[c], u, p.dry_a1[c], s.dry_y1));
      const float r = m_noise_ring[t - noise_back];
      const float w =
          q24(products(p.drive_prev[c], s.last_input, p.drive[c], u, p.noise_mix[c], p.noise_gain[c] * r));
      // The curve index is the centre plus span times the driven signal. memory_lerp reads effect
      // memory at that possibly fractional index.
      const float shaped_at = std::fma(p.curve_span[c], q24(p.curve_drive[c] * w), p.curve_centre[c]);
      const float shaped = p.curve_gain[c] * memory_lerp(memory, shaped_at);
      const float o = q24(products(p.post_b1[c], s.post_x1, p.post_b0[c], shaped, p.post_b2[c], s.post_x2,
                                   p.post_a1[c], s.post_y1, p.post_a2[c], s.post_y2));
      // z is the previous frame's post-filter output, so the curve path reaches the mix one frame
      // late. This frame's o is kept for the next frame.
      const float z = s.last_post;
      const float mix = q24(products(p.click_level[c], clicks[t - click_back], p.dry[c], d, p.wet[c], z));
      out[c][i] = q24(p.output_level[c] * mix);
      s.last_input = u, s.dry_y1 = d;
      s.post_x2 = s.post_x1, s.post_x1 = shaped, s.post_y2 = s.post_y1, s.post_y1 = o;
      s.last_post = o;
    }
    m_s[c] = s;
  }
  m_ring_pos += uint32_t(n);
}

// Each run gets all six LFO pointers advanced by the same offset, so every stream must cover all
// the frames. run itself reads streams 1, 3 and 4.
template <int Path>
void turntable_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                  const float* memory, float* out_left, float* out_right, int frames) {
  for (int done = 0; done < frames; done += kBlock) {
    const float* at[6];
    for (int k = 0; k < 6; ++k) at[k] = lfo[k] + done;
    run(in_left + done, in_right + done, at, memory, out_left + done, out_right + done,
        std::min(kBlock, frames - done));
  }
}

// Hands the block to fx_flow::dispatch with the fastest entry.
void turntable_flow::process(const float* in_left, const float* in_right, const float* const* lfo,
                             const float* memory, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, memory, out_left, out_right);
}

// The same hand-off, with the portable entry.
void turntable_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                      const float* memory, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
