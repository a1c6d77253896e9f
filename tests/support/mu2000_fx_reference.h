// Frame-by-frame models of the MU2000 effects' shared stages, written from
// their rules for the tests that hold a flow's block procedure against
// them: first- and second-order sections, the seven- and eight-stage clip
// chain and the drive kinds' feedback delay.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "synth/mu2000/effects/drive_stages.h"
#include "synth/mu2000/effects/effect_helpers.h"

namespace mu2000_fx_reference {

// y = q24(b1 x1 + b0 x + a1 y1), c = {b0, b1, a1}.
struct section {
  float x1 = 0, y1 = 0;
  float operator()(const float* c, float x) {
    const float y = zar2000::native_fx::q24(std::fma(c[2], y1, std::fma(c[0], x, c[1] * x1)));
    x1 = x, y1 = y;
    return y;
  }
};

// y = q24(b1 x1 + b0 x + b2 x2 + a1 y1 + a2 y2), c = {b0, b1, b2, a1, a2}.
struct biquad {
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  float operator()(const float* c, float x) {
    const float y = zar2000::native_fx::q24(
        std::fma(c[4], y2, std::fma(c[3], y1, std::fma(c[2], x2, std::fma(c[0], x, c[1] * x1)))));
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// N saturating stages; the last five outputs weighted and summed.
template <int N>
float clip(const float* stage_gain, const float* tap_gain, float x) {
  using zar2000::native_fx::q24;
  float t = q24(stage_gain[0] * x), acc = 0.0f;
  for (int k = 1; k < N; ++k) {
    t = q24(stage_gain[k] * t);
    if (k >= N - 5) acc = std::fma(tap_gain[k - (N - 5)], t, acc);
  }
  return q24(acc);
}

// The stereo feedback delay: a plain gain when no length is positive, else
// lengths held to 1-65531, the feedback tap filtered, the write, then the
// two output taps.
class delay {
 public:
  delay() : m_memory(0x20000) {}
  void frame(const zar2000::native_fx::drive_detail::delay_coef& d, float in_a, float in_b, float& out_a,
             float& out_b) {
    using zar2000::native_fx::q24;
    if (d.feedback_length <= 0 && d.tap_a_length <= 0 && d.tap_b_length <= 0) {
      out_a = q24(d.dry_a * in_a), out_b = q24(d.dry_b * in_b);
    } else {
      auto held = [](int32_t v) { return uint32_t(std::clamp(v, 1, 65531)); };
      const float g = m_memory[(m_pos - held(d.feedback_length)) & 0x1FFFF];
      const float e = q24(std::fma(d.fb_a1, m_last_filtered, std::fma(d.fb_b0, g, d.fb_b1 * m_last_tap)));
      m_last_tap = g, m_last_filtered = e;
      m_memory[m_pos & 0x1FFFF] =
          zar2000::native_fx::m12(q24(std::fma(d.send_b, in_b, std::fma(d.feedback, e, d.send_a * in_a))));
      const float a = m_memory[(m_pos - held(d.tap_a_length)) & 0x1FFFF];
      const float b = m_memory[(m_pos - held(d.tap_b_length)) & 0x1FFFF];
      out_a = q24(std::fma(d.tap_a_gain * d.tap_a_level, a, d.dry_a * in_a));
      out_b = q24(std::fma(d.tap_b_gain * d.tap_b_level, b, d.dry_b * in_b));
    }
    ++m_pos;
  }

 private:
  std::vector<float> m_memory;
  uint32_t m_pos = 0;
  float m_last_tap = 0, m_last_filtered = 0;
};

}  // namespace mu2000_fx_reference
