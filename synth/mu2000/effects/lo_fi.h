// DSP kind 11: lo-fi. The input is attenuated, pre-emphasised, low-passed,
// sampled and held at a lower rate, slew-limited to stand for a shorter
// word, made up again, coloured by a filter set chosen from the program
// ROM, de-emphasised, and mixed one frame late with the dry input.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Pairs hold left, then right; the right lane is the right input alone.
struct lo_fi_params {
  float in_left, in_right, in_right_only;
  float pre_b0[2], pre_b1[2], pre_a1[2];
  float lp_b0[2], lp_b1[2], lp_b2[2], lp_a1[2], lp_a2[2];
  float hold_step, hold_period;
  float slew_step, slew_low, slew_feedback;
  float gain_1, gain_2, gain_3;
  float tone_b0[2], tone_b1[2], tone_a1[2];
  float tone2_b0[2], tone2_b1[2], tone2_b2[2], tone2_a1[2], tone2_a2[2];
  float tone3_b0[2], tone3_b1[2], tone3_a1[2];
  float de_b0[2], de_b1[2], de_a1[2];
  float late_gain;
  float dry[2], wet_left, wet_right, wet_cross;

  void load(const float* coefs, const int* words);
};

class lo_fi_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const lo_fi_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset() { m_s = {}; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

 private:
  struct first_order {
    float x1, y1;
  };
  struct second_order {
    float x1, x2, y1, y2;
  };
  struct lane {
    first_order pre, tone, tone3, de;
    second_order lp, tone2;
    float held, limited, last;
  };
  struct state {
    lane lanes[2];
    float phase;
  };
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  lo_fi_params m_p{};
  state m_s{};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handler 17; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::lo_fi_params& params, effect_extras& extras);

namespace lo_fi {
// The low-pass, the filter set of `filter_type` and the emphasis pair.
void set_filters(const effect_request& request, native_fx::lo_fi_params& params, int cutoff, int resonance,
                 int filter_type, bool emphasis);
// The slew limiter's step for word-length parameter p, in 1/32768.
int slew_word(int p);
}  // namespace lo_fi

}  // namespace zar2000::fx_settings
