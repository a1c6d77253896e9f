// DSP kind 17: distortion (or amp) in front of a rotating speaker with one
// or two rotors. The mono sum is toned, clipped and toned again, then one
// frame later split into two rotor paths, each written into a line read by
// LFO-swept, LFO-levelled taps and mixed with the direct rotor signals.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/rotor_lines_flow.h"

namespace zar2000::native_fx {

// First-order sections are b0, b1, a1; second-order ones b0, b1, b2, a1, a2.
struct distortion_rotary_params {
  float in_gain_l, in_gain_r;
  float tone_a[3], tone_b[3];
  float clip_stage[8], clip_tap[5];
  float clip_level;
  float post_lp[5], tone_c[5], tone_d[5];
  float split_a, split_b;
  float rotor_a_eq1[5], rotor_a_eq2[5], rotor_b_eq1[5], rotor_b_eq2[5];
  float line_a_send, line_b_send;
  int32_t tap_length[4];
  int32_t tap_line[4];     // 0 line A, 1 line B
  float tap_excursion[4];  // whole frames per unit of LFO
  float tap_am_depth[4];
  float out_l_tap0, out_l_tap2, out_l_tap3, out_l_direct;
  float out_r_tap1, out_r_tap2, out_r_tap3, out_r_direct;

  void load(const float* coefs, const int* words);
};

// The chain's state between blocks.
struct distortion_rotary_state {
  section_state tone_a, tone_b;
  biquad_state post_lp, tone_c, tone_d, rotor_a_eq1, rotor_a_eq2, rotor_b_eq1, rotor_b_eq2;
  float prev_tone = 0;
  float lfo_history[4] = {};
};

// Line A holds rotor path A, line B rotor path B.
class distortion_rotary_flow
    : public rotor_lines_flow<distortion_rotary_flow, distortion_rotary_params, distortion_rotary_state> {
 public:
  // At most 32 frames of the inputs and of `lfo`'s six arrays.
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);
};
extern template class block_flow<distortion_rotary_flow, distortion_rotary_params, block_lfo::read>;

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 11-14; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::distortion_rotary_params& params, effect_extras& extras);

namespace distortion_rotary {

// {design type, frequency index, gain index, Q index}.
struct filter_setting {
  int32_t type, frequency, gain, q;
};
// Filters 1 and 2 are first-order sections, 3 and 4 second-order designs.
struct tone_setting {
  filter_setting filter[4];
};

inline constexpr tone_setting dt_rotary_tone = {{{1, 0, 64, 0}, {0, 47, 64, 0}, {10, 34, 68, 10}, {10, 40, 68, 15}}};
inline constexpr tone_setting od_rotary_tone = {{{1, 0, 64, 0}, {0, 56, 64, 0}, {10, 41, 72, 10}, {2, 24, 68, 0}}};
inline constexpr tone_setting amp_rotary_stack_tone = {
    {{1, 25, 64, 0}, {0, 46, 64, 0}, {2, 25, 76, 0}, {10, 34, 67, 10}}};
inline constexpr tone_setting dt_two_way_tone = {{{1, 0, 64, 0}, {0, 43, 64, 0}, {10, 32, 68, 10}, {2, 27, 69, 0}}};
inline constexpr tone_setting od_two_way_tone = {{{11, 0, 64, 0}, {0, 57, 64, 0}, {10, 34, 70, 11}, {2, 26, 71, 0}}};
inline constexpr tone_setting amp_two_way_tube_tone = {
    {{11, 0, 64, 0}, {0, 43, 64, 0}, {6, 25, 73, 0}, {10, 40, 72, 10}}};

// {low-pass offset, low-pass Q, high-pass offset, high-pass Q}.
struct crossover_setting {
  int32_t low_offset, low_q, high_offset, high_q;
};
inline constexpr crossover_setting dt_crossover = {-2, 10, 3, 15};
inline constexpr crossover_setting od_amp_crossover = {1, 10, -1, 13};

// The tone setting of amp type t from its 14-byte amp record.
tone_setting amp_tone(const effect_request& request, int amp_type);

void set_tone(const effect_request& request, native_fx::distortion_rotary_params& params, const tone_setting& tone);
void set_single_rotor_parts(const effect_request& request, native_fx::distortion_rotary_params& params,
                            effect_extras& extras, int edge);
void set_two_rotor_parts(const effect_request& request, native_fx::distortion_rotary_params& params,
                         effect_extras& extras, const crossover_setting& crossover, int edge);
void set_drive(const effect_request& request, native_fx::distortion_rotary_params& params, int drive, int level,
               int edge);
void amp_rotary(const effect_request& request, native_fx::distortion_rotary_params& params, effect_extras& extras);
void amp_two_way_rotary(const effect_request& request, native_fx::distortion_rotary_params& params,
                        effect_extras& extras);

}  // namespace distortion_rotary

}  // namespace zar2000::fx_settings
