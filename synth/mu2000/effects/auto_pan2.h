// DSP kind 26: auto pan 2. A three-band tone section feeds one or two
// delay rings read one frame later; an internal LFO reads two gain waves
// from effect memory, and the gain curve they make both pans the level
// and, when asked, sweeps the read delay.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct auto_pan2_params {
  float input_gain[2];
  float low_b0[2], low_b1[2], low_a1[2];
  float peak_b0[2], peak_b1[2], peak_b2[2], peak_a1[2], peak_a2[2];
  float high_b0[2], high_b1[2], high_a1[2];
  float rate_coarse, rate_fine;
  float wave_phase[4];
  float wave_span;
  int32_t wave_centre[4];
  float wave_b_weight, wave_a_weight;
  float gain_scale[2], gain_offset[2];
  float gain_drive;
  float sweep_depth[2];
  float am_depth[2];
  int32_t delay[2];
  int32_t right_from_ring2;
  float ring1_weight[2];
  float ring2_weight;
  float output_level[2];

  void load(const float* coefs, const int* words);
};

class auto_pan2_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kRing = 8192;

  void configure(const auto_pan2_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* memory, float* out_left,
                        float* out_right, int frames);
  void reset();
  int32_t lfo_phase() const { return m_phase.raw(); }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                    float* out_right, int frames);

 private:
  struct tone_state {
    float low_x1, low_y1;
    float peak_x1, peak_x2, peak_y1, peak_y2;
    float high_x1, high_y1;
  };
  void run(const float* in_left, const float* in_right, const float* memory, float* out_left, float* out_right,
           int n);

  auto_pan2_params m_p{};
  fx_flow::delay_line<kRing> m_ring1, m_ring2;
  tone_state m_tone[2] = {};
  float m_last_gain[2] = {};
  phase_accumulator m_phase;
  uint32_t m_ring_pos = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 57 and places the four wave copies through the window;
// false (the record as stored, no waves) for any other.
bool settle(const effect_request& request, native_fx::auto_pan2_params& params, effect_extras& extras);

}  // namespace zar2000::fx_settings
