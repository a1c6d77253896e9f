#include "machine/crtc.h"

namespace x68k {

namespace {
// Until the line sequencer exists, frames end at the power-on mode's rate:
// 568 rasters of 1104 dots at 69.55199 MHz / 2.
constexpr uint64_t kFramePs = 568ull * 31746036ull;
}  // namespace

void Crtc::attach(Scheduler& scheduler, const Signals& signals) {
  scheduler_ = &scheduler;
  signals_ = signals;
  for (int& s : slot_) s = scheduler.add(&Crtc::on_timer, this);
  reset();
}

void Crtc::reset() {
  width_ = 768;
  height_ = 512;
  aspect_ = 1333;
  scheduler_->arm(slot_[0], scheduler_->current_ps() + kFramePs, 0);
}

void Crtc::on_timer(void* context, int param) {
  auto* self = static_cast<Crtc*>(context);
  if (param != 0) return;
  if (self->signals_.frame_end) self->signals_.frame_end();
  self->scheduler_->arm(self->slot_[0], self->scheduler_->current_ps() + kFramePs, 0);
}

uint16_t Crtc::read(unsigned, uint16_t) { return 0xFFFF; }

void Crtc::write(unsigned, uint16_t, uint16_t) {}

void Crtc::fill(x68k_line_state&, int) const {}

uint16_t Crtc::Gvram::read(unsigned, uint16_t) { return 0xFFFF; }

void Crtc::Gvram::write(unsigned, uint16_t, uint16_t) {}

uint16_t Crtc::Tvram::read(unsigned, uint16_t) { return 0xFFFF; }

void Crtc::Tvram::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
