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
  // One byte of 10 bits at 2400 baud.
  static constexpr uint64_t kByteTimePs = 4166667000;
  static constexpr uint64_t kDefaultDelayUs = 500000;
  static constexpr uint64_t kDefaultIntervalUs = 110000;

  // Registers one scheduler slot; empty queue, statistics 0, sending
  // disabled, default repeat timing. Nothing else ever resets the keyboard.
  void attach(Scheduler& scheduler, Mfp* mfp, const x68k_host* host);

  // A key changes: codes 1-115; make codes repeat while held.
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

  int queued() const { return uint8_t(head_ - tail_); }
  bool send_enabled() const { return send_enabled_; }
  uint64_t repeat_delay_us() const { return delay_us_; }
  uint64_t repeat_interval_us() const { return interval_us_; }

 private:
  bool empty() const { return head_ == tail_; }
  void arm_now();
  void send();

  Scheduler* scheduler_ = nullptr;
  Mfp* mfp_ = nullptr;
  const x68k_host* host_ = nullptr;
  int slot_ = -1;
  bool send_enabled_ = false;

  // 255 usable bytes: full when head + 1 = tail.
  uint8_t queue_[256] = {};
  uint8_t head_ = 0;
  uint8_t tail_ = 0;

  int dropped_ = 0;
  int max_fill_ = 0;
  int sent_ = 0;
  uint8_t log_[16] = {};
  unsigned log_index_ = 0;

  uint64_t delay_us_ = kDefaultDelayUs;
  uint64_t interval_us_ = kDefaultIntervalUs;
  uint64_t next_repeat_us_ = 0;
  uint8_t repeat_key_ = 0;
};

}  // namespace x68k
