#include "machine/ppi.h"

namespace x68k {

void Ppi::attach(void (*port_c_hook)(uint8_t)) { hook_ = port_c_hook; }

void Ppi::reset() {
  port_c_ = 0;
  control_ = 0x9B;
  if (hook_) hook_(0);
}

void Ppi::set_joystick(unsigned port, int bits) {
  if (port < 2) joystick_[port] = bits;
}

uint16_t Ppi::read(unsigned, uint16_t) { return 0xFFFF; }

void Ppi::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
