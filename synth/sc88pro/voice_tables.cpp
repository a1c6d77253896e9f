#include "synth/sc88pro/voice_tables.h"

#include <cmath>

#include "synth/resample/same_math.h"

namespace gs88 {
namespace {

std::array<int32_t, 257> buildMantissas() {
  std::array<int32_t, 257> table{};
  // IEEE-exact exponential, so both architectures round every entry alike
  // (none lies near a half).
  constexpr double kLn2 = 0.69314718055994530942;
  for (int i = 0; i <= 256; ++i) {
    table[i] = int32_t(std::lround(patchsrc::same_math::exp(i * (kLn2 / 256.0)) * 16384.0));
  }
  return table;
}

std::array<uint64_t, 256> buildPairs(const std::array<int32_t, 257>& mantissas) {
  std::array<uint64_t, 256> pairs{};
  for (int i = 0; i < 256; ++i) pairs[i] = uint32_t(mantissas[i]) | uint64_t(uint32_t(mantissas[i + 1])) << 32;
  return pairs;
}

}  // namespace

const std::array<int32_t, 257> kPitchMantissaTable = buildMantissas();
const std::array<uint64_t, 256> kPitchMantissaPairs = buildPairs(kPitchMantissaTable);

}  // namespace gs88
