// DSP kind 4: auto wah and touch wah. A state-variable band-pass per
// channel whose centre follows an LFO, the input's envelope or both, bent by
// a fourth-power curve; a one-sample delay; and a mono drive branch through
// the clip kernel and three tone sections, mixed back into both outputs.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right; first-order sections are b0, b1, a1 and
// second-order ones b0, b1, b2, a1, a2.
struct auto_wah_params {
  float in_gain[2];
  float low_b0[2], low_b1[2], low_a1[2];
  float high_b0[2], high_b1[2], high_a1[2];
  float mono_in[2];
  float sense_hp[3];
  float sensitivity;
  float env_attack, env_release, env_cross, env_input, env_release2, env_gain2;
  float env_lp[3];
  float env_weight, lfo_weight, sweep_base, sweep_offset;
  float damping[2], lp_feedback[2];
  float dry[2], wah[2];
  float drive_mix[2];
  float drive_hp[3], drive_lp[3];
  float drive_in;
  float clip_gains[7], clip_weights[5];
  float drive_level;
  float tone1[5], tone2[5], tone3[5];
  float final_left[2];  // drive signal, then delayed wah
  float final_right[2];

  void load(const float* coefs, const int* words);
};

// The wah's filter coefficient from the smoothed envelope and the LFO:
// their weighted sum squared twice through the coefficient register, so
// the centre frequency follows the fourth power, then offset.
inline float wah_sweep(const auto_wah_params& p, float envelope, float lfo) {
  const float m = fix24(std::fma(p.env_weight, envelope, std::fma(p.lfo_weight, lfo, p.sweep_base)));
  const float n = fix24(m * q15_floor(m));
  return q15_floor(fix24(std::fma(q15_floor(n), n, p.sweep_offset)));
}

class auto_wah_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const auto_wah_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset() { m_s = {}; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

  const auto_wah_params& params() const { return m_p; }

 private:
  struct first_order {
    float x1 = 0, y1 = 0;
  };
  struct second_order {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  struct state {
    first_order low[2], high[2];
    first_order sense_hp, env_lp, drive_hp, drive_lp;
    second_order tone[3];
    float env_a = 0, env_b = 0;
    float band[2] = {}, low_pass[2] = {};
    float delayed[2] = {};
  };

  void run(const float* in_left, const float* in_right, const float* lfo0, float* out_left, float* out_right, int n);

  auto_wah_params m_p{};
  state m_s;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 47 and 48; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::auto_wah_params& params, effect_extras& extras);

namespace auto_wah {

// How a variant voices its drive branch.
struct voicing {
  bool drive_voice;           // drive filters at 8 and 44, clip step 2416/2048 (else 0, 54, 2160/2048)
  bool tone_voice;            // tone frequencies 24 and 41 (else 20 and 43)
  bool tone_from_parameters;  // tone and level from P12-P15 (else fixed)
  int32_t default_level;      // level_floats index when not from the parameters
};

void touch_wah(const effect_request& request, native_fx::auto_wah_params& params);
// Shelves, drive, level, dry/wet and tone: what both handlers share.
void set_shared_parts(const effect_request& request, native_fx::auto_wah_params& params, const voicing& voice);

}  // namespace auto_wah

}  // namespace zar2000::fx_settings
