/*
 * Fills the CM-32P parameter memory from the program ROM and applies Roland DT1 system-exclusive
 * writes to it. powerOnDefaults copies the 17 system bytes and six 21-byte part records.
 * loadDefaults spreads them into system and parts, sets every expression to 100 and clears
 * systemWritten. applyDt1 checks the header and checksum, decodes the 21-bit address and hands the
 * data to writePatch or writeSystem, which clamp each byte they store to a per-byte maximum read
 * from the ROM. rampTargets turns level, expression and pan into ramp targets through ROM tables,
 * and loadPatch copies a program's first 19 patch bytes from ROM.
 */
#include "synth/cm64/pcm/cm32p_params.h"

#include <algorithm>

namespace cm64sim::pcm {

std::array<uint8_t, kDefaultBytes> powerOnDefaults(const ProgramRom& rom) {
  std::array<uint8_t, kDefaultBytes> b{};
  for (size_t i = 0; i < size_t(kSystemBytes); ++i) b[i] = rom.at(0x4802 + i);
  // The part records lie back to back in ROM and land right after the system block, at index 17.
  for (size_t i = 0; i < size_t(kParts * kPartBytes); ++i) b[size_t(kSystemBytes) + i] = rom.at(0x4816 + i);
  return b;
}

void Cm32pParams::loadDefaults() {
  const std::array<uint8_t, kDefaultBytes> b = powerOnDefaults(program);
  for (size_t i = 0; i < system.size(); ++i) system[i] = b[i];
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t i = 0; i < size_t(kPartBytes); ++i) parts[p][i] = b[size_t(kSystemBytes) + p * kPartBytes + i];
  }
  expression.fill(100);
  systemWritten = 0;
}

namespace {

constexpr uint32_t kPatchMaximum = 0x57BC;
constexpr uint32_t kSystemMaximum = 0x5985;
constexpr uint32_t kProgramPatches = 0xB454;  // 19 bytes for each of programs 0-63
constexpr uint32_t kCardPatch = 0xB916;       // bytes 2-18 shared by programs 64-127
constexpr uint32_t kAreaStart = 0x140000;     // 50 00 00h
constexpr uint32_t kAreaEnd = 0x150000;
constexpr uint32_t kAttenuationGain = 0x929C;  // attenuation to gain
constexpr uint32_t kLevelComplement = 0x941C;  // level to attenuation complement
constexpr uint32_t kPanB = 0x9481;
constexpr uint32_t kPanA = 0x9501;

}  // namespace

int Cm32pParams::writePatch(unsigned offset, const uint8_t* data, unsigned count, uint8_t& touched) {
  // kLast is 6 * 21 - 1 = 125 (7Dh), so patch offsets 0-125 reach every byte of every part.
  constexpr unsigned kLast = kParts * kPartBytes - 1;
  if (offset > kLast) return kIgnored;
  for (unsigned i = 0; i < count && offset + i <= kLast; ++i) {
    const unsigned q = offset + i;
    const unsigned byte = q % kPartBytes;
    // One limit table serves all parts, indexed by byte within the record; e.g. offset 22 is part
    // 1 byte 1, limited by the ROM byte at kPatchMaximum + 1.
    parts[q / kPartBytes][byte] = std::min(data[i], program.at(kPatchMaximum + byte));
    touched |= uint8_t(1u << (q / kPartBytes));
  }
  return kPatchWritten;
}

int Cm32pParams::writeSystem(unsigned offset, const uint8_t* data, unsigned count) {
  // Set before the range check, so a write that stores no byte still marks the system block as
  // written.
  systemWritten = 1;
  if (count > 0 && offset < kSystemBytes) {
    for (unsigned i = 0; i < count && offset + i < kSystemBytes; ++i) {
      system[offset + i] = std::min(data[i], program.at(kSystemMaximum + offset + i));
    }
  }
  // Only the first part can hold a partial reserve here.
  std::fill(system.begin() + 5, system.begin() + 10, uint8_t(0));
  return kSystemWritten;
}

