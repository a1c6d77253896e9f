// DSP kind 22: dyna flanger. A stereo flanger whose delay follows the level
// of the input through the dynamic front end instead of an LFO: each
// equalised channel feeds its own short ring with feedback, and one control
// pushes both read points back from the base delay by up to 112 frames.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/dyna_front.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct dyna_flanger_params {
  dyna_front_block front;
  float delay_in_gain[2];
  float feedback[2];
  float depth[2];  // frames of delay at full control
  int32_t delay[2];
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class dyna_flanger_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kRing = 4096;

  dyna_flanger_flow();
  void configure(const dyna_flanger_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

  const dyna_flanger_params& params() const { return m_p; }
  const dyna_front_state& front_state() const { return m_state; }

 private:
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  dyna_flanger_params m_p{};
  dyna_front_coef m_coef{};
  dyna_front_state m_state{};
  fx_flow::delay_line<kRing> m_ring[2];
  float m_last_tap[2] = {};
  uint32_t m_write_count = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 53; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::dyna_flanger_params& params, effect_extras& extras);

}  // namespace zar2000::fx_settings
