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

// The mantissa of a pitch word before its octave shift.
int32_t mantissa(int pitch) {
  const int index = (pitch >> 6) & 0xFF;
  const int fraction = pitch & 0x3F;
  return ((fraction * kPitchMantissaTable[index + 1]) >> 2) + ((kPitchMantissaTable[index] * (64 - fraction)) >> 2);
}

}  // namespace

const std::array<int32_t, 257> kPitchMantissaTable = buildMantissas();
const std::array<uint64_t, 256> kPitchMantissaPairs = buildPairs(kPitchMantissaTable);

int pitchToPhaseStep(int pitch) {
  if (pitch == 0) return 0;
  const int octave = (pitch >> 14) & 0xF;
  return (mantissa(pitch) >> 1) >> (15 - octave);
}

int decodeCutoff(int cutoff) {
  if (cutoff == 0) return 0;
  const int octave = (cutoff >> 14) & 0xF;
  return ((mantissa(cutoff) << 1) >> (15 - octave)) & 0xFFFFE;
}

RampControl unpackRampControl(uint16_t word) {
  RampControl control;
  control.rate = uint16_t(word & 0xFFF);
  control.rampRange = uint8_t((word >> 12) & 3);
  const int mode = word >> 14;
  control.rampMode = uint8_t(mode == 0 ? 0 : mode == 1 ? 1 : 2);
  return control;
}

}  // namespace gs88
