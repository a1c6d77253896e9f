// The built-in SASI hard-disk interface at 0xE96000 and the disks behind it:
// bus phases, SASI commands on raw images of 256-byte sectors read and
// written in place, data through DMA channel 1 or the data port.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class Dmac;

class Sasi final : public IoDevice, public DmaDevice {
 public:
  enum Phase : int {
    kBusFree = 0,
    kSelection = 1,
    kCommand = 2,
    kWaitMedium = 3,
    kDataIn = 4,
    kDataOut = 5,
    kStatus = 6,
    kMessage = 7
  };

  // Keeps everything, takes the poll slot and sets the reset state. paths is
  // the media manager's table of 16 unit paths, read at every access.
  void attach(Scheduler& scheduler, const x68k_host* host, Dmac* dmac, void (*irq)(bool),
              const char (*paths)[300]);
  void reset();
  static void on_poll(void* context, int param);

  int phase() const { return phase_; }
  // One byte of the data-in phase; the next byte of the data-out phase.
  uint8_t take_byte();
  void put_byte(uint8_t byte);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  Scheduler* scheduler_ = nullptr;
  const x68k_host* host_ = nullptr;
  Dmac* dmac_ = nullptr;
  void (*irq_)(bool) = nullptr;
  const char (*paths_)[300] = nullptr;
  int slot_ = -1;
  int phase_ = kBusFree;
};

}  // namespace x68k
