// Four started voices rendered side by side: the same frame as
// `tone::renderVoiceFrame`, lane for lane, on four-lane vectors (NEON on
// AArch64, a portable four-lane form elsewhere). Only the order in which
// the four contributions reach a bus differs, and 32-bit wrapping sums do
// not care about order.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/tone_voice.h"

namespace sc55::tone::simd {

class VoiceQuad {
 public:
  // Gathers the voices' state; they must stay in place until `store`.
  void load(const std::array<Voice*, 4>& voices, const std::array<uint16_t, 4>& pitches);
  // One frame; returns the sum of the four voices' contributions per bus.
  std::array<int32_t, 4> frame(uint16_t clock);
  // Writes the state back into the voices given to `load`.
  void store();

 private:
  struct RampLanes {
    alignas(16) int32_t current[4], target[4], step[4], shift[4], clockMask[4], linear[4];
  };

  std::array<Voice*, 4> m_voices{};
  const Interpolation* m_table = nullptr;
  std::array<const int32_t*, 4> m_samples{};
  std::array<uint32_t, 4> m_sampleMask{};
  // Lanes of 32-bit values; flags are all-ones masks.
  alignas(16) int32_t m_address[4], m_loop[4], m_end[4], m_pingPong[4], m_direction[4], m_backward[4];
  alignas(16) int32_t m_phase[4], m_pitch[4], m_accumulator[4], m_lowpass[4], m_bandpass[4];
  alignas(16) int32_t m_resonance[4], m_highpass[4];
  alignas(16) int32_t m_gains[4][4];  // bus, lane
  RampLanes m_ramps[3];
};

}  // namespace sc55::tone::simd
