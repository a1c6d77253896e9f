// The external SCSI board at 0xEA0000: its MB89352 protocol controller (SPC)
// in the first 32 bytes and the board ROM "scsiexrom.dat" elsewhere.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace x68k {

class ScsiTarget;

class Spc final : public DmaDevice {
 public:
  // targets: the seven targets, index = SCSI ID.
  void attach(ScsiTarget* targets, void (*irq)(bool));
  void reset();
  int read(int reg);
  void write(int reg, uint8_t value);
  // The transfer engine between the FIFO and the selected target.
  void pump();

  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  ScsiTarget* targets_ = nullptr;
  void (*irq_)(bool) = nullptr;
};

class ScsiBoard final : public IoDevice {
 public:
  static constexpr int kRomBytes = 8192;

  void attach(Spc* spc, const uint8_t* rom);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Spc* spc_ = nullptr;
  uint8_t rom_[kRomBytes] = {};
};

}  // namespace x68k
