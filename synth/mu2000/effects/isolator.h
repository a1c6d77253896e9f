// DSP kind 28: isolator. Each channel is split into three bands by two
// state-variable sections at fixed crossovers and fixed high- and low-pass
// sections; the low band passes a short delay that lines it up with the
// others; the output is the direct input plus the three bands, each at its
// own level, any of which can be cut.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct isolator_params {
  float sv1_damp[2], sv1_freq2[2], sv2_damp[2], sv2_freq2[2];
  float sv1_sign[2], sv1_norm[2];
  float hp1_b0[2], hp1_b1[2], hp1_b2[2], hp1_a1[2], hp1_a2[2];
  float sv1_freq[2], sv1_out[2];
  float lp1_b0[2], lp1_b1[2], lp1_b2[2], lp1_a1[2], lp1_a2[2];
  float sv2_sign[2], sv2_norm[2];
  float hp2_b0[2], hp2_b1[2], hp2_b2[2], hp2_a1[2], hp2_a2[2];
  float sv2_freq[2], sv2_out[2];
  float lp2_b0[2], lp2_a1[2], lp2_a2[2], lp2_b1[2], lp2_b2[2];
  float direct_level[2], low_level[2], mid_level[2], high_level[2];
  float low_delay_raw[2];

  void load(const float* coefs, const int* words);
};

class isolator_flow {
 public:
  static constexpr int kRing = 16;

  void configure(const isolator_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset();
  int low_delay(int channel) const { return m_low_delay[channel]; }

  void run(int channel, const float* in, float* out, int frames);

 private:
  struct section {
    float x1, x2, y1, y2;
  };
  struct channel_state {
    float s1a, s1b, s2b, s2a;
    section hp1, lp1, hp2;
    float w1, w2;
    float ring[kRing];
    uint32_t written;
  };

  isolator_params m_p{};
  int32_t m_low_delay[2] = {5, 5};
  channel_state m_ch[2] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 60; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::isolator_params& params, effect_extras& extras);

namespace isolator {
void set_band_filters(const effect_request& request, native_fx::isolator_params& params);
void set_levels(const effect_request& request, native_fx::isolator_params& params);
}  // namespace isolator

}  // namespace zar2000::fx_settings
