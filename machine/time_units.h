// Conversions between the machine's picosecond clock and its sample rates,
// exact for every 64-bit time. Each is worked out at least once per CPU slice
// or per audio frame, where a 128-bit product and division would cost more
// than the rest of the slice's accounting; the rates divide 10^12 so that a
// quotient and remainder keep every step within 64 bits.
#pragma once

#include <cstdint>

namespace x68k {

// floor(t x 48000 / 10^12): the 48 kHz frame index at time t. 48000 / 10^12
// is 3 / 62500000.
inline uint64_t audio_frame_at(uint64_t t_ps) {
  constexpr uint64_t kPsPerThreeFrames = 62500000;
  return t_ps / kPsPerThreeFrames * 3 + t_ps % kPsPerThreeFrames * 3 / kPsPerThreeFrames;
}

// floor(n x 10^12 / 48000): the time of 48 kHz frame n, as n / 3 x 62500000
// plus the remainder's share.
inline uint64_t audio_frame_ps(uint64_t n) {
  constexpr uint64_t kPsPerThreeFrames = 62500000;
  return n / 3 * kPsPerThreeFrames + n % 3 * kPsPerThreeFrames / 3;
}

// ceil(t x 62500 / 10^12) cut to 32 bits: the OPM sample index at time t, one
// sample every 16000000 ps.
inline uint32_t opm_sample_at(uint64_t t_ps) {
  constexpr uint64_t kPsPerOpmSample = 16000000;
  return uint32_t(t_ps / kPsPerOpmSample + (t_ps % kPsPerOpmSample != 0 ? 1 : 0));
}

}  // namespace x68k
