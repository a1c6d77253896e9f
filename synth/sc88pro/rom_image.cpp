#include "synth/sc88pro/rom_image.h"

#include <string>
#include <utility>

#include "synth/sc88pro/fail.h"
#include "synth/sc88pro/wave_rom_unscramble.h"

namespace gs88 {

namespace {

constexpr uint64_t kBankBytes = 0x400000;
constexpr uint64_t kBlockBytes = 0x100000;

[[noreturn]] void outsideControlRom() { fail("control ROM read outside the image"); }
[[noreturn]] void outsideWaveMemory() { fail("wave ROM read outside the image"); }

}  // namespace

RomImage::RomImage(std::vector<uint8_t> controlRom, const std::vector<uint8_t>& waveA,
                   const std::vector<uint8_t>& waveB, const std::vector<uint8_t>& waveC)
    : m_controlRom(std::move(controlRom)) {
  requireSize(m_controlRom, kControlRomBytes, "control ROM");
  requireSize(waveA, 0x800000, "wave ROM A");
  requireSize(waveB, 0x800000, "wave ROM B");
  requireSize(waveC, 0x400000, "wave ROM C");
  m_waveMemory.reserve(kWaveMemoryBytes);
  for (const std::vector<uint8_t>* dump : {&waveA, &waveB, &waveC}) {
    std::vector<uint8_t> plain = unscrambleWaveRom(*dump);
    m_waveMemory.insert(m_waveMemory.end(), plain.begin(), plain.end());
  }
}

void RomImage::requireSize(const std::vector<uint8_t>& bytes, uint64_t expected, const char* what) {
  if (bytes.size() == expected) return;
  fail(std::string(what) + " has wrong size (" + std::to_string(bytes.size()) + " bytes, expected " +
       std::to_string(expected) + ")");
}

uint8_t RomImage::u8(uint64_t offset) const {
  if (offset >= m_controlRom.size()) outsideControlRom();
  return m_controlRom[offset];
}

uint16_t RomImage::u16(uint64_t offset) const {
  if (offset >= m_controlRom.size() || m_controlRom.size() - offset < 2) outsideControlRom();
  return uint16_t(m_controlRom[offset] << 8 | m_controlRom[offset + 1]);
}

uint32_t RomImage::u24(uint64_t offset) const {
  uint32_t high = u8(offset);
  return high << 16 | u16(offset + 1);
}

uint32_t RomImage::u32(uint64_t offset) const {
  uint32_t high = u16(offset);
  return high << 16 | u16(offset + 2);
}

uint64_t RomImage::recordOffset(const romdir::RomTable& table, int64_t index) const {
  if (index < 0 || index >= int64_t(table.count)) fail("ROM table index out of range");
  uint32_t size = romdir::elementSize(table);
  return uint64_t(table.offset) + uint64_t(index) * size;
}

int64_t RomImage::tableElement(const romdir::RomTable& table, int64_t index) const {
  uint64_t at = recordOffset(table, index);
  switch (table.kind) {
    case romdir::kU8: return u8(at);
    case romdir::kS8: return s8(at);
    case romdir::kU16: return u16(at);
    case romdir::kS16: return s16(at);
    case romdir::kU32: return u32(at);
    case romdir::kS32: return s32(at);
    default: fail("record tables have no scalar elements");
  }
}

int64_t RomImage::tableValue(const romdir::RomTable& table, int64_t value) const {
  return tableElement(table, value + table.bias);
}

uint64_t RomImage::wavePosition(int bank, int block, unsigned offset) const {
  if (bank < 0 || block < 0 || block > 3 || offset >= kBlockBytes) outsideWaveMemory();
  uint64_t position = uint64_t(bank) * kBankBytes + uint64_t(block) * kBlockBytes + offset;
  if (position >= m_waveMemory.size()) outsideWaveMemory();
  return position;
}

int RomImage::sampleExponent(int bank, int block, unsigned sample) const {
  uint64_t wordOffset = uint64_t(sample / 64) * 2;
  if (bank < 0 || block < 0 || block > 3 || wordOffset >= kBlockBytes) outsideWaveMemory();
  uint64_t at = uint64_t(bank) * kBankBytes + uint64_t(block) * kBlockBytes + wordOffset;
  if (at >= m_waveMemory.size() || m_waveMemory.size() - at < 2) outsideWaveMemory();
  unsigned word = unsigned(m_waveMemory[at]) | unsigned(m_waveMemory[at + 1]) << 8;
  return int(word >> (4 * ((sample / 16) % 4)) & 0xF);
}

int RomImage::sampleDelta(int bank, int block, unsigned sample) const {
  int exponent = sampleExponent(bank, block, sample);
  if (exponent > 10) return 0;
  if (sample >= kBlockBytes) outsideWaveMemory();
  uint64_t at = uint64_t(bank) * kBankBytes + uint64_t(block) * kBlockBytes + sample;
  if (at >= m_waveMemory.size()) outsideWaveMemory();
  return int(int8_t(m_waveMemory[at])) * (1 << exponent);
}

std::string RomCursor::text(size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(char(image.u8(position++)));
  return out;
}

}  // namespace gs88
