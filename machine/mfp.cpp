#include "machine/mfp.h"

namespace x68k {

namespace {

// Word indices from 0xE88000; the registers sit on the odd bytes.
enum Register : unsigned {
  kGpdr = 0,
  kAer = 1,
  kDdr = 2,
  kIera = 3,
  kIerb = 4,
  kIpra = 5,
  kIprb = 6,
  kIsra = 7,
  kIsrb = 8,
  kImra = 9,
  kImrb = 10,
  kVr = 11,
  kTacr = 12,
  kTbcr = 13,
  kTcdcr = 14,
  kTadr = 15,
  kTddr = 18,
  kScr = 19,
  kUcr = 20,
  kRsr = 21,
  kTsr = 22,
  kUdr = 23,
};

// The timer prescalers in MFP clocks per count; 0 stops a delay timer.
constexpr uint64_t kPrescaler[8] = {0, 4, 10, 16, 50, 64, 100, 200};

constexpr int kTimerChannel[4] = {Mfp::kTimerA, Mfp::kTimerB, Mfp::kTimerC, Mfp::kTimerD};
constexpr int kGpipChannel[8] = {Mfp::kGpip0, Mfp::kGpip1, Mfp::kGpip2, Mfp::kGpip3,
                                 Mfp::kGpip4, Mfp::kGpip5, Mfp::kGpip6, Mfp::kGpip7};

// VR bit 3: software end of interrupt, where the in-service bits hold off
// lower channels until the program clears them.
constexpr uint8_t kSoftwareEoi = 0x08;

constexpr uint8_t kRsrEnable = 0x01;
constexpr uint8_t kRsrOverrun = 0x40;
constexpr uint8_t kRsrFull = 0x80;
constexpr uint8_t kTsrEnable = 0x01;
constexpr uint8_t kTsrEmpty = 0x80;

int highest_channel(uint16_t bits) {
  for (int n = 15; n >= 0; --n) {
    if (bits & (1u << n)) return n;
  }
  return -1;
}

}  // namespace

void Mfp::attach(Scheduler& scheduler, void (*line_hook)(bool)) {
  scheduler_ = &scheduler;
  line_hook_ = line_hook;
  line_up_ = false;
  for (TimerState& t : timers_) t.slot = scheduler.add(&Mfp::on_timer, this);
  reset();
}

void Mfp::reset() {
  for (TimerState& t : timers_) {
    const int slot = t.slot;
    if (slot >= 0) scheduler_->disarm(slot);
    t = TimerState{};
    t.slot = slot;
  }
  gpdr_ = aer_ = ddr_ = vr_ = 0;
  ier_ = ipr_ = isr_ = imr_ = 0;
  tacr_ = tbcr_ = tcdcr_ = scr_ = ucr_ = rsr_ = udr_ = 0;
  tsr_ = kTsrEmpty;
  if (line_up_) {
    line_up_ = false;
    if (line_hook_) line_hook_(false);
  }
}

void Mfp::set_transmit(void (*hook)(void*, uint8_t), void* context) {
  transmit_ = hook;
  transmit_context_ = context;
}

// ---------------------------------------------------------------- interrupts

uint16_t Mfp::active() const {
  uint16_t a = ipr_ & imr_;
  if ((vr_ & kSoftwareEoi) && isr_ != 0) {
    // Only channels above the highest one in service may interrupt.
    const int top = highest_channel(isr_);
    a &= uint16_t(~((2u << top) - 1));
  }
  return a;
}

void Mfp::check_interrupts() {
  const bool up = active() != 0;
  if (up == line_up_) return;
  line_up_ = up;
  if (line_hook_) line_hook_(up);
}

void Mfp::take_interrupt(int channel) {
  // A disabled channel is not remembered.
  const uint16_t bit = uint16_t(1u << channel);
  if (!(ier_ & bit)) return;
  ipr_ |= bit;
  check_interrupts();
}

int Mfp::vector() {
  const uint16_t a = active();
  if (a == 0) return kSpuriousVector;
  const int n = highest_channel(a);
  const uint16_t bit = uint16_t(1u << n);
  ipr_ &= uint16_t(~bit);
  if (vr_ & kSoftwareEoi) isr_ |= bit;
  check_interrupts();
  return (vr_ & 0xF0) | n;
}

void Mfp::gpio_in(int bit, bool level) {
  if (bit < 0 || bit > 7) return;
  const uint8_t mask = uint8_t(1u << bit);
  if (bool(gpip_ & mask) == level) return;
  // AER set: a rising edge interrupts; clear: a falling one.
  if (bool(aer_ & mask) == level) take_interrupt(kGpipChannel[bit]);
  gpip_ = uint8_t(level ? gpip_ | mask : gpip_ & ~mask);
}

// ---------------------------------------------------------------- timers

int Mfp::count_now(int timer) const {
  const TimerState& t = timers_[timer];
  if (!t.running) return t.count;
  // An event dispatched after the slice may run a little before the time
  // the CPU had reached when it started the timer.
  const uint64_t now = now_ps();
  const uint64_t elapsed = now > t.start_ps ? now - t.start_ps : 0;
  const uint64_t n = t.period_ps ? elapsed / t.period_ps : 0;
  const int64_t c = int64_t(t.reload) - int64_t(n);
  // At or past the timeout the counter has already been reloaded.
  if (c <= 0) return t.data;
  return int(c);
}

void Mfp::set_control(int timer, int prescale) {
  TimerState& t = timers_[timer];
  const uint8_t c = uint8_t(count_now(timer));
  // Every control write restarts from the current count and drops the
  // partial tick.
  scheduler_->disarm(t.slot);
  t.running = false;
  t.count = c;
  if (prescale < 1 || prescale > 7) return;
  t.period_ps = kPrescaler[prescale] * kTickPs;
  t.running = true;
  t.start_ps = now_ps();
  t.reload = c ? c : 256;
  scheduler_->arm(t.slot, t.start_ps + t.period_ps * uint64_t(t.reload), timer);
}

void Mfp::timer_elapsed(int timer) {
  TimerState& t = timers_[timer];
  t.output = !t.output;
  take_interrupt(kTimerChannel[timer]);
  t.count = t.data;
  if (!t.running) return;
  t.start_ps = now_ps();
  t.reload = t.data ? t.data : 256;
  scheduler_->arm(t.slot, t.start_ps + t.period_ps * uint64_t(t.reload), timer);
}

void Mfp::on_timer(void* context, int timer) { static_cast<Mfp*>(context)->timer_elapsed(timer & 3); }

void Mfp::tai(bool level) { timer_input(kA, level); }

void Mfp::timer_input(int timer, bool level) {
  TimerState& t = timers_[timer];
  const uint8_t control = timer == kA ? tacr_ : tbcr_;
  const uint8_t mode = control & 0x0F;
  // The active edge: AER bit 4 for timer A, bit 3 for timer B.
  const bool edge = aer_ & (timer == kA ? 0x10 : 0x08);
  if (mode == 8) {
    // Event count: one count per active edge.
    if (level == edge && t.last_input != edge) {
      t.count = uint8_t(t.count - 1);
      if (t.count == 0) {
        t.output = !t.output;
        take_interrupt(kTimerChannel[timer]);
        t.count = t.data;
      }
    }
  } else if (mode > 8) {
    // Pulse width: the end of the pulse interrupts on the GPIP channel that
    // shares the input pin; nothing is counted.
    if (level != edge && t.last_input == edge) take_interrupt(timer == kA ? kGpip4 : kGpip3);
  }
  t.last_input = level;
}

// ---------------------------------------------------------------- registers

uint16_t Mfp::read(unsigned index, uint16_t lanes) {
  uint8_t v = 0xFF;
  switch (index) {
    case kGpdr: v = uint8_t((gpdr_ & ddr_) | (gpip_ & ~ddr_)); break;
    case kAer: v = aer_; break;
    case kDdr: v = ddr_; break;
    case kIera: v = uint8_t(ier_ >> 8); break;
    case kIerb: v = uint8_t(ier_); break;
    case kIpra: v = uint8_t(ipr_ >> 8); break;
    case kIprb: v = uint8_t(ipr_); break;
    case kIsra: v = uint8_t(isr_ >> 8); break;
    case kIsrb: v = uint8_t(isr_); break;
    case kImra: v = uint8_t(imr_ >> 8); break;
    case kImrb: v = uint8_t(imr_); break;
    case kVr: v = vr_; break;
    case kTacr: v = tacr_; break;
    case kTbcr: v = tbcr_; break;
    case kTcdcr: v = tcdcr_; break;
    case kTadr:
    case kTadr + 1:
    case kTadr + 2:
    case kTddr: v = uint8_t(count_now(int(index - kTadr))); break;
    case kScr: v = scr_; break;
    case kUcr: v = ucr_; break;
    case kRsr: v = rsr_; break;
    case kTsr: v = tsr_; break;
    case kUdr:
      v = udr_;
      // Only an access that selects the register's byte empties the buffer.
      if (lanes & 0x00FF) rsr_ &= uint8_t(~kRsrFull);
      break;
    default: return 0xFF00;
  }
  return uint16_t(0xFF00 | v);
}

void Mfp::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const uint8_t v = uint8_t(value);
  switch (index) {
    case kGpdr: gpdr_ = v; break;
    case kAer: aer_ = v; break;
    case kDdr: ddr_ = v; break;
    case kIera:
      ier_ = uint16_t((ier_ & 0x00FF) | v << 8);
      ipr_ &= ier_;
      check_interrupts();
      break;
    case kIerb:
      ier_ = uint16_t((ier_ & 0xFF00) | v);
      ipr_ &= ier_;
      check_interrupts();
      break;
    // Pending and in-service bits can only be cleared: a 0 clears, a 1
    // leaves the bit.
    case kIpra:
      ipr_ &= uint16_t(v << 8 | 0x00FF);
      check_interrupts();
      break;
    case kIprb:
      ipr_ &= uint16_t(0xFF00 | v);
      check_interrupts();
      break;
    case kIsra:
      isr_ &= uint16_t(v << 8 | 0x00FF);
      check_interrupts();
      break;
    case kIsrb:
      isr_ &= uint16_t(0xFF00 | v);
      check_interrupts();
      break;
    case kImra:
      imr_ = uint16_t((imr_ & 0x00FF) | v << 8);
      isr_ &= imr_;
      check_interrupts();
      break;
    case kImrb:
      imr_ = uint16_t((imr_ & 0xFF00) | v);
      isr_ &= imr_;
      check_interrupts();
      break;
    case kVr:
      vr_ = v & 0xF8;
      // Leaving software end-of-interrupt mode ends every service.
      if (!(v & kSoftwareEoi)) isr_ = 0;
      check_interrupts();
      break;
    case kTacr:
    case kTbcr: {
      const int timer = index == kTacr ? kA : kB;
      (index == kTacr ? tacr_ : tbcr_) = v & 0x1F;
      // Event count and pulse width stop the delay counter.
      set_control(timer, (v & 0x08) ? 0 : (v & 7));
      if (v & 0x10) timers_[timer].output = false;
      break;
    }
    case kTcdcr:
      tcdcr_ = v & 0x77;
      set_control(kD, v & 7);
      set_control(kC, (v >> 4) & 7);
      break;
    case kTadr:
    case kTadr + 1:
    case kTadr + 2:
    case kTddr: {
      TimerState& t = timers_[index - kTadr];
      t.data = v;
      if (!t.running) t.count = v;
      break;
    }
    case kScr: scr_ = v; break;
    case kUcr: ucr_ = v; break;
    case kRsr:
      if (!(v & kRsrEnable)) rsr_ = 0;
      else rsr_ = uint8_t((v & 0x0B) | (rsr_ & 0xF0));
      break;
    case kTsr: tsr_ = uint8_t((tsr_ & 0xD0) | (v & 0x2F)); break;
    case kUdr:
      if ((tsr_ & kTsrEnable) && transmit_) transmit_(transmit_context_, v);
      // The byte leaves at once: the buffer is empty again.
      tsr_ |= kTsrEmpty;
      take_interrupt(kTransmitEmpty);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- USART

void Mfp::receive(uint8_t byte) {
  if (!(rsr_ & kRsrEnable)) return;
  if (rsr_ & kRsrFull) {
    // Overrun: the new byte is lost.
    rsr_ |= kRsrOverrun;
    take_interrupt(kReceiveError);
    return;
  }
  udr_ = byte;
  rsr_ |= kRsrFull;
  take_interrupt(kReceiveFull);
}

}  // namespace x68k
