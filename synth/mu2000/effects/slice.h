// DSP kind 29: slice. A free-running phase of about two seconds a cycle
// reads four waves in effect memory: an envelope, read at two phases,
// gates the shelved input; a pan wave splits it between two smoothed
// gains; a modulation wave scales it before the drive and the mix.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct slice_params {
  float input_gain[2];
  float low_b0[2], low_b1[2], low_a1[2];
  float high_b0[2], high_b1[2], high_a1[2];
  float trim[2];
  float rate;  // phase step a sample; the phase runs from -1 to 1 in a cycle
  float wave_span;
  int32_t wave_centre[4];  // effect-memory index of each copy's middle sample
  float wave_phase[2];     // phase offsets of the readers of copies 2 and 3
  float pan_scale, pan_offset;
  float mod_offset, mod_depth;
  float smooth_b0, smooth_b1, smooth_a1;
  float env_gain, env_sign, env_floor;
  float pan_b0[2], pan_b1[2], pan_a1[2];  // [0] smooths P, [1] smooths Q
  float pan_matrix[4];                    // left P, left Q, right P, right Q
  float drive_1[2], drive_2[2];
  float makeup[2];
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class slice_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const slice_params& params) { m_p = params; }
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
    float x1, y1;
  };
  void run(const float* in_left, const float* in_right, const float* memory, float* out_left, float* out_right,
           int n);

  slice_params m_p{};
  section m_low[2] = {}, m_high[2] = {};
  section m_pan[2] = {}, m_mod = {};
  phase_accumulator m_phase;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 61 (writing the four wave copies into the extras
// window); false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::slice_params& params, effect_extras& extras);

namespace slice {
void set_waves(const effect_request& request, native_fx::slice_params& params, effect_extras& extras);
void set_pan_and_aeg(const effect_request& request, native_fx::slice_params& params);
}  // namespace slice

}  // namespace zar2000::fx_settings
