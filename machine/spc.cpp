/*
 * Emulates the SPC, the bus initiator: a register file, a 3-byte FIFO and a 24-bit transfer
 * counter in front of seven ScsiTarget objects. Selection connects the lowest ID named in TEMP. A
 * Transfer command lets pump() move bytes between the FIFO and the target while the counter runs
 * and the target's phase matches PCTL. pump() runs only on DREG, SSTS and DMA accesses and on the
 * Transfer command, so data moves as the program polls. Set/Reset ACK/REQ moves single bytes by
 * hand through TEMP. ScsiBoard maps the registers and a ROM copy into memory.
 */
#include "machine/spc.h"

#include <cstring>

#include "machine/scsi_target.h"
#include "platform/byte_order.h"

namespace x68k {

namespace {

constexpr int kTargets = 7;

// PSNS bits besides the phase code in bits 2-0.
constexpr uint8_t kReq = 0x80;
constexpr uint8_t kAck = 0x40;
constexpr uint8_t kBsy = 0x08;

}  // namespace

// targets must hold kTargets entries before reset() walks them.
void Spc::attach(ScsiTarget* targets, void (*irq)(bool)) {
  targets_ = targets;
  irq_ = irq;
  reset();
}

void Spc::reset() {
  bdid_ = 7;
  sctl_ = 0x80;
  scmd_ = ints_ = pctl_ = temp_ = last_data_ = 0;
  counter_ = 0;
  selected_ = -1;
  transferring_ = ack_held_ = timed_out_ = false;
  fifo_read_ = fifo_count_ = 0;
  for (int id = 0; id < kTargets; ++id) targets_[id].reset();
  irq_level_ = false;
  if (irq_) irq_(false);
}

// ---------------------------------------------------------------- registers

int Spc::read(int reg) {
  switch (reg) {
    // The ID reads back as one bit: ID 7 reads 0x80.
    case kBdid: return 1 << bdid_;
    case kSctl: return sctl_;
    case kScmd: return scmd_;
    case kInts: return ints_;
    case kPsns: return psns();
    case kSsts: return ssts();
    case kPctl: return pctl_;
    case kDreg:
      // An empty FIFO reads the last byte again.
      pump();
      // pump() before the pop fetches a pending byte, and pump() after refills the FIFO or reports
      // completion.
      if (fifo_count_ > 0) last_data_ = fifo_pop();
      pump();
      return last_data_;
    case kTemp: return temp_;
    case kTch: return uint8_t(counter_ >> 16);
    case kTcm: return uint8_t(counter_ >> 8);
    case kTcl: return uint8_t(counter_);
    default: return 0;  // TMOD, SERR, MBC, EXBF
  }
}

void Spc::write(int reg, uint8_t value) {
  switch (reg) {
    case kBdid:
      bdid_ = value & 7;
      break;
    case kSctl:
      sctl_ = value;
      if (value & 0x80) {  // reset and disable
        transferring_ = false;
        fifo_read_ = fifo_count_ = 0;
      }
      update_irq();
      break;
    case kScmd:
      scmd_ = value;
      command(value);
      break;
    case kInts:
      // Bits written as 1 are cleared; the others stay.
      ints_ &= uint8_t(~value);
      // Clearing the time-out with a counter loaded retries the selection,
      // which is how drivers wait longer for a slow device.
      if ((value & kTimeOut) && timed_out_) {
        timed_out_ = false;
        // A failed selection zeroes the counter, so the program must reload it before clearing the
        // time-out for a retry to happen.
        if (counter_ != 0) select();
      }
      update_irq();
      break;
    case kPctl:
      pctl_ = value;
      break;
    case kDreg:
      last_data_ = value;
      // A byte written to a full FIFO is dropped, though DREG still reads it back.
      if (fifo_count_ < kFifoBytes) fifo_push(value);
      pump();
      break;
    case kTemp:
      temp_ = value;
      break;
    case kTch:
      counter_ = (counter_ & 0x00FFFF) | uint32_t(value) << 16;
      break;
    case kTcm:
      counter_ = (counter_ & 0xFF00FF) | uint32_t(value) << 8;
      break;
    case kTcl:
      counter_ = (counter_ & 0xFFFF00) | value;
      break;
    default:
      break;
  }
}

void Spc::command(uint8_t value) {
  // Bit 0x10 resets the bus whatever the other bits hold.
  if (value & 0x10) {
    bus_free();
    return;
  }
  switch (value >> 5) {
    case 1:  // Select
      select();
      break;
    case 4:  // Transfer
    case 5:  // Transfer Pause
      if (selected_ >= 0) {
        transferring_ = true;
        pump();
      }
      break;
    case 6: {  // Reset ACK/REQ
      // Releasing the ACK held after the message byte lets the target go bus free, and the SPC
      // then disconnects.
      if (selected_ < 0 || !ack_held_) break;
      ack_held_ = false;
      ScsiTarget& t = targets_[selected_];
      t.release();
      if (t.phase() == ScsiTarget::kBusFree) disconnect();
      break;
    }
    case 7: {  // Set ACK/REQ: one byte by hand through TEMP
      if (selected_ < 0 || ack_held_) break;
      ScsiTarget& t = targets_[selected_];
      const int phase = t.phase();
      // Odd phase codes (data-in 1, status 3, message-in 7) are inputs; even ones (data-out 0,
      // command 2) take TEMP.
      if (phase < 0 || t.request_withdrawn()) break;
      if (phase & 1) temp_ = t.in();
      else t.out(temp_);
      ack_held_ = true;
      break;
    }
    default:  // Bus Release, Reset ATN, Set ATN
      break;
  }
}

void Spc::select() {
  // The SPC's own bit and bit 7 are masked off and the lowest remaining ID wins: with ID 7 and
  // TEMP 0x81, target 0 is selected.
  const uint8_t candidates = temp_ & uint8_t(~(1u << bdid_)) & 0x7F;
  int id = -1;
  for (int i = 0; i < kTargets; ++i) {
    if (candidates & (1u << i)) {
      id = i;
      break;
    }
  }
  if (id >= 0 && targets_[id].select()) {
    selected_ = id;
    ints_ |= kCommandComplete;
    timed_out_ = false;
  } else {
    ints_ |= kTimeOut;
    timed_out_ = true;
    counter_ = 0;
  }
  update_irq();
}

uint8_t Spc::psns() {
  if (selected_ < 0) return 0;
  ScsiTarget& t = targets_[selected_];
  const int phase = t.phase();
  // While ACK is held the phase is reported without REQ; a waiting or free target reports phase 0.
  if (ack_held_) return uint8_t((phase > 0 ? phase : 0) | kAck | kBsy);
  if (phase == ScsiTarget::kBusFree) {
    disconnect();
    return 0;
  }
  if (phase < 0) return kBsy;  // waiting for the medium
  return uint8_t(phase | kBsy | (t.request_withdrawn() ? 0 : kReq));
}

uint8_t Spc::ssts() {
  pump();
  uint8_t v = 0;
  // Counter zero sets bit 2, a full FIFO bit 1, an empty FIFO bit 0.
  if (timed_out_) v = 0xA0;
  else if (selected_ >= 0) v = 0x80;
  if (transferring_) v |= 0x30;
  if (counter_ == 0) v |= 0x04;
  if (fifo_count_ == kFifoBytes) v |= 0x02;
  if (fifo_count_ == 0) v |= 0x01;
  return v;
}

// ---------------------------------------------------------------- transfer

void Spc::pump() {
  if (!transferring_ || selected_ < 0) return;
  if (!ack_held_) {
    ScsiTarget& t = targets_[selected_];
    if (t.phase() == ScsiTarget::kBusFree) {
      disconnect();
      return;
    }
    // The loop stops when the counter runs out, the target waits or has withdrawn its request, or
    // the FIFO is empty (output) or full (input); the next pump() resumes it.
    while (counter_ != 0 && !ack_held_) {
      const int phase = t.phase();
      if (phase < 0 || t.request_withdrawn()) break;
      // PCTL's low three bits hold the expected phase; on a mismatch the counter keeps its
      // remaining count.
      if (phase != (pctl_ & 7)) {
        // The target went on to another phase than the program expected.
        transferring_ = false;
        ints_ |= kServiceRequired;
        update_irq();
        return;
      }
      if (!(phase & 1)) {
        if (fifo_count_ == 0) break;
        t.out(fifo_pop());
        --counter_;
      } else {
        if (fifo_count_ == kFifoBytes) break;
        fifo_push(t.in());
        --counter_;
        // The message byte stays acknowledged until Reset ACK/REQ.
        if (phase == ScsiTarget::kMessageIn && counter_ == 0) ack_held_ = true;
      }
    }
  }
  // Completion waits for the FIFO to drain too, so an input transfer completes only after the last
  // bytes are read.
  if (counter_ == 0 && fifo_count_ == 0) {
    transferring_ = false;
    ints_ |= kCommandComplete;
    update_irq();
  }
}

int Spc::dma_read() {
  pump();
  // -1 means no byte yet.
  if (fifo_count_ == 0) return -1;
  const uint8_t byte = fifo_pop();
  pump();
  return byte;
}

bool Spc::dma_write(uint8_t byte) {
  pump();
  if (fifo_count_ == kFifoBytes) return false;
  fifo_push(byte);
  pump();
  return true;
}

// ---------------------------------------------------------------- bus state

void Spc::bus_free() {
  selected_ = -1;
  for (int id = 0; id < kTargets; ++id) targets_[id].reset();
  timed_out_ = transferring_ = ack_held_ = false;
  fifo_read_ = fifo_count_ = 0;
  update_irq();
}

void Spc::disconnect() {
  transferring_ = false;
  selected_ = -1;
  fifo_read_ = fifo_count_ = 0;
  // Assignment replaces any earlier interrupt bits.
  ints_ = kDisconnected;
  update_irq();
}

void Spc::update_irq() {
  // SCTL bit 0 enables the interrupt; the callback fires only on a change of level.
  const bool level = (sctl_ & 0x01) && ints_ != 0;
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(level);
}

void Spc::fifo_push(uint8_t byte) {
  // Callers check the count first, so the ring never holds more than kFifoBytes.
  fifo_[(fifo_read_ + fifo_count_) % kFifoBytes] = byte;
  ++fifo_count_;
}

uint8_t Spc::fifo_pop() {
  const uint8_t byte = fifo_[fifo_read_];
  fifo_read_ = (fifo_read_ + 1) % kFifoBytes;
  --fifo_count_;
  return byte;
}

// ---------------------------------------------------------------- board

void ScsiBoard::attach(Spc* spc, const uint8_t* rom) {
  spc_ = spc;
  std::memcpy(rom_, rom, kRomBytes);
}

uint16_t ScsiBoard::read(unsigned index, uint16_t) {
  // index counts 16-bit words; the first 0x20 bytes map SPC registers with 0xFF in the high byte,
  // so index 5 reads register 5.
  const unsigned offset = (index * 2) & (kRomBytes - 1);
  if (offset < 0x20) return uint16_t(0xFF00 | (spc_->read(int(offset / 2)) & 0xFF));
  return byte_order::load_be16(rom_ + offset);
}

void ScsiBoard::write(unsigned index, uint16_t value, uint16_t lanes) {
  // Only low-byte writes to the first 16 words reach the SPC.
  if (index < 16 && (lanes & 0x00FF)) spc_->write(int(index), uint8_t(value));
}

}  // namespace x68k
