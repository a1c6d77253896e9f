#include "machine/opm.h"

namespace x68k {

void Opm::attach(Scheduler& scheduler, const x68k_host* host, unsigned (*sample_now)(), void (*irq)(bool),
                 void (*ct)(uint8_t)) {
  scheduler_ = &scheduler;
  host_ = host;
  sample_now_ = sample_now;
  irq_ = irq;
  ct_ = ct;
  for (int& s : slot_) s = scheduler.add(&Opm::on_timer, this);
  reset();
}

void Opm::reset() {
  for (int s : slot_) scheduler_->disarm(s);
  if (ct_) ct_(0);
}

void Opm::on_timer(void*, int) {}

void Opm::mix(int16_t*, int) {}

uint16_t Opm::read(unsigned, uint16_t) { return 0xFF00; }

void Opm::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
