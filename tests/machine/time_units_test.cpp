// The clock conversions against their definitions worked out with 128-bit
// products: equal at the edges of each division and over the whole 64-bit
// range.
#include "machine/time_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr unsigned __int128 kPsPerSecond = 1000000000000ull;

uint64_t frame_at_reference(uint64_t t) { return uint64_t((unsigned __int128)t * 48000 / kPsPerSecond); }
uint64_t frame_ps_reference(uint64_t n) { return uint64_t((unsigned __int128)n * kPsPerSecond / 48000); }
uint32_t opm_sample_reference(uint64_t t) {
  return uint32_t(((unsigned __int128)t * 62500 + kPsPerSecond - 1) / kPsPerSecond);
}

std::vector<uint64_t> probes() {
  std::vector<uint64_t> v;
  // Around multiples of each divisor, small and large, and the top of the range.
  for (uint64_t base : {uint64_t{0}, uint64_t{62500000}, uint64_t{16000000}, uint64_t{20833333},
                        uint64_t{62500000} * 1000003, uint64_t{16000000} * 999983, uint64_t{1} << 40,
                        uint64_t{1} << 62, ~uint64_t{0} - 100}) {
    for (uint64_t d = 0; d < 100; ++d) v.push_back(base + d);
    for (uint64_t d = 1; d < 100 && base >= d; ++d) v.push_back(base - d);
  }
  std::mt19937_64 draws(78);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t x = draws();
    v.push_back(x);
    v.push_back(x >> (draws() % 64));
  }
  return v;
}

TEST(TimeUnitsTest, EveryConversionEqualsItsDefinitionOverTheWholeRange) {
  for (uint64_t x : probes()) {
    ASSERT_EQ(x68k::audio_frame_at(x), frame_at_reference(x)) << x;
    ASSERT_EQ(x68k::opm_sample_at(x), opm_sample_reference(x)) << x;
    // Frame times: n x 10^12 / 48000 stays in 64 bits below about 3 x 10^11 frames.
    const uint64_t n = x % 300000000000ull;
    ASSERT_EQ(x68k::audio_frame_ps(n), frame_ps_reference(n)) << n;
  }
}

}  // namespace
