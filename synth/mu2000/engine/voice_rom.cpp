#include "synth/mu2000/engine/voice_rom.h"

namespace xg {

// Its check word lies past the end of every 4 MiB image, so nothing matches.
const rom_identity SHIPPED_ROM_IDENTITY = {{0x1D0154, 0x2AEB6F, 0x2B3420}, 0x00000000u, kProgramRomBytes, 0x0000};

bool recognise(const std::vector<uint8_t>& image, const rom_identity& identity) {
  if (image.size() != kProgramRomBytes) return false;
  uint32_t hash = 0x811C9DC5u;
  for (uint32_t run : identity.runs) {
    if (uint64_t(run) + 8 > image.size()) return false;
    for (int i = 0; i < 8; ++i) {
      hash ^= image[run + i];
      hash *= 0x01000193u;
    }
  }
  if (uint64_t(identity.word_at) + 2 > image.size()) return false;
  const uint16_t word = uint16_t(image[identity.word_at] << 8 | image[identity.word_at + 1]);
  return hash == identity.hash && word == identity.word;
}

voice_rom::voice_rom(image program, const rom_identity& identity) : m_program(std::move(program)) {
  m_recognised = m_program && recognise(*m_program, identity);
}

uint8_t voice_rom::byte(uint64_t offset) const {
  return m_program && offset < m_program->size() ? (*m_program)[offset] : 0;
}

uint16_t voice_rom::word(uint64_t offset) const { return uint16_t(byte(offset) << 8 | byte(offset + 1)); }

uint32_t voice_rom::dword(uint64_t offset) const { return uint32_t(word(offset)) << 16 | word(offset + 2); }

}  // namespace xg
