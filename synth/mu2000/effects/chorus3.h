// DSP kind 18: chorus 3. Each input goes through its own tone chain; two
// short lines take the inputs and, optionally, every tap fed back; four
// LFO-swept taps make the wet pair beside the dry signal.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right; sections are stored in the record's order.
struct chorus3_params {
  float in_gain[2];
  float low_b1[2], low_a1[2], low_b0[2];
  float peak_b1[2], peak_b2[2], peak_a1[2], peak_a2[2], peak_b0[2];
  float high_b1[2], high_a1[2], high_b0[2];
  int32_t tap_length[4];
  int32_t tap_line[4];
  float tap_excursion[4];  // whole frames per unit of LFO
  float line0_in[2];
  float tap_feedback[4];  // taps 0 and 1 into line 0, taps 2 and 3 into line 1
  float line1_in;
  float tap_mix[4];  // taps 0 and 1 make the left wet sum, 2 and 3 the right
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class chorus3_flow {
 public:
  static constexpr int kBlock = 32;
  static constexpr uint32_t kMask = 0xFFF;

  chorus3_flow();
  void configure(const chorus3_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();

  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

  const chorus3_params& params() const { return m_p; }
  int32_t chunk() const { return m_chunk; }

 private:
  template <int Path>
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);

  chorus3_params m_p{};
  fx_flow::delay_line<4096> m_line0, m_line1;
  uint32_t m_write_pos = 0;
  fx_flow_delay_detail::shelf_chain m_chain[2];
  bool m_feeds_back[4] = {};
  // Feedback taps must only read what earlier pieces wrote.
  int32_t m_chunk = 32;
  float m_lfo_history[6] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 32; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::chorus3_params& params, effect_extras& extras);

}  // namespace zar2000::fx_settings
