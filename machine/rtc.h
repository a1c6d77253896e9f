// The RP5C15 real-time clock at 0xE8A000. Bank 0 shows the host's local time
// and cannot be set; bank 1 holds the alarm and mode nibbles.
#pragma once

#include <cstdint>
#include <ctime>

#include "machine/bus.h"

namespace x68k {

class Rtc final : public IoDevice {
 public:
  // Fills the broken-down local time. Tests give a fixed clock.
  using Clock = void (*)(std::tm* out);

  // The host's local time (time and localtime).
  static void host_clock(std::tm* out);

  void set_clock(Clock clock) { clock_ = clock ? clock : &Rtc::host_clock; }
  // Mode 8, bank-1 registers 0 except the 12/24-hour select (1). Only at init.
  void reset();

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  static constexpr int kModeRegister = 13;
  static constexpr int kBank1Registers = 13;

  uint8_t time_nibble(unsigned reg) const;

  Clock clock_ = &Rtc::host_clock;
  uint8_t mode_ = 8;
  uint8_t bank1_[kBank1Registers] = {};
};

}  // namespace x68k
