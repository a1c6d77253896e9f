#include "machine/midi_board.h"

namespace x68k {

void MidiBoard::attach(Scheduler& scheduler, const x68k_host* host, void (*irq)(bool), bool (*gate)()) {
  scheduler_ = &scheduler;
  host_ = host;
  irq_ = irq;
  gate_ = gate;
  tx_slot_ = scheduler.add(&MidiBoard::on_tx, this);
  general_slot_ = scheduler.add(&MidiBoard::on_general, this);
  clock_slot_ = scheduler.add(&MidiBoard::on_clock, this);
  reset();
}

void MidiBoard::reset() {
  scheduler_->disarm(tx_slot_);
  scheduler_->disarm(general_slot_);
  if (irq_) irq_(false);
}

int MidiBoard::vector() { return 0x10; }

void MidiBoard::on_tx(void*, int) {}

void MidiBoard::on_general(void*, int) {}

void MidiBoard::on_clock(void*, int) {}

uint16_t MidiBoard::read(unsigned, uint16_t) { return 0xFFFF; }

void MidiBoard::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
