/*
 * Models one LA32 chip's 32 slots lazily. Each slot's two ramps and phase, and each group's
 * smoothed values, are advanced to `now` only when touched, through the bring functions, which
 * every write calls before changing a slot. Writes arrive as LaOp values through apply. After a
 * write, the chip works out when a ramp reaches its target and when a non-looping wave stream
 * leaves its window. It also sets the slot in dirtyMask and clears it from silentMask. activeMask
 * holds the slots whose group leader's pitch is below F000h, and pairShift sets each bank's group
 * size.
 */
#include "synth/cm64/la/la32.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace cm64sim {
namespace la32 {

// Example: smooth 0 and target 100h give goal 40h and d 40h, so the step adds 1 + 1 and reaches 2.
uint16_t smoothStep(uint16_t smooth, uint16_t target) {
  int32_t goal = (target >> 2) & 0x3FFE;
  int32_t d = goal - (smooth >> 1);
  // Every step moves by at least one, so the value never rests: it ends in
  // a two-step cycle whose line value equals the goal.
  return uint16_t((smooth + (d >> 6) + (d >= 0 ? 1 : 0)) & 0x7FFF);
}

// Bits 0-5 come from the low six bits of byte1 and bits 6-12 from the low seven of byte0. Bit 13
// comes from bit 6 of byte1, and bit 14 from bit 7 of byte0.
uint16_t waveWord(uint8_t byte0, uint8_t byte1) {
  return uint16_t((byte1 & 0x3F) | (byte0 & 0x7F) << 6 | ((byte1 >> 6) & 1) << 13 |
                  (byte0 >> 7) << 14);
}

}  // namespace la32

La32::La32() : tables(&la32::tables()) {
  std::memset(rampA, 0, sizeof rampA);
  std::memset(rampB, 0, sizeof rampB);
  std::memset(endCode, 0, sizeof endCode);
  std::memset(endTime, 0, sizeof endTime);
  for (auto& e : eventCache) e = {kNone, 0};
  std::memset(lines, 0, sizeof lines);
  std::memset(plans, 0, sizeof plans);
  std::memset(acc, 0, sizeof acc);
  std::memset(bufA, 0, sizeof bufA);
  std::memset(bufB, 0, sizeof bufB);
  std::memset(ringBuf, 0, sizeof ringBuf);
  dirtyMask = ~0u;
  activeMask = ~0u;
  nextEventKey = kNone;
  reset();
}

void La32::reset() {
  now = 0;
  for (int s = 0; s < 32; ++s) {
    for (Ramp* r : {&rampA[s], &rampB[s]}) *r = Ramp{0, 0, kNone, 8, 0, 0, 0, 0, 0};
    shapeA[s] = shapeB[s] = mode[s] = modeParam[s] = 0;
    pitch[s] = 0;
    phaseStep[s] = 8;
    phase[s] = 0;
    phaseTime[s] = 0;
    streamEndedA[s] = streamEndedB[s] = 0;
    streamEndA[s] = streamEndB[s] = kNone;
  }
  std::memset(groups, 0, sizeof groups);
  std::memset(pairShift, 0, sizeof pairShift);
  idleLevel = 0;
  activeMask = ~0u;
  dirtyMask = ~0u;
  endMask = 0;
  eventCacheValid = 0;
  std::memset(lastOut, 0, sizeof lastOut);
  renderedMask = 0;
  silentMask = 0;
  for (auto& l : lines) l.steady = 0;
  // A chip without wave data gets the one-word table, so pcmMask 0 keeps every read within it.
  if (pcm.empty()) setPcm({});
}

void La32::setPcm(std::span<const uint8_t> bytes) {
  uint64_t n = bytes.size();
  // Example: 1 MiB of bytes gives 524288 words and mask 7FFFFh. An empty span or 3 bytes takes the
  // one-word table instead.
  if (n < 2 || (n & (n - 1)) != 0) {
    // Any address then folds onto one negative full-scale word.
    pcm.assign(1, 0x7FFF);
    pcmMask = 0;
    return;
  }
  pcm.resize(n / 2);
  for (uint64_t i = 0; i < n / 2; ++i) pcm[i] = la32::waveWord(bytes[2 * i], bytes[2 * i + 1]);
  pcmMask = uint32_t(n / 2 - 1);
}

void La32::bringRamp(int which, int slot) {
  Ramp& r = ramp(which, slot);
  if (r.lastTime == now) return;
  uint32_t dt = uint32_t(now - r.lastTime);
  if (active(slot)) {
    if (r.endTime < now) {
      // Past its end time, an active ramp holds its target, which is kept in the top bits of
      // value.
      r.value = uint32_t(r.target) << 18;
      r.endTime = now;
    } else {
      // For a falling ramp, activeInc is ~step, so the sum wraps to subtract step + 1 per sample.
      r.value += r.activeInc * dt;
    }
  } else {
    // A switched-off slot's ramps run on as free 16-bit counters; ramp B
    // carries the idle level above them.
    r.value = (r.value + r.idleInc * dt) & 0xFFFF;
    if (which) r.value |= uint32_t(idleLevel) << 22;
  }
  r.lastTime = now;
}

