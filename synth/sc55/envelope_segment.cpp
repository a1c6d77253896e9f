/*
 * Works out the time factors that key and velocity give an envelope segment, and advances one
 * segment into a ramp control word for the tone generator. KeyScaleFactor and VelocityTimeFactor
 * each give an 8.8 factor, and ScaleTime multiplies a table time by both. StepEnvelopeSegment
 * moves a segment's progress on by the elapsed ticks and sets the level, straight or along
 * ENVELOPE_CURVE. RampTowards then turns the step from the current level into a word, with
 * EnvelopeRateCode packing the size of the difference.
 */
#include "synth/sc55/envelope_segment.h"

namespace sc55 {

uint16_t KeyScaleFactor(uint8_t sensitivity, uint8_t curveValue, const std::array<uint16_t, 256>& factorTable) {
  if (sensitivity == 64) return 256;
  uint32_t c = curveValue;
  // A negative sensitivity mirrors the curve; 0 has no mirror within a byte.
  if (sensitivity < 64) c = c == 0 ? 255 : 256 - c;
  if (c == 128) return 256;
  const uint32_t s = SensitivityStrength(sensitivity);
  // The distance from the centre is scaled by strength/128. Example: sensitivity 74 has strength
  // (10*128+8)/20 = 64; curve 160 gives d = (32*64)>>7 = 16, so the result is entry 144.
  const uint32_t d = ((c >= 128 ? c - 128 : 128 - c) * s) >> 7;
  return c >= 128 ? factorTable[128 + d] : factorTable[128 - d];
}

uint16_t VelocityTimeFactor(uint8_t sensitivity, uint8_t velocity) {
  if (sensitivity == 64) return 256;
  // G is 0 for velocity 127, so the factor is 256 there and grows as notes get softer.
  const uint32_t g = uint8_t(127 - velocity) * SensitivityStrength(sensitivity);
  if (sensitivity > 64) {
    const uint16_t divisor = uint16_t(8128 - g);
    // Example: strength 128 with velocity 64 gives G = 8064, a divisor of 64 and a factor of
    // 32512, which is 127 times longer.
    return divisor >= 32 ? uint16_t(2080768 / divisor) : 0xFFFF;
  }
  if (g > 8000) return 4;
  // Example: sensitivity 54 (strength 64) with velocity 64 gives G = 4032 and (1048512 - 520128)
  // >> 12 = 129, about half.
  return uint16_t((1048512 - 129 * g) >> 12);
}

uint16_t ScaleTime(uint16_t time, uint16_t keyFactor, uint16_t velocityFactor) {
  uint32_t t = uint32_t(time) * keyFactor;
  t = t > 0xFEFFFF ? 0xFFFF : t >> 8;
  t *= velocityFactor;
  return t > 0xFEFFFF ? 0xFFFF : uint16_t(t >> 8);
}

uint8_t EnvelopeRateCode(uint16_t difference, uint8_t shiftLimit) {
  uint32_t g = difference;
  uint32_t shifts = 0;
  // Normalises the difference by shifting it left until bit 15 is set, giving up after shiftLimit
  // shifts.
  while (!(g & 0x8000) && shifts < shiftLimit) {
    g <<= 1;
    ++shifts;
  }
  if (g & 0x8000) {
    // The mantissa rounds up and may reach 16, which spills into the
    // exponent bits; the firmware ORs it in regardless.
    const uint32_t mantissa = (((g >> 10) & 0x1F) + 1) >> 1;
    // Example: difference 0x0400 with limit 7 takes 5 shifts, so exponent entry 2 (32) and
    // mantissa 0 give code 0x20.
    return uint8_t(ENVELOPE_EXPONENT[shiftLimit - shifts] | mantissa);
  }
  // The difference never reached bit 15, so only a mantissa is formed, with no exponent. Example:
  // 0x0010 with limit 7 ends at 0x0800 and gives code 1.
  return uint8_t((((g >> 11) & 0xF) + 1) >> 1);
}

uint16_t RampTowards(uint16_t current, uint16_t next, uint8_t shiftLimit) {
  if (next == current) return kKeepRamp;
  uint32_t targetByte = next >> 8;
  // Example: from 0x1230 up to 0x1280 the target byte becomes 0x13.
  if (next > current && targetByte == uint32_t(current >> 8) && targetByte < 255) ++targetByte;
  const uint16_t difference = next > current ? next - current : current - next;
  const uint8_t code = EnvelopeRateCode(difference, shiftLimit);
  if (code == 0) return kKeepRamp;
  return uint16_t(targetByte << 8 | code);
}

EnvelopeSegmentStep StepEnvelopeSegment(uint16_t time, uint16_t ticks, EnvelopeProgress progress, uint8_t startByte,
                                        uint8_t targetByte, bool curved, uint16_t currentLevel) {
  EnvelopeSegmentStep out;
  const uint32_t start = uint32_t(startByte) << 8;
  const uint32_t target = uint32_t(targetByte) << 8;
  // A short segment counts as finished at once and keeps the carry for the next segment.
  if (time <= 8) {
    out.progress = {0xFFFF, progress.carry};
    out.level = uint16_t(target);
    if (time == 0)
      out.controlWord = uint16_t(target | kJumpRate);
    else
      out.controlWord = RampTowards(currentLevel, uint16_t(target), SHORT_SEGMENT_LIMITS[time]);
    return out;
  }
  // Progress climbs by `rate` per tick toward 0xFFFF. Example: time 80 gives rate 6553, so the
  // segment lasts about 10 ticks.
  const uint32_t rate = 524288u / time;
  const uint32_t o = progress.progress + rate * uint16_t(ticks + progress.carry);
  if (o >= 0xFFFF) {
    // The ticks that overshoot the end are carried into the next segment's first step.
    out.progress = {0xFFFF, uint16_t((o - 0xFFFF) / rate)};
    out.level = uint16_t(target);
  } else {
    out.progress = {uint16_t(o), 0};
    const uint32_t p = o;
    if (curved) {
      const uint32_t remaining = 65535 - p;
      const uint32_t i = remaining >> 8;
      // The curve is read at the high byte of the progress still left, and its low byte
      // interpolates toward the next entry. The guard entry 256 covers i = 255.
      const uint32_t e = ENVELOPE_CURVE[i] + (((remaining & 0xFF) * (ENVELOPE_CURVE[i + 1] - ENVELOPE_CURVE[i])) >> 8);
      out.level = target < start ? uint16_t(target + ((e * (start - target)) >> 16))
                                 : uint16_t(start + (((65535 - e) * (target - start)) >> 16));
    } else {
      out.level = target < start ? uint16_t(start - ((p * (start - target)) >> 16))
                                 : uint16_t(start + ((p * (target - start)) >> 16));
    }
  }
  // Every step aims the ramp from the level already reached at the new level, with at most 7
  // shifts.
  out.controlWord = RampTowards(currentLevel, out.level, 7);
  return out;
}

}  // namespace sc55
