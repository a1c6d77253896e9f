// The filter and amplifier of one voice for one frame: a resonant
// state-variable filter on 24-bit state and an amplifier with a 16-bit
// gain. Shared by the per-voice path and the portable batch path; the NEON
// signal pass reproduces it lane by lane.
#pragma once

#include <algorithm>
#include <cstdint>

namespace gs88::VoiceSignal {

struct State {
  int32_t low, band, output;
  int32_t voiceOutput = 0;
};

// x / 2^19, truncated toward zero.
inline int64_t scaleDown(int64_t product) { return product / (int64_t(1) << 19); }

inline int32_t clamp24(int64_t value) { return int32_t(std::clamp<int64_t>(value, -0x800000, 0x7FFFFF)); }

inline State step(const State& before, int32_t filterType, int32_t wave, int32_t cutoff, int32_t resonance,
                  int32_t gain) {
  const int64_t f = cutoff & ~0xF;
  const int64_t q = resonance & ~0xF;
  State next;
  next.low = clamp24(before.low + scaleDown(before.band * f));
  // The high-pass output stops one short of the negative limit.
  const int32_t high =
      int32_t(std::clamp<int64_t>(wave - (next.low + scaleDown(before.band * q)), -0x7FFFFF, 0x7FFFFF));
  next.band = clamp24(before.band + scaleDown(high * f));
  switch (filterType) {
    case 0:
      next.output = next.low;
      break;
    case 1:
      next.output = next.band;
      break;
    case 2:
      next.output = high;
      break;
    default:
      next.output = clamp24(int64_t(high) - next.low);
      break;
  }
  next.voiceOutput = clamp24(scaleDown(int64_t(gain) * next.output * 16));
  return next;
}

}  // namespace gs88::VoiceSignal
