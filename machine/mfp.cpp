#include "machine/mfp.h"

namespace x68k {

void Mfp::attach(Scheduler& scheduler, void (*line)(bool)) {
  scheduler_ = &scheduler;
  line_ = line;
  for (int& s : slot_) s = scheduler.add(&Mfp::on_timer, this);
  reset();
}

void Mfp::reset() {
  for (int s : slot_) scheduler_->disarm(s);
}

void Mfp::set_transmit(void (*hook)(void*, uint8_t), void* context) {
  transmit_ = hook;
  transmit_context_ = context;
}

void Mfp::gpio_in(int bit, bool level) {
  gpip_ = uint8_t(level ? gpip_ | (1u << bit) : gpip_ & ~(1u << bit));
}

void Mfp::tai(bool) {}

void Mfp::receive(uint8_t) {}

int Mfp::vector() { return 24; }

void Mfp::on_timer(void*, int) {}

uint16_t Mfp::read(unsigned, uint16_t) { return 0xFFFF; }

void Mfp::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
