// The tone generator's ramps. A ramp is driven by a 16-bit control word:
// the high byte is the level to reach, the low byte the rate code (bit 7 and
// bit 6 select the curved or clock-gated kinds, bits 4-7 an exponent, bits
// 0-3 a mantissa). The chip's voice ramps and the effect processor's
// reverb-time ramp read the word the same way and differ only in how they
// take a step.
#pragma once

#include <cstdint>

namespace sc55 {

namespace tone {

// What a control word says about the ramp it drives.
struct RampRate {
  int32_t target;     // 19-bit level, full scale 0x7F800
  int32_t step;       // linear increment before the shift
  uint8_t shift;      // 0..15
  uint8_t clockMask;  // the ramp steps on frames whose clock has these bits clear
  uint8_t linear;     // 1: fixed steps clamped at the target; 0: a fraction of the distance
};

// Inline: the effect processor's ramp decodes its word every frame.
inline RampRate DecodeRampControl(uint16_t c) {
  // The curved kinds step only every 4, 16, 64 or 128 frames.
  constexpr uint8_t kClockMasks[4] = {0x03, 0x0F, 0x3F, 0x7F};
  const uint32_t e = c >> 4 & 0xF;
  const uint32_t m = c & 0xF;
  const bool odd = e == 0 || (e & 1) != 0;
  const bool b7 = (c >> 7 & 1) != 0, b6 = (c >> 6 & 1) != 0, b5 = (c >> 5 & 1) != 0;
  RampRate r{};
  r.target = int32_t(uint32_t(c >> 8) << 11);
  r.linear = (b7 && b6) || (b7 && !b6 && b5 && odd) ? 0 : 1;
  r.clockMask = b7 && b6 ? kClockMasks[(b5 ? 2 : 0) + (odd ? 1 : 0)] : 0;
  r.step = int32_t(m << 9 | (e != 0 ? 0x2000u : 0u));
  const uint32_t s = r.linear ? ((e & 0xE) | (odd ? 1u : 0u)) : m;
  r.shift = uint8_t((10 - s) & 0xF);
  return r;
}

// One of a voice's three ramps: 0 output level, 1 amplitude envelope,
// 2 filter cutoff.
struct Ramp {
  int32_t current = 0;
  int32_t target = 0;
  int32_t step = 0;
  uint16_t control = 0;
  uint8_t shift = 0;
  uint8_t clockMask = 0;
  uint8_t linear = 0;

  // Decodes a control word into everything but the level.
  void take(uint16_t word);
  // The level one step after `from`. A falling linear step keeps the
  // step's low six bits and inverts the rest, so it falls slightly faster
  // than it rises.
  int32_t stepFrom(int32_t from) const {
    const int32_t d = target - from;
    if (!linear) return from + (d >> shift);
    const int32_t signedStep = d < 0 ? int32_t(uint32_t(step) ^ 0xFFFFFFC0u) : step;
    const int32_t next = from + (signedStep >> shift);
    return (d < 0 && next < target) || (d >= 0 && next > target) ? target : next;
  }
  // Steps when the frame's clock passes the gate, else holds.
  void tick(uint16_t clock) {
    if ((clock & clockMask) == 0) current = stepFrom(current);
  }

  bool operator==(const Ramp&) const = default;
};

}  // namespace tone

// The clock word the effect processor's ramp sees: bits 0-15 the frame's
// clock value, bit 16 whether the generator is running.
struct EnvelopeClock {
  uint32_t word = 0;

  static EnvelopeClock of(uint16_t clock, bool running) { return {uint32_t(clock) | (running ? 1u << 16 : 0u)}; }
  uint16_t value() const { return uint16_t(word); }
  bool running() const { return (word >> 16 & 1) != 0; }
};

// The 16-bit ramp of the effect processor (the reverb decay). Its level has
// 15 bits and its steps are dithered by the bit-reversed clock.
struct EnvelopeRamp {
  enum class Stage : uint8_t {
    Run = 1,       // a crossing reports the target at once
    FromZero = 2,  // without the gate the ramp starts from 0
  };

  uint16_t control = 0;
  uint16_t value = 0;

  // Returns the output level of this frame.
  uint16_t advance(Stage stage, EnvelopeClock clock, bool gate);
};

}  // namespace sc55
