/*
 * Works out how loud a partial voice is and where it sits: a partial's velocity-crossfaded level
 * from its patch bytes, a 16-bit output level from volume, expression, drum level, amplitude
 * control and two tremolo terms, and a pan position with reverb and chorus sends.
 * PreparePatchVelocity runs once per note over both partials. VoiceOutputState::advance runs each
 * pass: it recomputes ComputeLevel, scales it by a start fade that rises 8192 per pass, and steps
 * SpatialState one unit toward its target. SpatialState::initialize must come before advance,
 * because advance moves from the stored position and sends.
 */
#include "synth/sc55/voice_level.h"

#include <algorithm>
#include <cstdlib>

namespace sc55 {

namespace {

// Bytes 65 and 67 bound the velocity range in either order, and a velocity outside it leaves the
// result invalid. For example, bounds 20 and 100 with velocity 60 give position 40*256/80 = 128,
// halved to 64, so index 64; with the bounds written as 100 and 20 the index is 100-64 = 36.
PartialVelocity PartialVelocityFor(uint8_t velocity, const SC55Partial& partial, uint8_t levelOffset,
                                   bool reducedVelocity, const Curves& curves) {
  const auto& b = partial.bytes;
  const uint8_t bound1 = b[65], bound2 = b[67];
  PartialVelocity out;
  if (velocity >= 128 || bound1 >= 128 || bound2 >= 128) return out;
  const uint32_t low = std::min(bound1, bound2), high = std::max(bound1, bound2);
  if (velocity < low || velocity > high) return out;
  // Equal bounds give position 0 instead of dividing by zero; velocity at the top bound gives 256,
  // capped to 255 and halved to 127.
  uint32_t position = high == low ? 0 : (velocity - low) * 256 / (high - low);
  position = std::min<uint32_t>(position, 255) >> 1;
  // A range written high-to-low reads the curve backwards; the index is a
  // byte and may wrap, as the firmware's does.
  const uint8_t index = bound1 > bound2 ? uint8_t(bound1 - position) : uint8_t(position);
  const uint8_t base = uint8_t(b[66] + levelOffset);
  // h is the signed byte distance from base to byte 68. The curve scales it with rounding, so a
  // curve value of 128 and h = 40 give (40*128*2+254)>>8 = 40.
  const int32_t h = int8_t(uint8_t(b[68] - base));
  int32_t j = int32_t((uint32_t(std::abs(h)) * curves[b[64] & 15][index] * 2 + 254) >> 8);
  if (h < 0) j = -j;
  uint8_t level = uint8_t(base + j);
  // A partial that passes the range test never reports a crossfaded level of 0.
  if (level == 0) level = 1;
  // The reduced mode scales the velocity down by a fixed factor, for example 127 becomes 91.
  const uint8_t v = reducedVelocity ? uint8_t((uint32_t(velocity) * 3005457) >> 22) : velocity;
  out.baseLevel = base;
  out.crossfadedLevel = level;
  out.velocityCurveValue = curves[b[36] & 15][v];
  out.valid = true;
  return out;
}

// Tremolo: the depth and its control meet in 16 bits, capped when they pull
// the same way; the term rounds up and a cut floors at 0.
uint16_t ApplyLevelLfo(uint16_t level, int16_t depth, int16_t control, int16_t value) {
  // When depth and control pull the same way, the sign is the depth's and the magnitude is capped
  // at 0x7F00; otherwise the sign comes from their sum.
  int32_t s = int32_t(depth) + control;
  bool sNegative = s < 0;
  uint32_t magnitude = uint32_t(std::abs(s));
  if ((depth < 0) == (control < 0)) {
    sNegative = depth < 0;
    magnitude = std::min<uint32_t>(magnitude, 0x7F00);
  }
  // For example, magnitude 0x4000 and value 0x4000 give p = 0x10000000, so t = 0x2000 with no
  // remainder to round.
  const uint32_t p = magnitude * uint32_t(std::abs(int32_t(value)));
  const uint32_t t = (p >> 15) + ((p & 0x7FFF) != 0 ? 1 : 0);
  // A term in the sum's direction adds, and the sum wraps past 65535.
  if (sNegative == (value < 0)) return uint16_t(level + t);
  return level > t ? uint16_t(level - t) : 0;
}

uint8_t Clamp127(int32_t v) { return uint8_t(std::clamp(v, 0, 127)); }

uint8_t StepToward(uint8_t from, uint8_t to) { return from < to ? from + 1 : from > to ? from - 1 : from; }

}  // namespace

PreparedNoteVelocity PreparePatchVelocity(uint8_t enableBits, uint8_t velocity, const SC55Partial& first,
                                          const SC55Partial& second, uint8_t levelOffset, bool reducedVelocity,
                                          const Curves& velocityCurves) {
  PreparedNoteVelocity out;
  out.velocity = velocity;
  const SC55Partial* partials[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    if (!(enableBits & (1 << i))) continue;
    out.partials[i] = PartialVelocityFor(velocity, *partials[i], levelOffset, reducedVelocity, velocityCurves);
    if (out.partials[i].valid) out.enableBits |= uint8_t(1 << i);
  }
  return out;
}

// At full expression, part level and master volume (127 each), a = 32005, c = 32512, and the
// squared result is 32762.
uint16_t ComputeLevel(const LevelInputs& in) {
  const uint32_t a = (uint32_t(in.expression) * in.partLevel * in.masterVolume >> 6) & 0xFFFF;
  const uint32_t c = in.drumFlag ? ((((a * in.drumNoteLevel) >> 7) & 0xFFFF) * 33550) >> 15 : (a * 33288) >> 15;
  // A zero mix returns before amplitude control or tremolo can lift it.
  if (c == 0) return 0;
  uint16_t level = uint16_t(c);
  if (in.amplitudeControl != 0) level = uint16_t(std::max<int32_t>(int32_t(c) + in.amplitudeControl, 0));
  level = ApplyLevelLfo(level, in.lfo1Depth, in.lfo1DepthControl, in.lfo1Value);
  level = ApplyLevelLfo(level, in.lfo2Depth, in.lfo2DepthControl, in.lfo2Value);
  const uint32_t square = uint32_t(level) * level;
  // Squares above the limit saturate; otherwise the high 16 bits of the square are scaled by
  // 65/32.
  if (square > 0x7D89FFFF) return 0xFFFF;
  return uint16_t(((square >> 16) * 65) >> 5);
}

namespace {

bool PanBytesValid(const SpatialInputs& in) {
  if (in.partPan >= 128 || in.partialPan >= 128 || in.masterPan >= 128) return false;
  return !in.drumFlag || in.drumPan < 128;
}

// Each pan offset is centred on 64 and clamped after every step. For example, part pan 64 and
// partial pan 80 give 80, and master pan 40 then gives 56; a master pan of 0 is skipped.
uint8_t TargetPosition(const SpatialInputs& in) {
  int32_t p = in.partPan;
  if (in.drumFlag) p = Clamp127(p + in.drumPan - 64);
  p = Clamp127(p + in.partialPan - 64);
  if (in.masterPan != 0) p = Clamp127(in.masterPan + p - 64);
  return uint8_t(p);
}

uint16_t Sends(const SpatialInputs& in) {
  uint32_t reverb = in.reverbSend, chorus = in.chorusSend;
  if (in.drumFlag) {
    // The drum depth scales the send with rounding up, so send 100 at depth 127 stays 100.
    reverb = (reverb * in.drumReverbDepth * 2 + 255) >> 8;
    chorus = (chorus * in.drumChorusDepth * 2 + 255) >> 8;
  }
  return uint16_t((reverb & 0xFF) << 8 | (chorus & 0xFF));
}

uint16_t Gains(uint32_t position, const PanTable& panTable) {
  // Position 0 takes the left gain from entry 128 and the right gain from entry 0.
  return uint16_t(panTable[128 - position] << 8 | panTable[position]);
}

}  // namespace

bool SpatialState::initialize(const SpatialInputs& in, const PanTable& panTable, uint16_t noise) {
  if (!PanBytesValid(in)) return false;
  // A part pan or drum pan of 0 places the note at noise>>9 (0..127). The gains are fixed from
  // that, and the position is marked random so advance never moves it.
  const bool random = in.partPan == 0 || (in.drumFlag && in.drumPan == 0);
  const uint32_t p = random ? noise >> 9 : TargetPosition(in);
  position = random ? kRandomPosition : uint16_t(p);
  panGains = Gains(p, panTable);
  sends = Sends(in);
  return true;
}

bool SpatialState::advance(const SpatialInputs& in, const PanTable& panTable) {
  if (!PanBytesValid(in)) return false;
  if (position != kRandomPosition) {
    // The table has 129 entries, so a stored position past 128 fails.
    if (position > 128) return false;
    const uint16_t target = TargetPosition(in);
    position = position < target ? position + 1 : position > target ? position - 1 : position;
    panGains = Gains(position, panTable);
  }
  const uint16_t goal = Sends(in);
  // Each send byte steps one unit toward its goal, independently of the other.
  sends = uint16_t(StepToward(uint8_t(sends >> 8), uint8_t(goal >> 8)) << 8 |
                   StepToward(uint8_t(sends), uint8_t(goal)));
  return true;
}

int VoiceOutputState::advance(uint16_t stageWord, const LevelInputs& level, const SpatialInputs& spatialInputs,
                              const PanTable& panTable) {
  // Stage words above 12 are skipped and nothing changes.
  if (stageWord > 12) return 1;
  startFade = startFade < 0xE000 ? uint16_t(startFade + 8192) : 0xFFFF;
  const uint16_t next = uint16_t((uint32_t(ComputeLevel(level)) * startFade) >> 16);
  const uint32_t moved = next > outputLevel ? next - outputLevel : outputLevel - next;
  // Changes under 17 keep the current ramp; larger ones put the new level's high byte in the
  // control word together with the output step rate.
  controlWord = moved < 17 ? kKeepRamp : uint16_t((next & 0xFF00) | kOutputStepRate);
  outputLevel = next;
  // A pan failure returns 0 after the level fields have already been updated.
  if (!spatial.advance(spatialInputs, panTable)) return 0;
  return 2;
}

}  // namespace sc55
