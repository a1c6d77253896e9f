// DSP kind 5: distortion, overdrive, amp simulator, compressor, compressor
// with drive, harmonic enhancer and noise gate. One fixed network (two input
// paths, a level detector and knee giving a gain signal, dynamics, shaping
// sections, the eight-stage clip chain with three tone sections, and an
// output mix with the dry inputs a frame late); each sound is a parameter set.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Biquads are b0, b1, b2, a1, a2; first-order sections b0, b1, a1.
struct distortion_params {
  float main_in_right, main_in_left, side_in_left;
  float main_filter[5], side_filter[5];
  float main_gain, side_gain;
  float detect_main, detect_side;
  float peak_decay, smooth_keep, smooth_take;
  float detect_level;
  drive_detail::knee_coef knee;
  float main_mod, main_dry, main_mod_sq;
  float side_mod, side_dry, side_mod_sq;
  float main_shape[3], side_shape[3];
  float clip_stage[8], clip_tap[5];
  float clip_level;
  float tone_1[5], tone_2[5], tone_3[5];
  float out_a_wet, out_b_wet, out_b_side;
  float out_a_dry, out_b_dry;  // quarter weights of the delayed right and left inputs
  uint8_t swap_outputs;        // 1: output A to the right, B to the left

  void load(const float* coefs, const int* words);
};

class distortion_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const distortion_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset() { m_s = {}; }

  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  const distortion_params& params() const { return m_p; }

 private:
  struct state {
    biquad_state main, side, tone_1, tone_2, tone_3;
    section_state main_shape, side_shape;
    drive_detail::knee_state knee_memory{};
    float peak = 0, smooth = 0;
    float main_delay = 0, side_delay = 0;
    float last_left = 0, last_right = 0;
  };

  distortion_params m_p{};
  state m_s;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 3-8; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::distortion_params& params, effect_extras& extras);

namespace distortion {

void distortion_overdrive(const effect_request& request, native_fx::distortion_params& params);
void amp_simulator(const effect_request& request, native_fx::distortion_params& params);
void compressor(const effect_request& request, native_fx::distortion_params& params);
void compressor_drive(const effect_request& request, native_fx::distortion_params& params);
void harmonic_enhancer(const effect_request& request, native_fx::distortion_params& params);
void noise_gate(const effect_request& request, native_fx::distortion_params& params);

void set_entry(const effect_request& request, native_fx::distortion_params& params,
               const drive_parts::drive_voicing& voicing);
void set_drive_tone(const effect_request& request, native_fx::distortion_params& params);
// Drive, level and edge are parameter values.
void set_clip_path(const effect_request& request, native_fx::distortion_params& params, int drive, int level,
                   int edge);
void set_dynamics_paths(const effect_request& request, native_fx::distortion_params& params);
// The level detector and knee smoothing of the drive types (attack word 0,
// release word 11, fixed level) and of the compressor types (attack,
// release, threshold and ratio parameter values); the drive-delay kind
// reads the same tables the same way.
void drive_detector(const effect_request& request, native_fx::distortion_params& params);
void compressor_detector(const effect_request& request, native_fx::distortion_params& params, int attack,
                         int release, int threshold, int ratio);

}  // namespace distortion

namespace drive_parts {

// The clip chain's level divisor at drive d: drive-dependent up to 10,
// then fixed (1378399 / 65536).
float clip_level_divisor(int drive);
// The gain after the clip chain at drive d and level index v: never below
// one step unless 0; the factor sqrt(2) unless the variation is connected.
float clip_level(const effect_request& request, int drive, int level);

// The clip chain's settled part that every drive kind shares: the gains of
// the last seven stages (the first stage is the kind's own), the five tap
// gains and the level after the chain, from drive, level index and edge
// (the curve value, 0-255).
struct clip_path {
  float stage_gain[7];
  float tap_gain[5];
  float level;
};
clip_path clip_path_of(const effect_request& request, int drive, int level, int edge);

}  // namespace drive_parts

}  // namespace zar2000::fx_settings
