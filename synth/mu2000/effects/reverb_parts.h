// Settlement steps the system reverb and the variation reverb share: the
// inlet high-pass and low-pass, the diffuser's shelf and the all-pass
// stages, written into any parameter set with the same field roles (a field
// is one float or a left/right pair that both get the value).
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::fx_settings::reverb_parts {

namespace detail {

inline constexpr int64_t kFrequencies = 0x18A5E8;  // F[i]
inline constexpr int64_t kGains = 0x18A60C;        // A[i], i = 64..127
inline constexpr int64_t kShelves = 0x18BF00;      // per variant: frequency index, gain
inline constexpr int64_t kAllpassFlags = 0x18F589;
inline constexpr int64_t kAllpassRecords = 0x18F510;

inline void put(float& field, float value) { field = value; }
inline void put(float (&field)[2], float value) { field[0] = field[1] = value; }

// A coefficient rounded at `scale`, with its rounding error.
inline xg::effect_tables::detail::rounded at_scale(float x, float scale) {
  return xg::effect_tables::detail::round_scaled(double(x), scale);
}
inline float word(const xg::effect_tables::detail::rounded& r) {
  return float(xg::effect_tables::detail::word_of(r.r));
}
// A pair rounded together: the error feedback keeps their sum.
inline void pair(float x0, float x1, float scale, float& q0, float& q1) {
  xg::effect_tables::detail::rounded r0 = at_scale(x0, scale), r1 = at_scale(x1, scale);
  xg::effect_tables::detail::correct_pair(r0, r1);
  q0 = word(r0);
  q1 = word(r1);
}

// An all-pass delay word (10 us) in samples, at least 1.
inline int32_t allpass_delay(uint16_t t) { return t < 3 ? 1 : int32_t(uint32_t(t) * 28901u >> 16); }

inline float q15(int32_t w) { return float(int16_t(uint16_t(w))) / 32768.0f; }

}  // namespace detail

template <class P>
void set_reverb_input_filters(const uint8_t* rom_image, P& p, int high_pass, int low_pass) {
  using namespace detail;
  const native_fx::rom_reader rom(rom_image);
  const float K = rom.f32(kGains + 4 * 64);
  {
    const float w = rom.f32(kFrequencies + 4 * int64_t(high_pass));
    const float b = native_fx::to_single(double(K) / (1.0 + double(w)));
    const float a = native_fx::to_single((1.0 - double(w)) / (1.0 + double(w)));
    float q0, q1;
    pair(b, -b, 32768.0f, q0, q1);
    put(p.hpf_b0, q0 / 32768.0f);
    put(p.hpf_b1, q1 / 32768.0f);
    put(p.hpf_a1, word(at_scale(a, 32768.0f)) / 32768.0f);
  }
  {
    const float w = rom.f32(kFrequencies + 4 * int64_t(low_pass));
    const float g = native_fx::to_single(double(w * K) / (1.0 + double(w)));
    const float a = native_fx::to_single((1.0 - double(w)) / (1.0 + double(w)));
    // One value for two equal taps: the error of both goes to one of them.
    const xg::effect_tables::detail::rounded r = at_scale(g, 16384.0f);
    const float q = word(r);
    const float e = q - g * 16384.0f;
    float b0 = q, b1 = q;
    if (2.0f * e < -0.5f) b0 = q + 1.0f;
    if (2.0f * e > 0.5f) b1 = q - 1.0f;
    put(p.lpf_b0, b0 / 16384.0f);
    put(p.lpf_b1, b1 / 16384.0f);
    put(p.lpf_a1, word(at_scale(a, 16384.0f)) / 16384.0f);
  }
}

// False, changing nothing, when the variant has no shelf.
template <class P>
bool set_diffuse_shelf(const uint8_t* rom_image, P& p, int variant) {
  using namespace detail;
  const native_fx::rom_reader rom(rom_image);
  const int g = rom.u8(kShelves + 2 * int64_t(variant) + 1);
  if (g == 0) return false;
  const float w = rom.f32(kFrequencies + 4 * int64_t(rom.u8(kShelves + 2 * int64_t(variant))));
  const float A = rom.f32(kGains + 4 * int64_t(g >= 64 ? g : 128 - g));
  const double X = g >= 64 ? double(w * A) : double(w);
  const double Y = g >= 64 ? double(w) : double(w * A);
  const float b0 = native_fx::to_single((X + 1.0) / (Y + 1.0));
  const float b1 = native_fx::to_single((X - 1.0) / (Y + 1.0));
  const float a1 = native_fx::to_single((1.0 - Y) / (1.0 + Y));
  float q0, q1;
  pair(b0, b1, 8192.0f, q0, q1);
  put(p.diffuse_b0, q0 / 8192.0f);
  put(p.diffuse_b1, q1 / 8192.0f);
  put(p.diffuse_a1, word(at_scale(a1, 8192.0f)) / 8192.0f);
  return true;
}

namespace detail {

struct allpass_stage {
  float line_from_delay, line_from_input, out_from_delay, out_from_input;
};

// Form 1 writes k and its complement; form 2, the outlet's first stage,
// doubles the input side. A stage that is off passes its input.
inline allpass_stage allpass_coefficients(int16_t k, bool on, bool form2) {
  if (!on) return {0.0f, 0.0f, 0.0f, form2 ? 65532.0f / 32768.0f : 32766.0f / 32768.0f};
  const int32_t h = k / 2;
  allpass_stage s;
  s.line_from_delay = float(k) / 32768.0f;
  s.line_from_input = form2 ? q15((2 * int32_t(k)) ^ 0xFFFE) : q15(int32_t(k) ^ 0x7FFF);
  s.out_from_delay = 2.0f * q15(h + 16384);
  s.out_from_input = form2 ? 2.0f * q15(-2 * h) : 2.0f * float(-h) / 32768.0f;
  return s;
}

}  // namespace detail

// The diffuser's stages A and B and the outlets' two stages a side from
// all-pass record `record`; flag selector `flags` switches stages on,
// stereo selector 0 gives side 1 the delays of side 0.
template <class P>
void set_reverb_allpasses(const uint8_t* rom_image, P& p, int record, int flags, int stereo) {
  using namespace detail;
  const native_fx::rom_reader rom(rom_image);
  const int on = rom.u8(kAllpassFlags + 2 * int64_t(flags));
  const int64_t at = kAllpassRecords + 24 * int64_t(record);
  auto delay = [&](int slot) { return allpass_delay(rom.u16(at + 4 * slot)); };
  auto stage = [&](int slot, bool form2) {
    return allpass_coefficients(rom.s16(at + 4 * slot + 2), (on >> slot) & 1, form2);
  };
  p.dif_delay[0] = delay(0);
  p.dif_delay[1] = delay(1);
  p.out_delay[0][0] = delay(2);
  p.out_delay[0][1] = delay(3);
  p.out_delay[1][0] = delay(stereo != 0 ? 4 : 2);
  p.out_delay[1][1] = delay(stereo != 0 ? 5 : 3);
  for (int d = 0; d < 2; ++d) {
    const allpass_stage s = stage(d, false);
    p.dif_line_from_delay[d] = s.line_from_delay;
    p.dif_line_from_input[d] = s.line_from_input;
    p.dif_out_from_delay[d] = s.out_from_delay;
    p.dif_out_from_input[d] = s.out_from_input;
  }
  for (int side = 0; side < 2; ++side) {
    for (int st = 0; st < 2; ++st) {
      const allpass_stage s = stage(2 + 2 * side + st, st == 0);
      p.out_line_from_delay[side][st] = s.line_from_delay;
      p.out_line_from_input[side][st] = s.line_from_input;
      p.out_out_from_delay[side][st] = s.out_from_delay;
      p.out_out_from_input[side][st] = s.out_from_input;
    }
  }
}

}  // namespace zar2000::fx_settings::reverb_parts
