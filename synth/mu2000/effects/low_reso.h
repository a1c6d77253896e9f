// DSP kind 27: DJ scratch and low resolution. Each channel is filtered,
// shaped through a transfer curve in effect memory, filtered again, sent
// through a feedback delay whose read point an LFO can sweep, and mixed
// with its dry input under an LFO amplitude modulation.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right.
struct low_reso_params {
  float input_gain[2];
  float pre_b0[2], pre_b1[2], pre_b2[2], pre_a1[2], pre_a2[2];
  float drive[2];
  float curve_span[2];
  float curve_centre[2];  // absolute effect-memory index
  float curve_gain[2];
  float post_b0[2], post_b1[2], post_b2[2], post_a1[2], post_a2[2];
  float post_gain[2];
  float dry[2], wet[2];
  float am_depth[2], am_offset[2];
  float direct_weight[2], echo_weight[2];
  float loop_b0[2], loop_b1[2], loop_a1[2];
  float send[2];
  float feedback[2];
  float sweep_depth[2];  // samples; 0 reads the fixed delay
  int32_t delay[2];      // samples; below 1 counts as 1

  void load(const float* coefs, const int* words);
};

class low_reso_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kRing = 65536;

  void configure(const low_reso_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                        float* out_left, float* out_right, int frames);
  void reset();

  // One channel of one block of at most 32 frames.
  void channel(int c, const float* in, const float* const* lfo, const float* memory, float* out, int frames);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                    float* out_left, float* out_right, int frames);

  uint32_t ring_pos() const { return m_ring_pos; }

 private:
  struct biquad_coefs {
    float b0, b1, b2, a1, a2;
  };
  struct biquad_state {
    float x1, x2, y1, y2;
  };
  struct channel_state {
    biquad_state pre, post;
    float loop_x1, loop_y1;
    float last_input, last_shaped;
  };

  low_reso_params m_p{};
  biquad_coefs m_pre[2] = {}, m_post[2] = {};
  fx_flow::delay_line<kRing> m_ring[2];
  uint32_t m_ring_pos = 0;
  channel_state m_s[2] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 58 (DJ scratch) or 59 (low resolution), each writing its
// curve into the extras window; the record as stored for any other.
bool settle(const effect_request& request, native_fx::low_reso_params& params, effect_extras& extras);

namespace low_reso {
void dj_scratch(const effect_request& request, native_fx::low_reso_params& params, effect_extras& extras);
void low_resolution(const effect_request& request, native_fx::low_reso_params& params, effect_extras& extras);
// The delay of both channels and the curve centres from the record.
void set_shared_parts(const effect_request& request, native_fx::low_reso_params& params, int delay);
}  // namespace low_reso

}  // namespace zar2000::fx_settings
