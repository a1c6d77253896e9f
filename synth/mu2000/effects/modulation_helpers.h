// Small pieces the modulation kinds share: the amplitude-modulation depth of
// an 8-bit parameter, the writers of rate and phase codes into LFO words,
// interpolated reads of delay rings and of effect memory, and the free
// running signed 24-bit phase accumulator.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

// -x/127 of the low byte read as a signed 8-bit value, truncated to Q15.
// The DSP's word cannot hold +1, so x' = -127 gives 32767/32768.
inline float depth_of(int x) {
  const int v = int8_t(uint8_t(x & 0xFF));
  if (v == -127) return 32767.0f / 32768.0f;
  return float(-v * 32768 / 127) / 32768.0f;
}

// Reads a ring of Mask + 1 samples `position` frames behind write index
// `at`, the whole part rounded down and the fraction towards the older
// sample. Ring is a float array or a delay line.
template <uint32_t Mask, class Ring>
inline float floor_tap(const Ring& ring, uint32_t at, float position) {
  const float k = std::floor(position);
  const float f = position - k;
  // No modulation reaches this far; the clamp keeps the conversion defined.
  const uint32_t back = uint32_t(int32_t(std::clamp(k, -1.0e9f, 1.0e9f)));
  const float a = ring[(at - back) & Mask];
  const float b = ring[(at - back - 1) & Mask];
  return interpolate(a, b, f);
}

// Effect memory at a fractional absolute position, linearly interpolated.
// Both neighbours are clamped into the memory, so positions taken from
// outside records never read past it; inside it the clamp changes nothing.
inline float memory_lerp(const float* memory, float position) {
  constexpr int64_t kLast = int64_t(kEffectMemoryEntries) - 1;
  if (!(position == position)) position = 0.0f;
  const float j = std::floor(position);
  const float f = position - j;
  const double jd = std::fmin(std::fmax(double(j), -1.0), double(kLast + 1));
  const int64_t j0 = std::clamp<int64_t>(int64_t(jd), 0, kLast);
  const int64_t j1 = std::clamp<int64_t>(int64_t(jd) + 1, 0, kLast);
  const float a = memory_at(memory, j0);
  const float b = memory_at(memory, j1);
  return fix24(std::fma(f, b - a, a));
}

// A free-running phase in 24 signed bits; each frame uses value() and then
// advances by rate x 2^23, the sum formed in double, truncated, and wrapped.
class phase_accumulator {
 public:
  float value() const { return float(m_phase) * kStep24; }
  int32_t raw() const { return m_phase; }
  void set(int32_t phase) { m_phase = wrap24(phase); }
  // A rate formed as a product in double arrives unrounded.
  void advance(double rate) { advance_by(rate * 8388608.0); }
  // The same for an increment already in phase steps, for rates whose
  // 31-bit word a float cannot hold whole.
  void advance_by(double steps) {
    const double sum = double(m_phase) + steps;
    // A rate no register holds (NaN, or beyond any wrap) leaves the phase.
    if (!(std::fabs(sum) < 9.0e18)) return;
    m_phase = wrap24(int64_t(sum));
  }

 private:
  static int32_t wrap24(int64_t v) { return int32_t(uint32_t(uint64_t(v)) << 8) >> 8; }
  int32_t m_phase = 0;
};

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

// The rate code of speed value n becomes the low byte of an LFO word.
inline void put_rate_code(uint16_t& word, const uint8_t* rom, int n) {
  word = uint16_t((word & 0xFF00) | rom_byte(rom, xg::effect_rom_layout::lfo_rate_codes, n & 0xFF));
}
// The low four bits of phase code n become bits 12-15 of an LFO word.
inline void put_phase_code(uint16_t& word, const uint8_t* rom, int n) {
  word = uint16_t((word & 0x0FFF) | (rom_byte(rom, xg::effect_rom_layout::lfo_phase_codes, n) & 0x0F) << 12);
}

}  // namespace zar2000::fx_settings
