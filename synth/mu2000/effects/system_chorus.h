// System chorus kind 0: the chorus, celeste, flanger and symphonic family
// of the system chorus block. Shelved stereo input into two delay lines
// with feedback, four LFO-swung voices, two output mixes.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

struct chorus_params {
  float input_gain[2];
  float low_b1[2], low_a1[2], low_b0[2];
  float high_b1[2], high_a1[2], high_b0[2];
  float line1_mix[2];
  float feedback1;
  float line2_mix;
  float feedback2;
  float depth[4];  // samples
  int32_t use_line2;
  int32_t delay[4];
  float out_mix[6];  // voice 0, 1, 2 to left; voice 3, 2, 1 to right

  void load(const uint8_t* record);
};

class chorus_flow {
 public:
  static constexpr uint32_t kLine = 16384;

  void configure(const chorus_params& params);
  void reset();
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames);

  int32_t chunk() const { return m_chunk; }
  bool write_first() const { return m_write_first; }
  // The chunks taken one by one even where a chunk is one frame: the
  // reference of the frame walk.
  void process_chunked(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                       float* out_right, int frames);

 private:
  template <int Path>
  void run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left, float* out_right,
           int n);
  template <int Path>
  void walk_frames(int n, const float* const* lfo, const float* a, const float* b, float (*voices)[32]);
  void write_lines(int from, int count, const float* a, const float* b, const float* v0, const float* v3_late);
  void read_voices(int from, int count, const float* const* lfo, float (*voices)[32]);

  chorus_params m_p{};
  bool m_line2 = false;
  bool m_voice_on[4] = {true, false, false, true};
  bool m_write_first = false;
  bool m_frame_walk = false;
  int32_t m_chunk = 32;
  uint32_t m_write_pos = 0;
  float m_v3_carried = 0;
  float m_x_prev[2] = {}, m_y1_prev[2] = {}, m_y2_prev[2] = {};
  fx_flow::delay_line<kLine> m_line1, m_line2_data;
};

class system_chorus_flow final : public effect_flow {
 public:
  using effect_flow::configure;
  void configure(const fx_settings::system_request& request, uint16_t* lfo_words) override;
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames) override;
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames);
  void reset() override { m_flow.reset(); }
  chorus_flow& flow() { return m_flow; }

 private:
  chorus_flow m_flow;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

void settle_chorus(const system_request& request, native_fx::chorus_params& params, uint16_t* lfo_words);

}  // namespace zar2000::fx_settings
