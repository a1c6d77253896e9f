// The sample player's decoding, level, rate and interpolation tables. All
// but the interpolation weights follow a rule and are computed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cm64sim::pcm::lp_tab {

// The delta a wave byte decodes to: a 4-bit exponent and mantissa each side
// of zero, 0 ... 1984 for 00h-7Fh and -2048 ... -1 for 80h-FFh.
inline constexpr std::array<int16_t, 256> kDelta = [] {
  std::array<int16_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b < 128) {
      const int e = b >> 4, m = b & 15;
      t[size_t(b)] = int16_t(e == 0 ? m : (16 + m) << (e - 1));
    } else {
      const int c = b - 128, e = c >> 4, m = c & 15;
      t[size_t(b)] = int16_t(e <= 6 ? -((32 - m) << (6 - e)) : -(16 - m));
    }
  }
  return t;
}();

// Envelope levels (26 bits) of the target codes; codes below 48 are silent.
inline constexpr std::array<int32_t, 256> kLevel = [] {
  std::array<int32_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[size_t(i)] = ((16 + (i & 15)) << ((i >> 4) + 6)) & ~0x1FFF;
  return t;
}();

// Envelope steps per frame of the rate codes: 0 does not move, 1-127 rise
// from 72 to 3932160, 128-255 fall from 262144 to 0.
inline constexpr std::array<int32_t, 256> kIncrement = [] {
  std::array<int32_t, 256> t{};
  for (int i = 1; i < 128; ++i) t[size_t(i)] = (8 + (i & 7)) << ((i >> 3) + 3);
  for (int i = 128; i < 248; ++i) {
    const int c = i - 128;
    t[size_t(i)] = (16 - (c & 7)) << (14 - (c >> 3));
  }
  constexpr int32_t kLast[8] = {8, 7, 6, 5, 4, 3, 2, 0};
  for (int i = 248; i < 256; ++i) t[size_t(i)] = kLast[i - 248];
  return t;
}();

// Interpolation weights w0, w1, w2 (1/4096) on the deltas at the read point
// and the next two, by the 7 fraction bits below the sample address; the
// fourth column is 0. The sampled rows are the hardware's; the rows between
// them are interpolated linearly. The kernel is mirror-symmetric (phase p
// mirrored is phase 128 - p), so phase 1 is pinned to the mirror of phase
// 127, which keeps the mirror error of every row within 2 units.
inline constexpr std::array<std::array<int32_t, 4>, 128> kTaps = [] {
  struct Knot {
    int phase;
    int32_t w[3];
  };
  constexpr Knot kKnots[] = {
      {0, {3385, 710, 0}},     {1, {4096 - 694, 4096 - 3370, 4096 - 4095}},
      {16, {3614, 990, 6}},    {32, {3787, 1314, 20}},
      {48, {3912, 1671, 49}},  {64, {3995, 2048, 100}},
      {80, {4047, 2425, 184}}, {96, {4077, 2783, 310}},
      {112, {4091, 3108, 484}}, {127, {4095, 3370, 694}},
  };
  std::array<std::array<int32_t, 4>, 128> t{};
  for (size_t k = 0; k + 1 < std::size(kKnots); ++k) {
    const Knot& a = kKnots[k];
    const Knot& b = kKnots[k + 1];
    const int span = b.phase - a.phase;
    for (int p = a.phase; p <= b.phase; ++p) {
      for (int c = 0; c < 3; ++c) {
        // Rounded to nearest; every column rises, so the numerator is never
        // negative.
        t[size_t(p)][size_t(c)] = a.w[c] + ((b.w[c] - a.w[c]) * (p - a.phase) * 2 + span) / (2 * span);
      }
    }
  }
  return t;
}();

}  // namespace cm64sim::pcm::lp_tab
