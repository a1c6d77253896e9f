// DSP kind 21: multiband compressor. Each channel is scaled, DC-blocked
// and split by two one-pole splits into low, mid and high bands that add
// back up to the input; per band the louder channel drives a smoothed
// control that indexes a gain curve in effect memory; the gained bands are
// summed, one frame late, through an output shaper curve.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right; triples low, mid, high.
struct multi_comp_params {
  float input_gain[2];
  float dc_b0[2], dc_b1[2], dc_a1[2];
  float split1_gain[2], split1_keep[2];
  float split2_gain[2], split2_keep[2];
  float band_detect_gain[3][2];
  float band_level[2][3];
  float shaper_span[2];
  int32_t shaper_centre[2];
  float post_gain1[2], post_gain2[2];
  float release_factor;
  float level_weight[3], hold_weight[3];
  float attack_step[3], attack_factor[3];
  float fall_rate[3], rise_rate[3];
  float control_keep[3];
  float curve_span[3];
  float curve_base[3];

  void load(const float* coefs, const int* words);
};

class multi_comp_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const multi_comp_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* memory, float* out_left,
                        float* out_right, int frames);
  void reset() { m_s = {}; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                    float* out_right, int frames);

 private:
  struct state {
    float dc_x1[2], dc_y1[2];
    float low[2], mid[2];
    float control[3], rate[3];
    float last_sum[2];
  };
  void run(const float* in_left, const float* in_right, const float* memory, float* out_left, float* out_right,
           int n);

  multi_comp_params m_p{};
  state m_s{};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 52 and preloads both curves through the window; false
// (the record as stored, no curves) for any other.
bool settle(const effect_request& request, native_fx::multi_comp_params& params, effect_extras& extras);

namespace multi_comp {
// The gain-curve span of band sum G (the record's offset plus parameter 2).
int curve_span_of(const uint8_t* rom, int G);
// The band level table entry a level sum H reads.
inline int level_entry(int H) { return H < 64 ? 64 : (H > 119 ? 119 : H); }
}  // namespace multi_comp

}  // namespace zar2000::fx_settings
