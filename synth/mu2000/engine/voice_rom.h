// Read-only access to the program ROM for voice lookups and the panel's
// texts. Safe on any thread: it only reads the shared image, and every read
// past the image's end gives 0.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace xg {

// What identifies one program-ROM revision: an FNV-1a hash over three runs
// of 8 bytes and one 16-bit big-endian word.
struct rom_identity {
  uint32_t runs[3];
  uint32_t hash;
  uint32_t word_at;
  uint16_t word;
};

// The revision this build accepts. No dump has been checked against it, so
// it matches no real image yet: every ROM plays, and only the panel's ROM
// texts wait for a recognised one.
extern const rom_identity SHIPPED_ROM_IDENTITY;

inline constexpr uint32_t kProgramRomBytes = 0x400000;

// True when `image` is a 4 MiB program ROM of the revision `identity` names.
bool recognise(const std::vector<uint8_t>& image, const rom_identity& identity);

class voice_rom {
 public:
  using image = std::shared_ptr<const std::vector<uint8_t>>;

  explicit voice_rom(image program, const rom_identity& identity = SHIPPED_ROM_IDENTITY);

  bool recognised() const { return m_recognised; }
  const uint8_t* begin() const { return m_program ? m_program->data() : nullptr; }
  const uint8_t* end() const { return m_program ? m_program->data() + m_program->size() : nullptr; }

  uint8_t byte(uint64_t offset) const;
  uint16_t word(uint64_t offset) const;   // big-endian
  uint32_t dword(uint64_t offset) const;  // big-endian

 private:
  image m_program;
  bool m_recognised = false;
};

}  // namespace xg
