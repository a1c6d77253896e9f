// DSP kind 7: pitch change, ensemble detune, a filter pair and two- and
// three-band equalisers on one network: two input paths through
// three-section equaliser chains, two delay lines each read by a pitch head
// (two interpolating readers swept by an effect LFO, cross-faded by
// windows), a head mix and an output mix.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/phasers.h"

namespace zar2000::native_fx {

// Six equaliser sections: chain 1 sections 1-3, then chain 2 sections 1-3.
// Head fields hold head 1 then head 2.
struct pitch_shift_params {
  float in1_left, in2_left, in2_right;
  float eq_b1[6], eq_b2[6], eq_a1[6], eq_a2[6], eq_b0[6];
  int32_t head_base_a[2], head_base_b[2];
  float head_depth_a[2], head_depth_b[2];
  float ramp_offset[2], ramp_slope[2];
  float gain_offset_a[2], gain_offset_b[2];
  float gain_scale_a[2], gain_scale_b[2];
  float line1_from_c1, line1_from_c2, feedback1;
  float line2_from_c2, feedback2;
  float mix_l_h1, mix_l_h2, mix_r_h1, mix_r_h2;
  float out_l_dry, out_l_c1, out_l_c2, out_l_mix;
  float out_r_dry, out_r_c2, out_r_c1, out_r_mix;

  void load(const float* coefs, const int* words);
};

namespace fx_flow_delay_detail {

// Three second-order sections in series, each b0, b1, b2, a1, a2, with
// states x1, x2, y1, y2 that persist across calls.
struct biquad_chain3 {
  float coef[15] = {};
  float state[12] = {};

  void block(const float* in, float* out, int n) {
    for (int i = 0; i < n; ++i) {
      float x = in[i];
      for (int s = 0; s < 3; ++s) {
        const float* c = coef + 5 * s;
        float* st = state + 4 * s;
        const float y = q24(products(c[1], st[0], c[0], x, c[2], st[1], c[3], st[2], c[4], st[3]));
        st[1] = st[0], st[0] = x;
        st[3] = st[2], st[2] = y;
        x = y;
      }
      out[i] = x;
    }
  }
};

}  // namespace fx_flow_delay_detail

class pitch_shift_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kLine = 32768;

  pitch_shift_flow();
  // Takes a new parameter set; lines, chain states and the position go on.
  void configure(const pitch_shift_params& params);
  // Reads LFO arrays 4 (head 1) and 5 (head 2); a missing array reads 0.
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);
  void reset();

  // One sub-block of 1..block_length() frames; the outputs may be the inputs.
  void run(const float* in_left, const float* in_right, const float* lfo4, const float* lfo5, float* out_left,
           float* out_right, int n);

  const pitch_shift_params& params() const { return m_p; }
  int32_t block_length() const { return m_block_length; }
  uint32_t write_pos() const { return m_write_pos; }
  bool head_used(int head) const { return (head == 0 ? m_head1_used : m_head2_used) != 0; }

 private:
  pitch_shift_params m_p{};
  fx_flow::delay_line<kLine> m_line_1, m_line_2;
  uint32_t m_write_pos = 0;
  fx_flow_delay_detail::biquad_chain3 m_chain_1, m_chain_2;
  fx_flow_delay_detail::pitch_head_coef m_head_1{}, m_head_2{};
  uint8_t m_head1_feedback = 0, m_head2_feedback = 0, m_head1_used = 0, m_head2_used = 0;
  int32_t m_block_length = kBlock;
  float m_lfo4_last = 0, m_lfo5_last = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 33-37; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::pitch_shift_params& params, effect_extras& extras);

namespace pitch_shift {

void pitch_change(const effect_request& request, native_fx::pitch_shift_params& params, effect_extras& extras);
void ensemble_detune(const effect_request& request, native_fx::pitch_shift_params& params, effect_extras& extras);
void three_band_eq(const effect_request& request, native_fx::pitch_shift_params& params);
// The depth of one head for pitch value p (held to 40-88) and fine value f,
// before the caller wraps it to 16 bits.
int64_t pitch_depth(const effect_request& request, int p, int f);

}  // namespace pitch_shift

}  // namespace zar2000::fx_settings
