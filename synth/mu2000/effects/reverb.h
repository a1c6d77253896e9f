// The system reverb: inlet filters, two pre-delay lines with early
// reflection taps, a diffuser with two all-pass stages, six filtered combs
// and two outlets of two all-pass stages each, in the effect DSP's 24-bit
// arithmetic. Settled from the system request's reverb type and values.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Delays are samples; pairs are left then right (or side 0 then side 1).
struct reverb_params {
  float inlet_gain[2];
  float hpf_a1[2], hpf_b1[2], hpf_b0[2];
  float lpf_a1[2], lpf_b1[2], lpf_b0[2];
  float predelay_feedback[2];
  int32_t er_delay[2][4];
  float er_gain[2][4];
  int32_t predelay[2];
  float diffuse_mix[2];
  float diffuse_a1, diffuse_b1, diffuse_b0;
  int32_t dif_delay[2];
  float dif_line_from_delay[2], dif_line_from_input[2], dif_out_from_delay[2], dif_out_from_input[2];
  int32_t comb_length[6];
  float comb_b0[6], comb_b1[6], comb_a1[6];
  float comb_input[6];
  int32_t tap_delay[2][6];
  float tap_gain[2][6];
  int32_t out_delay[2][2];  // [side][stage]
  float out_line_from_delay[2][2], out_line_from_input[2][2], out_out_from_delay[2][2], out_out_from_input[2][2];
  int32_t bypass_delay;
  float out_level[2];
};

class reverb_flow {
 public:
  static constexpr int kChunk = 32;

  reverb_flow();
  // Takes a new parameter set; lines, filter states and the clock go on.
  void configure(const reverb_params& params);
  void process(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

  const reverb_params& params() const { return m_p; }
  int32_t block_frames() const { return m_block_frames; }
  uint32_t clock() const { return m_clock; }

  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);

 private:
  // One all-pass stage over a sub-block, its reads made before its writes.
  template <uint32_t N>
  void allpass(fx_flow::delay_line<N>& line, int32_t delay, float line_from_delay, float line_from_input,
               float out_from_delay, float out_from_input, const float* in, float* out, int m);
  template <int Path>
  void run_inlet_filters(const float* in_left, const float* in_right, float (*x)[kChunk], int frames);
  void run_predelay_lines(const float (*x)[kChunk], int at, int m);
  void run_diffuser(int m);
  void run_outlet(int side, float* out, int m);
  template <int Path>
  void run_combs(int m);

  reverb_params m_p{};
  int32_t m_block_frames = kChunk;
  uint32_t m_clock = 0;
  float m_inlet_last[2] = {}, m_hpf_last[2] = {}, m_lpf_last[2] = {};
  float m_diffuse_in_last = 0, m_diffuse_out_last = 0;
  float m_comb_in_last[6] = {}, m_comb_out_last[6] = {};
  // Work rows of the current sub-block.
  float m_early[2][kChunk] = {}, m_delayed[2][kChunk] = {}, m_diffused[kChunk] = {};
  fx_flow::delay_line<16384> m_predelay[2];
  fx_flow::delay_line<2048> m_diffuser[2];
  fx_flow::delay_line<8192> m_comb[6];
  fx_flow::delay_line<2048> m_outlet[4];  // side 0 stage 1, side 0 stage 2, side 1 stage 1, side 1 stage 2
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

void settle_reverb(const system_request& request, native_fx::reverb_params& params);

namespace system_reverb {

// The three 28-byte layout records, by line layout 1-3.
inline constexpr uint32_t line_layouts[3] = {0x181F68, 0x181F84, 0x181FA0};

void set_early_part(const system_request& request, native_fx::reverb_params& p, int p3, int p11, int p2, int p13);
void set_sized_combs(const system_request& request, native_fx::reverb_params& p, int p1, int p2, int p14);
void set_room_combs(const system_request& request, native_fx::reverb_params& p, int p1, int p2, int p14,
                    const int* lengths, int p9);

}  // namespace system_reverb

}  // namespace zar2000::fx_settings
