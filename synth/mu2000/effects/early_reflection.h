// DSP kind 3: early reflection and karaoke. The mixed input is filtered and
// diffused, written to a reflection line with a filtered feedback tap,
// read by nine taps a side, crossed and diffused again per side.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Holds the gains, delays and filter coefficients for the reflection path. load fills them from a
// stored record and settle then overwrites parts for handlers 15 and 16. The flow class copies
// them in configure and runs them through its delay lines. All the buffers share one write
// position, and each delay is a distance behind it. The shortest feedback and allpass delays bound
// how many frames one block may hold.
struct early_reflection_params {
  // Index 0 weights the left input and index 1 the right in the mono mix.
  float in_gain[2];
  float hp_b0, hp_b1, hp_a1;
  float hp_gain;
  float lp_b0, lp_b1, lp_a1;
  // The two input allpasses run in series on the mono signal, not one per side.
  int32_t ap_delay[2];
  float ap_a[2], ap_b[2], ap_c[2], ap_d[2];
  // Distance back into the reflection line for the filtered feedback tap; it bounds the block only
  // while line_fb is nonzero.
  int32_t fb_delay;
  float fb_b0, fb_b1, fb_a1;
  float line_in;
  // A value of 0 turns the feedback section off in configure.
  float line_fb;
  // Tap distances behind the write position in the 65536-sample line.
  int32_t left_delay[9];
  int32_t right_delay[9];
  // A tap whose gain is 0 is skipped entirely.
  float left_gain[9];
  float right_gain[9];
  // Distance back into the other side's 256-sample early buffer.
  int32_t cross_delay[2];
  float cross_gain[2];
  float early_gain[2];
  int32_t out_ap_delay[2];
  float out_ap_a[2], out_ap_b[2], out_ap_c[2], out_ap_d[2];
  float dry[2];
  float wet[2];

  void load(const float* coefs, const int* words);
};

class early_reflection_flow {
 public:
  // Upper bound on a block; the local arrays in run have this size.
  static constexpr int kChunk = 32;

  early_reflection_flow();
  void configure(const early_reflection_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right,
                        int frames);
  void reset();

  // Largest block length configure allows, never below 1.
  int32_t block_limit() const { return m_block_limit; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

 private:
  struct allpass_gains {
    int32_t delay;
    float a, b, c, d;
  };
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);
  // Processes n samples through one allpass buffer at m_write_pos; the caller must keep n at or
  // below the delay.
  void allpass(fx_flow::delay_line<1024>& buffer, const allpass_gains& g, const float* x, float* y, int n);

  // Reflection line that the input, the feedback tap and all 18 taps use.
  fx_flow::delay_line<65536> m_line;
  fx_flow::delay_line<1024> m_input_allpass[2];
  fx_flow::delay_line<1024> m_out_allpass[2];
  // Per-side early signals kept for the crossing reads.
  fx_flow::delay_line<256> m_early[2];
  // Shared by every buffer and advanced by n after each run.
  uint32_t m_write_pos = 0;
  early_reflection_params m_p{};
  // One-sample histories of the input high-pass and low-pass.
  float m_x_last = 0, m_h_last = 0, m_z_last = 0, m_X_last = 0;
  // Histories of the feedback damping filter.
  float m_g_last = 0, m_f_last = 0;
  // Last wet sample per side, which delays the wet output by one frame.
  float m_out_last[2] = {};
  bool m_feedback_on = false;
  // Stays 1 until configure computes the real limit.
  int32_t m_block_limit = 1;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 15 (reflection) and 16 (karaoke); false for others.
bool settle(const effect_request& request, native_fx::early_reflection_params& params, effect_extras& extras);

namespace early_reflection {
// Fills the 18 tap delays and gains and the feedback delay from ROM patterns.
void set_reflection_taps(const effect_request& request, native_fx::early_reflection_params& params, int type,
                         int size, int initial_delay, int liveness);
// Fills the two input and two output allpasses from a ROM set.
void set_allpasses(const effect_request& request, native_fx::early_reflection_params& params, int set, int density,
                   int mode);
}  // namespace early_reflection

}  // namespace zar2000::fx_settings