void La32::bringPhase(int slot) {
  if (phaseTime[slot] == now) return;
  if (active(slot)) {
    streamEndedA[slot] |= streamEndA[slot] < now;
    // The phase is a 26-bit accumulator. The stream-ended flags latch once now passes the end
    // times, and are cleared only while the slot is off.
    phase[slot] = (phase[slot] + phaseStep[slot] * uint32_t(now - phaseTime[slot])) & 0x3FFFFFF;
    streamEndedB[slot] |= streamEndB[slot] < now;
  } else {
    phase[slot] = 0;
    streamEndedA[slot] = streamEndedB[slot] = 0;
  }
  phaseTime[slot] = now;
}

void La32::bringSlot(int slot) {
  bringRamp(0, slot);
  bringRamp(1, slot);
  bringPhase(slot);
}

uint64_t La32::rampEndOffset(const Ramp& r) const {
  uint32_t v = r.value, g = uint32_t(r.target) << 18, s = r.step;
  // Example, falling by step + 1 per sample: value 10000, target 0 and step 999 give 10, the
  // offset at which the value reaches 0. bringRamp snaps to the target from the next sample on.
  if (r.down) return v < g ? 0 : (v - g) / (s + 1);
  // Rising, the offset is the last sample still below the target. Value 0, target 262144 (1 << 18)
  // and step 1000 give 262, where the value is 262000.
  return v >= g ? 0 : (g - v - 1 + s) / s - 1;
}

void La32::setRampEnd(Ramp& r) { r.endTime = now + rampEndOffset(r); }

void La32::writeRamp(int which, int slot, RampSeg seg) {
  slot &= 31;
  // The old segment is brought to now first, so the new rate starts from the value reached under
  // it.
  bringRamp(which, slot);
  Ramp& r = ramp(which, slot);
  r.rate = (seg >> 16) & 0x7F;
  r.target = seg & 0xFF;
  r.down = (seg >> 8) & 1;
  r.step = la32::rateToStep(*tables, r.rate);
  if (r.rate != 0) {
    // Either increment subtracts step + 1 per sample for a falling ramp once the sum wraps; the
    // idle value is cut to 16 bits in bringRamp.
    r.idleInc = r.down ? r.step ^ 0x3FFFFFFu : r.step;
    r.activeInc = r.down ? ~r.step : r.step;
  } else {
    r.idleInc = r.activeInc = 0;
  }
  dirtyMask |= 1u << slot;
  r.endTime = kNone;
  silentMask &= ~(1u << slot);
  if (r.rate != 0 && active(slot)) setRampEnd(r);
}

void La32::recomputeActive() {
  uint32_t m = 0;
  for (int s = 0; s < 32; ++s) {
    // Example: pairShift 2 gives groups of four, so slot 6 follows the pitch of slot 4; pairShift
    // 0 makes every slot its own leader.
    int leader = s & ~((1 << pairShift[s >> 3]) - 1);
    if (pitch[leader] < 0xF000) m |= 1u << s;
  }
  activeMask = m;
}

void La32::refreshSlot(int slot) {
  dirtyMask |= 1u << slot;
  silentMask &= ~(1u << slot);
  // A change in active state invalidates the ramp end times, so they are worked out afresh from
  // values already brought to now.
  rampA[slot].endTime = rampB[slot].endTime = kNone;
  if (active(slot)) {
    for (Ramp* r : {&rampA[slot], &rampB[slot]})
      if (r->rate != 0) setRampEnd(*r);
  }
  refreshPhase(slot);
}

namespace {

// First j >= 0 at which (phase + (j + 1) step) mod 2^26 lies in [lo, hi).
// The range is always wider than a step, so no jump can skip it.
uint64_t firstInRange(uint32_t phase, uint32_t step, uint32_t lo, uint32_t hi) {
  uint32_t q0 = (phase + step) & 0x3FFFFFF;
  // Example: phase 0, step 100000h and lo 2000000h give q0 100000h and distance 1F00000h. So j is
  // 31, the step at which the phase reaches lo.
  if (q0 >= lo && q0 < hi) return 0;
  uint64_t distance = q0 < lo ? uint64_t(lo - q0) : uint64_t(lo) + 0x4000000 - q0;
  return (distance + step - 1) / step;
}

}  // namespace

