// DSP kind 15: V-distortion, a modelled amplifier on the mono sum of the
// inputs (device filters, the tube stage, a cubic shaper, cabinet and
// device tone sections), mixed with the dry inputs and closed by the shared
// feedback delay. Device type, overdrive and cabinet pick ROM models.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/delay_block_flow.h"
#include "synth/mu2000/effects/drive_stages.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// First-order sections b0, b1, a1; second-order ones b0, b1, b2, a1, a2.
struct v_distortion_params {
  float sum_gain[2];
  float device_in[3];
  float device_eq[5];
  float device_pre[3];
  drive_detail::tube_coef tube;
  float shape_gain, shape_linear, shape_cubic;
  float tone_gain;
  float cabinet_eq1[5], cabinet_eq2[5];
  float cabinet_lp1[3], cabinet_lp2[3];
  float cabinet_tone[3];
  float device_post[3];
  float device_eq2[5];
  float device_out[3];
  float out_gain;
  float balance[3];  // dry left, dry right, amplifier
  drive_detail::delay_coef delay;

  void load(const float* coefs, const int* words);
};

// The chain's state between blocks.
struct v_distortion_state {
  section_state device_in, device_pre, cabinet_lp1, cabinet_lp2, cabinet_tone, device_post, device_out;
  biquad_state device_eq, cabinet_eq1, cabinet_eq2, device_eq2;
  float tube = 0;
  float last_shape = 0;
};

class v_distortion_flow : public delay_block_flow<v_distortion_flow, v_distortion_params, v_distortion_state> {
 public:
  // At most 32 frames; the outputs may be the inputs.
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);
};
extern template class block_flow<v_distortion_flow, v_distortion_params>;

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 9 and 10; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::v_distortion_params& params, effect_extras& extras);

namespace v_distortion {

void amp_part(const effect_request& request, native_fx::v_distortion_params& params);
void set_overdrive(const effect_request& request, native_fx::v_distortion_params& params, int drive, int device,
                   int tone);
void set_device(const effect_request& request, native_fx::v_distortion_params& params, int device, int drive);
void set_cabinet(const effect_request& request, native_fx::v_distortion_params& params, int cabinet, int tone);

}  // namespace v_distortion

}  // namespace zar2000::fx_settings
