#include "machine/keyboard.h"

#include "machine/mfp.h"

namespace x68k {

void Keyboard::attach(Scheduler& scheduler, Mfp* mfp, const x68k_host* host) {
  scheduler_ = &scheduler;
  mfp_ = mfp;
  host_ = host;
  slot_ = scheduler.add(&Keyboard::on_timer, this);
  dropped_ = max_fill_ = sent_ = 0;
}

void Keyboard::key(uint8_t, bool) {}

void Keyboard::push(uint8_t) {}

void Keyboard::kick() {}

void Keyboard::command(uint8_t) {}

void Keyboard::tick() {}

void Keyboard::on_timer(void*, int) {}

int Keyboard::logged(int n) const { return log_[(log_index_ - 1 - unsigned(n)) & 15]; }

}  // namespace x68k
