#include "machine/ioc.h"

namespace x68k {

void Ioc::attach(void (*line)(bool)) {
  line_ = line;
  reset();
}

void Ioc::reset() {
  status_ = 0;
  vector_ = 0;
  if (line_) line_(false);
}

void Ioc::set_input(int bit, bool on) {
  status_ = uint8_t(on ? status_ | (1u << bit) : status_ & ~(1u << bit));
}

int Ioc::ack() { return 24; }

uint16_t Ioc::read(unsigned, uint16_t) { return 0xFFFF; }

void Ioc::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
