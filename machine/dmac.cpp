#include "machine/dmac.h"

namespace x68k {

namespace {

// Picoseconds per unit moved: burst (DCR < 0x40) and cycle steal.
constexpr uint64_t kBurstPs[Dmac::kChannels] = {2000000, 450000, 450000, 50000};
constexpr uint64_t kCycleStealPs[Dmac::kChannels] = {2000000, 450000, 4000000, 128000000};

// Units one scheduler event moves for a channel that runs on its own.
constexpr int kUnitsPerEvent = 64;

// A maximum-rate transfer runs to its end inside the CCR write. A chain the
// program linked into a loop would never end there; past this many units the
// rest continues from the scheduler, so the machine keeps running.
constexpr uint32_t kMaxBurstUnits = 1u << 20;

// Register word indices within a channel's 32 words.
enum : unsigned {
  kRegCsr = 0x00,
  kRegDcrOcr = 0x02,
  kRegScrCcr = 0x03,
  kRegMtc = 0x05,
  kRegMarHigh = 0x06,
  kRegMarLow = 0x07,
  kRegDarHigh = 0x0A,
  kRegDarLow = 0x0B,
  kRegBtc = 0x0D,
  kRegBarHigh = 0x0E,
  kRegBarLow = 0x0F,
  kRegNiv = 0x12,
  kRegEiv = 0x13,
  kRegMfc = 0x14,
  kRegCpr = 0x16,
  kRegDfc = 0x18,
  kRegBfc = 0x1C,
  kRegGcr = 0x1F,
};

uint32_t set_high(uint32_t reg, uint16_t value) { return (reg & 0x0000FFFF) | uint32_t(value) << 16; }
uint32_t set_low(uint32_t reg, uint16_t value) { return (reg & 0xFFFF0000) | value; }

// SCR steps: memory in bits 3-2, device in bits 1-0.
int32_t step(unsigned field, uint32_t size) {
  if (field == 1) return int32_t(size);
  if (field == 2) return -int32_t(size);
  return 0;
}

}  // namespace

void Dmac::attach(Scheduler& scheduler, void (*line)(bool), void (*finished)(int)) {
  scheduler_ = &scheduler;
  line_ = line;
  finished_ = finished;
  for (Channel& ch : ch_) ch.slot = scheduler.add(&Dmac::on_timer, this);
  reset();
}

void Dmac::reset() {
  for (Channel& ch : ch_) {
    if (scheduler_) scheduler_->disarm(ch.slot);
    ch.csr &= 0x01;
    ch.cer = ch.dcr = ch.ocr = ch.scr = ch.ccr = ch.cpr = ch.gcr = 0;
    ch.niv = ch.eiv = 0x0F;
    ch.halted = false;
  }
  selected_ = -1;
  if (line_) line_(false);
}

uint64_t Dmac::period(int c) const { return ch_[c].dcr >= 0x40 ? kCycleStealPs[c] : kBurstPs[c]; }

// ---------------------------------------------------------------- registers

uint16_t Dmac::read(unsigned index, uint16_t) {
  const Channel& ch = ch_[(index >> 5) & 3];
  switch (index & 0x1F) {
    case kRegCsr: return uint16_t(ch.csr << 8 | ch.cer);
    case kRegDcrOcr: return uint16_t(ch.dcr << 8 | ch.ocr);
    case kRegScrCcr: return uint16_t(ch.scr << 8 | ch.ccr);
    case kRegMtc: return ch.mtc;
    case kRegMarHigh: return uint16_t(ch.mar >> 16);
    case kRegMarLow: return uint16_t(ch.mar);
    case kRegDarHigh: return uint16_t(ch.dar >> 16);
    case kRegDarLow: return uint16_t(ch.dar);
    case kRegBtc: return ch.btc;
    case kRegBarHigh: return uint16_t(ch.bar >> 16);
    case kRegBarLow: return uint16_t(ch.bar);
    case kRegNiv: return ch.niv;
    case kRegEiv: return ch.eiv;
    case kRegMfc: return ch.mfc;
    case kRegCpr: return ch.cpr;
    case kRegDfc: return ch.dfc;
    case kRegBfc: return ch.bfc;
    case kRegGcr: return ch.gcr;
    default: return 0x00FF;
  }
}

void Dmac::write(unsigned index, uint16_t value, uint16_t lanes) {
  const int c = int((index >> 5) & 3);
  Channel& ch = ch_[c];
  // The 16-bit registers and the odd-address byte registers take the bus's
  // value whatever the lanes: a byte write to an even address arrives as
  // value << 8, which is what the chip then holds.
  switch (index & 0x1F) {
    case kRegCsr:
      if (lanes & 0xFF00) {
        // Writing 1 clears a status bit; ACT and PCS are not the program's.
        ch.csr &= uint8_t(~((value >> 8) & 0xF6));
        if (value & 0x1000) ch.cer = 0;
        if ((ch.csr & 0xF2) == 0) clear_irq(c);
      }
      break;
    case kRegDcrOcr:
      if (lanes & 0xFF00) ch.dcr = uint8_t(value >> 8);
      if (lanes & 0x00FF) ch.ocr = uint8_t(value);
      break;
    case kRegScrCcr:
      if (lanes & 0xFF00) ch.scr = uint8_t(value >> 8);
      if (lanes & 0x00FF) write_ccr(c, uint8_t(value));
      break;
    case kRegMtc: ch.mtc = value; break;
    case kRegMarHigh: ch.mar = set_high(ch.mar, value); break;
    case kRegMarLow: ch.mar = set_low(ch.mar, value); break;
    case kRegDarHigh: ch.dar = set_high(ch.dar, value); break;
    case kRegDarLow: ch.dar = set_low(ch.dar, value); break;
    case kRegBtc: ch.btc = value; break;
    case kRegBarHigh: ch.bar = set_high(ch.bar, value); break;
    case kRegBarLow: ch.bar = set_low(ch.bar, value); break;
    case kRegNiv: ch.niv = uint8_t(value); break;
    case kRegEiv: ch.eiv = uint8_t(value); break;
    case kRegMfc: ch.mfc = uint8_t(value); break;
    case kRegCpr: ch.cpr = uint8_t(value); break;
    case kRegDfc: ch.dfc = uint8_t(value); break;
    case kRegBfc: ch.bfc = uint8_t(value); break;
    case kRegGcr: ch.gcr = uint8_t(value); break;
    default: break;
  }
}

void Dmac::write_ccr(int c, uint8_t value) {
  Channel& ch = ch_[c];
  ch.ccr = value;
  if (value & kStr) transfer_start(c);
  if (value & kSab) transfer_abort(c);
  if (value & kHlt) {
    ch.halted = true;
    scheduler_->disarm(ch.slot);
  }
  if ((value & kCnt) && ch.halted) {
    ch.halted = false;
    arm(c, scheduler_->current_ps());
  }
  if (value & kInt) {
    if (ch.csr & 0xF2) set_irq(c);
  } else {
    clear_irq(c);
  }
}

// ---------------------------------------------------------------- transfers

void Dmac::load_entry(int c) {
  Channel& ch = ch_[c];
  Bus* b = bus();
  ch.mar = b->read32(ch.bar);
  ch.mtc = b->read16(ch.bar + 4);
}

void Dmac::load_chain(int c) {
  // A link-array entry ends with the address of the next one.
  Channel& ch = ch_[c];
  const uint32_t entry = ch.bar;
  load_entry(c);
  ch.bar = bus()->read32(entry + 6);
}

void Dmac::transfer_start(int c) {
  Channel& ch = ch_[c];
  ch.csr = uint8_t((ch.csr & 0x07) | kAct);
  const uint8_t chaining = ch.ocr & 0x0C;
  if (chaining == 0x0C) {
    load_chain(c);
  } else if (chaining == 0x08) {
    load_entry(c);
    ch.bar += 6;
    if (ch.btc != 0) --ch.btc;
  }
  ch.halted = false;

  const uint8_t reqg = ch.ocr & 3;
  if (reqg == 1) {
    // Auto-request at maximum rate: the whole transfer happens now, as far
    // as the device keeps up, and the CPU is charged for the bus time.
    uint64_t stolen_ps = 0;
    for (uint32_t units = 0; running(c) && units < kMaxBurstUnits; ++units) {
      const uint16_t mtc = ch.mtc;
      const uint32_t mar = ch.mar;
      single_transfer(c);
      if (!(ch.csr & kAct)) {
        stolen_ps += period(c);
        break;
      }
      if (!ch.halted && ch.mtc == mtc && ch.mar == mar) break;  // device not ready
      stolen_ps += period(c);
    }
    if (steal_) steal_((unsigned long)stolen_ps);
    if (running(c)) arm(c, scheduler_->current_ps());
    return;
  }
  if (reqg == 2 && !ch.drq) return;  // waits for the device's request
  arm(c, scheduler_->current_ps());
}

void Dmac::transfer_abort(int c) {
  Channel& ch = ch_[c];
  if (!(ch.csr & kAct)) return;
  scheduler_->disarm(ch.slot);
  ch.csr = uint8_t((ch.csr & 0xE7) | kCoc | kErr);
  ch.cer = kAbortError;
  ch.ccr &= 0x3F;
  if (ch.ccr & kInt) set_irq(c);
}

void Dmac::set_error(int c, uint8_t code) {
  Channel& ch = ch_[c];
  if (!(ch.csr & kAct)) return;
  transfer_abort(c);
  ch.cer = code;
}

void Dmac::single_transfer(int c) {
  Channel& ch = ch_[c];
  if (!running(c)) return;
  Bus* b = bus();
  const uint8_t size_bits = ch.ocr & 0x30;
  uint32_t size;
  if (ch.ocr & 0x80) {  // device to memory
    if (size_bits == 0x20) {
      b->write32(ch.mar, b->read32(ch.dar));
      size = 4;
    } else if (size_bits == 0x10) {
      b->write16(ch.mar, b->read16(ch.dar));
      size = 2;
    } else {
      int v;
      if (ch.device) {
        v = ch.device->dma_read();
        if (v < 0) return;  // not ready: nothing moves
      } else {
        v = b->read8(ch.dar);
      }
      b->write8(ch.mar, uint8_t(v));
      size = 1;
    }
  } else {  // memory to device
    if (size_bits == 0x20) {
      b->write32(ch.dar, b->read32(ch.mar));
      size = 4;
    } else if (size_bits == 0x10) {
      b->write16(ch.dar, b->read16(ch.mar));
      size = 2;
    } else {
      const uint8_t v = b->read8(ch.mar);
      if (ch.device) {
        if (!ch.device->dma_write(v)) return;  // not ready; the read had no side effect
      } else {
        b->write8(ch.dar, v);
      }
      size = 1;
    }
  }

  if (ch.mtc != 0) --ch.mtc;
  ch.dar += uint32_t(step(ch.scr & 3, size));
  ch.mar += uint32_t(step((ch.scr >> 2) & 3, size));
  if (ch.mtc != 0) return;

  const uint8_t chaining = ch.ocr & 0x0C;
  if (chaining == 0x0C && ch.bar != 0) {
    load_chain(c);
    return;
  }
  if (chaining == 0x08 && ch.btc != 0) {
    --ch.btc;
    load_entry(c);
    ch.bar += 6;
    return;
  }
  if (!(ch.ccr & kCnt)) {
    scheduler_->disarm(ch.slot);
    ch.csr = uint8_t((ch.csr & 0xF7) | kCoc | kBtc | kNdt);
    ch.ccr &= 0x3F;
    if (finished_) finished_(c);
    if (ch.ccr & kInt) set_irq(c);
    return;
  }
  // Continue mode: the base registers hold the next block.
  ch.mar = ch.bar;
  ch.mtc = ch.btc;
  ch.csr |= kBtc;
  ch.ccr &= uint8_t(~kCnt);
  if (ch.ccr & kInt) set_irq(c);
}

void Dmac::on_timer(void* context, int c) {
  Dmac* d = static_cast<Dmac*>(context);
  Channel& ch = d->ch_[c];
  const uint64_t now = d->scheduler_->current_ps();
  if ((ch.ocr & 3) == 2) {
    if (!ch.drq) return;
    d->single_transfer(c);
    if (d->running(c) && ch.drq) d->arm(c, now + d->period(c));
    return;
  }
  for (int i = 0; i < kUnitsPerEvent && d->running(c); ++i) d->single_transfer(c);
  if (d->running(c)) d->arm(c, now + kUnitsPerEvent * d->period(c));
}

void Dmac::drq(int c, bool level) {
  Channel& ch = ch_[c];
  const bool rising = level && !ch.drq;
  ch.drq = level;
  if (!(ch.ocr & 0x02)) return;
  if (rising) {
    single_transfer(c);
    if (running(c)) arm(c, scheduler_->current_ps() + period(c));
  } else if (!level) {
    scheduler_->disarm(ch.slot);
  }
}

// ---------------------------------------------------------------- interrupts

void Dmac::set_irq(int c) {
  if (!(ch_[c].ccr & kInt)) return;
  if (selected_ < 0) {
    selected_ = c;
    if (line_) line_(true);
  } else if ((ch_[c].cpr & 3) < (ch_[selected_].cpr & 3)) {
    selected_ = c;
  }
}

void Dmac::clear_irq(int c) {
  if (c != selected_) return;
  for (int i = 1; i < kChannels; ++i) {
    const int next = (c + i) % kChannels;
    if (wants_irq(next)) {
      selected_ = next;
      return;
    }
  }
  selected_ = -1;
  if (line_) line_(false);
}

int Dmac::vector() {
  if (selected_ < 0) return 24;
  const Channel& ch = ch_[selected_];
  return (ch.csr & kErr) ? ch.eiv : ch.niv;
}

}  // namespace x68k
