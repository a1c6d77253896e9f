// The identity that recognises a synthetic program image as it is (the
// shipped identity recognises none), for tests of what a recognised ROM
// shows. Kept apart from the ROM builder: the XG engine's own namespace
// would clash with the effect code's in tests that use both.
#pragma once

#include <cstdint>
#include <vector>

#include "synth/mu2000/engine/voice_rom.h"

namespace mu2000_roms {

inline xg::rom_identity identity_of(const std::vector<uint8_t>& image) {
  xg::rom_identity identity = xg::SHIPPED_ROM_IDENTITY;
  uint32_t hash = 0x811C9DC5u;
  for (uint32_t run : identity.runs) {
    for (uint32_t i = 0; i < 8; ++i) {
      hash ^= run + i < image.size() ? image[run + i] : 0;
      hash *= 0x01000193u;
    }
  }
  identity.hash = hash;
  identity.word_at = xg::kProgramRomBytes - 2;
  identity.word = image.size() >= xg::kProgramRomBytes
                      ? uint16_t(image[xg::kProgramRomBytes - 2] << 8 | image[xg::kProgramRomBytes - 1])
                      : 0;
  return identity;
}

}  // namespace mu2000_roms
