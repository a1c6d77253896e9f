// DSP kind 9: dual rotary speaker. The mono sum is split into a low and a
// high band, each written into its own delay line and read back by four
// taps whose delay (Doppler) and level the effect LFOs swing; the eight
// taps are mixed into a stereo pair with a balance between the bands.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/rotor_lines_flow.h"

namespace zar2000::native_fx {

// First-order sections are b0, b1, a1; second-order ones b0, b1, b2, a1, a2.
struct dual_rotary_params {
  float in_gain_l, in_gain_r;
  float low_a[3], low_b[3], low_shelf[3];
  float high_hp[5], high_lp[5], high_shelf[3];
  float low_send, high_send;
  int32_t tap_length[8];
  float tap_excursion[8];  // whole frames per unit of the delay modulation
  float tap_am_depth[8];
  float mod_scale[8];
  float out_mix[12];
  float out_level_l, out_level_r;
  float lfo_scale_a, lfo_offset_a, lfo_scale_b, lfo_offset_b;

  void load(const float* coefs, const int* words);
};

// The chain's state between blocks.
struct dual_rotary_state {
  section_state low_a, low_b, low_shelf, high_shelf;
  biquad_state high_hp, high_lp;
  float lfo_history[6][2] = {};  // the frames before this block: [k][0] two back, [k][1] one back
  float mod_history[8] = {};
  float tap_history[8] = {};
};

// Line A holds the low band, line B the high band.
class dual_rotary_flow : public rotor_lines_flow<dual_rotary_flow, dual_rotary_params, dual_rotary_state> {
 public:
  // At most 32 frames of the inputs and of `lfo`'s six arrays.
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);
};
extern template class block_flow<dual_rotary_flow, dual_rotary_params, block_lfo::read>;

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 42 and 43; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::dual_rotary_params& params, effect_extras& extras);

namespace dual_rotary {

struct band_filters {
  int32_t low_lp_freq, low_second_type, low_second_freq, low_second_gain, high_hp_freq, high_lp_freq;
};
inline constexpr band_filters rotary_1_bands = {22, 0, 34, 60, 32, 44};
inline constexpr band_filters rotary_2_bands = {28, 3, 38, 52, 38, 44};

void dual_rotary_1(const effect_request& request, native_fx::dual_rotary_params& params, effect_extras& extras);
void dual_rotary_2(const effect_request& request, native_fx::dual_rotary_params& params, effect_extras& extras);
void set_bands(const effect_request& request, native_fx::dual_rotary_params& params, const band_filters& bands);
void set_shared_parts(const effect_request& request, native_fx::dual_rotary_params& params, effect_extras& extras);

}  // namespace dual_rotary

}  // namespace zar2000::fx_settings
