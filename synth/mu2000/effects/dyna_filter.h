// DSP kind 24: dyna filter. A state-variable filter per channel and two
// one-pole smoothers after it, tuned by the level-following control of the
// dynamic front end; one parameter picks which node is heard.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/dyna_front.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct dyna_filter_params {
  dyna_front_block front;
  float bend, resonance, damping_base, damping_scale, band_decay, smooth_scale;
  float dry[2];
  float wet_input[2], wet_high[2], wet_band[2], wet_low[2], wet_low2[2], wet_low3[2];

  void load(const float* coefs, const int* words);
};

class dyna_filter_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const dyna_filter_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

 private:
  struct channel {
    float previous, input, high, band, low, smooth1, smooth2;
  };
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  dyna_filter_params m_p{};
  dyna_front_coef m_coef{};
  dyna_front_state m_state{};
  channel m_ch[2] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 55; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::dyna_filter_params& params, effect_extras& extras);

}  // namespace zar2000::fx_settings