int Cm32pParams::applyDt1(std::span<const uint8_t> m, uint8_t& touched) {
  // Cleared first so that a rejected message reports no parts written.
  touched = 0;
  const size_t n = m.size();
  if (n < 6 || m[0] != 0xF0 || m[1] != 0x41 || m[2] != 0x10 || m[3] != 0x16 || m[4] != 0x12) return kIgnored;
  // A message of 10 bytes or fewer is only accepted as a reset, whose address byte is 7Fh.
  if (n <= 10 && m[5] != 0x7F) return kIgnored;
  unsigned sum = 0;
  // The sum covers address, data and checksum and stops at the first byte of 80h or above (the
  // F7h), so a correct message sums to a multiple of 128.
  for (size_t i = 5; i < n && m[i] < 0x80; ++i) sum += m[i];
  if (sum % 128 != 0) return kIgnored;
  if (m[5] == 0x7F) return kReset;

  // Three 7-bit bytes give a 21-bit address; 50 00 00h becomes 50h << 14 = 140000h.
  const uint32_t a = uint32_t(m[5]) << 14 | uint32_t(m[6]) << 7 | m[7];
  // Ten bytes are not data: five header bytes, three address bytes, the checksum and F7h.
  const uint32_t d = uint32_t(n - 10);
  const uint8_t* data = m.data() + 8;
  const uint32_t end = a + d;
  // end is one past the last data byte and must fall in 140000h-14FFFFh.
  if (end < kAreaStart || end > kAreaEnd - 1) return kIgnored;
  const uint32_t o = a & 0xFFFF;
  if (m[5] < 0x50 || m[5] > 0x53) {
    // Starts below the area and runs into it.
    const uint32_t skip = kAreaStart - a;
    // e.g. a = 13FFFEh with 4 data bytes: end is 140002h, 2 bytes are skipped and 2 are written at
    // patch offset 0.
    return writePatch(0, data + skip, d - skip, touched);
  }
  if (o <= 0x7E) return writePatch(o, data, d, touched);
  const uint32_t endOffset = end & 0xFFFF;
  // Offsets 4000h-4980h are the 51 xx xxh range; a message starting or ending there is dropped
  // whole.
  if ((o >= 0x4000 && o <= 0x4980) || (endOffset >= 0x4000 && endOffset <= 0x4980)) return kIgnored;
  // Offset 8000h is 52 00 00h; starts beyond 8010h are ignored.
  if (o >= 0x8000) return o <= 0x8010 ? writeSystem(o - 0x8000, data, d) : kIgnored;
  if (endOffset < 0x8000) return kIgnored;
  const uint32_t skip = 0x8000 - o;
  // A message starting between the two areas that ends at or past 8000h writes the system block
  // from byte 0; e.g. o = 7FFEh skips 2 bytes.
  return writeSystem(0, data + skip, d - skip);
}

void Cm32pParams::rampTargets(int part, bool roundB, uint8_t& a, uint8_t& b) const {
  const size_t p = size_t(part);
  const uint8_t level = parts[p][20];
  const uint8_t pan = parts[p][19];
  // Complement is 255 minus the level's table entry, or 0 when that index falls past the ROM
  // image.
  const int complement = kLevelComplement + level < program.size ? 255 - program.at(kLevelComplement + level) : 0;
  // The expression's entry is subtracted, floored at 0, and the result indexes the
  // attenuation-to-gain table.
  const int c = std::max(0, complement - int(program.at(kLevelComplement + expression[p])));
  const unsigned g = program.at(kAttenuationGain + unsigned(c));
  // Each pan table entry is scaled by the gain and divided by 256; A always rounds, B only when
  // roundB is set.
  a = uint8_t((program.at(kPanA + pan) * g + 128) >> 8);
  b = uint8_t((program.at(kPanB + pan) * g + (roundB ? 128u : 0u)) >> 8);
}

void Cm32pParams::loadPatch(int part, uint8_t number) {
  std::array<uint8_t, kPartBytes>& patch = parts[size_t(part)];
  if (number <= 63) {
    // Programs 0-63 each have their own 19-byte record, e.g. program 2 at B454h + 38 = B47Ah.
    for (uint32_t i = 0; i < 19; ++i) patch[i] = program.at(kProgramPatches + 19u * number + i);
  } else {
    patch[0] = 1;
    // Programs 64-127 select card tone number - 64, and all share bytes 2-18.
    patch[1] = uint8_t(number - 64);
    for (uint32_t i = 2; i < 19; ++i) patch[i] = program.at(kCardPatch + i - 2);
  }
}

}  // namespace cm64sim::pcm
