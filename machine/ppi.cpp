#include "machine/ppi.h"

namespace x68k {

namespace {

// A joystick word as the port's low-active lines before inversion:
// directions in bits 0-3, the triggers in bits 5 and 6.
unsigned lines_of(int joystick) { return unsigned(joystick & 0x0F) | (unsigned(joystick >> 4) & 3) << 5; }

}  // namespace

void Ppi::attach(void (*port_c_hook)(uint8_t)) { hook_ = port_c_hook; }

void Ppi::reset() {
  port_c_ = 0;
  control_ = 0x9B;
  if (hook_) hook_(0);
}

void Ppi::set_joystick(unsigned port, int bits) {
  if (port < 2) joystick_[port] = bits;
}

void Ppi::set_port_c(uint8_t value) {
  if (value == port_c_) return;
  port_c_ = value;
  if (hook_) hook_(value);
}

uint16_t Ppi::read(unsigned index, uint16_t) {
  switch (index & 3) {
    case 0: {
      // Port C bit 4 disables joystick port 1; bits 6 and 7 drive its
      // trigger lines low.
      if (port_c_ & 0x10) return 0xFFFF;
      const unsigned x = lines_of(joystick_[0]) | ((port_c_ >> 1) & 0x60);
      return uint16_t(0xFF00 | (~x & 0xFF));
    }
    case 1:
      if (port_c_ & 0x20) return 0xFFFF;
      return uint16_t(0xFF00 | (~lines_of(joystick_[1]) & 0xFF));
    case 2:
      return uint16_t(0xFF00 | port_c_);
    default:
      return 0xFFFF;
  }
}

void Ppi::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const uint8_t v = uint8_t(value);
  switch (index & 3) {
    case 2:
      set_port_c(v);
      break;
    case 3:
      if (v & 0x80) {
        // A mode set clears the outputs.
        control_ = v;
        set_port_c(0);
      } else {
        // Bit set/reset of one port C bit.
        const uint8_t bit = uint8_t(1u << ((v >> 1) & 7));
        set_port_c(uint8_t((v & 1) ? port_c_ | bit : port_c_ & ~bit));
      }
      break;
    default:
      // The joystick ports are inputs.
      break;
  }
}

}  // namespace x68k
