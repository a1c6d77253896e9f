// DSP kind 6: the reverb types of the variation and insertion blocks. A mono
// inlet with two filters, a pre-delay line with optional feedback, a shelf,
// two diffusing all-passes, four damped comb loops, and per side five taps
// (the early sound on the pre-delay line and one on each comb) through two
// all-passes into a dry/wet mix. Every sound is a parameter set.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_sections.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// First-order sections are b0, b1, a1; lengths are frames; [2][5] arrays
// are [left, right][tap]; the four output all-passes are left A, left B,
// right A, right B.
struct variation_reverb_params {
  float in_left, in_right;
  float input_a[3], input_b[3];
  int32_t predelay;
  float predelay_feedback;
  float predelay_gain;
  float shelf[3];
  int32_t allpass_length[2];
  float allpass_feed[2], allpass_in[2], allpass_out[2], allpass_pass[2];
  int32_t comb_length[4];
  float comb_b0[4], comb_b1[4], comb_a1[4];
  float comb_input[4];
  int32_t tap_length[2][5];
  float tap_gain[2][5];
  int32_t out_allpass_length[4];
  float out_feed[4], out_in[4], out_out[4], out_pass[4];
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

class variation_reverb_flow {
 public:
  static constexpr int kBlock = 32;

  variation_reverb_flow();
  // Takes a new parameter set; lines, states and the write position go on.
  void configure(const variation_reverb_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  // The same without the fused instruction: the reference of the fast path.
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void reset();

  // One sub-block of 1..block_length() frames; the outputs may be the inputs.
  void run(const float* in_left, const float* in_right, float* out_left, float* out_right, int n);

  const variation_reverb_params& params() const { return m_p; }
  int32_t block_length() const { return m_block_length; }
  bool use_feedback() const { return m_use_feedback != 0; }
  uint32_t write_pos() const { return m_write_pos; }

 private:
  template <uint32_t N>
  void allpass(fx_flow::delay_line<N>& line, int32_t length, float feed, float in_weight, float out_weight,
               float pass, const float* in, float* out, int n);

  variation_reverb_params m_p{};
  fx_flow::delay_line<16384> m_predelay_line;
  fx_flow::delay_line<8192> m_comb_lines[4];
  fx_flow::delay_line<2048> m_allpass_lines[2];
  fx_flow::delay_line<2048> m_out_allpass_lines[4];
  uint32_t m_write_pos = 0;
  section_state m_input_a, m_input_b, m_shelf;
  float m_comb_x1[4] = {}, m_comb_y1[4] = {};
  uint8_t m_use_feedback = 0;
  int32_t m_block_length = kBlock;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// Settles handlers 40 and 41; false (the record as stored) for any other.
bool settle(const effect_request& request, native_fx::variation_reverb_params& params, effect_extras& extras);

namespace variation_reverb {

// Combs from the variant's stored comb record (handler 40).
void table_combs(const effect_request& request, native_fx::variation_reverb_params& params, int time, int density,
                 int damping);
// Combs from the room dimensions, parameters 6-9 (handler 41).
void room_combs(const effect_request& request, native_fx::variation_reverb_params& params, int time, int density,
                int damping);
// Inlet filters, pre-delay, shelf, all-passes, balance and dry/wet.
void set_shared_parts(const effect_request& request, native_fx::variation_reverb_params& params);

}  // namespace variation_reverb

}  // namespace zar2000::fx_settings
