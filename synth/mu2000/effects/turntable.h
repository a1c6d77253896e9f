// DSP kind 31: turntable. Each channel is driven through a coarse staircase
// curve in effect memory with a little generated noise, low-passed, and
// mixed with a filtered dry signal and with generated clicks. Noise and
// clicks come from small wrapping generators, gated by LFOs, and pass
// 128-sample rings so that each channel hears them with its own delay.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct turntable_params {
  float input_gain[2];
  float drive[2], drive_prev[2];
  float noise_mix[2];
  float dry_b0[2], dry_b1[2], dry_a1[2];
  float curve_drive[2];
  float curve_span[2], curve_centre[2];  // the centre an absolute effect-memory index
  float curve_gain[2];
  float post_b0[2], post_b1[2], post_b2[2], post_a1[2], post_a2[2];
  float dry[2], click_level[2], wet[2];
  float click_x_gain, click_x_step;  // x = wrap(gain x[n-5] + step)
  float click_y_gain, click_y_step;  // y = wrap(gain y[n-L] + step)
  int32_t click_lag;                 // L, held to 1-31
  float click_x_weight, click_y_weight;
  float click_b0, click_b1, click_a1;
  float gate_depth[2], gate_offset[2];  // [0] gates ring B, [1] ring C
  float noise_mul, noise_add;
  float noise_level;
  float noise_lfo_depth, noise_lfo_offset;
  float noise_gain[2];
  int32_t noise_delay[2], click_delay[2];  // held to 1-31
  float output_level[2];

  void load(const float* coefs, const int* words);
};

class turntable_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kRing = 128;

  turntable_flow();
  void configure(const turntable_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                        float* out_left, float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                    float* out_left, float* out_right, int frames);

  float noise_state() const { return m_noise; }

 private:
  struct channel_state {
    float last_input, dry_y1;
    float post_x1, post_x2, post_y1, post_y2;
    float last_post;
  };
  void run(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
           float* out_left, float* out_right, int n);

  turntable_params m_p{};
  fx_flow::delay_line<kRing> m_noise_ring, m_click_ring_b, m_click_ring_c;
  channel_state m_s[2] = {};
  float m_click_h1 = 0, m_click_k1 = 0;
  float m_noise = 0;
  float m_click_x[8] = {}, m_click_y[32] = {};
  uint32_t m_ring_pos = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 63 (writing the curve into the extras window); false (the
// record as stored) for any other.
bool settle(const effect_request& request, native_fx::turntable_params& params, effect_extras& extras);

namespace turntable {
void set_clicks(const effect_request& request, native_fx::turntable_params& params, effect_extras& extras);
void set_noise(const effect_request& request, native_fx::turntable_params& params, effect_extras& extras);
void set_dry(const effect_request& request, native_fx::turntable_params& params);
}  // namespace turntable

}  // namespace zar2000::fx_settings
