#include "machine/scc.h"

#include <algorithm>
#include <cstdint>

namespace x68k {

void Scc::attach(void (*line)(bool)) {
  line_ = line;
  reset();
}

void Scc::set_rts_hook(void (*hook)(void*, bool), void* context) {
  rts_ = hook;
  rts_context_ = context;
}

void Scc::reset() {
  reset_channel(kChannelA);
  reset_channel(kChannelB);
  pointer_ = 0;
  wr2_ = 0;
  wr9_ = 0;
  modified_vector_ = 0;
  std::fill(std::begin(sources_), std::end(sources_), uint8_t{0});
  if (line_state_) {
    line_state_ = false;
    if (line_) line_(false);
  }
}

void Scc::reset_channel(int channel) {
  Channel& c = channels_[channel];
  const bool rts_was_up = c.rts;
  std::fill(std::begin(c.wr), std::end(c.wr), uint8_t{0});
  c.count = 0;
  c.rts = false;
  for (int s = 0; s < 3; ++s) sources_[channel * 3 + s] = 0;
  // The mouse must learn that its request line fell.
  if (channel == kChannelB && rts_was_up && rts_) rts_(rts_context_, false);
  check_interrupts();
}

// ---------------------------------------------------------------- registers

uint16_t Scc::read(unsigned index, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return 0xFFFF;
  // Word index bits 0-1: B control, B data, A control, A data.
  const int channel = (index & 2) ? kChannelA : kChannelB;
  const uint8_t value = (index & 1) ? data_read(channel) : control_read(channel);
  return uint16_t(0xFF00 | value);
}

void Scc::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const int channel = (index & 2) ? kChannelA : kChannelB;
  // There is no transmitter: data writes go nowhere.
  if (!(index & 1)) control_write(channel, uint8_t(value));
}

void Scc::control_write(int channel, uint8_t value) {
  Channel& c = channels_[channel];
  const int reg = pointer_;
  pointer_ = 0;
  switch (reg) {
    case 0:
      pointer_ = value & 7;
      if ((value & 0x38) == 0x08) {
        pointer_ |= 8;  // point high
      } else if ((value & 0x38) == 0x38) {
        // Reset highest IUS: the handler is done with that source.
        for (uint8_t& s : sources_) {
          if (s & kInService) {
            s &= uint8_t(~kInService);
            break;
          }
        }
        check_interrupts();
      }
      break;
    case 1:
      c.wr[1] = value;
      if (c.count > 0 && (value & 0x18)) trigger(channel, kKindReceived);
      break;
    case 2:
      wr2_ = value;
      modified_vector_ = value;
      break;
    case 5: {
      c.wr[5] = value;
      const bool rts = value & 0x02;
      if (channel == kChannelB && rts != c.rts && rts_) rts_(rts_context_, rts);
      c.rts = rts;
      break;
    }
    case 8:
      break;
    case 9:
      if ((value & 0xC0) == 0xC0) reset();
      else if (value & 0x80) reset_channel(kChannelA);
      else if (value & 0x40) reset_channel(kChannelB);
      wr9_ = value;
      check_interrupts();
      break;
    default:
      c.wr[reg] = value;
      break;
  }
}

uint8_t Scc::control_read(int channel) {
  const Channel& c = channels_[channel];
  const int reg = pointer_;
  pointer_ = 0;
  switch (reg) {
    case 0:
    case 4:
      // Transmit buffer empty, DCD and CTS always; bit 0 a character waits.
      return uint8_t(0x2C | (c.count > 0 ? 1 : 0));
    case 1:
    case 5:
      return 0x07;  // all sent, no errors
    case 2:
    case 6:
      return channel == kChannelA ? wr2_ : modified_vector_;
    case 3:
    case 7: {
      if (channel != kChannelA) return 0;
      uint8_t ip = 0;
      for (int s = 0; s < 6; ++s) {
        if (sources_[s] & kPending) ip |= uint8_t(0x20 >> s);
      }
      return ip;
    }
    case 8:
      return data_read(channel);
    case 12:
    case 13:
    case 15:
      return c.wr[reg];
    default:
      return 0;
  }
}

uint8_t Scc::data_read(int channel) {
  Channel& c = channels_[channel];
  if (c.count == 0) return 0;
  const uint8_t byte = c.fifo[0];
  --c.count;
  std::copy(c.fifo + 1, c.fifo + 1 + c.count, c.fifo);
  // In "interrupt on first character" modes only the first byte interrupts;
  // on every character (WR1 bits 4-3 = 10) the next waiting one does too.
  if (c.count > 0 && (c.wr[1] & 0x18) == 0x10) trigger(channel, kKindReceived);
  if (c.count == 0) {
    sources_[channel * 3 + kReceive] &= uint8_t(~kPending);
    check_interrupts();
  }
  return byte;
}

