/*
 * Builds the shared lookup tables and converts pitches and rates to per-sample steps from them.
 * exp2Steps must be filled first: the exp tables, slopeTable, thresholdTable and all three
 * conversions read it. tables() builds inside a function-local static, so the first call builds
 * and every later one gets the same never-freed set.
 */
#include "synth/cm64/la/la32_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cm64sim::la32 {
namespace {

// Odd indices sit halfway between two steps of the 512-step octave.
uint32_t halfStep(const Tables& t, uint32_t m) {
  uint32_t base = t.exp2Steps[m >> 1];
  // Odd m adds half the gap to the next step; m up to 1023 reads exp2Steps[512], its last entry.
  return base + ((m & 1) ? (uint32_t(t.exp2Steps[(m >> 1) + 1]) - base) >> 1 : 0);
}

// The low 10 bits pick a half-step mantissa and the rest shift it up by octaves: expFull at x =
// 10240 is 4096 << 10 >> 14 = 256.
uint32_t expAt(const Tables& t, uint32_t x) { return halfStep(t, x & 1023) << (x >> 10); }

void build(Tables& t) {
  for (int i = 0; i <= 512; ++i)
    t.exp2Steps[i] = uint16_t(std::floor(std::fma(4096.0, std::exp2(i / 512.0), 0.5)));
  for (int i = 0; i < 512; ++i) {
    double angle = (i + 0.5) * 0x1p-10 * std::numbers::pi;
    double level = std::floor(std::fma(-1024.0, std::log2(std::sin(angle)), 0.5));
    t.quarterLogSine[i] = uint16_t(std::min(level, 8191.0));
  }
  for (int i = 0; i < 1024; ++i) t.halfLogSine[i] = t.quarterLogSine[i < 512 ? i : 1023 - i];
  for (uint32_t x = 0; x < 16384; ++x) {
    t.expFull[x] = uint16_t(expAt(t, x) >> 14);
    t.expHalf[x] = uint16_t(expAt(t, x) >> 15);
  }
  for (uint32_t e = 0; e < 7168; ++e) t.slopeTable[e] = expAt(t, e) >> 1;
  for (uint32_t k = 0; k < 4096; ++k) {
    uint16_t p = uint16_t(0xFFFF - 4 * k);
    t.thresholdTable[k] = uint16_t((pitchMantissa(t, p) << (p >> 12)) >> 13);
  }
}

}  // namespace

uint32_t pitchMantissa(const Tables& t, uint16_t pitch) {
  uint32_t i = (pitch >> 3) & 511;
  uint32_t base = t.exp2Steps[i];
  return base + (((uint32_t(t.exp2Steps[i + 1]) - base) * (pitch & 7)) >> 3);
}

uint32_t pitchToStep(const Tables& t, uint16_t pitch) {
  return (pitchMantissa(t, pitch) << (pitch >> 12)) >> 9;
}

uint32_t rateToStep(const Tables& t, uint8_t rate) {
  return (uint32_t(t.exp2Steps[(rate & 7) * 64]) << ((rate & 0x7F) >> 3)) >> 9;
}

const Tables& tables() {
  static const Tables* shared = [] {
    auto* built = new Tables{};
    build(*built);
    return built;
  }();
  return *shared;
}

}  // namespace cm64sim::la32
