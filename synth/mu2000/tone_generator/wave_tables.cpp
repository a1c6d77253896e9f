#include "synth/mu2000/tone_generator/wave_tables.h"

#include <cmath>

#include "synth/resample/same_math.h"

namespace native_voice::voice_flow {

namespace {

std::array<uint16_t, 1024> make_pitch_table() {
  // Our own exp, so that every machine floors the same values.
  constexpr double kLn2 = 0.693147180559945309417;
  std::array<uint16_t, 1024> table{};
  for (int i = 0; i < 1024; ++i) {
    table[size_t(i)] = uint16_t(std::floor(patchsrc::same_math::exp(i / 1024.0 * kLn2) * 4096.0));
  }
  return table;
}

constexpr std::array<int16_t, 256> make_expand_table() {
  std::array<int16_t, 256> table{};
  for (int m = 0; m < 128; ++m) {
    const int value = m < 32 ? m : m < 64 ? 32 + 2 * (m - 32) : m < 96 ? 96 + 4 * (m - 64) : 224 + 8 * (m - 96);
    table[size_t(m)] = int16_t(value);
    table[size_t(m + 128)] = int16_t(-value);
  }
  table[128] = 136;
  return table;
}

// x (1 + x)(1 - x) / 6 x 1024 at x = g / 2048, floored; exact in integers.
constexpr int outer_weight(int64_t g) { return int((g * (2048 + g) * (2048 - g)) / (12LL * 2048 * 2048)); }

// (1 + x) x (2 - x) / 2 x 1024 at x = g / 2048, rounded half up.
constexpr int inner_weight(int64_t g) { return int(((2048 + g) * g * (4096 - g) + (int64_t(1) << 23)) >> 24); }

constexpr std::array<int16_t, 2048> make_near_zero() {
  std::array<int16_t, 2048> table{};
  for (int g = 0; g < 2048; ++g) table[size_t(g)] = int16_t(outer_weight(g));
  return table;
}

// The lower half is rounded; each mirror partner takes what is left of
// 1024, so that every set of four weights sums to exactly 1024.
constexpr std::array<int16_t, 2048> make_main_weight() {
  std::array<int16_t, 2048> table{};
  for (int g = 0; g < 1024; ++g) {
    table[size_t(g)] = int16_t(inner_weight(g));
    table[size_t(2047 - g)] = int16_t(1024 + outer_weight(g) + outer_weight(2047 - g) - inner_weight(g));
  }
  return table;
}

constexpr std::array<std::array<int16_t, 4>, 2048> make_tap_weights() {
  const std::array<int16_t, 2048> inner = make_main_weight();
  const std::array<int16_t, 2048> outer = make_near_zero();
  std::array<std::array<int16_t, 4>, 2048> table{};
  for (size_t g = 0; g < 2048; ++g) {
    table[g] = {int16_t(-outer[2047 - g]), inner[2047 - g], inner[g], int16_t(-outer[g])};
  }
  return table;
}

}  // namespace

const std::array<uint16_t, 1024> pitch_table = make_pitch_table();
const std::array<int16_t, 256> expand_table = make_expand_table();
const std::array<int16_t, 2048> main_weight = make_main_weight();
const std::array<int16_t, 2048> near_zero = make_near_zero();
alignas(8) const std::array<std::array<int16_t, 4>, 2048> tap_weights = make_tap_weights();

}  // namespace native_voice::voice_flow
