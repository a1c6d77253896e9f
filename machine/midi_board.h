// The MIDI board's YM3802 at 0xEAE000: register groups behind eight ports,
// interrupts on level 4, a 16-byte transmit FIFO sent at MIDI wire speed, the
// general and MIDI-clock timers. Transmitted bytes are rebuilt into complete
// MIDI messages for the host's MIDI slot. Nothing is received.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class MidiBoard final : public IoDevice {
 public:
  // One byte on the wire at 31250 baud: start bit, 8 data bits, stop bit.
  static constexpr uint64_t kByteTimePs = 320'000'000;
  // GTR and MTR count in 8-microsecond units.
  static constexpr uint64_t kTimerUnitPs = 8'000'000;
  // The MIDI-clock period while MTR is 0 or 1: 16384 units.
  static constexpr uint64_t kIdleClockPs = 131'072'000'000;
  static constexpr int kFifoBytes = 16;
  static constexpr int kMessageBytes = 4096;

  // Registers the transmit, general timer and MIDI clock slots, in this
  // order, then resets. gate() answers whether messages may leave.
  void attach(Scheduler& scheduler, const x68k_host* host, void (*irq)(bool), bool (*gate)());
  void reset();
  // Level-4 interrupt acknowledge: the R00 value.
  int vector() const;
  static void on_tx(void* context, int param);
  static void on_general(void* context, int param);
  static void on_clock(void* context, int param);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  // Exclusives lost to overflow or to an interrupting status byte since
  // power-on; a reset keeps the count.
  int dropped_exclusives() const { return dropped_exclusives_; }

 private:
  // Register file: 0-99 the group registers by decimal name (group x 10 +
  // port), then the selected group, ISR and the last byte written to any port.
  static constexpr int kGroupSelect = 100;
  static constexpr int kIsr = 101;
  static constexpr int kLastWritten = 102;

  // ISR bits.
  static constexpr int kGeneralTimer = 7;
  static constexpr int kTxEmpty = 6;
  static constexpr int kRecordingWrap = 3;
  static constexpr int kPlaybackDue = 2;
  static constexpr int kClick = 1;

  uint64_t now_ps() const { return scheduler_->current_ps(); }
  uint8_t read_reg(int port) const;
  void write_reg(int port, uint8_t value);
  void update_irq();
  void interrupt(int bit, bool on);

  void put_tx(uint8_t byte);
  void start_tx();
  void deliver(uint8_t byte);
  void send(const uint8_t* bytes, int length);

  uint64_t clock_period_ps() const;
  void arm_clock();
  void clock_tick();

  Scheduler* scheduler_ = nullptr;
  const x68k_host* host_ = nullptr;
  void (*irq_)(bool) = nullptr;
  bool (*gate_)() = nullptr;
  int tx_slot_ = -1;
  int general_slot_ = -1;
  int clock_slot_ = -1;
  uint8_t line_ = 0;

  uint8_t regs_[103] = {};
  int pending_ = -1;

  uint8_t fifo_[kFifoBytes] = {};
  int fifo_read_ = 0;
  int fifo_count_ = 0;
  uint8_t transmitting_ = 0;
  uint8_t shift_byte_ = 0;

  uint8_t message_[kMessageBytes] = {};
  int message_length_ = 0;
  int data_expected_ = 0;
  uint8_t running_status_ = 0;
  uint8_t in_exclusive_ = 0;
  uint8_t exclusive_overflow_ = 0;
  int dropped_exclusives_ = 0;

  uint16_t gtr_ = 0;
  uint16_t mtr_ = 0;
  uint16_t spr_ = 0;
  int divisor_ = 1;
  int step_ = 0;
  uint64_t clock_base_ps_ = 0;
  uint8_t cdr_ = 0;
  uint8_t click_counter_ = 128;
  uint8_t recording_counter_ = 0;
  int playback_counter_ = -32768;
};

}  // namespace x68k
