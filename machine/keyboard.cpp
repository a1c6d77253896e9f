/*
 * Key changes become make codes, or make | 0x80 break codes, in a 256-byte ring. push arms the
 * scheduler slot at once, and each firing hands at most one byte to the MFP, re-arming one byte
 * time later while bytes remain. tick re-pushes the held key on the host's microsecond clock.
 * Bytes the computer sends back switch sending on or off and set the repeat delay and interval.
 */
#include "machine/keyboard.h"

#include <algorithm>

#include "machine/mfp.h"

namespace x68k {

namespace {

constexpr uint8_t kBreak = 0x80;
constexpr uint8_t kLastKey = 0x73;

// Modifiers and lock keys never repeat.
bool repeats(uint8_t code) { return !(code >= 0x70 && code <= 0x73) && !(code >= 0x5A && code <= 0x60); }

}  // namespace

void Keyboard::attach(Scheduler& scheduler, Mfp* mfp, const x68k_host* host) {
  scheduler_ = &scheduler;
  mfp_ = mfp;
  host_ = host;
  slot_ = scheduler.add(&Keyboard::on_timer, this);
  send_enabled_ = false;
  head_ = tail_ = 0;
  dropped_ = max_fill_ = sent_ = 0;
  log_index_ = 0;
  delay_us_ = kDefaultDelayUs;
  interval_us_ = kDefaultIntervalUs;
  next_repeat_us_ = 0;
  repeat_key_ = 0;
}

void Keyboard::key(uint8_t code, bool down) {
  if (code == 0 || code > kLastKey) return;
  if (down) {
    push(code);
    if (repeats(code) && host_ && host_->micros) {
      repeat_key_ = code;
      next_repeat_us_ = uint64_t(host_->micros()) + delay_us_;
    }
  } else {
    if (repeat_key_ == code) repeat_key_ = 0;
    push(uint8_t(code | kBreak));
  }
}

void Keyboard::arm_now() {
  // The first byte leaves as soon as the current instruction ends.
  if (send_enabled_ && !scheduler_->armed(slot_)) scheduler_->arm(slot_, scheduler_->current_ps(), 0);
}

void Keyboard::push(uint8_t byte) {
  // The indices are uint8_t and wrap, so with head 255 and tail 0, head + 1 is 0 and the byte is
  // dropped and counted.
  if (uint8_t(head_ + 1) == tail_) {
    ++dropped_;
    return;
  }
  queue_[head_++] = byte;
  max_fill_ = std::max(max_fill_, queued());
  arm_now();
}

void Keyboard::kick() {
  if (!empty()) arm_now();
}

void Keyboard::command(uint8_t byte) {
  if (byte >= 0x48 && byte <= 0x4F) {
    send_enabled_ = byte & 1;
    kick();
  } else if (byte >= 0x60 && byte <= 0x6F) {
    // 0x63 gives (200 + 100 * 3) ms = 500000 us.
    delay_us_ = (200 + 100 * uint64_t(byte & 0xF)) * 1000;
  } else if (byte >= 0x70 && byte <= 0x7F) {
    const uint64_t n = byte & 0xF;
    // 0x72 gives n = 2 and (30 + 5 * 4) ms = 50000 us.
    interval_us_ = (30 + 5 * n * n) * 1000;
  }
}

void Keyboard::tick() {
  if (!repeat_key_ || !host_ || !host_->micros) return;
  const uint64_t t = uint64_t(host_->micros());
  if (next_repeat_us_ > t) return;
  push(repeat_key_);
  // At most one repeat per frame; a late frame does not build a backlog.
  next_repeat_us_ += interval_us_;
  if (next_repeat_us_ <= t) next_repeat_us_ = t + interval_us_;
}

void Keyboard::send() {
  if (empty() || !send_enabled_) return;
  // Only into an enabled, empty receiver, so the MFP never overruns.
  if ((mfp_->rsr() & 0x81) == 0x01) {
    const uint8_t byte = queue_[tail_++];
    mfp_->receive(byte);
    ++sent_;
    log_[log_index_++ & 15] = byte;
  }
  // A byte the receiver was not ready for stays queued and is tried again one byte time later.
  if (!empty()) scheduler_->arm(slot_, scheduler_->now_ps() + kByteTimePs, 0);
}

void Keyboard::on_timer(void* context, int) { static_cast<Keyboard*>(context)->send(); }

// log_index_ points past the newest entry, so n = 0 reads slot (log_index_ - 1) & 15.
int Keyboard::logged(int n) const { return log_[(log_index_ - 1 - unsigned(n)) & 15]; }

}  // namespace x68k
