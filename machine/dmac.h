// HD63450 DMA controller at 0xE84000: four channels moving bytes, words or
// longs between memory and a device, with chaining, continue, halt and abort,
// per-channel vectors on interrupt level 3, paced on the scheduler.
// Channel 0 serves the floppy controller, 1 the SASI or SCSI board, 3 the
// ADPCM; channel 2 has no device.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/scheduler.h"

namespace x68k {

class Dmac final : public IoDevice {
 public:
  // Registers four slots (channels 0-3, parameter = channel), then resets.
  void attach(Scheduler& scheduler, void (*line)(bool), void (*finished)(int channel));
  void reset();
  // The CPU loses this much time to a burst transfer.
  void set_cycle_steal(void (*steal)(unsigned long ps)) { steal_ = steal; }
  void set_device(int channel, DmaDevice* device) { device_[channel] = device; }

  // A device's request line.
  void drq(int channel, bool level);
  // Level-3 interrupt acknowledge: the selected channel's vector, or 24.
  int vector();
  // A channel's device address register (DAR).
  uint32_t device_address(int channel) const { return dar_[channel]; }
  static void on_timer(void* context, int channel);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Scheduler* scheduler_ = nullptr;
  void (*line_)(bool) = nullptr;
  void (*finished_)(int) = nullptr;
  void (*steal_)(unsigned long) = nullptr;
  DmaDevice* device_[4] = {};
  int slot_[4] = {-1, -1, -1, -1};
  uint32_t dar_[4] = {};
};

}  // namespace x68k
