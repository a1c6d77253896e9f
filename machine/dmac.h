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
  static constexpr int kChannels = 4;
  // Software abort's error code.
  static constexpr uint8_t kAbortError = 0x11;

  // CSR bits.
  static constexpr uint8_t kCoc = 0x80;  // operation complete
  static constexpr uint8_t kBtc = 0x40;  // block transfer complete
  static constexpr uint8_t kNdt = 0x20;  // normal device termination
  static constexpr uint8_t kErr = 0x10;
  static constexpr uint8_t kAct = 0x08;
  // CCR bits.
  static constexpr uint8_t kStr = 0x80;
  static constexpr uint8_t kCnt = 0x40;
  static constexpr uint8_t kHlt = 0x20;
  static constexpr uint8_t kSab = 0x10;
  static constexpr uint8_t kInt = 0x08;

  // Registers four slots (channels 0-3, parameter = channel), then resets.
  void attach(Scheduler& scheduler, void (*line)(bool), void (*finished)(int channel));
  void reset();
  // The CPU loses this much time to a burst transfer.
  void set_cycle_steal(void (*steal)(unsigned long ps)) { steal_ = steal; }
  void set_device(int channel, DmaDevice* device) { ch_[channel].device = device; }

  // A device's request line.
  void drq(int channel, bool level);
  // Level-3 interrupt acknowledge: the selected channel's vector, or 24.
  int vector();
  // A channel's device address register (DAR).
  uint32_t device_address(int channel) const { return ch_[channel].dar; }
  static void on_timer(void* context, int channel);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  // Read-only views for tests and the debugger's eye.
  uint8_t csr(int channel) const { return ch_[channel].csr; }
  uint8_t cer(int channel) const { return ch_[channel].cer; }
  uint16_t mtc(int channel) const { return ch_[channel].mtc; }
  uint32_t mar(int channel) const { return ch_[channel].mar; }
  uint16_t btc(int channel) const { return ch_[channel].btc; }
  uint32_t bar(int channel) const { return ch_[channel].bar; }
  bool halted(int channel) const { return ch_[channel].halted; }
  int selected() const { return selected_; }
  // Picoseconds per unit: the burst or the cycle-steal pace of the channel.
  uint64_t period(int channel) const;

 private:
  struct Channel {
    uint8_t csr = 0, cer = 0, dcr = 0, ocr = 0, scr = 0, ccr = 0;
    uint16_t mtc = 0, btc = 0;
    uint32_t mar = 0, dar = 0, bar = 0;
    uint8_t niv = 0x0F, eiv = 0x0F;
    uint8_t mfc = 0, cpr = 0, dfc = 0, bfc = 0, gcr = 0;
    DmaDevice* device = nullptr;
    int slot = -1;
    bool halted = false;
    bool drq = false;
  };

  bool running(int c) const { return (ch_[c].csr & kAct) && !ch_[c].halted; }
  bool wants_irq(int c) const { return (ch_[c].ccr & kInt) && (ch_[c].csr & 0xF2); }
  void arm(int c, uint64_t at_ps) { scheduler_->arm(ch_[c].slot, at_ps, c); }
  void write_ccr(int c, uint8_t value);
  void transfer_start(int c);
  void transfer_abort(int c);
  void single_transfer(int c);
  // The next chain entry: MAR and MTC from the table at BAR.
  void load_entry(int c);
  void load_chain(int c);
  void set_irq(int c);
  void clear_irq(int c);
  void set_error(int c, uint8_t code);

  Scheduler* scheduler_ = nullptr;
  void (*line_)(bool) = nullptr;
  void (*finished_)(int) = nullptr;
  void (*steal_)(unsigned long) = nullptr;
  Channel ch_[kChannels];
  int selected_ = -1;
};

}  // namespace x68k
