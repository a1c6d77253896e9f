// Processing of DSP kind 27. The shaped signal reaches the delay one frame
// late, and the delay runs in chunks no longer than its length, so that a
// read never sees a sample written in the same chunk.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/low_reso.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Copies the whole record and splits each channel's two biquads into coefficient structs that
// channel() copies into locals. Filter and delay state are left as they are, so a new
// configuration carries the old history; only reset() clears it.
void low_reso_flow::configure(const low_reso_params& params) {
  m_p = params;
  for (int c = 0; c < 2; ++c) {
    m_pre[c] = {params.pre_b0[c], params.pre_b1[c], params.pre_b2[c], params.pre_a1[c], params.pre_a2[c]};
    m_post[c] = {params.post_b0[c], params.post_b1[c], params.post_b2[c], params.post_a1[c], params.post_a2[c]};
  }
}

// Clears both delay rings, the shared write position and every carried filter, loop and
// one-frame-late value; the configuration stays.
void low_reso_flow::reset() {
  m_ring[0].clear();
  m_ring[1].clear();
  m_ring_pos = 0;
  m_s[0] = m_s[1] = {};
}

// Runs three passes over n frames: shaping fills shaped[], the delay pass fills echo[] and writes
// the ring, and a final pass mixes. n must not exceed kBlock, the length of the local rows. The
// ring is written at m_ring_pos + t, but m_ring_pos is not advanced here; process_with advances it
// after both channels, so both read and write at the same positions.
void low_reso_flow::channel(int c, const float* in, const float* const* lfo, const float* memory, float* out,
                            int n) {
  const low_reso_params& p = m_p;
  channel_state& st = m_s[c];
  float shaped[kBlock];
  {
    const biquad_coefs pre = m_pre[c], post = m_post[c];
    biquad_state a = st.pre, b = st.post;
    // Each carried value adds one frame of delay, so shaped[i] comes from the gained input of
    // frame i - 2. Frame 0 uses the input and output saved at the end of the previous block.
    float late_input = st.last_input, late_shaped = st.last_shaped;
    for (int i = 0; i < n; ++i) {
      const float x = late_input;
      late_input = q24(in[i] * p.input_gain[c]);
      const float u = q24(products(pre.b1, a.x1, pre.b0, x, pre.b2, a.x2, pre.a1, a.y1, pre.a2, a.y2));
      // The state is shifted as x1, x2, y1, y2 so that the next frame sees this frame's input and
      // output.
      a = {x, a.x1, u, a.y1};
      const float t = q24(p.drive[c] * u);
      // The driven signal selects a fractional index into effect memory around the absolute
      // centre. With span 512, centre 1000 and t = 0.25, memory is read at 1128.
      const float s = memory_lerp(memory, std::fma(p.curve_span[c], t, p.curve_centre[c]));
      const float y = q24(p.curve_gain[c] * s);
      const float v = q24(products(post.b1, b.x1, post.b0, y, post.b2, b.x2, post.a1, b.y1, post.a2, b.y2));
      b = {y, b.x1, v, b.y1};
      shaped[i] = late_shaped;
      late_shaped = q24(p.post_gain[c] * v);
    }
    st.pre = a, st.post = b;
    st.last_input = late_input, st.last_shaped = late_shaped;
  }

  fx_flow::delay_line<kRing>& ring = m_ring[c];
  // A delay of at least 1 keeps every chunk at least one frame long, so the loop always advances.
  // With D = 10 and n = 32, the chunks are 0-10, 10-20, 20-30 and 30-32. For each t in a chunk,
  // back lies before m_ring_pos + t0, in a slot an earlier chunk or block wrote.
  const uint32_t D = uint32_t(std::max(p.delay[c], 1));
  const float depth = p.sweep_depth[c];
  float echo[kBlock];
  for (int t0 = 0; t0 < n;) {
    const int end = t0 + int(std::min<uint32_t>(D, uint32_t(n - t0)));
    for (int t = t0; t < end; ++t) {
      const uint32_t back = m_ring_pos + uint32_t(t) - D;
      echo[t] = depth == 0.0f ? q24(ring[back]) : floor_tap<kRing - 1>(ring, back, lfo[0][t] * depth);
    }
    // The first-order loop filter carries its state across chunks and blocks.
    float x1 = st.loop_x1, y1 = st.loop_y1;
    float looped[kBlock];
    for (int t = t0; t < end; ++t) {
      looped[t] = q24(products(p.loop_b1[c], x1, p.loop_b0[c], echo[t], p.loop_a1[c], y1));
      x1 = echo[t], y1 = looped[t];
    }
    st.loop_x1 = x1, st.loop_y1 = y1;
    for (int t = t0; t < end; ++t)
      ring[m_ring_pos + uint32_t(t)] = m12(q24(products(p.feedback[c], looped[t], p.send[c], shaped[t])));
    t0 = end;
  }

  // The echo is mixed with the two-frame-late shaped signal and scaled by g = lfo[2] * am_depth +
  // am_offset; the dry part uses the undelayed input. lfo[2] is read on every frame, and lfo[0]
  // only when depth is nonzero.
  for (int i = 0; i < n; ++i) {
    const float mixed = q24(products(p.echo_weight[c], echo[i], p.direct_weight[c], shaped[i]));
    const float g = std::fma(lfo[2][i], p.am_depth[c], p.am_offset[c]);
    out[i] = q24(products(p.wet[c], g * mixed, p.dry[c], in[i]));
  }
}

template <int Path>
void low_reso_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                 const float* memory, float* out_left, float* out_right, int frames) {
  // Splits the frames into blocks of 32, with a shorter last block, and offsets every LFO row that
  // is present while keeping absent ones null.
  for (int done = 0; done < frames; done += kBlock) {
    const int n = std::min(kBlock, frames - done);
    const float* at[6];
    for (int k = 0; k < 6; ++k) at[k] = lfo[k] ? lfo[k] + done : nullptr;
    channel(0, in_left + done, at, memory, out_left + done, n);
    channel(1, in_right + done, at, memory, out_right + done, n);
    m_ring_pos += uint32_t(n);
  }
}

void low_reso_flow::process(const float* in_left, const float* in_right, const float* const* lfo,
                            const float* memory, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, memory, out_left, out_right);
}

void low_reso_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                     const float* memory, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
