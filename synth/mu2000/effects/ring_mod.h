// DSP kind 30: ring modulator. A carrier wave in effect memory, played by
// a phase accumulator, passes a delay ring whose read point an LFO sweeps
// (a vibrato of the carrier), is smoothed, and multiplies each channel's
// shelved and filtered signal.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct ring_mod_params {
  float input_gain[2];
  float low_b0[2], low_b1[2], low_a1[2];
  float high_b0[2], high_b1[2], high_a1[2];
  float trim[2];  // its output is also the dry signal
  float lp_b0[2], lp_b1[2], lp_b2[2], lp_a1[2], lp_a2[2];
  float hp_b0[2], hp_b1[2], hp_a1[2];
  float effect_gain[2];
  float carrier_rate;  // phase step a sample; the phase runs from -1 to 1 in a cycle
  float carrier_span;  // half width of the carrier read, times 2^-15
  float vibrato_depth;
  float vibrato_b0, vibrato_b1, vibrato_a1;
  int32_t carrier_centre;  // effect-memory index of the wave's middle sample
  int32_t carrier_delay;   // samples
  float vibrato_span;      // samples a unit of the smoothed vibrato
  float tone_b0, tone_b1, tone_a1;
  float wet[2], dry[2];

  void load(const float* coefs, const int* words);
};

class ring_mod_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kRing = 65536;

  void configure(const ring_mod_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                        float* out_left, float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                    float* out_left, float* out_right, int frames);

  uint32_t ring_pos() const { return m_ring_pos; }
  int32_t phase() const { return m_phase.raw(); }

 private:
  struct section {
    float x1, y1;
  };
  struct biquad_state {
    float x1, x2, y1, y2;
  };
  void run(const float* in_left, const float* in_right, const float* vibrato_lfo, const float* memory,
           float* out_left, float* out_right, int n);

  ring_mod_params m_p{};
  fx_flow::delay_line<kRing> m_ring;
  uint32_t m_ring_pos = 0;
  phase_accumulator m_phase;
  section m_low[2] = {}, m_high[2] = {}, m_hp[2] = {};
  biquad_state m_lp[2] = {};
  section m_vibrato = {}, m_tone = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 62 (writing the carrier into the extras window); false
// (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::ring_mod_params& params, effect_extras& extras);

namespace ring_mod {
void set_carrier(const effect_request& request, native_fx::ring_mod_params& params, effect_extras& extras);
}  // namespace ring_mod

}  // namespace zar2000::fx_settings
