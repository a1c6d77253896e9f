// DSP kind 13: wah, drive and delay. Both inputs pass two first-order
// sections; their sum feeds an envelope follower that tunes a state-variable
// band-pass (the wah); the two wah outputs, summed, pass the seven-stage
// clip chain and three tone sections (the drive); a balance mixes wah and
// drive per side and the shared feedback delay closes the chain.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/delay_block_flow.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/drive_stages.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs are [left, right]; first-order sections b0, b1, a1; the
// second-order section b0, b1, b2, a1, a2.
struct wah_distortion_delay_params {
  float input_gain[2];
  float input_shelf_b0[2], input_shelf_b1[2], input_shelf_a1[2];
  float input_tone_b0[2], input_tone_b1[2], input_tone_a1[2];
  float sum_gain[2];
  float detect_hp[3];
  float sensitivity;
  float follower[6];  // c1..c6
  float follow_lp[3];
  float curve_gain, curve_offset, curve_base;
  float damping;
  float low_feedback;
  float wah_mix[4];  // dry left, wet left, dry right, wet right
  float drive_sum[2];
  float drive_hp[3], drive_lp[3];
  float drive_gain;
  float clip_stage_gain[7];
  float clip_tap_gain[5];
  float post_level;
  float post_lp[3];
  float post_eq[5];
  float post_shelf[3];
  float balance[4];  // wah left, drive left, wah right, drive right
  drive_detail::delay_coef delay;

  void load(const float* coefs, const int* words);
};

// The chain's state between blocks.
struct wah_distortion_delay_state {
  section_state shelf[2], tone[2], detect, follow, drive_hp, drive_lp, post_lp, post_shelf;
  biquad_state post_eq;
  drive_detail::follower_state follower{};
  float band = 0, low = 0;
  float last_w1 = 0, last_w2 = 0, last_drive = 0;
};

class wah_distortion_delay_flow
    : public delay_block_flow<wah_distortion_delay_flow, wah_distortion_delay_params, wah_distortion_delay_state> {
 public:
  // At most 32 frames; the outputs may be the inputs.
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);
};
extern template class block_flow<wah_distortion_delay_flow, wah_distortion_delay_params>;

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 49; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::wah_distortion_delay_params& params, effect_extras& extras);

namespace wah_distortion_delay {

void wah_drive_delay(const effect_request& request, native_fx::wah_distortion_delay_params& params);
void set_fixed_filters(const effect_request& request, native_fx::wah_distortion_delay_params& params);

}  // namespace wah_distortion_delay

}  // namespace zar2000::fx_settings
