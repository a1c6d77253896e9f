// DSP kind 0: chorus, celeste, flanger, symphonic, the delays, echo and the
// cross and tempo delays. Two delay lines fed from filtered inputs and two
// feedback taps; four taps read them at a distance swung by the LFOs.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

struct modulated_delay_params {
  float in_gain[2];
  float f1_b1[2], f1_a1[2], f1_b0[2];
  float f2_b1[2], f2_b2[2], f2_a1[2], f2_a2[2], f2_b0[2];
  float f3_b1[2], f3_a1[2], f3_b0[2];
  int32_t tap_delay[4];
  int32_t tap_on_line2[4];
  float raw_swing[4];  // per unit of the unshaped LFO arrays 3, 4, 5
  float tap_swing[4];  // per unit of the shaped LFO arrays 0, 1, 2
  float shape_a[3], shape_b[3], shape_c[3], shape_d[3], shape_e[3];
  float damp_now[2], damp_prev[2];  // feedback filters of tap 0 and tap 3
  float line1_in[2], line1_fb[2];
  float line2_in, line2_fb[2];
  float out_left[3];  // taps 0, 1, 2
  float reserved;
  float out_right[3];  // taps 1, 2, 3
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class modulated_delay_flow {
 public:
  static constexpr int kChunk = 32;

  modulated_delay_flow();
  void configure(const modulated_delay_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();

  int32_t block_limit() const { return m_block_limit; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

 private:
  struct shaper {
    float a = 0, b = 0, c = 0, d = 0, e = 0;
    bool identity = false;
  };

  template <int Path>
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);
  template <uint32_t N>
  void read_from(const fx_flow::delay_line<N>& line, int tap, const float* raw, const float* shaped, float* out,
                 int n) const;
  void read_tap(int tap, const float* raw, const float* shaped, float* out, int n) const;

  fx_flow::delay_line<131072> m_line1;
  fx_flow::delay_line<65536> m_line2;
  uint32_t m_write_pos = 0;
  fx_flow_delay_detail::shelf_chain m_chain[2];
  shaper m_shape[3];
  modulated_delay_params m_p{};
  bool m_tap_used[4] = {};
  bool m_tap_feedback[2] = {};
  int32_t m_block_limit = kChunk;
  float m_tap_last[2] = {};
  float m_lfo_last[3] = {};
  float m_shaped_last[3] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 18-26; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::modulated_delay_params& params, effect_extras& extras);

// damping_pair(n): the current- and previous-sample gains of a feedback
// damping filter.
struct damping {
  float now, prev;
};
damping damping_pair(int n);

}  // namespace zar2000::fx_settings
