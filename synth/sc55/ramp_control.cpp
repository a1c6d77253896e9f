/*
 * Decodes ramp control words into voice ramps and steps the effect processor's 15-bit envelope
 * ramp one frame at a time. advance re-decodes its word on every call, adds a bit-reversed clock
 * dither and, for clock-gated kinds, gates stepping on the frame clock.
 */
#include "synth/sc55/ramp_control.h"

namespace sc55 {

namespace tone {

void Ramp::take(uint16_t word) {
  const RampRate r = DecodeRampControl(word);
  control = word;
  target = r.target;
  step = r.step;
  shift = r.shift;
  clockMask = r.clockMask;
  linear = r.linear;
}

}  // namespace tone

namespace {

// Indexed by bit 5 and the odd exponent, like DecodeRampControl's clock masks. Only words with
// bits 7 and 6 set use them; the rest take dither from the clock's low nibble.
constexpr uint32_t kDitherMasks[4] = {3, 15, 63, 127};
constexpr uint32_t kDitherShifts[4] = {2, 4, 6, 8};

uint32_t reversedNibble(uint32_t x) { return (x & 1) << 3 | (x & 2) << 1 | (x & 4) >> 1 | (x & 8) >> 3; }

bool bit19(int32_t x) { return (uint32_t(x) >> 19 & 1) != 0; }

}  // namespace

uint16_t EnvelopeRamp::advance(Stage stage, EnvelopeClock clock, bool gate) {
  value &= 0x7FFF;
  const bool running = clock.running();
  const uint16_t c = control;
  const tone::RampRate rate = tone::DecodeRampControl(c);
  const bool linear = running && rate.linear;

  uint32_t mask = 0, sh = 0;
  if ((c & 0xC0) == 0xC0) {
    const uint32_t e = c >> 4 & 0xF;
    const bool odd = e == 0 || (e & 1) != 0;
    const uint32_t index = ((c & 0x20) ? 2 : 0) + (odd ? 1 : 0);
    mask = kDitherMasks[index];
    sh = kDitherShifts[index];
  }
  const uint32_t dither = reversedNibble(uint32_t(clock.value()) >> sh & 0xF);
  const bool apply = running && (!gate || (clock.value() & mask) == 0);

  const bool keep = stage != Stage::FromZero || gate;
  const int32_t held = int32_t(uint32_t(value) << 4);
  const int32_t o = keep ? held : 0;
  const int32_t g = int32_t(uint32_t(c >> 8) << 11);
  const int32_t d = g - o;

  int32_t v;
  bool crossed = false;
  if (linear) {
    const int32_t s = bit19(d) ? int32_t(uint32_t(rate.step) ^ 0xFFFFFFC0u) : rate.step;
    v = (s >> rate.shift) + (keep ? int32_t(uint32_t(held) | dither) : 0);
    // Crossed when the sign of the distance to the target flips, so the step passed it. Bit 19 is
    // the sign of these differences.
    crossed = bit19(g - int32_t(uint32_t(v) & 0xFFFF0u)) != bit19(d);
  } else {
    v = o + int32_t(dither) + (d >> rate.shift);
  }

  // The target as a 15-bit level: high byte 0x40 gives 0x2000, the 19-bit target 0x20000 shifted
  // down four.
  const uint16_t reached = uint16_t((c >> 8) << 7);
  if (apply) value = crossed ? reached : uint16_t(v >> 4 & 0x7FFF);
  // Outside Run, a crossing still clamps the stored value, but the level returned is the unclamped
  // step with bit 0 cleared.
  return stage == Stage::Run && crossed ? reached : uint16_t(v >> 4 & 0x7FFE);
}

}  // namespace sc55
