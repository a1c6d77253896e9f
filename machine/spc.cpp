#include "machine/spc.h"

#include <cstring>

#include "machine/scsi_target.h"

namespace x68k {

void Spc::attach(ScsiTarget* targets, void (*irq)(bool)) {
  targets_ = targets;
  irq_ = irq;
  reset();
}

void Spc::reset() {
  if (irq_) irq_(false);
}

int Spc::read(int) { return 0; }

void Spc::write(int, uint8_t) {}

void Spc::pump() {}

int Spc::dma_read() { return -1; }

bool Spc::dma_write(uint8_t) { return false; }

void ScsiBoard::attach(Spc* spc, const uint8_t* rom) {
  spc_ = spc;
  std::memcpy(rom_, rom, kRomBytes);
}

uint16_t ScsiBoard::read(unsigned index, uint16_t) {
  const unsigned offset = (index * 2) & (kRomBytes - 1);
  if (offset < 0x20) return uint16_t(0xFF00 | (spc_->read(int(index)) & 0xFF));
  return uint16_t(rom_[offset] << 8 | rom_[offset + 1]);
}

void ScsiBoard::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (index < 16 && (lanes & 0x00FF)) spc_->write(int(index), uint8_t(value));
}

}  // namespace x68k
