// The X68000 keyboard: a queue of make and break codes sent to the MFP's
// receiver at 2400 baud, host-timed auto-repeat, and the commands the
// computer sends back through the MFP's transmitter.
#pragma once

#include <cstdint>

#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class Mfp;

class Keyboard {
 public:
  // Registers one scheduler slot; empty queue, sending disabled.
  void attach(Scheduler& scheduler, Mfp* mfp, const x68k_host* host);

  void key(uint8_t code, bool down);
  void push(uint8_t byte);
  void kick();
  // A byte the CPU wrote to the MFP's transmitter.
  void command(uint8_t byte);
  // Once per frame, after the frame end: auto-repeat on host time.
  void tick();
  static void on_timer(void* context, int param);

  int dropped() const { return dropped_; }
  int max_fill() const { return max_fill_; }
  int sent() const { return sent_; }
  // The n-th most recently delivered byte (0 = newest) of the last 16.
  int logged(int n) const;

 private:
  Scheduler* scheduler_ = nullptr;
  Mfp* mfp_ = nullptr;
  const x68k_host* host_ = nullptr;
  int slot_ = -1;
  int dropped_ = 0;
  int max_fill_ = 0;
  int sent_ = 0;
  uint8_t log_[16] = {};
  unsigned log_index_ = 0;
};

}  // namespace x68k
