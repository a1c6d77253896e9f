// Processing of DSP kind 30. A block's carrier samples all enter the ring
// before any is read back, and the read sits `carrier_delay` behind the
// write, so the vibrato can swing either way without reading ahead.
#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/ring_mod.h"

namespace zar2000::native_fx {

// Clears the ring, its position, the carrier phase and every filter history. The configured
// parameters stay.
void ring_mod_flow::reset() {
  m_ring.clear();
  m_ring_pos = 0;
  m_phase = {};
  m_low[0] = m_low[1] = m_high[0] = m_high[1] = m_hp[0] = m_hp[1] = {};
  m_lp[0] = m_lp[1] = {};
  m_vibrato = m_tone = {};
}

// Expects n of at most kBlock. It runs in three passes: each channel's filter chain, then the
// block's carrier samples into the ring, then the delayed, vibrato-swept carrier read back and
// mixed.
void ring_mod_flow::run(const float* in_left, const float* in_right, const float* vibrato_lfo, const float* memory,
                        float* out_left, float* out_right, int n) {
  const ring_mod_params& p = m_p;
  float dry[2][kBlock], effect[2][kBlock];
  const float* in[2] = {in_left, in_right};
  for (int c = 0; c < 2; ++c) {
    // Filter states are worked on as locals and stored back once, after the channel's loop.
    section low = m_low[c], high = m_high[c], hp = m_hp[c];
    biquad_state lp = m_lp[c];
    for (int i = 0; i < n; ++i) {
      const float x = q24(in[c][i] * p.input_gain[c]);
      const float y = q24(products(p.low_b1[c], low.x1, p.low_b0[c], x, p.low_a1[c], low.y1));
      const float z = q24(products(p.high_b1[c], high.x1, p.high_b0[c], y, p.high_a1[c], high.y1));
      low = {x, y}, high = {y, z};
      const float d = q24(p.trim[c] * z);
      const float l = q24(products(p.lp_b1[c], lp.x1, p.lp_b0[c], d, p.lp_b2[c], lp.x2, p.lp_a1[c], lp.y1,
                                   p.lp_a2[c], lp.y2));
      // Shifts the biquad history: the new input and output go to slot 1, and the old slot 1
      // values to slot 2.
      lp = {d, lp.x1, l, lp.y1};
      const float h = q24(products(p.hp_b1[c], hp.x1, p.hp_b0[c], l, p.hp_a1[c], hp.y1));
      hp = {l, h};
      dry[c][i] = d;
      effect[c][i] = q24(p.effect_gain[c] * h);
    }
    m_low[c] = low, m_high[c] = high, m_hp[c] = hp, m_lp[c] = lp;
  }

  const float span = p.carrier_span * 32768.0f, centre = float(p.carrier_centre);
  for (int i = 0; i < n; ++i) {
    // The phase is read before it advances, so a block's first sample uses the phase the previous
    // block ended on. With the phase in [-1, 1], the read runs from centre - span to centre +
    // span.
    const float ph = m_phase.value();
    m_phase.advance(p.carrier_rate);
    m_ring[m_ring_pos + uint32_t(i)] = m12(memory_lerp(memory, std::fma(span, ph, centre)));
  }

  section vib = m_vibrato, tone = m_tone;
  // Unsigned subtraction wraps, so a write position below the delay still lands in the ring.
  const uint32_t behind = m_ring_pos - uint32_t(p.carrier_delay);
  for (int i = 0; i < n; ++i) {
    const float v = q24(vibrato_lfo[i] * p.vibrato_depth);
    const float s = q24(products(p.vibrato_b1, vib.x1, p.vibrato_b0, v, p.vibrato_a1, vib.y1));
    vib = {v, s};
    const float carried = floor_tap<kRing - 1>(m_ring, behind + uint32_t(i), p.vibrato_span * s);
    const float C = q24(products(p.tone_b1, tone.x1, p.tone_b0, carried, p.tone_a1, tone.y1));
    tone = {carried, C};
    // One carrier value scales both channels' effect signals.
    const float k = q15_floor(C);
    // The output is wet × (effect × carrier) plus dry × the trimmed signal d.
    out_left[i] = q24(products(p.wet[0], q24(effect[0][i] * k), p.dry[0], dry[0][i]));
    out_right[i] = q24(products(p.wet[1], q24(effect[1][i] * k), p.dry[1], dry[1][i]));
  }
  m_vibrato = vib, m_tone = tone;
  // The position advances only after the reads, so every read in the block is placed relative to
  // the block's first write.
  m_ring_pos += uint32_t(n);
}

template <int Path>
void ring_mod_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                 const float* memory, float* out_left, float* out_right, int frames) {
  // Only LFO 1 is used, as the vibrato. The last piece is the remainder, frames - done.
  for (int done = 0; done < frames; done += kBlock)
    run(in_left + done, in_right + done, lfo[1] + done, memory, out_left + done, out_right + done,
        std::min(kBlock, frames - done));
}

void ring_mod_flow::process(const float* in_left, const float* in_right, const float* const* lfo,
                            const float* memory, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, memory, out_left, out_right);
}

void ring_mod_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                     const float* memory, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, memory, out_left, out_right);
}

}  // namespace zar2000::native_fx
