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
  // Interrupt channels; 15 has the highest priority. The 16-bit interrupt
  // registers hold channels 8-15 (the A half) in their high byte.
  enum Channel : int {
    kGpip0 = 0,
    kGpip1 = 1,
    kGpip2 = 2,
    kGpip3 = 3,
    kTimerD = 4,
    kTimerC = 5,
    kGpip4 = 6,
    kGpip5 = 7,
    kTimerB = 8,
    kTransmitError = 9,
    kTransmitEmpty = 10,
    kReceiveError = 11,
    kReceiveFull = 12,
    kTimerA = 13,
    kGpip6 = 14,
    kGpip7 = 15,
  };

  enum Timer : int { kA = 0, kB = 1, kC = 2, kD = 3 };

  // The MFP's clock: 4 MHz.
  static constexpr uint64_t kTickPs = 250000;
  static constexpr int kSpuriousVector = 24;

  // Registers the four timer slots (A, B, C, D), then resets.
  void attach(Scheduler& scheduler, void (*line_hook)(bool));
  // Every register and timer cleared, the transmitter's buffer empty, the
  // line lowered. The GPIP input levels stay.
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

  // The receiver status, for the keyboard: bit 0 enabled, bit 7 full.
  uint8_t rsr() const { return rsr_; }
  bool line() const { return line_up_; }

 private:
  struct TimerState {
    uint8_t data = 0;
    // Meaningful while the timer does not run in delay mode.
    uint8_t count = 0;
    bool running = false;
    uint64_t start_ps = 0;
    uint64_t period_ps = 0;
    // Counts from start to the next timeout, 1-256.
    int reload = 0;
    // Toggles at each timeout; nothing outside the MFP reads it.
    bool output = false;
    bool last_input = false;
    int slot = -1;
  };

  uint16_t active() const;
  void check_interrupts();
  void take_interrupt(int channel);
  void timer_input(int timer, bool level);
  void timer_elapsed(int timer);
  int count_now(int timer) const;
  void set_control(int timer, int prescale);
  uint64_t now_ps() const { return scheduler_->current_ps(); }

  Scheduler* scheduler_ = nullptr;
  void (*line_hook_)(bool) = nullptr;
  bool line_up_ = false;
  void (*transmit_)(void*, uint8_t) = nullptr;
  void* transmit_context_ = nullptr;

  uint8_t gpdr_ = 0;
  uint8_t gpip_ = 0;
  uint8_t aer_ = 0;
  uint8_t ddr_ = 0;
  uint8_t vr_ = 0;
  uint16_t ier_ = 0;
  uint16_t ipr_ = 0;
  uint16_t isr_ = 0;
  uint16_t imr_ = 0;
  uint8_t tacr_ = 0;
  uint8_t tbcr_ = 0;
  uint8_t tcdcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t ucr_ = 0;
  uint8_t rsr_ = 0;
  uint8_t tsr_ = 0x80;
  uint8_t udr_ = 0;
  TimerState timers_[4];
};

}  // namespace x68k
