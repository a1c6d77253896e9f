// Frame by frame: the feedback tap of each frame may be the write of the
// frame before, so a chunked loop gives nothing this exact definition
// does not, and every feedback length down to 1 is the same code.
#include "synth/mu2000/effects/drive_stages.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/drive_kernels.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx::drive_detail {

void delay_stage::run(const delay_coef& coef, const float* in_a, const float* in_b, float* out_a, float* out_b,
                      int frames) {
  if (frames < 1) return;
  // With no line lengths the stage is dry only: memory is neither read nor written, but the write
  // position still advances.
  if (coef.feedback_length <= 0 && coef.tap_a_length <= 0 && coef.tap_b_length <= 0) {
    for (int t = 0; t < frames; ++t) {
      out_a[t] = fix24(coef.dry_a * in_a[t]);
      out_b[t] = fix24(coef.dry_b * in_b[t]);
    }
    m_write_pos += uint32_t(frames);
    return;
  }
  // Lengths are clamped to 1..kLongest, so no tap reads the frame being written, and a zero length
  // among nonzero ones reads one frame back.
  auto held = [](int32_t length) { return uint32_t(std::clamp(length, 1, kLongest)); };
  const uint32_t feedback_length = held(coef.feedback_length);
  const uint32_t tap_a_length = held(coef.tap_a_length), tap_b_length = held(coef.tap_b_length);
  // Each tap's gain and level are folded into one factor per block.
  const float tap_a = coef.tap_a_gain * coef.tap_a_level, tap_b = coef.tap_b_gain * coef.tap_b_level;
  float last_tap = m_last_tap, last_filtered = m_last_filtered;
  for (int t = 0; t < frames; ++t) {
    const uint32_t p = m_write_pos + uint32_t(t);
    // The feedback tap reads feedback_length frames back through a first-order filter, whose b1
    // and a1 terms use the previous frame's tap and filtered value.
    const float g = m_memory[p - feedback_length];
    const float e = fix24(products(coef.fb_b1, last_tap, coef.fb_b0, g, coef.fb_a1, last_filtered));
    last_tap = g;
    last_filtered = e;
    // Both inputs and the filtered feedback are summed into the line at p before the output taps
    // read.
    m_memory[p] = mem12(fix24(products(coef.send_a, in_a[t], coef.feedback, e, coef.send_b, in_b[t])));
    const float a = m_memory[p - tap_a_length], b = m_memory[p - tap_b_length];
    out_a[t] = fix24(products(coef.dry_a, in_a[t], tap_a, a));
    out_b[t] = fix24(products(coef.dry_b, in_b[t], tap_b, b));
  }
  m_last_tap = last_tap;
  m_last_filtered = last_filtered;
  m_write_pos += uint32_t(frames);
}

void run_tube(const tube_coef& coef, float& tube_state, const float* in, float* out, int frames) {
  float state = tube_state;
  for (int i = 0; i < frames; ++i) {
    // The input is driven and then scaled by 16 twice, with fix24 applied after each step.
    const float d = fix24(16.0f * fix24(16.0f * fix24(coef.drive * in[i])));
    const float z = fix24(coef.bias + d);
    const float s = fix24(z * z);
    // The state moves toward s by the fraction smoothing: with smoothing 0.5, state 0 and s = 0.2,
    // the state becomes 0.1 and h = 0.1.
    state = state + coef.smoothing * (s - state);
    const float h = s - state;
    // blend 0 outputs the driven signal d, and blend 1 outputs the squared branch h.
    out[i] = fix24(coef.level * fix24(d + coef.blend * (h - d)));
  }
  tube_state = state;
}

delay_coef load_delay_coef(const float* c, const int* w, const delay_record_layout& at) {
  // Lengths are unsigned differences kept to 16 bits. A base word of 0x2000 and a tap word of
  // 0x2400 give 1024 frames, while a tap word below the base wraps to a large length.
  auto length = [&](int word) { return int32_t((uint32_t(w[word]) - uint32_t(w[at.base_word])) & 0xFFFF); };
  delay_coef delay{};
  delay.feedback_length = length(at.feedback_word);
  delay.tap_a_length = length(at.tap_a_word);
  delay.tap_b_length = length(at.tap_b_word);
  delay.fb_b0 = 2 * c[at.fb_filter], delay.fb_b1 = 2 * c[at.fb_filter + 1], delay.fb_a1 = 2 * c[at.fb_filter + 2];
  delay.feedback = c[at.feedback];
  delay.send_a = 2 * c[at.send], delay.send_b = 2 * c[at.send + 1];
  delay.tap_a_gain = c[at.tap_a_gain], delay.tap_b_gain = c[at.tap_b_gain];
  delay.tap_a_level = 4 * c[at.tap_a_level], delay.tap_b_level = 4 * c[at.tap_b_level];
  delay.dry_a = 4 * c[at.dry_a], delay.dry_b = 4 * c[at.dry_b];
  return delay;
}

}  // namespace zar2000::native_fx::drive_detail

namespace zar2000::fx_settings::drive_parts {

void set_delay_taps(const effect_request& r, native_fx::drive_detail::delay_coef& delay, int feedback_units,
                    int tap_a_units, int tap_b_units, int feedback, int level) {
  // Only the low 16 bits of each converted length are kept; run later clamps them to kLongest.
  delay.feedback_length = samples(feedback_units) & 0xFFFF;
  delay.tap_a_length = samples(tap_a_units) & 0xFFFF;
  delay.tap_b_length = samples(tap_b_units) & 0xFFFF;
  delay.feedback = feedback_gain(feedback);
  // The level float is truncated on a 1/8192 grid, and values no integer holds give 0. For
  // example, 0.5 gives 4096, which maps back to exactly 0.5 for both taps.
  const double scaled = std::trunc(double(rom_float(r.rom, xg::effect_rom_layout::level_floats, level) * 8192.0f));
  const int64_t word = std::fabs(scaled) < 9e15 ? int64_t(scaled) : 0;
  delay.tap_a_level = delay.tap_b_level = float(int16_t(uint16_t(uint64_t(word)))) / 8192.0f;
  // The feedback filter is fixed: design type 0, frequency index 60, gain 64 and shift 1, which
  // gives a 1/16384 scale.
  const first_order_section fb = first_order_design(r.rom, 0, 60, 64, 1);
  delay.fb_b0 = fb.b0, delay.fb_b1 = fb.b1, delay.fb_a1 = fb.a1;
}

}  // namespace zar2000::fx_settings::drive_parts
