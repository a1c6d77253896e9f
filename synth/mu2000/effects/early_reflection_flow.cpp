// Processing of DSP kind 3. Every buffer that is read before the block
// writes it bounds the block length, so whole-block loops give the same
// result as the DSP's sample-by-sample program.
#include <algorithm>

#include "synth/mu2000/effects/early_reflection.h"

namespace zar2000::native_fx {

// Runs the reflection chain one block at a time. Each step reads buffers that earlier blocks
// wrote: the mono mix is filtered and diffused by two allpasses, then written to the line along
// with the damped feedback tap. The line is read by nine taps a side, and each side may be crossed
// with the other's early signal. A per-side output allpass and a one-frame wet delay come before
// the final mix. configure sets the block limit, and process_with never hands run more frames than
// that limit. The constructor configures all-zero parameters, which leaves a limit of 1.
early_reflection_flow::early_reflection_flow() { configure(early_reflection_params{}); }

void early_reflection_flow::configure(const early_reflection_params& p) {
  m_p = p;
  // Feedback counts as on when line_fb is nonzero.
  m_feedback_on = p.line_fb != 0.0f;
  // A delay read within a block must land on samples written in earlier blocks, so n may not
  // exceed the feedback delay while feedback is on; the taps and crossings read only after their
  // buffers are written for the whole block.
  const int32_t f = m_feedback_on ? std::min(p.fb_delay, int32_t(kChunk)) : int32_t(kChunk);
  // For example, a feedback delay of 20 and allpass delays of 300, 400, 150 and 200 give 20; zero
  // delays give 1 through the max.
  m_block_limit = std::max(1, std::min({f, p.ap_delay[0], p.out_ap_delay[0], p.ap_delay[1], p.out_ap_delay[1]}));
}

// The parameters and block limit are kept; only buffers, position and histories are cleared.
void early_reflection_flow::reset() {
  m_line.clear();
  for (auto& b : m_input_allpass) b.clear();
  for (auto& b : m_out_allpass) b.clear();
  for (auto& b : m_early) b.clear();
  m_write_pos = 0;
  m_x_last = m_h_last = m_z_last = m_X_last = 0;
  m_g_last = m_f_last = 0;
  m_out_last[0] = m_out_last[1] = 0;
}

void early_reflection_flow::allpass(fx_flow::delay_line<1024>& buffer, const allpass_gains& g, const float* x,
                                    float* y, int n) {
  float delayed[kChunk];
  const uint32_t start = m_write_pos - uint32_t(g.delay);
  // All delayed samples are read first; with n ≤ delay none of them is overwritten in this block.
  for (int i = 0; i < n; ++i) delayed[i] = buffer[start + uint32_t(i)];
  for (int i = 0; i < n; ++i) {
    // The buffer stores a·delayed + b·x through mem12; the output is c·delayed + d·x.
    buffer[m_write_pos + uint32_t(i)] = mem12(fix24(products(g.a, delayed[i], g.b, x[i])));
    y[i] = fix24(products(g.c, delayed[i], g.d, x[i]));
  }
}

void early_reflection_flow::run(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                int n) {
  const early_reflection_params& p = m_p;
  float dry_left[kChunk], dry_right[kChunk];
  // The copies keep the input for the final mix even when the output buffers are the input
  // buffers.
  std::copy(in_left, in_left + n, dry_left);
  std::copy(in_right, in_right + n, dry_right);

  float X[kChunk];
  for (int i = 0; i < n; ++i) {
    const float x = fix24(products(p.in_gain[1], dry_right[i], p.in_gain[0], dry_left[i]));
    // First-order high-pass on the mix, then a gain, then a first-order low-pass.
    const float h = fix24(products(p.hp_b1, m_x_last, p.hp_b0, x, p.hp_a1, m_h_last));
    const float z = fix24(p.hp_gain * h);
    X[i] = fix24(products(p.lp_b1, m_z_last, p.lp_b0, z, p.lp_a1, m_X_last));
    m_x_last = x, m_h_last = h, m_z_last = z, m_X_last = X[i];
  }
  float diffused[kChunk];
  allpass(m_input_allpass[0], {p.ap_delay[0], p.ap_a[0], p.ap_b[0], p.ap_c[0], p.ap_d[0]}, X, diffused, n);
  // The second allpass writes back into X, the input of the line.
  allpass(m_input_allpass[1], {p.ap_delay[1], p.ap_a[1], p.ap_b[1], p.ap_c[1], p.ap_d[1]}, diffused, X, n);

  const uint32_t w = m_write_pos;
  const uint32_t feedback_start = w - uint32_t(p.fb_delay);
  float F[kChunk] = {};
  auto feedback_section = [&](float* out) {
    for (int i = 0; i < n; ++i) {
      // Reads fb_delay behind each frame's position; these reads precede the line write below.
      const float G = m_line[feedback_start + uint32_t(i)];
      const float f = fix24(products(p.fb_b1, m_g_last, p.fb_b0, G, p.fb_a1, m_f_last));
      m_g_last = G, m_f_last = f;
      if (out) out[i] = f;
    }
  };
  if (m_feedback_on) feedback_section(F);
  // Line input: line_fb times the feedback plus line_in times X; with feedback off F stays 0.
  for (int i = 0; i < n; ++i) m_line[w + uint32_t(i)] = mem12(fix24(products(p.line_fb, F[i], p.line_in, X[i])));
  // With the feedback off the section still follows the line, so turning
  // it on later starts from current histories.
  if (!m_feedback_on) feedback_section(nullptr);

  float early[2][kChunk];
  const float* gains[2] = {p.left_gain, p.right_gain};
  const int32_t* delays[2] = {p.left_delay, p.right_delay};
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < n; ++i) {
      float sum = 0.0f;
      bool first = true;
      for (int k = 0; k < 9; ++k) {
        // The first nonzero tap sets the sum and later taps add to it; with every gain 0 the sum
        // is 0.
        if (gains[side][k] == 0.0f) continue;
        const float v = m_line[w - uint32_t(delays[side][k]) + uint32_t(i)];
        sum = first ? gains[side][k] * v : std::fma(gains[side][k], v, sum);
        first = false;
      }
      early[side][i] = fix24(sum);
      // Stored for the other side's crossing read.
      m_early[side][w + uint32_t(i)] = mem12(early[side][i]);
    }
  }
  float crossed[2][kChunk];
  for (int side = 0; side < 2; ++side) {
    // Crossing needs a positive delay and a nonzero gain; otherwise the early signal is only
    // scaled.
    const bool cross = p.cross_delay[side] > 0 && p.cross_gain[side] != 0.0f;
    const fx_flow::delay_line<256>& other = m_early[1 - side];
    for (int i = 0; i < n; ++i) {
      crossed[side][i] =
          cross ? fix24(products(p.cross_gain[side], other[w - uint32_t(p.cross_delay[side]) + uint32_t(i)],
                                 p.early_gain[side], early[side][i]))
                : fix24(p.early_gain[side] * early[side][i]);
    }
  }
  float Y[2][kChunk];
  for (int side = 0; side < 2; ++side) {
    allpass(m_out_allpass[side],
            {p.out_ap_delay[side], p.out_ap_a[side], p.out_ap_b[side], p.out_ap_c[side], p.out_ap_d[side]},
            crossed[side], Y[side], n);
  }
  // The wet signal reaches the output one frame late.
  float* outs[2] = {out_left, out_right};
  const float* drys[2] = {dry_left, dry_right};
  for (int side = 0; side < 2; ++side) {
    float previous = m_out_last[side];
    for (int i = 0; i < n; ++i) {
      outs[side][i] = fix24(products(p.wet[side], previous, p.dry[side], drys[side][i]));
      previous = Y[side][i];
    }
    m_out_last[side] = previous;
  }
  // One advance serves every buffer, since all of them are indexed from the same position.
  m_write_pos += uint32_t(n);
}

template <int Path>
void early_reflection_flow::process_with(const float* in_left, const float* in_right, float* out_left,
                                         float* out_right, int frames) {
  for (int done = 0; done < frames;) {
    // With a limit of 20, for example, 50 frames run as 20, 20 and 10.
    const int n = std::min(m_block_limit, frames - done);
    run(in_left + done, in_right + done, out_left + done, out_right + done, n);
    done += n;
  }
}

// The LFO and memory inputs are not used.
void early_reflection_flow::process(const float* in_left, const float* in_right, const float* const*, const float*,
                                    float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

void early_reflection_flow::process_portable(const float* in_left, const float* in_right, float* out_left,
                                             float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, out_left, out_right);
}

}  // namespace zar2000::native_fx
