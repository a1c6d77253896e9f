#include "machine/dmac.h"

namespace x68k {

void Dmac::attach(Scheduler& scheduler, void (*line)(bool), void (*finished)(int)) {
  scheduler_ = &scheduler;
  line_ = line;
  finished_ = finished;
  for (int& s : slot_) s = scheduler.add(&Dmac::on_timer, this);
  reset();
}

void Dmac::reset() {
  for (int s : slot_) scheduler_->disarm(s);
  if (line_) line_(false);
}

void Dmac::drq(int, bool) {}

int Dmac::vector() { return 24; }

void Dmac::on_timer(void*, int) {}

uint16_t Dmac::read(unsigned, uint16_t) { return 0x00FF; }

void Dmac::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
