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
#include "synth/mu2000/effects/dyna_front.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "tests/support/mu2000_fx_signals.h"

namespace mu2000_fx_reference {

// A value held in the DSP's 24-bit register, as the rules state it:
// clamped to [-1, 1 - 2^-23], then truncated toward zero to a multiple of
// 2^-23. Worked in double, apart from the code under test's arithmetic.
inline float q(double x) {
  const double top = 1.0 - 1.0 / 8388608;
  const double t = x < -1 ? -1 : (x > top ? top : x);
  return float(std::trunc(t * 8388608.0) / 8388608.0);
}

// A value read from the 16-bit effect memory: floored to a multiple of
// 2^-15.
inline float f16(float x) { return float(std::floor(double(x) * 32768.0) / 32768.0); }

// The modulation kinds' tone chain on channel `ch`: the input gain, a
// first-order low section, a peaking biquad on its output and a
// first-order high section, each output held to 24 bits. The parameter set
// holds per-channel in_gain, low_b0/b1/a1, peak_b0/b1/b2/a1/a2 and
// high_b0/b1/a1.
struct tone_chain {
  float low_x1 = 0, low_y1 = 0, low_y2 = 0, peak_y1 = 0, peak_y2 = 0, high_y1 = 0;
  template <class Params>
  float operator()(const Params& p, int ch, float in) {
    const float x = q(p.in_gain[ch] * in);
    const float y = q(std::fma(p.low_a1[ch], low_y1, std::fma(p.low_b0[ch], x, p.low_b1[ch] * low_x1)));
    float m = p.peak_b1[ch] * low_y1;
    m = std::fma(p.peak_b0[ch], y, m);
    m = std::fma(p.peak_b2[ch], low_y2, m);
    m = std::fma(p.peak_a1[ch], peak_y1, m);
    m = q(std::fma(p.peak_a2[ch], peak_y2, m));
    const float z = q(std::fma(p.high_a1[ch], high_y1, std::fma(p.high_b0[ch], m, p.high_b1[ch] * peak_y1)));
    low_x1 = x, low_y2 = low_y1, low_y1 = y, peak_y2 = peak_y1, peak_y1 = m, high_y1 = z;
    return z;
  }
};

// Stable low, peaking and high sections for the tone chain of channel
// `ch`, for the model tests; the input gain is the caller's.
template <class Params>
void stable_tone_chain(Params& p, int ch) {
  p.low_b0[ch] = 0.5f, p.low_b1[ch] = 0.25f, p.low_a1[ch] = 0.25f;
  p.peak_b0[ch] = 0.4f, p.peak_b1[ch] = -0.3f, p.peak_b2[ch] = 0.1f, p.peak_a1[ch] = 0.5f, p.peak_a2[ch] = -0.2f;
  p.high_b0[ch] = 0.6f, p.high_b1[ch] = 0.2f, p.high_a1[ch] = 0.1f;
}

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

// Random delay lengths for the model tests: the feedback tap 1-200 frames,
// the output taps 0-299.
inline void random_delay_lengths(zar2000::native_fx::drive_detail::delay_coef& d, mu2000_fx_signals::Noise& noise) {
  d.feedback_length = 1 + noise.below(200);
  d.tap_a_length = noise.below(300);
  d.tap_b_length = noise.below(300);
}

// The same, then each of the twelve gains within +-0.9.
inline void random_delay(zar2000::native_fx::drive_detail::delay_coef& d, mu2000_fx_signals::Noise& noise) {
  random_delay_lengths(d, noise);
  float* g = &d.fb_b0;
  for (int i = 0; i < 12; ++i) g[i] = noise.next(0.9f);
}

// A dyna kind's front (filters, level follower, control curve) that
// follows the test signals briskly; the caller sets the control's scale
// and offset and, where it wants them otherwise, the rise and fall weights.
inline zar2000::native_fx::dyna_front_block lively_front(float out_scale, float out_offset) {
  zar2000::native_fx::dyna_front_block f{};
  for (int s = 0; s < 2; ++s) {
    f.in_gain[s] = 1.0f, f.low_b0[s] = 0.75f, f.low_b1[s] = 0.125f, f.low_a1[s] = 0.25f;
    f.high_b0[s] = 1.0f, f.high_b1[s] = -0.25f, f.high_a1[s] = 0.125f;
  }
  f.detect_gain = 2.0f, f.threshold = 0.02f, f.smoothing = 0.5f, f.attack = 0.2f, f.release = 0.05f;
  f.release_start = 0.02f, f.release_growth = 0.1f, f.out_scale = out_scale, f.out_offset = out_offset;
  f.rise_weight = 32767.0f / 32768, f.fall_weight = 0.0f, f.fall_ref = 0.9f;
  return f;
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
