// The I/O controller at 0xE9C000: gathers the floppy controller, floppy
// drive and SASI interrupts onto level 1 and supplies their vectors.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace x68k {

class Ioc final : public IoDevice {
 public:
  // Status bits driven from outside.
  static constexpr int kFdcIrq = 7;
  static constexpr int kFddIrq = 6;
  static constexpr int kHddIrq = 4;

  void attach(void (*line)(bool));
  // Status and vector 0, line cleared.
  void reset();
  // Sets or clears one status input bit and updates the line.
  void set_input(int bit, bool on);
  // Level-1 interrupt acknowledge: vector + 0, 1 or 2, or 24.
  int ack();

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  uint8_t status() const { return status_; }

 private:
  bool requesting() const;
  void update_line();

  void (*line_)(bool) = nullptr;
  uint8_t status_ = 0;
  uint8_t vector_ = 0;
};

}  // namespace x68k
