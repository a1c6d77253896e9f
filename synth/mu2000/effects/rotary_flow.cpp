// Processing of DSP kind 1. The block is written to both lines before any
// tap reads, so a tap nearer than the block length hears this block.
#include <algorithm>

#include "synth/mu2000/effects/effect_lanes.h"
#include "synth/mu2000/effects/rotary.h"

namespace zar2000::native_fx {

namespace {

// The LFO array that drives each tap.
constexpr int kTapLfo[4] = {0, 2, 3, 1};

}  // namespace

rotary_flow::rotary_flow() {
  // Turns on the middle section of both chains; configure never changes this.
  for (fx_flow_delay_detail::shelf_chain& chain : m_chain) chain.middle_on = 1;
}

void rotary_flow::configure(const rotary_params& p) {
  m_p = p;
  for (int c = 0; c < 2; ++c) {
    fx_flow_delay_detail::shelf_chain& chain = m_chain[c];
    chain.b0 = p.f1_b0[c], chain.b1 = p.f1_b1[c], chain.a1 = p.f1_a1[c];
    chain.mid_b0 = p.f2_b0[c], chain.mid_b1 = p.f2_b1[c], chain.mid_b2 = p.f2_b2[c];
    chain.mid_a1 = p.f2_a1[c], chain.mid_a2 = p.f2_a2[c];
    chain.last_b0 = p.f3_b0[c], chain.last_b1 = p.f3_b1[c], chain.last_a1 = p.f3_a1[c];
  }
  for (int k = 0; k < 4; ++k) {
    shaper& s = m_shape[k];
    // identity is true only when all five terms equal the shaper's defaults, which lets
    // shape_block pass the LFO straight through.
    s = {p.shape_a[k], p.shape_b[k], p.shape_c[k], p.shape_d[k], p.shape_e[k], false};
    s.identity = s.a == -1.0f && s.b == 1.0f && s.c == 0.5f && s.d == 0.0f && s.e == 0.5f;
  }
  // A tap runs only when its delay is positive and an output gain it feeds is nonzero. Tap 0 feeds
  // only the left, tap 3 only the right, and taps 1 and 2 feed both.
  m_tap_on[0] = p.tap_delay[0] > 0 && p.out_left[0] != 0;
  m_tap_on[1] = (p.out_left[1] != 0 || p.out_right[0] != 0) && p.tap_delay[1] > 0;
  m_tap_on[2] = (p.out_left[2] != 0 || p.out_right[1] != 0) && p.tap_delay[2] > 0;
  m_tap_on[3] = p.tap_delay[3] > 0 && p.out_right[2] != 0;
}

void rotary_flow::reset() {
  // Parameters and shaper terms stay. The lines, filter state, carried shaped values and write
  // position restart.
  m_line1.clear();
  m_line2.clear();
  m_chain[0].clear_state();
  m_chain[1].clear_state();
  std::fill(std::begin(m_shaped_last), std::end(m_shaped_last), 0.0f);
  m_write_pos = 0;
}

// shaped[0] is the value carried from the previous block; shaped[i + 1] the
// shaped LFO of frame i, so frame i is driven by the frame before it.
void rotary_flow::shape_block(int tap, const float* lfo, float* shaped, int n) {
  const shaper& s = m_shape[tap];
  shaped[0] = m_shaped_last[tap];
  if (s.identity) {
    std::copy(lfo, lfo + n, shaped + 1);
  } else {
    for (int i = 0; i < n; ++i) {
      // Computes t = (2 × lfo + a) × b, then r = d × t³ + c × t + e, clamped to [0, kFix24Max].
      // With a = -1, b = 1, c = 0.5, d = 0 and e = 0.5, an LFO of 0.5 gives t = 0 and r = 0.5.
      const float t = fix24(fix24(lfo[i] * 2.0f + s.a) * s.b);
      const float u = fix24(s.c * t);
      const float r = std::fma(t * (s.d * t), t, s.e) + u;
      shaped[i + 1] = r > kFix24Max ? kFix24Max : (r < 0.0f ? 0.0f : r);
    }
  }
  // The last shaped value becomes the next block's shaped[0].
  m_shaped_last[tap] = shaped[n];
}

template <uint32_t N>
void rotary_flow::read_tap(const fx_flow::delay_line<N>& line, int tap, const float* shaped, float* out,
                           int n) const {
  // Reads start tap_delay behind the block's first write, wrapping like the line's indexes.
  const uint32_t start = m_write_pos - uint32_t(m_p.tap_delay[tap]);
  const float swing = m_p.tap_swing[tap], depth = m_p.tap_tremolo[tap];
  float r[kBlock];
  if (swing == 0.0f) {
    for (int i = 0; i < n; ++i) r[i] = fix24(line[start + uint32_t(i)]);
  } else {
    for (int i = 0; i < n; ++i) {
      const float v = swing * shaped[i];
      const float whole = std::floor(v);
      // A larger swing × shaped LFO reads further back: v = 3.25 steps back 3 samples and blends
      // 0.25 of the way toward the sample before.
      const uint32_t j = start + uint32_t(i) - uint32_t(int32_t(whole));
      const float x0 = line[j], x1 = line[j - 1];
      r[i] = fix24(std::fma(v - whole, x1 - x0, x0));
    }
  }
  // Tremolo scales the read by 1 + depth × shaped.
  for (int i = 0; i < n; ++i) out[i] = fix24(std::fma(depth * shaped[i], r[i], r[i]));
}

template <int Path>
void rotary_flow::run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                      float* out_right, int n) {
  const rotary_params& p = m_p;
  float a[kBlock] = {}, b[kBlock] = {};
  for (int i = 0; i < n; ++i) {
    a[i] = fix24(products(p.right_in[0], in_right[i], p.left_in[0], in_left[i]));
    b[i] = fix24(products(p.right_in[1], in_right[i], p.left_in[1], in_left[i]));
  }
  // The matrix output is already on the 24-bit grid, so unit gain passes it.
  const float unit[2] = {1.0f, 1.0f};
  // All three sections run in place on both channels, so a and b are also the dry signals used
  // below.
  fx_flow_delay_detail::shelf_pair_block<Path>(m_chain, unit, a, b, a, b, n);

  for (int i = 0; i < n; ++i) {
    m_line1[m_write_pos + uint32_t(i)] = mem12(fix24(products(p.line1_in[1], b[i], p.line1_in[0], a[i])));
    m_line2[m_write_pos + uint32_t(i)] = mem12(fix24(p.line2_in * b[i]));
  }

  float tap[4][kBlock];
  for (int k = 0; k < 4; ++k) {
    float shaped[kBlock + 1];
    // Every tap's shaper runs even when the tap is off, so its carried value stays current.
    shape_block(k, lfo[kTapLfo[k]], shaped, n);
    if (!m_tap_on[k])
      std::fill(tap[k], tap[k] + n, 0.0f);
    else if (p.tap_on_line2[k])
      read_tap(m_line2, k, shaped, tap[k], n);
    else
      read_tap(m_line1, k, shaped, tap[k], n);
  }

  for (int i = 0; i < n; ++i) {
    // The left mix takes taps 0-2 and the right mix taps 1-3, so out_left[k] and out_right[k]
    // weight different taps.
    const float wl = fix24(products(p.out_left[1], tap[1][i], p.out_left[0], tap[0][i], p.out_left[2], tap[2][i]));
    const float wr =
        fix24(products(p.out_right[1], tap[2][i], p.out_right[0], tap[1][i], p.out_right[2], tap[3][i]));
    out_left[i] = fix24(products(p.wet[0], wl, p.dry[0], a[i]));
    out_right[i] = fix24(products(p.wet[1], wr, p.dry[1], b[i]));
  }
  // The position advances after the reads, so tap delays count from this block's first frame.
  m_write_pos += uint32_t(n);
}

template <int Path>
void rotary_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                               float* out_left, float* out_right, int frames) {
  // Blocks are at most 32 frames; a longer call is taken 32 at a time.
  for (int done = 0; done < frames; done += kBlock) {
    const float* piece_lfo[6];
    // All six LFO arrays are stepped to the piece, though the taps use only 0-3.
    for (int k = 0; k < 6; ++k) piece_lfo[k] = lfo[k] + done;
    run<Path>(in_left + done, in_right + done, piece_lfo, out_left + done, out_right + done,
        std::min(kBlock, frames - done));
  }
}

void rotary_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                          float* out_left, float* out_right, int frames) {
  // The effect memory argument is not passed on.
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void rotary_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                   float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx
