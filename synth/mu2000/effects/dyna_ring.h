// DSP kind 25: dyna ring modulator. Each equalised channel passes a
// low-pass and a high-pass section and is multiplied by an oscillator read
// from a wave in effect memory, whose frequency is the level-following
// control of the dynamic front end.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/dyna_front.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct dyna_ring_params {
  dyna_front_block front;
  float wave_span;
  int32_t wave_centre;  // effect-memory index
  float osc_level;
  float filter_in_gain[2];
  float lp_b0[2], lp_b1[2], lp_b2[2], lp_a1[2], lp_a2[2];
  float hp_b0[2], hp_b1[2], hp_b2[2], hp_a1[2], hp_a2[2];
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class dyna_ring_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const dyna_ring_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* memory, float* out_left,
                        float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                    float* out_right, int frames);

  int32_t phase() const { return m_phase.raw(); }

 private:
  struct section {
    float x1, x2, y1, y2;
  };
  void run(const float* in_left, const float* in_right, const float* memory, float* out_left, float* out_right,
           int n);

  dyna_ring_params m_p{};
  dyna_front_coef m_coef{};
  dyna_front_state m_state{};
  phase_accumulator m_phase;
  section m_lp[2] = {}, m_hp[2] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 56 (writing the wave into the extras window); false (the
// record as stored) for any other.
bool settle(const effect_request& request, native_fx::dyna_ring_params& params, effect_extras& extras);

}  // namespace zar2000::fx_settings
