// System chorus kind 3, chorus 3: each input through its own filter chain;
// line 1 takes both channels and feedback from voices 0 and 1, line 2 the
// right channel and feedback from voices 2 and 3; voices 0 and 1 make the
// left output, 2 and 3 the right.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

struct system_chorus3_params {
  float input_gain[2];
  float low_b1[2], low_a1[2], low_b0[2];
  float high_b1[2], high_a1[2], high_b0[2];
  uint16_t distance[4];
  int32_t second_base[4];
  float depth[4];
  float line1_mix[2];
  float feedback[4];
  float line2_mix;
  float out_mix[4];
  float post_gain[2];

  void load(const uint8_t* record);
};

class system_chorus3_flow {
 public:
  system_chorus3_flow();
  void configure(const system_chorus3_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();
  int32_t chunk() const { return m_chunk; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

 private:
  template <int Path>
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);
  void read_voice(int v, const float* lfo, float* out, int n) const;

  fx_flow::delay_line<4096> m_line[2];
  uint32_t m_write_pos = 0;
  fx_flow_delay_detail::shelf_chain m_chain[2];
  float m_input_gain[2] = {};
  uint16_t m_distance[4] = {};
  uint8_t m_on_line2[4] = {};
  float m_depth[4] = {};
  float m_line1_mix[2] = {}, m_line2_mix = 0;
  float m_feedback[4] = {};
  bool m_read_early[4] = {};
  float m_out_mix[4] = {};
  float m_dry[2] = {};
  float m_post_gain[2] = {};
  int32_t m_chunk = 32;
  float m_v3_carried = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {
void settle_chorus(const system_request& request, native_fx::system_chorus3_params& params, uint16_t* lfo_words);
}  // namespace zar2000::fx_settings
