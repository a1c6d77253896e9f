// DSP kind 19: amp simulator 2. The mono average of the inputs passes two
// amp-type sections, the tube stage, a sine waveshaper read from a table
// the flow builds once, a cut-off section, three amp-type second-order
// sections and an output gain, mixed with the dry inputs; no delay.
#pragma once

#include <cstdint>
#include <memory>

#include "synth/mu2000/effects/block_flow.h"
#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// First-order sections b0, b1, a1; second-order ones b0, b1, b2, a1, a2.
struct amp_sim2_params {
  float sum_gain[2];
  float amp_in[3];
  float amp_pre[3];
  float tube_drive, tube_smoothing, tube_blend, tube_level;
  float shaper_gain;
  float cut_lp[3];
  float amp_eq1[5], amp_eq2[5], amp_eq3[5];
  float out_gain;
  float wet;
  float dry[2];

  void load(const float* coefs, const int* words);
};

class amp_sim2_flow : public block_flow<amp_sim2_flow, amp_sim2_params> {
 public:
  amp_sim2_flow();
  void reset() { m_s = {}; }

  // At most 32 frames; the outputs may be the inputs.
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  const float* shape() const { return m_shape.get(); }

 private:
  struct state {
    section_state amp_in, amp_pre, cut_lp;
    biquad_state amp_eq1, amp_eq2, amp_eq3;
    float tube = 0;
    float last_tube = 0;
  };

  state m_s;
  std::unique_ptr<float[]> m_shape;
};
extern template class block_flow<amp_sim2_flow, amp_sim2_params>;

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 50; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::amp_sim2_params& params, effect_extras& extras);

namespace amp_sim2 {

void set_amp_type(const effect_request& request, native_fx::amp_sim2_params& params, int amp_type);
void set_cutoff(const effect_request& request, native_fx::amp_sim2_params& params, int frequency, int amp_type);

}  // namespace amp_sim2

}  // namespace zar2000::fx_settings
