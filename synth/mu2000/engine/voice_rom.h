// Read-only access to the program ROM for voice lookups and the panel's
// texts. Safe on any thread: it only reads the shared image, and every read
// past the image's end gives 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xg {

namespace rom_position {
// A program-ROM text: its offset and its length (low 8 bits used).
struct rom_text {
  uint32_t offset;
  uint32_t length;
};
// The icons of the A/D banks 0-7.
inline constexpr uint32_t ICON_AD_BANKS[8] = {0x1CD504, 0x1CD524, 0x1CD544, 0x1CD564,
                                              0x1CD5C4, 0x1BC110, 0x1CD604, 0x1CD624};
}  // namespace rom_position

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

// Every lookup reads the image as it is: recognition only decides whether
// the panel may show the ROM's texts.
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

  // A drum kit's name: at most 8 characters, NUL-terminated.
  struct kit_label {
    char text[9] = {};
    bool empty() const { return text[0] == 0; }
  };

  // The program-ROM offset of the voice record that a bank and program
  // select, or 0 when there is none. `mode` 1 is XG, 0 TG300B; the
  // bank-map select chooses between the two XG tables of some banks.
  int32_t lookup(int mode, int bank_map_select, int msb, int lsb, int program) const;
  // False for an XG bank LSB that selects nothing other than LSB 0 does,
  // so that receiving it need not change the selection.
  bool lsb_ok(int mode, int bank_map_select, int msb, int lsb) const;
  // The drum kit that a drum bank (127; any other MSB means the SFX kits of
  // 126) and program select, or -1.
  int kit_number(int msb, int program) const;
  kit_label kit_name(int msb, int program) const;

  // The panel's texts and icons; with an unrecognised ROM every text is
  // empty and no icon is found.
  // The text's bytes up to its first NUL.
  std::string text(rom_position::rom_text t) const;
  // `text` without trailing blanks and NULs.
  std::string value(rom_position::rom_text t) const;
  // `value` cut after its first '=' (the whole text when it has none).
  std::string label(rom_position::rom_text t) const;
  // The 12-character name of the drum voice on `note` (13-91) of kit bank
  // `msb` (126, 127) and `program`, trailing blanks removed; empty when the
  // ROM names none.
  std::string drum_key_name(int msb, int program, int note) const;
  // The 16 rows of the icon of a voice record (bank MSB, program); false
  // when there is none.
  bool icon_of(int32_t record, int msb, int program, uint16_t* out) const;
  // The 16 big-endian rows at `offset`; rows past the image read 0.
  bool copy_icon(uint32_t offset, uint16_t* out) const;

  // Drum kit of a TG300B drum part by program; every other program
  // selects the standard kit.
  struct tg300b_kit {
    uint8_t program;
    uint8_t kit;
  };
  static constexpr tg300b_kit TG300B_KITS[10] = {{0, 37},  {8, 38},  {16, 39}, {24, 40},  {25, 41},
                                                 {32, 42}, {40, 43}, {48, 44}, {56, 46}, {127, 45}};
  static constexpr int kTg300bStandardKit = 37;
  static int tg300b_kit_number(int program);

 private:
  image m_program;
  bool m_recognised = false;
};

}  // namespace xg
