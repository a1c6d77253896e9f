// The MIDI board's YM3802 at 0xEAE000: register groups behind eight ports,
// interrupts on level 4, a 16-byte transmit FIFO sent at MIDI wire speed, the
// general and MIDI-clock timers. Transmitted bytes are rebuilt into complete
// MIDI messages for the host's MIDI slot.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class MidiBoard final : public IoDevice {
 public:
  // Registers the transmit, general timer and MIDI clock slots, in this
  // order, then resets. gate() answers whether messages may leave.
  void attach(Scheduler& scheduler, const x68k_host* host, void (*irq)(bool), bool (*gate)());
  void reset();
  // Level-4 interrupt acknowledge: the R00 value.
  int vector();
  static void on_tx(void* context, int param);
  static void on_general(void* context, int param);
  static void on_clock(void* context, int param);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Scheduler* scheduler_ = nullptr;
  const x68k_host* host_ = nullptr;
  void (*irq_)(bool) = nullptr;
  bool (*gate_)() = nullptr;
  int tx_slot_ = -1;
  int general_slot_ = -1;
  int clock_slot_ = -1;
};

}  // namespace x68k
