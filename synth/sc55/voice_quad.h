// Started voices rendered side by side, one voice per vector lane, over a
// whole block: the same frames as `tone::renderVoiceFrame`, lane for lane.
// Four lanes (NEON on AArch64, SSE2 on x86-64), or eight on x86-64
// processors with AVX2. Each lane's bus contributions are kept apart until
// the block is done; 32-bit wrapping sums do not care about order, so the
// buses come out as the plain path leaves them.
#pragma once

#include <array>
#include <cstdint>

#include "synth/sc55/tone_voice.h"

namespace sc55::tone::simd {

inline constexpr uint32_t kMaxLanes = 8;
inline constexpr uint32_t kMaxFrames = 128;

// Bus contributions of one block, lane by lane: bus, frame, lane.
struct LaneBuses {
  alignas(32) int32_t sums[4][kMaxFrames][kMaxLanes];
};

// How many voices one pass takes: 8 when `wide` is asked for and the
// processor has AVX2, else 4.
uint32_t laneWidth(bool wide);

// Renders frames 0..n-1 (n <= kMaxFrames) of up to `width` started voices
// (width from `laneWidth`); a null voice is a silent lane. The lanes'
// contributions are written to `out`, or added to it when `accumulate`.
// `pitches[i]` is the pitch register the voice of lane i reads.
void renderLanes(uint32_t width, const std::array<Voice*, kMaxLanes>& voices,
                 const std::array<uint16_t, kMaxLanes>& pitches, uint32_t n, const uint16_t* clocks, LaneBuses& out,
                 bool accumulate);

// Adds frames 0..n-1 of the lanes' contributions (the first `width`
// lanes) to the buses.
void addLaneSums(uint32_t width, uint32_t n, const LaneBuses& lanes, Buses& buses);

}  // namespace sc55::tone::simd
