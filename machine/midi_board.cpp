#include "machine/midi_board.h"

#include <algorithm>

namespace x68k {

namespace {

// The eight ports are the odd bytes of 0xEAFA00-0xEAFA0F.
constexpr unsigned kFirstPort = 0xD00;
constexpr unsigned kPorts = 8;

// Data bytes a channel message carries after its status.
int channel_data_bytes(uint8_t status) { return (status >= 0xC0 && status <= 0xDF) ? 1 : 2; }

}  // namespace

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
  gtr_ = 0;
  mtr_ = 0;
  spr_ = 0;
  divisor_ = 1;
  step_ = 0;
  clock_base_ps_ = now_ps();
  recording_counter_ = 0;
  cdr_ = 0;
  click_counter_ = 128;
  playback_counter_ = -32768;
  // The MIDI clock never stops: until MTR is set it ticks at its slowest.
  scheduler_->arm(clock_slot_, clock_base_ps_ + kIdleClockPs, 0);

  fifo_read_ = 0;
  fifo_count_ = 0;
  transmitting_ = 0;

  // A message cut off by the reset is gone; the drop count is not reset.
  message_length_ = 0;
  data_expected_ = 0;
  running_status_ = 0;
  in_exclusive_ = 0;
  exclusive_overflow_ = 0;

  std::fill(std::begin(regs_), std::end(regs_), uint8_t{0});
  regs_[kIsr] = 1 << kTxEmpty;
  pending_ = -1;
  line_ = 0;
  if (irq_) irq_(false);
}

int MidiBoard::vector() const {
  const int base = regs_[4] & 0xE0;
  return pending_ >= 0 ? base | (pending_ * 2) : base | 0x10;
}

// ---------------------------------------------------------------- registers

uint16_t MidiBoard::read(unsigned index, uint16_t) {
  if (index < kFirstPort || index >= kFirstPort + kPorts) return 0xFFFF;
  return uint16_t(0xFF00 | read_reg(int(index - kFirstPort)));
}

void MidiBoard::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (index < kFirstPort || index >= kFirstPort + kPorts) return;
  if (!(lanes & 0x00FF)) return;
  write_reg(int(index - kFirstPort), uint8_t(value));
}

uint8_t MidiBoard::read_reg(int port) const {
  int reg = port;
  if (port >= 4) reg = regs_[kGroupSelect] * 10 + port;
  switch (reg) {
    case 0:
      return uint8_t(vector());
    case 1:
      return regs_[kGroupSelect];
    case 2:
      return regs_[kIsr];
    case 16:  // DSR
    case 34:  // RSR
    case 36:  // RDR: the receiver is not modelled and always reads empty
      return 0x00;
    case 54: {  // TSR
      uint8_t status = transmitting_ ? 0x01 : 0x00;
      if (fifo_count_ == 0) status |= 0xC0;
      else if (fifo_count_ < kFifoBytes) status |= 0x40;
      return status;
    }
    case 74:  // SRR
      return recording_counter_;
    default:
      // Write-only registers read back the last byte written to any port.
      return regs_[kLastWritten];
  }
}

