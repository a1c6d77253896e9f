#include "synth/cm64/pcm/cm32p_params.h"

namespace cm64sim::pcm {

std::array<uint8_t, kDefaultBytes> powerOnDefaults(const ProgramRom& rom) {
  std::array<uint8_t, kDefaultBytes> b{};
  for (size_t i = 0; i < size_t(kSystemBytes); ++i) b[i] = rom.at(0x4802 + i);
  for (size_t i = 0; i < size_t(kParts * kPartBytes); ++i) b[size_t(kSystemBytes) + i] = rom.at(0x4816 + i);
  return b;
}

void Cm32pParams::loadDefaults() {
  const std::array<uint8_t, kDefaultBytes> b = powerOnDefaults(program);
  for (size_t i = 0; i < system.size(); ++i) system[i] = b[i];
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t i = 0; i < size_t(kPartBytes); ++i) parts[p][i] = b[size_t(kSystemBytes) + p * kPartBytes + i];
  }
  partLevel.fill(100);
  changed = 0;
}

}  // namespace cm64sim::pcm