void Scc::receive(int channel, uint8_t byte) {
  Channel& c = channels_[channel];
  if (!(c.wr[3] & 0x01)) return;
  // A full FIFO keeps only the newest of the overflowing bytes.
  if (c.count == kFifoBytes) c.fifo[kFifoBytes - 1] = byte;
  else c.fifo[c.count++] = byte;
  if (c.wr[1] & 0x18) trigger(channel, kKindReceived);
}

// ---------------------------------------------------------------- interrupts

void Scc::trigger(int channel, int kind) {
  if (wr9_ & 0x01) {
    // Vector includes status: in bits 3-1, or mirrored into bits 4-6.
    const bool a = channel == kChannelA;
    if (wr9_ & 0x10) {
      modified_vector_ = uint8_t((wr2_ & ~0x70) | (a ? 0x10 : 0) | ((kind & 2) ? 0x20 : 0) | ((kind & 1) ? 0x40 : 0));
    } else {
      modified_vector_ = uint8_t((wr2_ & ~0x0E) | (((a ? 4 : 0) | kind) << 1));
    }
  } else {
    modified_vector_ = wr2_;
  }
  const int source = kind >= kKindReceived ? kReceive : kind == 0 ? kTransmit : kExternal;
  sources_[channel * 3 + source] |= kPending;
  check_interrupts();
}

void Scc::check_interrupts() {
  bool request = false;
  for (uint8_t s : sources_) {
    // A source in service holds off itself and everything below it.
    if (s & kInService) break;
    if (s & kPending) {
      request = master_enabled();
      break;
    }
  }
  if (request != line_state_) {
    line_state_ = request;
    if (line_) line_(request);
  }
}

int Scc::ack() {
  if (!master_enabled()) return kSpuriousVector;
  for (uint8_t& s : sources_) {
    if (s & kPending) {
      s = kInService;
      check_interrupts();
      return (wr9_ & 0x02) ? kSpuriousVector : modified_vector_;
    }
  }
  return kSpuriousVector;
}

// ---------------------------------------------------------------- mouse

void Mouse::attach(Scheduler& scheduler, Scc* scc, int slot) {
  scheduler_ = &scheduler;
  scc_ = scc;
  slot_ = slot;
  // Attaching comes with a cleared scheduler (power-on): a packet still being
  // sent has lost its byte event, and would otherwise block every later
  // request for good.
  to_send_ = 0;
}

void Mouse::move(int dx, int dy, bool left, bool right) {
  // Motion piles up until the next packet; saturating keeps a runaway sum
  // from wrapping into the opposite direction.
  const auto add = [](int sum, int delta) {
    return int(std::clamp(int64_t{sum} + delta, int64_t{INT32_MIN}, int64_t{INT32_MAX}));
  };
  dx_ = add(dx_, dx);
  dy_ = add(dy_, dy);
  buttons_ = uint8_t((left ? 2 : 0) | (right ? 1 : 0));
}

void Mouse::rts(void* context, bool level) {
  Mouse* m = static_cast<Mouse*>(context);
  if (!level || m->to_send_ > 0) return;
  const int dx = m->dx_, dy = m->dy_;
  m->dx_ = 0;
  m->dy_ = 0;
  // Motion beyond a byte's range is clamped and flagged as overflow.
  m->packet_[0] = uint8_t(m->buttons_ | (dy < -128 ? 0x80 : 0) | (dy > 127 ? 0x40 : 0) | (dx < -128 ? 0x20 : 0) |
                          (dx > 127 ? 0x10 : 0));
  m->packet_[1] = uint8_t(std::clamp(dx, -128, 127));
  m->packet_[2] = uint8_t(std::clamp(dy, -128, 127));
  m->to_send_ = 3;
  m->scheduler_->arm(m->slot_, m->scheduler_->current_ps() + kByteSpacingPs, 0);
}

void Mouse::on_timer(void* context, int) {
  Mouse* m = static_cast<Mouse*>(context);
  if (m->to_send_ == 0) return;
  m->scc_->receive(Scc::kChannelB, m->packet_[3 - m->to_send_]);
  if (--m->to_send_ > 0) m->scheduler_->arm(m->slot_, m->scheduler_->now_ps() + kByteSpacingPs, 0);
}

}  // namespace x68k
