// DSP kind 10: talk modulator. The mono sum is high-passed and driven; an
// envelope follower steers the knee, whose gain shapes the driven signal;
// the shaped signal, one frame late, joins the raw inputs in four formant
// resonators tuned to a vowel, and the mono result goes to both outputs.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

struct talk_mod_params {
  float mix_left, mix_right;
  float hp_b0, hp_b1, hp_b2, hp_a1, hp_a2;
  float drive;
  float level_gain;
  float follow_in, follow_decay;
  float follow2_in, follow2_from1, follow2_sub, follow2_decay;
  float knee_in_gain;
  drive_detail::knee_coef knee;
  float shape_linear, shape_square;
  float post_b0, post_b1, post_a1;
  float formant_in_left, formant_in_right, formant_in_shaped;
  float formant_gain[4], formant_damping[4], formant_freq[4];
  float formant_band_decay[4], formant_low_decay[4], formant_band_gain[4];
  float out_level[2];

  void load(const float* coefs, const int* words);
};

class talk_mod_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const talk_mod_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

 private:
  struct state {
    float hp_x1, hp_x2, hp_y1, hp_y2;
    float post_x1, post_y1;
    float f1, f2;
    drive_detail::knee_state knee;
    float band[4], low[4];
    float last_post, last_res2;
  };
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  talk_mod_params m_p{};
  state m_s{};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 46; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::talk_mod_params& params, effect_extras& extras);

namespace talk_mod {
// The resonator tuning of vowel `vowel` from the program ROM.
void set_vowel(const effect_request& request, native_fx::talk_mod_params& params, int vowel);
}  // namespace talk_mod

}  // namespace zar2000::fx_settings
