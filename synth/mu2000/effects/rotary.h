// DSP kind 1: rotary speaker, two-way rotary speaker, tremolo, auto pan and
// ambience. Two channels from an input matrix, three filter sections each,
// two delay lines, and four taps whose distance swings with a shaped LFO
// (the Doppler shift of a turning horn) and whose level follows it.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold channel A, then B.
struct rotary_params {
  float left_in[2], right_in[2];
  float f1_b1[2], f1_a1[2], f1_b0[2];  // section 1, first order
  float f2_b1[2], f2_b2[2], f2_a1[2], f2_a2[2], f2_b0[2];
  float f3_b1[2], f3_a1[2], f3_b0[2];  // section 3, first order
  float line1_in[2];                   // A and B into line 1
  float line2_in;                      // B into line 2
  int32_t tap_delay[4];                // samples; 0 switches the tap off
  int32_t tap_on_line2[4];
  float tap_swing[4];    // samples per unit of the shaped LFO
  float tap_tremolo[4];  // level change per unit of the shaped LFO
  float shape_a[4], shape_b[4], shape_c[4], shape_d[4], shape_e[4];
  float out_left[3];  // taps 0, 1, 2
  float reserved;
  float out_right[3];  // taps 1, 2, 3
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class rotary_flow {
 public:
  static constexpr int kBlock = 32;

  rotary_flow();
  void configure(const rotary_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

  const rotary_params& params() const { return m_p; }
  bool tap_on(int tap) const { return m_tap_on[tap]; }
  uint32_t write_pos() const { return m_write_pos; }

 private:
  struct shaper {
    float a = -1, b = 1, c = 0.5f, d = 0, e = 0.5f;
    bool identity = true;
  };

  template <int Path>
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);
  void shape_block(int tap, const float* lfo, float* shaped, int n);
  template <uint32_t N>
  void read_tap(const fx_flow::delay_line<N>& line, int tap, const float* shaped, float* out, int n) const;

  rotary_params m_p{};
  fx_flow_delay_detail::shelf_chain m_chain[2];
  shaper m_shape[4];
  bool m_tap_on[4] = {};
  fx_flow::delay_line<65536> m_line1, m_line2;
  float m_shaped_last[4] = {};
  uint32_t m_write_pos = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 27-31; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::rotary_params& params, effect_extras& extras);

namespace rotary {

void rotary_speaker(const effect_request& request, native_fx::rotary_params& params, effect_extras& extras);
void two_way_rotary(const effect_request& request, native_fx::rotary_params& params, effect_extras& extras);
void tremolo(const effect_request& request, native_fx::rotary_params& params, effect_extras& extras);
void ambience(const effect_request& request, native_fx::rotary_params& params, effect_extras& extras);
// The LFO rates, tremolo depth and swing of taps 0 and 3, the three-band EQ
// and the level that tremolo and auto pan share.
void set_left_right_motion(const effect_request& request, native_fx::rotary_params& params, effect_extras& extras,
                           int swing_code);

// The auto pan's pairs of lfo_phase_codes indexes (LFO word 0, LFO word 1)
// by pan direction 0-4.
inline constexpr int pan_direction_phases[5][2] = {{64, 124}, {84, 64}, {64, 84}, {94, 64}, {64, 94}};

}  // namespace rotary

}  // namespace zar2000::fx_settings
