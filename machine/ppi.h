// The 8255 PPI at 0xE9A000: the two joystick ports and port C, whose bits
// carry the ADPCM rate and pan and the joystick port strobes.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace x68k {

class Ppi final : public IoDevice {
 public:
  // The hook gets port C whenever it changes value.
  void attach(void (*port_c_hook)(uint8_t));
  // Port C = 0, control = 0x9B, the hook is called with 0.
  void reset();
  // Ports 0 and 1: bit 1 up, 2 down, 4 left, 8 right, 16 A, 32 B (set =
  // pressed); other ports are ignored. Survives resets.
  void set_joystick(unsigned port, int bits);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  uint8_t port_c() const { return port_c_; }
  uint8_t control() const { return control_; }

 private:
  void set_port_c(uint8_t value);

  void (*hook_)(uint8_t) = nullptr;
  int joystick_[2] = {};
  uint8_t port_c_ = 0;
  uint8_t control_ = 0x9B;
};

}  // namespace x68k
