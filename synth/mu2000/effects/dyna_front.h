// The front end of the four dynamic kinds (dyna flanger, phaser, filter and
// ring modulator): each channel scaled and passed through a low and a high
// shelf, the louder equalised channel gated and followed by an envelope
// whose release speeds up the longer the level keeps falling, and the
// envelope mapped to one control value per frame. The kinds modulate with
// this control instead of an effect LFO.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

// The 26 floats every dynamic kind's parameter set begins with.
struct dyna_front_block {
  float in_gain[2];
  float low_b0[2], low_b1[2], low_a1[2];
  float high_b0[2], high_b1[2], high_a1[2];
  float detect_gain, threshold, smoothing, attack, release, release_start, release_growth;
  float out_scale, out_offset, rise_weight, fall_weight, fall_ref;
};

struct dyna_front_coef {
  struct channel {
    float in_gain, low_b1, low_a1, low_b0, high_b1, high_a1, high_b0;
  };
  channel ch[2];
  float detect_gain, threshold, smoothing, attack, release, release_start, release_growth;
  float out_scale, out_offset, rise_weight, fall_weight, fall_ref;
};

struct dyna_front_state {
  struct channel {
    float x1, low1, high_x1, high1;
  };
  channel ch[2];
  float level, release_rate;
};

// The coefficient record a configure builds from the copied front block.
dyna_front_coef front_coef_of(const dyna_front_block& front);

// The front block as the dynamic kinds' stored records hold it (the weights
// as the flanger keeps them; the filter's sit one coefficient later).
void load_front_record(dyna_front_block& front, const float* coefs);

namespace phase_detail {

// Clamped to [0, 1 - 2^-23], then truncated to 24 bits; NaN is 0.
inline float q24u(float x) {
  const float t = x > 0.0f ? std::min(x, kFix24Max) : 0.0f;
  return float(int32_t(t * 8388608.0f)) * kStep24;
}
// Truncated toward zero to a multiple of 2^-23, no clamp.
inline float trunc24(float x) { return std::trunc(x * 8388608.0f) * kStep24; }

// One block of at most 32 frames. With Signed the offset and the reference
// carry a sign (the phaser); otherwise the control stays within [0, 1).
template <bool Signed>
inline void dyna_front_run(const dyna_front_coef& c, dyna_front_state& s, const float* in_left, const float* in_right,
                           float* eq_left, float* eq_right, float* control, int frames) {
  const int n = std::min(frames, 32);
  if (n <= 0) return;
  const float* in[2] = {in_left, in_right};
  float* eq[2] = {eq_left, eq_right};
  for (int side = 0; side < 2; ++side) {
    const dyna_front_coef::channel& k = c.ch[side];
    dyna_front_state::channel& h = s.ch[side];
    for (int i = 0; i < n; ++i) {
      const float x = fix24(k.in_gain * in[side][i]);
      const float y = fix24(products(k.low_b1, h.x1, k.low_b0, x, k.low_a1, h.low1));
      const float z = fix24(products(k.high_b1, h.high_x1, k.high_b0, y, k.high_a1, h.high1));
      eq[side][i] = z;
      h.x1 = x;
      h.low1 = y;
      h.high_x1 = y;
      h.high1 = z;
    }
  }
  float level = s.level, rate = s.release_rate;
  for (int i = 0; i < n; ++i) {
    const float ml = std::min(std::fabs(c.detect_gain * eq_left[i]), kFix24Max);
    const float mr = std::min(std::fabs(c.detect_gain * eq_right[i]), kFix24Max);
    const float m = std::max(ml, mr);
    const float g = c.threshold - m > 0.0f ? 0.0f : m;
    const float d = fix24(std::fma(-c.smoothing, level, c.smoothing * g));
    float step;
    if (d >= 0.0f) {
      rate = c.release_start;
      step = c.attack;
    } else {
      rate = fix24(std::fma(c.release_growth, rate, rate));
      step = trunc24(c.release * rate);
    }
    level = fix24(std::fma(step, std::floor(d * 32768.0f) * (1.0f / 32768.0f), level));
    const float u = std::clamp(c.out_scale * level, 0.0f, kFix24Max);
    float G, H;
    if constexpr (Signed) {
      G = fix24(c.out_offset + u);
      H = fix24(c.fall_ref + G);
    } else {
      G = q24u(c.out_offset + u);
      H = q24u(c.fall_ref - G);
    }
    control[i] = fix24(std::fma(c.rise_weight, G, c.fall_weight * H));
  }
  s.level = level;
  s.release_rate = rate;
}

}  // namespace phase_detail
}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

enum class dyna_kind { flanger, phaser, filter, ring };

// The two detector sensitivities of each kind, by direction (0, not 0).
extern const double dyna_sensitivity_by_direction[4][2];

// Fills the front block from the request's parameters and the program ROM
// when the handler is the kind's own (53-56 in kind order); otherwise leaves
// the stored values and returns false. in_gain, smoothing, release_start,
// out_scale and fall_ref are never written here.
bool settle_dyna_front(const effect_request& request, dyna_kind kind, native_fx::dyna_front_block& front);

// The dry and wet levels of the dynamic kinds; all but the filter scale both
// by 4.
dry_wet dyna_dry_wet(const effect_request& request, dyna_kind kind);

}  // namespace zar2000::fx_settings
