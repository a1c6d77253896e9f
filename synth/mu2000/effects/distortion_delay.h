// DSP kind 14: drive and delay. The inputs, summed to mono, pass a
// high-pass and a level follower whose knee scales the signal (the dynamics
// stage); the eight-stage clip chain and three tone sections drive it; a
// balance mixes it with each dry input and the shared feedback delay
// closes the chain.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/delay_block_flow.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/drive_stages.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// First-order sections b0, b1, a1; second-order ones b0, b1, b2, a1, a2.
struct distortion_delay_params {
  float sum_gain[2];
  float input_hp[3];
  float input_level;
  float sensitivity;
  float follower[6];  // c1..c6
  float env_gain;
  drive_detail::knee_coef knee;
  float dyn_gain, dry_gain;
  float smooth_lp[3];
  float clip_stage_gain[8];
  float clip_tap_gain[5];
  float post_level;
  float cut_eq[5], mid_eq[5];
  float post_shelf[3];
  float balance[4];  // dry left, drive left, dry right, drive right
  drive_detail::delay_coef delay;

  void load(const float* coefs, const int* words);
};

// The chain's state between blocks.
struct distortion_delay_state {
  section_state input_hp, smooth_lp, post_shelf;
  biquad_state cut_eq, mid_eq;
  drive_detail::follower_state follower{};
  drive_detail::knee_state knee{};
  float last_drive = 0;
};

class distortion_delay_flow
    : public delay_block_flow<distortion_delay_flow, distortion_delay_params, distortion_delay_state> {
 public:
  // At most 32 frames; the outputs may be the inputs.
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);
};
extern template class block_flow<distortion_delay_flow, distortion_delay_params>;

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 1 and 2; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::distortion_delay_params& params, effect_extras& extras);

namespace distortion_delay {

void compressor_drive_delay(const effect_request& request, native_fx::distortion_delay_params& params);
void drive_delay(const effect_request& request, native_fx::distortion_delay_params& params);
void set_drive_path(const effect_request& request, native_fx::distortion_delay_params& params,
                    const drive_parts::drive_voicing& voicing, int drive, int level, int shelf_gain, int mid_gain);

}  // namespace distortion_delay

}  // namespace zar2000::fx_settings
