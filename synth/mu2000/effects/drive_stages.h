// The stages that close the drive-and-delay chains: the stereo feedback
// delay of kinds 13, 14 and 15, and the tube saturation of kinds 15 and 19.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx::drive_detail {

// A contiguous block of each drive-delay kind's parameter set.
struct delay_coef {
  int32_t feedback_length, tap_a_length, tap_b_length;  // frames
  float fb_b0, fb_b1, fb_a1;  // the feedback tap's first-order filter
  float feedback;
  float send_a, send_b;
  float tap_a_gain, tap_b_gain;
  float tap_a_level, tap_b_level;
  float dry_a, dry_b;
};

// Where a kind's stored record keeps its delay_coef. Tap lengths are the
// distance of a tap's address word from the line's base word, in the low
// 16 bits; the other fields are coefficient indexes, with the scale each
// kind's DSP program applies to them (2 for the feedback filter and the
// sends, 4 for the levels and the dry gains, 1 for the rest).
struct delay_record_layout {
  int base_word, feedback_word, tap_a_word, tap_b_word;
  int fb_filter;  // b0, b1, a1 in a row
  int feedback;
  int send;  // A, then B
  int tap_a_gain, tap_b_gain;
  int tap_a_level, tap_b_level;
  int dry_a, dry_b;
};

delay_coef load_delay_coef(const float* coefs, const int* words, const delay_record_layout& at);

class delay_stage {
 public:
  static constexpr uint32_t kLength = 0x20000;
  // Lengths are held below the line's 16-bit address range, as the DSP's
  // address arithmetic leaves them.
  static constexpr int32_t kLongest = 65531;

  // Inputs A and B into outputs A and B; at most 32 frames; inputs and
  // outputs are distinct arrays.
  void run(const delay_coef& coef, const float* in_a, const float* in_b, float* out_a, float* out_b, int frames);
  void reset() {
    m_memory.clear();
    m_write_pos = 0;
    m_last_tap = m_last_filtered = 0.0f;
  }
  uint32_t write_pos() const { return m_write_pos; }
  float at(uint32_t index) const { return m_memory[index]; }

 private:
  fx_flow::delay_line<kLength> m_memory;
  uint32_t m_write_pos = 0;
  float m_last_tap = 0.0f;
  float m_last_filtered = 0.0f;
};

struct tube_coef {
  float drive;      // input gain
  float bias;       // offset added before squaring
  float smoothing;  // one-pole average of the squared branch
  float blend;      // 0 saturated branch .. 1 squared branch
  float level;      // output gain
};

// Saturation twice over, an even-harmonic branch with its slow average
// removed, a cross-fade and a level. `tube_state` is the average, carried
// between calls; `in` and `out` may be one array.
void run_tube(const tube_coef& coef, float& tube_state, const float* in, float* out, int frames);

}  // namespace zar2000::native_fx::drive_detail

namespace zar2000::fx_settings::drive_parts {

// The delay settlement the drive-delay kinds share: the three tap lengths
// from delay parameter values (0.1 ms units, low 16 bits kept), the
// feedback from its parameter, both tap levels from level index `level`
// on a 1/8192 grid, and the feedback tap's fixed low-pass.
void set_delay_taps(const effect_request& request, native_fx::drive_detail::delay_coef& delay, int feedback_units,
                    int tap_a_units, int tap_b_units, int feedback, int level);

}  // namespace zar2000::fx_settings::drive_parts
