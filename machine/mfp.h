// MC68901 multi-function peripheral at 0xE88000: eight general-purpose inputs
// with edge detection, sixteen interrupt channels with a vectored acknowledge
// on level 6, four timers clocked at 4 MHz and the USART that talks to the
// keyboard.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/scheduler.h"

namespace x68k {

class Mfp final : public IoDevice {
 public:
  // Registers the four timer slots (A, B, C, D), then resets.
  void attach(Scheduler& scheduler, void (*line)(bool));
  void reset();
  // Each byte the CPU sends through the USART transmitter.
  void set_transmit(void (*hook)(void* context, uint8_t byte), void* context);

  void gpio_in(int bit, bool level);
  // Timer A's event input (fed with VDISP).
  void tai(bool level);
  void receive(uint8_t byte);
  // Level-6 interrupt acknowledge: the vector, or 24 with nothing pending.
  int vector();
  static void on_timer(void* context, int timer);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Scheduler* scheduler_ = nullptr;
  void (*line_)(bool) = nullptr;
  void (*transmit_)(void*, uint8_t) = nullptr;
  void* transmit_context_ = nullptr;
  int slot_[4] = {-1, -1, -1, -1};
  uint8_t gpip_ = 0;
};

}  // namespace x68k
