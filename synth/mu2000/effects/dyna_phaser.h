// DSP kind 23: dyna phaser. Six first-order all-pass stages per channel
// share one coefficient, the signed level-following control of the dynamic
// front end; one parameter picks the stage that is fed back and heard.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/dyna_front.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct dyna_phaser_params {
  dyna_front_block front;
  float tap4_select[2], tap5_select[2], tap6_select[2];
  float chain_in_gain[2];
  float feedback[2];
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class dyna_phaser_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const dyna_phaser_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

 private:
  struct chain {
    float x_prev;
    float y[6];
  };
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  dyna_phaser_params m_p{};
  dyna_front_coef m_coef{};
  dyna_front_state m_state{};
  chain m_chain[2] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 54; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::dyna_phaser_params& params, effect_extras& extras);

}  // namespace zar2000::fx_settings
