/*
 * Builds the ROM image and reads its wave memory. The constructor checks each dump's size, then
 * unscrambles wave ROMs A, B and C and appends them in that order. Wave reads address bank, block
 * and offset and fail before touching any byte outside the memory. A sample is a signed byte
 * scaled by a 4-bit exponent kept in little-endian words at the start of its block.
 */
#include "synth/sc88pro/rom_image.h"

#include <string>
#include <utility>

#include "synth/sc88pro/fail.h"
#include "synth/sc88pro/wave_rom_unscramble.h"

namespace gs88 {

namespace {

// A bank is 4 MiB made of four 1 MiB blocks.
constexpr uint64_t kBankBytes = 0x400000;
constexpr uint64_t kBlockBytes = 0x100000;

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

void RomImage::outsideControlRom() { fail("control ROM read outside the image"); }
void RomImage::tableIndexOutOfRange() { fail("ROM table index out of range"); }
void RomImage::recordTableHasNoScalars() { fail("record tables have no scalar elements"); }

void RomImage::requireSize(const std::vector<uint8_t>& bytes, uint64_t expected, const char* what) {
  if (bytes.size() == expected) return;
  // A mismatch fails with both byte counts, e.g. wave ROM C has wrong size (1048576 bytes,
  // expected 4194304).
  fail(std::string(what) + " has wrong size (" + std::to_string(bytes.size()) + " bytes, expected " +
       std::to_string(expected) + ")");
}

uint64_t RomImage::wavePosition(int bank, int block, unsigned offset) const {
  if (bank < 0 || block < 0 || block > 3 || offset >= kBlockBytes) outsideWaveMemory();
  // Example: bank 2, block 1, offset 0x10 gives 0x800000 + 0x100000 + 0x10 = 0x900010.
  uint64_t position = uint64_t(bank) * kBankBytes + uint64_t(block) * kBlockBytes + offset;
  if (position >= m_waveMemory.size()) outsideWaveMemory();
  return position;
}

int RomImage::sampleExponent(int bank, int block, unsigned sample) const {
  // Each 16-bit word covers 64 samples, one nibble per 16: sample 100 reads word 1, bytes 2 and 3,
  // and nibble (100 / 16) % 4 = 2, bits 8-11.
  uint64_t wordOffset = uint64_t(sample / 64) * 2;
  if (bank < 0 || block < 0 || block > 3 || wordOffset >= kBlockBytes) outsideWaveMemory();
  uint64_t at = uint64_t(bank) * kBankBytes + uint64_t(block) * kBlockBytes + wordOffset;
  if (at >= m_waveMemory.size() || m_waveMemory.size() - at < 2) outsideWaveMemory();
  unsigned word = unsigned(m_waveMemory[at]) | unsigned(m_waveMemory[at + 1]) << 8;
  return int(word >> (4 * ((sample / 16) % 4)) & 0xF);
}

int RomImage::sampleDelta(int bank, int block, unsigned sample) const {
  int exponent = sampleExponent(bank, block, sample);
  // The exponent is read first, so a silent sample costs no second read. A byte 0xFE with exponent
  // 3 gives -2 * 8 = -16.
  if (exponent > 10) return 0;
  if (sample >= kBlockBytes) outsideWaveMemory();
  uint64_t at = uint64_t(bank) * kBankBytes + uint64_t(block) * kBlockBytes + sample;
  if (at >= m_waveMemory.size()) outsideWaveMemory();
  return int(int8_t(m_waveMemory[at])) * (1 << exponent);
}

std::string RomCursor::text(size_t n) {
  std::string out;
  out.reserve(n);
  // Each byte goes through the checked u8, and the cursor moves past all n bytes.
  for (size_t i = 0; i < n; ++i) out.push_back(char(image.u8(position++)));
  return out;
}

}  // namespace gs88
