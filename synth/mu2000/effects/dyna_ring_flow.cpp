// Processing of DSP kind 25. The oscillator of a frame uses the phase
// before that frame's step, so a control of 0 holds it where it stands.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/dyna_ring.h"

namespace zar2000::native_fx {

// Makes the ring-modulated output one block at a time, with state that carries from block to
// block. configure stores the parameters and derives the front-end coefficients, and reset clears
// the front state, the oscillator phase and all four filter sections. Both process entries pass
// through fx_flow::dispatch to process_with, which cuts frames into blocks of at most kBlock and
// passes the same memory pointer to each. run first builds the oscillator for the whole block from
// the wave in memory. It then filters each side through a low-pass and a high-pass section,
// multiplies by the oscillator and mixes with the dry signal.
void dyna_ring_flow::configure(const dyna_ring_params& params) {
  m_p = params;
  m_coef = front_coef_of(params.front);
}

void dyna_ring_flow::reset() {
  m_state = {};
  m_phase = {};
  m_lp[0] = m_lp[1] = m_hp[0] = m_hp[1] = {};
}

void dyna_ring_flow::run(const float* in_left, const float* in_right, const float* memory, float* out_left,
                         float* out_right, int n) {
  float eq[2][kBlock], control[kBlock], osc[kBlock];
  // Fills both equalised channels and the control for n ≤ kBlock frames.
  phase_detail::dyna_front_run<false>(m_coef, m_state, in_left, in_right, eq[0], eq[1], control, n);
  const dyna_ring_params& p = m_p;
  for (int j = 0; j < n; ++j) {
    // Read position: wave_centre shifted by the phase times wave_span.
    const float at = std::fma(p.wave_span, m_phase.value(), float(p.wave_centre));
    // The wave value is scaled by osc_level, then rounded by fix24 and q15_floor; one oscillator
    // value serves both sides.
    osc[j] = q15_floor(fix24(p.osc_level * memory_lerp(memory, at)));
    m_phase.advance(control[j]);
  }
  float* out[2] = {out_left, out_right};
  for (int s = 0; s < 2; ++s) {
    // Histories are kept in locals for the block and written back once at the end.
    section lp = m_lp[s], hp = m_hp[s];
    for (int j = 0; j < n; ++j) {
      // x feeds both the filter chain and the dry term of the mix.
      const float x = fix24(p.filter_in_gain[s] * eq[s][j]);
      // Biquad with feedback terms added, so a1 and a2 carry their own sign: b0·x + b1·x1 + b2·x2
      // + a1·y1 + a2·y2.
      const float y = fix24(products(p.lp_b1[s], lp.x1, p.lp_b0[s], x, p.lp_b2[s], lp.x2, p.lp_a1[s], lp.y1,
                                     p.lp_a2[s], lp.y2));
      // The high-pass section takes the low-pass output y.
      const float z = fix24(products(p.hp_b1[s], hp.x1, p.hp_b0[s], y, p.hp_b2[s], hp.x2, p.hp_a1[s], hp.y1,
                                     p.hp_a2[s], hp.y2));
      // Output: dry times x plus wet times the oscillator times the filtered signal.
      out[s][j] = fix24(std::fma(p.dry[s], x, p.wet[s] * (osc[j] * z)));
      // Shifts histories: the new x1 is x, the new x2 is the old x1; likewise for the outputs.
      lp = {x, lp.x1, y, lp.y1};
      hp = {y, hp.x1, z, hp.y1};
    }
    m_lp[s] = lp, m_hp[s] = hp;
  }
}

template <int Path>
void dyna_ring_flow::process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                                  float* out_right, int frames) {
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, memory, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

// The LFO input is unused; memory goes on to the oscillator reads.
void dyna_ring_flow::process(const float* in_left, const float* in_right, const float* const*, const float* memory,
                             float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, memory, out_left, out_right);
}

void dyna_ring_flow::process_portable(const float* in_left, const float* in_right, const float* memory,
                                      float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
