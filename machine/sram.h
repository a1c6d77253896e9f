// The 16 KB battery-backed SRAM at 0xED0000 and its file "sram.dat". Writes
// from the CPU land only while the system port has enabled them.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"

namespace x68k {

class Sram final : public IoDevice {
 public:
  static constexpr int kBytes = 16384;

  Sram();

  // Both copies all 0xFF and writes disabled, then the file at path (the
  // data folder's "sram.dat") when it holds at least 16384 bytes.
  void load(const x68k_host* host, const char* path);
  // The X68000's own signature in the first 8 bytes.
  bool formatted() const;
  uint8_t byte(int offset) const;
  // Ignores the write protection.
  void poke(int offset, uint8_t value);
  bool changed() const;
  void remember();
  // The 16384 bytes in address order, the form of "sram.dat".
  void save_to(uint8_t* out) const;
  void set_write_enabled(bool on) { write_enabled_ = on; }

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  uint16_t words_[kBytes / 2];
  uint16_t remembered_[kBytes / 2];
  bool write_enabled_ = false;
};

}  // namespace x68k
