#include "machine/fdc.h"

namespace x68k {

void Fdc::attach(Scheduler& scheduler, void (*irq)(void*, bool), void* context) {
  scheduler_ = &scheduler;
  irq_ = irq;
  irq_context_ = context;
  for (int& s : seek_slot_) s = scheduler.add(&Fdc::on_seek, this);
  op_slot_ = scheduler.add(&Fdc::on_op, this);
  reset();
}

void Fdc::reset() {
  for (int s : seek_slot_) scheduler_->disarm(s);
  scheduler_->disarm(op_slot_);
  if (irq_) irq_(irq_context_, false);
}

void Fdc::set_media_change(void (*hook)(void*, bool), void* context) {
  media_change_ = hook;
  media_change_context_ = context;
}

void Fdc::set_guest_eject(void (*hook)(int)) { guest_eject_ = hook; }

void Fdc::insert(int unit, DiskImage* image) {
  if (unit < 0 || unit > 3) return;
  disk_[unit] = image;
  if (media_change_) media_change_(media_change_context_, true);
}

void Fdc::tc() {}

void Fdc::on_seek(void*, int) {}

void Fdc::on_op(void*, int) {}

uint16_t Fdc::read(unsigned, uint16_t) { return 0xFFFF; }

void Fdc::write(unsigned, uint16_t, uint16_t) {}

int Fdc::dma_read() { return -1; }

bool Fdc::dma_write(uint8_t) { return true; }

}  // namespace x68k
