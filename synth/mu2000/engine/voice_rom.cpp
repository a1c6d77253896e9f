/*
 * Reads a program ROM image through voice_rom, where bytes past the image read as 0 and words and
 * double words are big-endian. Recognition hashes three 8-byte runs and checks one 16-bit word
 * against a rom_identity; text, value, label, icon_of and drum_key_name return nothing until it
 * succeeds. lookup turns mode, bank MSB, LSB and program into a bank through the TG300B or XG bank
 * tables, and then into a voice record offset, with 0 for none. Kit names and drum key names come
 * from per-program index tables and 12-byte kit records for MSBs 126 and 127.
 */
#include "synth/mu2000/engine/voice_rom.h"

namespace xg {

// Its check word lies past the end of every 4 MiB image, so nothing matches.
const rom_identity SHIPPED_ROM_IDENTITY = {{0x1D0154, 0x2AEB6F, 0x2B3420}, 0x00000000u, kProgramRomBytes, 0x0000};

bool recognise(const std::vector<uint8_t>& image, const rom_identity& identity) {
  if (image.size() != kProgramRomBytes) return false;
  // A 32-bit FNV-1a hash over the three 8-byte runs in order; a wrong image size, or a run or the
  // word reaching past the image, gives false.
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

// Bytes 0x12 then 0x34 give 0x1234, and a word straddling the end keeps its high byte with a low
// byte of 0.
uint16_t voice_rom::word(uint64_t offset) const { return uint16_t(byte(offset) << 8 | byte(offset + 1)); }

uint32_t voice_rom::dword(uint64_t offset) const { return uint32_t(word(offset)) << 16 | word(offset + 2); }


namespace {

// Program-ROM tables of the voice lookup.
constexpr uint32_t kTg300bBanks = 0x283D50;      // bank index by MSB; 0xFF: the default bank
constexpr uint32_t kXgBanks = 0x283950;          // bank index, or a code that lets the LSB pick
constexpr uint32_t kXgLsbBanks = 0x2839D0;       // code 0, bank-map select off
constexpr uint32_t kXgLsbBanksMapped = 0x283A50; // code 0, bank-map select on
constexpr uint32_t kXgLsbBanks77 = 0x283AD0;     // code 77
constexpr uint32_t kXgLsbBanks201 = 0x292640;    // code 201, bank-map select off
constexpr uint32_t kXgLsbBanks201Mapped = 0x2926C0;
constexpr uint32_t kVoiceTable = 0x267F50;       // 128 32-bit entries per bank
constexpr uint32_t kVoiceRecords = 0x200EE0;     // voice offset = this + 2 x entry
constexpr uint32_t kVoiceRecordsEnd = 0x23CECF;
constexpr int kDefaultBank = 76;

constexpr uint32_t kKitIndex127 = 0x299FCC;
constexpr uint32_t kKitIndex126 = 0x29BE58;
constexpr uint32_t kKits127 = 0x299DC0;
constexpr uint32_t kKits126 = 0x29BDEC;
constexpr uint32_t kKitRecordBytes = 12;
constexpr uint32_t kEmptyKitName = 0x299F28;

// Bank codes 0, 77 and 201 name no bank; instead, they send the LSB through one of the tables that
// lsb_table picks.
bool lsb_picks_bank(int code) { return code == 0 || code == 77 || code == 201; }

// The table in which the LSB picks the bank for a bank code.
uint32_t lsb_table(int code, int bank_map_select) {
  if (code == 77) return kXgLsbBanks77;
  if (code == 201) return bank_map_select ? kXgLsbBanks201Mapped : kXgLsbBanks201;
  return bank_map_select ? kXgLsbBanksMapped : kXgLsbBanks;
}

}  // namespace

int32_t voice_rom::lookup(int mode, int bank_map_select, int msb, int lsb, int program) const {
  msb &= 0x7F, lsb &= 0x7F, program &= 0x7F;
  // Modes other than 0 and 1 keep the default bank.
  int bank = kDefaultBank;
  if (mode == 0) {
    bank = byte(kTg300bBanks + uint32_t(msb));
    if (bank == 0xFF) bank = kDefaultBank;
  } else if (mode == 1) {
    // MSB 16 with LSB 0 or 1 yields 0, the same result as a record out of range.
    if (msb == 16 && lsb <= 1) return 0;
    bank = byte(kXgBanks + uint32_t(msb));
    if (lsb_picks_bank(bank)) bank = byte(lsb_table(bank, bank_map_select) + uint32_t(lsb));
  }
  // Each bank holds 128 four-byte entries, 512 bytes in all, so bank 76, program 5 reads 0x267F50
  // + 0x9800 + 0x14 = 0x271764.
  const uint64_t at = kVoiceTable + 512 * uint64_t(bank) + 4 * uint64_t(program);
  const uint64_t offset = kVoiceRecords + 2 * uint64_t(dword(at));
  // The entry counts 2-byte units from kVoiceRecords, and a record whose 16 bytes would reach
  // kVoiceRecordsEnd gives 0.
  if (offset > 0xFFFFFFFFu || offset + 16 >= kVoiceRecordsEnd) return 0;
  return int32_t(offset);
}

bool voice_rom::lsb_ok(int mode, int bank_map_select, int msb, int lsb) const {
  lsb &= 0x7F;
  if (mode != 1 || lsb == 0) return true;
  const int code = byte(kXgBanks + uint32_t(msb & 0x7F));
  if (!lsb_picks_bank(code)) return true;
  const uint32_t table = lsb_table(code, bank_map_select);
  // An LSB is valid only when its bank differs from the bank that LSB 0 gives; LSB 0, other modes
  // and MSBs whose code the LSB does not pick for always pass.
  return byte(table + uint32_t(lsb)) != byte(table);
}

voice_rom::kit_label voice_rom::kit_name(int msb, int program) const {
  kit_label label;
  if (msb != 126 && msb != 127) return label;
  const bool sfx = msb == 126;
  // A per-program index byte selects a 12-byte kit record whose first 8 bytes are the name, with
  // trailing spaces and zero bytes trimmed below.
  const int index = byte((sfx ? kKitIndex126 : kKitIndex127) + uint32_t(program & 0x7F));
  const uint64_t record = (sfx ? kKits126 : kKits127) + kKitRecordBytes * uint64_t(index);
  bool empty = true;
  for (int i = 0; i < 8; ++i) empty = empty && byte(record + i) == byte(kEmptyKitName + i);
  if (empty) return label;
  int length = 8;
  while (length > 0 && (byte(record + length - 1) == ' ' || byte(record + length - 1) == 0)) --length;
  for (int i = 0; i < length; ++i) label.text[i] = char(byte(record + i));
  return label;
}

int voice_rom::kit_number(int msb, int program) const {
  // (kit, program) pairs, first match wins: kit 36 answers programs 0 and 126.
  static constexpr uint8_t DRUMS[32][2] = {
      {0, 127}, {1, 1},   {2, 8},   {3, 16},  {4, 24},  {5, 25},  {6, 32},  {7, 40},
      {8, 48},  {9, 2},   {10, 29}, {11, 26}, {12, 28}, {13, 27}, {14, 3},  {15, 9},
      {16, 17}, {17, 33}, {18, 4},  {19, 5},  {20, 64}, {21, 65}, {22, 66}, {23, 6},
      {24, 7},  {25, 30}, {26, 31}, {27, 41}, {34, 56}, {35, 57}, {36, 0},  {36, 126},
  };
  static constexpr uint8_t SFX[8][2] = {{47, 0}, {48, 1}, {28, 16}, {29, 17}, {30, 18}, {31, 32}, {32, 33}, {33, 34}};
  // A kit with no name has no number. Past that, MSB 127 searches DRUMS and MSB 126 searches SFX
  // by program, so MSB 127 program 25 gives kit 5.
  if (kit_name(msb, program).empty()) return -1;
  if (msb == 127) {
    for (const auto& pair : DRUMS) {
      if (pair[1] == program) return pair[0];
    }
    return -1;
  }
  for (const auto& pair : SFX) {
    if (pair[1] == program) return pair[0];
  }
  return -1;
}

int voice_rom::tg300b_kit_number(int program) {
  for (const tg300b_kit& entry : TG300B_KITS) {
    if (entry.program == program) return entry.kit;
  }
  return kTg300bStandardKit;
}

}  // namespace xg

namespace xg {

namespace {

constexpr uint32_t kKitIcon = 0x1CD0E4;        // drum and SFX kits, when its first row is 0x000E
constexpr uint32_t kReferenceVoice = 0x22D8D4;  // 7 name bytes of the voice with its own icon
constexpr uint32_t kReferenceIcon = 0x1BC670;
constexpr uint32_t kSfxIcon = 0x1BC690;
constexpr uint32_t kCategoryIcons = 0x1BBF70;  // 32 bytes per category
constexpr uint32_t kProgramCategories = 0x1CD044;
constexpr uint32_t kIconBytes = 32;

}  // namespace

std::string voice_rom::text(rom_position::rom_text t) const {
  std::string out;
  if (!m_recognised) return out;
  // Only the low 8 bits of the length count, and reading stops at the first zero byte.
  const uint32_t length = t.length & 0xFF;
  for (uint32_t i = 0; i < length; ++i) {
    const uint8_t c = byte(uint64_t(t.offset) + i);
    if (c == 0) break;
    out.push_back(char(c));
  }
  return out;
}

std::string voice_rom::value(rom_position::rom_text t) const {
  std::string out = text(t);
  while (!out.empty() && (out.back() == ' ' || out.back() == 0)) out.pop_back();
  return out;
}

bool voice_rom::copy_icon(uint32_t offset, uint16_t* out) const {
  // Copies 16 big-endian rows of 16 bits each, 32 bytes in all, so out must hold 16 words.
  for (int r = 0; r < 16; ++r) out[r] = word(uint64_t(offset) + 2 * uint64_t(r));
  return true;
}

bool voice_rom::icon_of(int32_t record, int msb, int program, uint16_t* out) const {
  if (!m_recognised) return false;
  if (msb == 126 || msb == 127) return word(kKitIcon) == 0x000E && copy_icon(kKitIcon, out);
  const uint32_t at = uint32_t(record);
  if (record < 0 || at < kVoiceRecords || at > kVoiceRecordsEnd - 1 - 16) return false;
  bool reference = true;
  // Bytes 2-8 of the record are compared with kReferenceVoice, and a match wins over MSB 64 and
  // the category.
  for (uint32_t i = 0; i < 7; ++i) reference = reference && byte(at + 2 + i) == byte(kReferenceVoice + i);
  if (reference) return copy_icon(kReferenceIcon, out);
  if (msb == 64) return copy_icon(kSfxIcon, out);
  // The program's category byte picks a 32-byte icon, so category 3 reads from 0x1BBF70 + 96.
  return copy_icon(kCategoryIcons + kIconBytes * byte(kProgramCategories + uint32_t(program % 128)), out);
}

}  // namespace xg

namespace xg {

std::string voice_rom::label(rom_position::rom_text t) const {
  std::string text = value(t);
  const size_t equals = text.find('=');
  // Everything after the first '=' is cut, keeping the '=' itself, so "Cutoff=64" gives "Cutoff=".
  if (equals != std::string::npos) text.resize(equals + 1);
  return text;
}

std::string voice_rom::drum_key_name(int msb, int program, int note) const {
  if (note < 13 || note > 91 || (msb != 126 && msb != 127) || !recognised()) return {};
  // The slot uses the same index tables as kit_name, and the list pointer is the double word at
  // byte 8 of the 12-byte kit record.
  const uint32_t slot = byte((msb == 127 ? 0x299FCCu : 0x29BE58u) + uint32_t(program % 128));
  const uint32_t list = dword((msb == 127 ? 0x299DC8u : 0x29BDF4u) + 12 * slot);
  const uint64_t size = uint64_t(end() - begin());
  // The list holds 12 bytes for each of notes 13-91, 79 x 12 = 948 in all, and must start above
  // 0x1FFFFF.
  if (list <= 0x1FFFFF || uint64_t(list) + 948 > size) return {};
  std::string name;
  bool all_stars = true;
  for (int i = 0; i < 12; ++i) {
    // Note 36 reads entry 23, bytes list + 276 to list + 287. Any byte outside printable ASCII
    // gives an empty name, as does a name of 12 stars.
    const uint8_t c = byte(uint64_t(list) + 12 * uint64_t(note - 13) + uint64_t(i));
    if (c < 0x20 || c > 0x7E) return {};
    all_stars = all_stars && c == '*';
    name += char(c);
  }
  if (all_stars) return {};
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

}  // namespace xg
