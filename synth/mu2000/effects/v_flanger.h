// DSP kind 20: V-flanger. Each channel's toned input feeds its own line
// through a saturating feedback loop of damping, all-pass and a fixed
// high-pass; the delay of both reads follows an internal, smoothed triangle
// LFO shaped by a waveform the settlement puts into effect memory.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/modulation_helpers.h"

namespace zar2000::native_fx {

// Pairs hold channel A (left), then B (right).
struct v_flanger_params {
  float in_gain[2];
  float low_b0[2], low_b1[2], low_a1[2];
  float peak_b0[2], peak_b1[2], peak_b2[2], peak_a1[2], peak_a2[2];
  float high_b0[2], high_b1[2], high_a1[2];
  float lfo_rate, lfo_scale, lfo_phase_b;
  float tri_offset[2], tri_gain[2];
  float lfo_glide;
  float wave_offset;
  int32_t wave_base[2];  // effect-memory index of the waveform
  float wave_depth;
  float delay_scale[2];
  float read_gain[2];
  float damping[2];
  float allpass_depth[2];
  float fb_gain[2];
  float line_send[2];
  float hp_b0[2], hp_b1[2], hp_a1[2];  // the fixed high-pass
  float allpass_center;
  float wet, dry;

  void load(const float* coefs, const int* words);
};

class v_flanger_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kMask = 0x1FFF;

  v_flanger_flow();
  void configure(const v_flanger_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* memory, float* out_left,
                        float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* memory, float* out_left,
                    float* out_right, int frames);

  const v_flanger_params& params() const { return m_p; }

 private:
  struct channel_state {
    float low_x1 = 0, low_y1 = 0;
    float peak_x1 = 0, peak_x2 = 0, peak_y1 = 0, peak_y2 = 0;
    float high_x1 = 0, high_y1 = 0;
    float lfo = 0;        // the smoothed LFO value
    float wave_hist = 0;  // the waveform value of the frame before
    float damp_state = 0, allpass_state = 0, hp_state = 0;
  };

  void run(const float* in_left, const float* in_right, const float* memory, float* out_left, float* out_right,
           int n);

  v_flanger_params m_p{};
  fx_flow::delay_line<8192> m_line[2];
  uint32_t m_write_pos = 0;
  phase_accumulator m_lfo_phase;
  channel_state m_ch[2];
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 51 (writing the waveform into the extras window); false
// (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::v_flanger_params& params, effect_extras& extras);

namespace v_flanger {

void set_eq(const effect_request& request, native_fx::v_flanger_params& params, int low_frequency, int low_gain,
            int high_frequency, int high_gain, int peak_frequency, int peak_gain, int peak_q);

}  // namespace v_flanger

}  // namespace zar2000::fx_settings
