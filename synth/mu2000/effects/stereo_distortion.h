// DSP kind 16: stereo distortion. Each input channel runs through its own
// copy of one drive chain (input gain, two first-order sections, the
// eight-stage clip chain, a level, three second-order sections and a
// dry/wet mix); the channels never mix and nothing is delayed.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs are [left, right]; second-order sections b0, b1, b2, a1, a2.
struct stereo_distortion_params {
  float input_gain[2];
  float input_shelf_b0[2], input_shelf_b1[2], input_shelf_a1[2];
  float input_tone_b0[2], input_tone_b1[2], input_tone_a1[2];
  float clip_stage_gain[2][8];
  float clip_tap_gain[2][5];
  float post_level[2];
  float cut_eq[2][5], mid_eq[2][5], shelf_eq[2][5];
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class stereo_distortion_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const stereo_distortion_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset() { m_s[0] = m_s[1] = {}; }

  // One side (0 left, 1 right), at most 32 frames.
  void channel(int side, const float* in, float* out, int frames);
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

  const stereo_distortion_params& params() const { return m_p; }

 private:
  struct first_order {
    float x1 = 0, y1 = 0;
  };
  struct second_order {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  struct side_state {
    first_order shelf, tone;
    second_order cut, mid, shelf_eq;
  };

  stereo_distortion_params m_p{};
  side_state m_s[2];
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 44 and 45; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::stereo_distortion_params& params, effect_extras& extras);

namespace stereo_distortion {

void stereo_drive(const effect_request& request, native_fx::stereo_distortion_params& params);
void stereo_amp(const effect_request& request, native_fx::stereo_distortion_params& params);
void set_shared_parts(const effect_request& request, native_fx::stereo_distortion_params& params, int drive,
                      int level);

}  // namespace stereo_distortion

}  // namespace zar2000::fx_settings
