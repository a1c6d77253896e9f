// The all-pass phasers: DSP kind 2 (stereo, two chains of six stages) and
// system chorus kind 1 (one chain), and system chorus kind 2, the ensemble
// detune with its two pitch-shifting heads per voice.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// Six first-order all-pass stages sharing one coefficient per frame.
struct allpass_chain {
  // Holds the chain's previous input, which is stage 1's previous input.
  float input_prev = 0;
  float out_prev[6] = {};  // stage s's previous output is stage s + 1's previous input

  void clear() { *this = allpass_chain{}; }
  // Each stage computes y = k·x + in_prev − k·y_prev. in_prev is taken from out_prev[s] before it
  // is overwritten, so the next stage gets its own previous input. With k = 0 every stage is a
  // one-sample delay, and out_prev[5] is the input from six frames earlier.
  void step(float x, float k) {
    float in_prev = input_prev;
    input_prev = x;
    for (int s = 0; s < 6; ++s) {
      const float r = k * out_prev[s];
      const float y = fix24(in_prev + std::fma(k, x, -r));
      in_prev = out_prev[s];
      out_prev[s] = y;
      x = y;
    }
  }
};

// For two-element arrays, index 0 is left and index 1 is right.
struct phaser_params {
  float input_gain[2];
  float low_b1[2], low_a1[2], low_b0[2];
  float high_b1[2], high_a1[2], high_b0[2];
  float right_phase;
  float depth[2], offset[2];
  float tap_left[5], tap_right[5];  // previous outputs of stages 2-6
  float coef_offset[2];
  float wet_left_mix[4];  // HL, HR, right stage 1, right stage 5
  float left_chain_in[4];  // EL, ER, HL, HR
  float right_chain_in[3];  // ER, HR, HL
  float dry[2], wet[2];

  void load(const float* coefs, const int* words);
};

// configure copies the parameters and leaves filter and chain state running. run's n must not
// exceed 32.
class phaser_flow {
 public:
  void configure(const phaser_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

 private:
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);

  phaser_params m_p{};
  // Per-channel histories: previous input, low-section output and high-section output.
  float m_x_prev[2] = {}, m_s1_prev[2] = {}, m_e_prev[2] = {};
  allpass_chain m_chain[2];
};

// Single-chain layout: one filter feeds one chain, with two tap groups and three output gains.
struct system_phaser_params {
  float input_gain[2];
  float low_b1, low_a1, low_b0;
  float high_b1, high_a1, high_b0;
  float lfo_depth, lfo_offset;
  float tap_a[3], tap_b[3];
  float coef_offset;
  float chain_gain;
  float feedback;
  float left_h, left_i, right_i;

  void load(const uint8_t* record);
};

class system_phaser_flow {
 public:
  void configure(const system_phaser_params& params) { m_p = params; }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

 private:
  system_phaser_params m_p{};
  float m_x_prev = 0, m_s1_prev = 0, m_e_prev = 0;
  allpass_chain m_chain;
};

// Index v is the voice: 0 reads the left input and lfo[0], 1 the right and lfo[1]. Distances are
// in samples.
struct system_detune_params {
  float input_gain[2];
  int32_t distance1[2], distance2[2];
  float depth1[2], depth2[2];
  float fade_offset[2], fade_slope[2];
  float window1_offset[2], window2_offset[2];
  float window1_scale[2], window2_scale[2];
  float level[2];

  void load(const uint8_t* record);
};

namespace fx_flow_delay_detail {

struct pitch_head_coef {
  int32_t distance1, distance2;
  float depth1, depth2;
  float fade_offset, fade_slope;
  float window_offset[2], window_scale[2];
};

// Two heads, one swung by the raw LFO ramp and one by the folded
// crossfade, mixed by their windows.
template <uint32_t N>
void pitch_block(const fx_flow::delay_line<N>& line, uint32_t write_pos, const pitch_head_coef& c, const float* lfo,
                 float* out, int frames) {
  // The first head is swung by l and the second by xf, the folded double-rate ramp clamped to [0,
  // kFix24Max]. Both windows follow |T|.
  for (int j = 0; j < frames; ++j) {
    const float l = lfo[j];
    const float T = fold_unit(l + l);
    const float xf = std::clamp(std::fma(c.fade_slope, T, c.fade_offset), 0.0f, kFix24Max);
    const float w1 = fix24(c.window_scale[0] * std::clamp(c.window_offset[0] + std::fabs(T), 0.0f, kFix24Max));
    const float w2 = fix24(c.window_scale[1] * std::clamp(c.window_offset[1] + std::fabs(T), 0.0f, kFix24Max));
    // The head reads distance + int(m) samples behind frame j and interpolates toward the sample
    // one older. With write_pos 100, j 0, distance 10 and m 3.25, it reads a = line[87] and b =
    // line[86], giving a + 0.25·(b − a). When distance + i is below 1, a is taken as 0. int32_t
    // truncates toward zero, so a negative m gives a negative fraction.
    auto head = [&](float m, int32_t distance) {
      const int32_t i = int32_t(m);
      const uint32_t at = write_pos + uint32_t(j) - uint32_t(distance) - uint32_t(i);
      const float a = distance + i < 1 ? 0.0f : line[at];
      const float b = line[at - 1];
      return fix24(std::fma(m - float(i), b - a, a));
    };
    const float h1 = head(c.depth1 * l, c.distance1);
    const float h2 = head(c.depth2 * xf, c.distance2);
    // The output is w1·h1 + (1 − w2)·h2.
    out[j] = fix24(products(1.0f - w2, h2, w1, h1));
  }
}

}  // namespace fx_flow_delay_detail

class system_detune_flow {
 public:
  void configure(const system_detune_params& params);
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset();
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

  const fx_flow_delay_detail::pitch_head_coef& head(int voice) const { return m_head[voice]; }

 private:
  // One line per voice. Both are written at the shared m_write_pos.
  fx_flow::delay_line<8192> m_line[2];
  uint32_t m_write_pos = 0;
  fx_flow_delay_detail::pitch_head_coef m_head[2] = {};
  float m_input_gain[2] = {}, m_level[2] = {};
  // Each voice's last head value, emitted as the first frame of the next piece.
  float m_carried[2] = {};
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

bool settle(const effect_request& request, native_fx::phaser_params& params, effect_extras& extras);
void settle_chorus(const system_request& request, native_fx::system_phaser_params& params, uint16_t* lfo_words);
void settle_chorus(const system_request& request, native_fx::system_detune_params& params, uint16_t* lfo_words);

}  // namespace zar2000::fx_settings