void La32::refreshPhase(int slot) {
  phaseStep[slot] = la32::pitchToStep(*tables, pitch[slot]);
  streamEndA[slot] = streamEndB[slot] = kNone;
  dirtyMask |= 1u << slot;
  silentMask &= ~(1u << slot);
  // Stream ends exist only for active slots with bit 7 of the mode set. A window size of 7, or a
  // loop bit, leaves a stream without an end.
  if (!active(slot) || !(mode[slot] & 0x80)) return;
  uint32_t sizeA = (modeParam[slot] >> 4) & 7, sizeB = modeParam[slot] & 7;
  bool loopA = modeParam[slot] & 0x80, loopB = modeParam[slot] & 0x08;
  uint32_t p = phase[slot], step = phaseStep[slot];
  // The stream ends when the phase first reaches 80000h shifted left by the window size: 200000h
  // for size 2.
  if (sizeA != 7 && !loopA)
    streamEndA[slot] = now + firstInRange(p, step, 0x80000u << sizeA, 0x4000000);
  if (mode[slot] < 0xC0) {
    if (sizeB != 7 && !loopB)
      streamEndB[slot] = now + firstInRange(p, step, 0x80000u << sizeB, 0x4000000);
  } else if (sizeA != 7 && !loopA) {
    // The interpolation partner leaves the window once the address is the
    // window's last word.
    streamEndB[slot] = now + firstInRange(p, step, ((2048u << sizeA) - 1) << 8, 0x3FFFFu << 8);
  }
}

void La32::writePitch(int slot, uint16_t value) {
  slot &= 31;
  int size = 1 << pairShift[slot >> 3];
  int leader = slot & ~(size - 1);
  // A leader crossing F000h switches its whole group on or off. Every member is brought to now
  // under the old state, then refreshed under the new one.
  if (slot == leader && (pitch[slot] >= 0xF000) != (value >= 0xF000)) {
    for (int s = leader; s < leader + size; ++s) bringSlot(s);
    pitch[slot] = value;
    recomputeActive();
    for (int s = leader; s < leader + size; ++s) refreshSlot(s);
    return;
  }
  bringPhase(slot);
  pitch[slot] = value;
  refreshPhase(slot);
}

void La32::writeR4(int slot, const SlotMode& m, uint8_t param) {
  slot &= 31;
  bringPhase(slot);
  modeParam[slot] = param;
  mode[slot] = packMode(m);
  refreshPhase(slot);
}

void La32::setControlByte(int reg, uint8_t value) {
  switch (reg & 3) {
    case 0:
      for (int s = 0; s < 32; ++s) bringSlot(s);
      // Two bits per bank, with bank 0 in the lowest pair.
      for (int k = 0; k < 4; ++k) pairShift[k] = (value >> (2 * k)) & 3;
      recomputeActive();
      for (int s = 0; s < 32; ++s) refreshSlot(s);
      break;
    case 3:
      // Off slots' ramp B carries the idle level: bring it up under the old one.
      for (int s = 0; s < 32; ++s)
        if (!active(s)) bringRamp(1, s);
      silentMask = 0;
      idleLevel = value >> 4;
      break;
    default:
      break;
  }
}

void La32::bringGroup(int bank) {
  Group& g = groups[bank & 3];
  if (!g.settled || g.lastTime == now) return;
  // A settled group still alternates between two values; an odd gap takes
  // one step so the cycle stays in phase.
  if ((now - g.lastTime) & 1)
    for (int i = 0; i < 3; ++i) g.smooth[i] = la32::smoothStep(g.smooth[i], g.target[i]);
  g.lastTime = now;
}

void La32::apply(const LaOp& op) {
  std::visit(
      [this](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, RampA>) {
          writeRamp(0, w.slot & 31, w.seg);
        } else if constexpr (std::is_same_v<T, RampB>) {
          writeRamp(1, w.slot & 31, w.seg);
        } else if constexpr (std::is_same_v<T, SynthShape> || std::is_same_v<T, PcmPages>) {
          shapeA[w.slot & 31] = w.shapeA;
          shapeB[w.slot & 31] = w.shapeB;
          silentMask &= ~(1u << (w.slot & 31));
        } else if constexpr (std::is_same_v<T, Pitch>) {
          writePitch(w.slot & 31, w.pitch);
        } else if constexpr (std::is_same_v<T, SynthMode>) {
          writeR4(w.slot & 31, w.mode, uint8_t((w.resonance & 0x1F) | (w.resonanceDecay << 5)));
        } else if constexpr (std::is_same_v<T, PcmMode>) {
          writeR4(w.slot & 31, w.mode, uint8_t((w.windowA << 4) | (w.windowB & 0x0F)));
        } else if constexpr (std::is_same_v<T, GroupWord>) {
          int b = w.group & 3;
          // A group word clears the silent bits of all eight slots of its bank, whatever its
          // index.
          silentMask &= ~(0xFFu << (8 * b));
          bringGroup(b);
          int i = w.index & 7;
          // Indexes 0-2 set targets, and 5-7 load the smoothed values directly except in bank 0.
          // Index 3 or 4, or 5-7 in bank 0, changes nothing beyond the silent bits and the
          // catch-up.
          if (i <= 2) {
            groups[b].target[i] = w.value;
            groups[b].settled = 0;
          } else if (i >= 5 && b != 0) {
            groups[b].smooth[i - 5] = w.value & 0x7FFF;
            groups[b].settled = 0;
          }
        } else if constexpr (std::is_same_v<T, ControlByte>) {
          setControlByte(w.index, w.value);
        }
        // ReverbParams and PwmDuty belong to the audio side.
      },
      op);
}

}  // namespace cm64sim
