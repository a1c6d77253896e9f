#include "machine/scc.h"

namespace x68k {

void Scc::attach(void (*line)(bool)) {
  line_ = line;
  reset();
}

void Scc::set_rts_hook(void (*hook)(void*, bool), void* context) {
  rts_ = hook;
  rts_context_ = context;
}

void Scc::reset() {}

void Scc::reset_channel(int) {}

void Scc::receive(int, uint8_t) {}

int Scc::ack() { return 24; }

uint16_t Scc::read(unsigned, uint16_t) { return 0xFFFF; }

void Scc::write(unsigned, uint16_t, uint16_t) {}

void Mouse::attach(Scheduler& scheduler, Scc* scc, int slot) {
  scheduler_ = &scheduler;
  scc_ = scc;
  slot_ = slot;
}

void Mouse::move(int dx, int dy, bool left, bool right) {
  dx_ += dx;
  dy_ += dy;
  buttons_ = uint8_t((left ? 2 : 0) | (right ? 1 : 0));
}

void Mouse::rts(void*, bool) {}

void Mouse::on_timer(void*, int) {}

}  // namespace x68k
