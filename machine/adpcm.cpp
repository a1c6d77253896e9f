#include "machine/adpcm.h"

namespace x68k {

void Adpcm::attach(Scheduler& scheduler, Dmac* dmac) {
  scheduler_ = &scheduler;
  dmac_ = dmac;
  slot_ = scheduler.add(&Adpcm::on_drq, this);
  reset();
}

void Adpcm::reset() { pan_ = 0; }

void Adpcm::on_drq(void*, int) {}

void Adpcm::set_clock_4mhz(bool) {}

void Adpcm::set_rate(int) {}

void Adpcm::mix(int16_t*, int, uint64_t) {}

uint16_t Adpcm::read(unsigned, uint16_t) { return 0xFF80; }

void Adpcm::write(unsigned, uint16_t, uint16_t) {}

int Adpcm::dma_read() { return 0xFF; }

bool Adpcm::dma_write(uint8_t) { return true; }

}  // namespace x68k
