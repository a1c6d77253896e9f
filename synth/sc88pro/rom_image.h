// The user's SC-88Pro ROM set in memory: the control ROM, read only through
// bounds-checked big-endian accessors, and the 20 MiB wave memory made by
// unscrambling wave ROMs A, B and C. Every out-of-range read ends in
// `gs88::fail`; nothing is ever read outside an image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "synth/sc88pro/romdir.h"

namespace gs88 {

class RomImage {
 public:
  static constexpr uint64_t kControlRomBytes = 0x100000;
  static constexpr uint64_t kWaveMemoryBytes = 0x1400000;  // A at 0, B at 8 MiB, C at 16 MiB

  RomImage(std::vector<uint8_t> controlRom, const std::vector<uint8_t>& waveA,
           const std::vector<uint8_t>& waveB, const std::vector<uint8_t>& waveC);
  RomImage(RomImage&&) = default;
  RomImage& operator=(RomImage&&) = default;
  RomImage(const RomImage&) = delete;
  RomImage& operator=(const RomImage&) = delete;

  const std::vector<uint8_t>& controlRom() const { return m_controlRom; }
  const std::vector<uint8_t>& waveMemory() const { return m_waveMemory; }

  // Inline, with the failures out of line: the control tick reads tables
  // by the hundred, and with the table known at the call the kind's switch
  // and the element size fold away.
  uint8_t u8(uint64_t offset) const {
    if (offset >= m_controlRom.size()) outsideControlRom();
    return m_controlRom[offset];
  }
  int8_t s8(uint64_t offset) const { return int8_t(u8(offset)); }
  uint16_t u16(uint64_t offset) const {
    if (offset >= m_controlRom.size() || m_controlRom.size() - offset < 2) outsideControlRom();
    return uint16_t(m_controlRom[offset] << 8 | m_controlRom[offset + 1]);
  }
  int16_t s16(uint64_t offset) const { return int16_t(u16(offset)); }
  uint32_t u24(uint64_t offset) const {
    const uint32_t high = u8(offset);
    return high << 16 | u16(offset + 1);
  }
  uint32_t u32(uint64_t offset) const {
    const uint32_t high = u16(offset);
    return high << 16 | u16(offset + 2);
  }
  int32_t s32(uint64_t offset) const { return int32_t(u32(offset)); }

  // Offset of element `index` of the table.
  [[gnu::always_inline]] uint64_t recordOffset(const romdir::RomTable& table, int64_t index) const {
    if (index < 0 || index >= int64_t(table.count)) tableIndexOutOfRange();
    return uint64_t(table.offset) + uint64_t(index) * romdir::elementSize(table);
  }
  // Scalar element `index`, sign- or zero-extended by the table's kind.
  [[gnu::always_inline]] int64_t tableElement(const romdir::RomTable& table, int64_t index) const {
    const uint64_t at = recordOffset(table, index);
    switch (table.kind) {
      case romdir::kU8: return u8(at);
      case romdir::kS8: return s8(at);
      case romdir::kU16: return u16(at);
      case romdir::kS16: return s16(at);
      case romdir::kU32: return u32(at);
      case romdir::kS32: return s32(at);
      default: recordTableHasNoScalars();
    }
  }
  // The element that stands for `value` (index value + bias).
  [[gnu::always_inline]] int64_t tableValue(const romdir::RomTable& table, int64_t value) const {
    return tableElement(table, value + table.bias);
  }

  // Wave memory, addressed as the sample engine does: bank (4 MiB), block
  // (1 MiB) and offset within the block.
  uint64_t wavePosition(int bank, int block, unsigned offset) const;
  // The 4-bit shift shared by 16 consecutive samples; one little-endian
  // word at the start of the block holds those of 64 samples.
  int sampleExponent(int bank, int block, unsigned sample) const;
  // The sample's signed byte shifted left by its exponent; an exponent above
  // 10 marks silence and reads nothing more.
  int sampleDelta(int bank, int block, unsigned sample) const;

 private:
  [[noreturn]] static void outsideControlRom();
  [[noreturn]] static void tableIndexOutOfRange();
  [[noreturn]] static void recordTableHasNoScalars();
  static void requireSize(const std::vector<uint8_t>& bytes, uint64_t expected, const char* what);

  std::vector<uint8_t> m_controlRom;
  std::vector<uint8_t> m_waveMemory;
};

// Reads the control ROM forward from `position`, checking every byte.
struct RomCursor {
  const RomImage& image;
  uint64_t position;

  uint8_t u8() { return image.u8(position++); }
  int8_t s8() { return int8_t(u8()); }
  uint16_t u16() {
    uint16_t value = image.u16(position);
    position += 2;
    return value;
  }
  int16_t s16() { return int16_t(u16()); }
  uint32_t u24() {
    uint32_t value = image.u24(position);
    position += 3;
    return value;
  }
  // n bytes as they are stored.
  std::string text(size_t n);
};

}  // namespace gs88