void MidiBoard::write_reg(int port, uint8_t value) {
  if (port < 4) {
    switch (port) {
      case 1:
        if (value & 0x80) reset();
        regs_[kGroupSelect] = value & 0x0F;
        break;
      case 3:
        regs_[kIsr] &= uint8_t(~value);
        update_irq();
        break;
      default:  // IVR and ISR are read-only
        break;
    }
    regs_[kLastWritten] = value;
    return;
  }

  regs_[kLastWritten] = value;
  const int group = regs_[kGroupSelect];
  // Groups 10-15 have no registers behind ports 4-7.
  if (group > 9) return;
  const int reg = group * 10 + port;
  regs_[reg] = value;
  switch (reg) {
    case 4:  // IOR: the vector base
      regs_[reg] = value & 0xE0;
      break;
    case 5:  // IMR
      regs_[reg] = value & 0x0F;
      update_irq();
      break;
    case 6:  // IER
      update_irq();
      break;
    case 55:  // TCR
      regs_[reg] = value & 0x8D;
      if (value & 0x80) {
        // Clears what waits; the byte already on the wire still goes out.
        fifo_read_ = 0;
        fifo_count_ = 0;
        interrupt(kTxEmpty, true);
      }
      start_tx();
      break;
    case 56:  // TDR
      put_tx(value);
      break;
    case 67:  // CDR
      cdr_ = value & 0x7F;
      if (value & 0x80) click_counter_ = value & 0x7F;
      break;
    case 75:  // SCR
      divisor_ = (value & 0x0E) ? (value & 0x0F) : 1;
      if (step_ >= divisor_) step_ = 0;
      arm_clock();
      if (value & 0x10) playback_counter_ = 0;
      if (value & 0x20) playback_counter_ = std::min(playback_counter_ + int(spr_), 32767);
      break;
    case 76:
      spr_ = uint16_t((spr_ & 0x7F00) | value);
      break;
    case 77:
      spr_ = uint16_t((spr_ & 0x00FF) | (value & 0x7F) << 8);
      break;
    case 84:
      gtr_ = uint16_t((gtr_ & 0x3F00) | value);
      break;
    case 85:
      gtr_ = uint16_t((gtr_ & 0x00FF) | (value & 0x3F) << 8);
      if (value & 0x80) {
        if (gtr_ != 0) scheduler_->arm(general_slot_, now_ps() + gtr_ * kTimerUnitPs, 0);
        else scheduler_->disarm(general_slot_);
      }
      break;
    case 86:
      mtr_ = uint16_t((mtr_ & 0x3F00) | value);
      break;
    case 87:
      mtr_ = uint16_t((mtr_ & 0x00FF) | (value & 0x3F) << 8);
      clock_base_ps_ = now_ps();
      step_ = 0;
      arm_clock();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- interrupts

void MidiBoard::update_irq() {
  pending_ = -1;
  const uint8_t active = regs_[kIsr] & regs_[6];
  if ((regs_[5] & 0x02) && active) {
    for (int bit = 7; bit >= 0; --bit) {
      if (active & (1 << bit)) {
        pending_ = bit;
        break;
      }
    }
  }
  const uint8_t line = pending_ >= 0 ? 1 : 0;
  if (line != line_) {
    line_ = line;
    if (irq_) irq_(line != 0);
  }
}

void MidiBoard::interrupt(int bit, bool on) {
  if (on) regs_[kIsr] |= uint8_t(1 << bit);
  else regs_[kIsr] &= uint8_t(~(1 << bit));
  update_irq();
}

// ---------------------------------------------------------------- transmitter

void MidiBoard::put_tx(uint8_t byte) {
  // Only a transmitter set up for MIDI (TRR bits 5-3 = 001) with its TMR
  // options off takes bytes.
  if ((regs_[44] & 0x38) != 0x08 || (regs_[45] & 0x32) != 0) return;
  if (fifo_count_ >= kFifoBytes) return;
  fifo_[(fifo_read_ + fifo_count_) % kFifoBytes] = byte;
  ++fifo_count_;
  interrupt(kTxEmpty, false);
  start_tx();
}

void MidiBoard::start_tx() {
  if (transmitting_ || fifo_count_ == 0 || !(regs_[55] & 0x01)) return;
  shift_byte_ = fifo_[fifo_read_];
  fifo_read_ = (fifo_read_ + 1) % kFifoBytes;
  --fifo_count_;
  transmitting_ = 1;
  scheduler_->arm(tx_slot_, now_ps() + kByteTimePs, 0);
  if (fifo_count_ == 0) interrupt(kTxEmpty, true);
}

void MidiBoard::on_tx(void* context, int) {
  MidiBoard* board = static_cast<MidiBoard*>(context);
  board->transmitting_ = 0;
  board->deliver(board->shift_byte_);
  board->start_tx();
}

// ---------------------------------------------------------------- messages

void MidiBoard::send(const uint8_t* bytes, int length) {
  if (!host_ || !host_->midi || !gate_ || !gate_()) return;
  host_->midi(bytes, length);
}

void MidiBoard::deliver(uint8_t b) {
  if (b >= 0xF8) {
    // Real-time bytes may fall anywhere, even inside another message.
    send(&b, 1);
    return;
  }

  if (in_exclusive_) {
    if (b == 0xF7 || b < 0x80) {
      if (message_length_ < kMessageBytes) message_[message_length_++] = b;
      else exclusive_overflow_ = 1;
      if (b == 0xF7) {
        if (exclusive_overflow_) ++dropped_exclusives_;
        else send(message_, message_length_);
        in_exclusive_ = 0;
        message_length_ = 0;
      }
      return;
    }
    // A status byte cuts the exclusive short; the receiver would never see
    // its end, so it is lost, and the status byte starts its own message.
    ++dropped_exclusives_;
    in_exclusive_ = 0;
    message_length_ = 0;
  }

  if (b < 0x80) {
    if (data_expected_ == 0) {
      if (!running_status_) return;
      message_[0] = running_status_;
      message_length_ = 1;
      data_expected_ = channel_data_bytes(running_status_);
    }
    message_[message_length_++] = b;
    if (--data_expected_ == 0) {
      send(message_, message_length_);
      message_length_ = 0;
    }
    return;
  }

  data_expected_ = 0;
  message_length_ = 0;
  if (b == 0xF0) {
    message_[0] = b;
    message_length_ = 1;
    in_exclusive_ = 1;
    exclusive_overflow_ = 0;
    running_status_ = 0;
  } else if (b < 0xF0) {
    running_status_ = b;
    message_[0] = b;
    message_length_ = 1;
    data_expected_ = channel_data_bytes(b);
  } else if (b == 0xF1 || b == 0xF2 || b == 0xF3) {
    running_status_ = 0;
    message_[0] = b;
    message_length_ = 1;
    data_expected_ = b == 0xF2 ? 2 : 1;
  } else {
    // F4, F5, F6 and an F7 outside an exclusive stand alone.
    running_status_ = 0;
    send(&b, 1);
  }
}

// ---------------------------------------------------------------- timers

void MidiBoard::on_general(void* context, int) {
  MidiBoard* board = static_cast<MidiBoard*>(context);
  board->interrupt(kGeneralTimer, true);
  if (board->gtr_ != 0) board->scheduler_->arm(board->general_slot_, board->now_ps() + board->gtr_ * kTimerUnitPs, 0);
}

uint64_t MidiBoard::clock_period_ps() const { return mtr_ <= 1 ? kIdleClockPs : mtr_ * kTimerUnitPs; }

void MidiBoard::arm_clock() {
  // The interpolator splits each period into `divisor` events; computing
  // each from the period's start keeps the split free of drift.
  const uint64_t offset = clock_period_ps() * uint64_t(step_ + 1) / uint64_t(divisor_);
  scheduler_->arm(clock_slot_, clock_base_ps_ + offset, 0);
}

void MidiBoard::on_clock(void* context, int) { static_cast<MidiBoard*>(context)->clock_tick(); }

void MidiBoard::clock_tick() {
  if (++recording_counter_ == 0) interrupt(kRecordingWrap, true);

  if (playback_counter_ == -32768) {
    interrupt(kPlaybackDue, true);
  } else {
    const bool due = playback_counter_ <= 0;
    --playback_counter_;
    if (due) interrupt(kPlaybackDue, true);
  }

  if (++step_ >= divisor_) {
    step_ = 0;
    clock_base_ps_ += clock_period_ps();
    if (--click_counter_ == 0) {
      click_counter_ = cdr_ ? cdr_ : 128;
      if (!(regs_[5] & 0x08)) interrupt(kClick, true);
    }
  }
  arm_clock();
}

}  // namespace x68k
