/*
 * Holds the SRAM as host-order 16-bit words, the CPU's view, beside a second copy taken by
 * remember() so changed() can tell when a delayed save is due. Bytes go in and out big-endian,
 * even offsets as high bytes, so the file and byte() follow 68000 address order.
 */
#include "machine/sram.h"

#include <cstring>

#include "platform/byte_order.h"

namespace x68k {

namespace {
constexpr uint8_t kSignature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
}  // namespace

Sram::Sram() {
  std::memset(words_, 0xFF, sizeof words_);
  std::memset(remembered_, 0xFF, sizeof remembered_);
}

void Sram::load(const x68k_host* host, const char* path) {
  std::memset(words_, 0xFF, sizeof words_);
  write_enabled_ = false;
  if (host && path) {
    if (void* h = host->open(path, 0)) {
      static uint8_t file[kBytes];
      // A short or failed read leaves every word at 0xFF, an unformatted SRAM.
      if (host->read(h, file, kBytes) == kBytes) {
        for (int i = 0; i < kBytes / 2; ++i) words_[i] = byte_order::load_be16(file + 2 * i);
      }
      host->close(h);
    }
  }
  // Taken even when no file was read, so changed() starts false.
  remember();
}

bool Sram::formatted() const {
  for (int i = 0; i < 8; ++i) {
    if (byte(i) != kSignature[i]) return false;
  }
  return true;
}

uint8_t Sram::byte(int offset) const {
  // Offsets wrap within 16 KB; offset 3 gives word 1's low byte.
  const int o = offset & (kBytes - 1);
  const uint16_t w = words_[o >> 1];
  return uint8_t((o & 1) ? w : w >> 8);
}

void Sram::poke(int offset, uint8_t value) {
  const int o = offset & (kBytes - 1);
  uint16_t& w = words_[o >> 1];
  w = (o & 1) ? uint16_t((w & 0xFF00) | value) : uint16_t((w & 0x00FF) | value << 8);
}

bool Sram::changed() const { return std::memcmp(words_, remembered_, sizeof words_) != 0; }

void Sram::remember() { std::memcpy(remembered_, words_, sizeof words_); }

void Sram::save_to(uint8_t* out) const {
  for (int i = 0; i < kBytes / 2; ++i) byte_order::store_be16(out + 2 * i, words_[i]);
}

uint16_t Sram::read(unsigned index, uint16_t) { return index < kBytes / 2 ? words_[index] : 0xFFFF; }

void Sram::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!write_enabled_ || index >= kBytes / 2) return;
  // Only the byte lanes set in lanes change; with lanes 0x00FF the high byte stays.
  words_[index] = uint16_t((words_[index] & ~lanes) | (value & lanes));
}

}  // namespace x68k
