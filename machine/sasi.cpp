#include "machine/sasi.h"

namespace x68k {

void Sasi::attach(Scheduler& scheduler, const x68k_host* host, Dmac* dmac, void (*irq)(bool),
                  const char (*paths)[300]) {
  scheduler_ = &scheduler;
  host_ = host;
  dmac_ = dmac;
  irq_ = irq;
  paths_ = paths;
  slot_ = scheduler.add(&Sasi::on_poll, this);
  phase_ = kBusFree;
  if (irq_) irq_(false);
}

void Sasi::reset() {
  scheduler_->disarm(slot_);
  phase_ = kBusFree;
  if (irq_) irq_(false);
}

void Sasi::on_poll(void*, int) {}

uint8_t Sasi::take_byte() { return 0xFF; }

void Sasi::put_byte(uint8_t) {}

uint16_t Sasi::read(unsigned, uint16_t) { return 0xFFFF; }

void Sasi::write(unsigned, uint16_t, uint16_t) {}

int Sasi::dma_read() { return -1; }

bool Sasi::dma_write(uint8_t) { return false; }

}  // namespace x68k
