#include "machine/adpcm.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "machine/dmac.h"
#include "synth/resample/same_math.h"
#include "machine/time_units.h"
#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace x68k {

namespace {

constexpr uint64_t kPsPerSecond = 1000000000000ull;
constexpr int kChannel = 3;  // the DMAC channel that feeds the chip

// Master clock divider by the PPI's two rate bits.
constexpr int32_t DIVIDERS[4] = {1024, 768, 512, 512};
// Step index change by a code's magnitude bits.
constexpr int32_t INDEX_SHIFT[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Output scale 2^-0.25 (-1.5 dB) and the DC blocker's pole, whose corner
// lies near 5 Hz at 48 kHz.
constexpr float kOutputScale = 0.8408964f;
constexpr float kDcPole = 0.9993455f;

using DiffTable = std::array<int32_t, 49 * 16>;

// Difference per step index p and 4-bit code c at [p x 16 + c]: the step
// s = floor(16 x 1.1^p) weighted by the code's three magnitude bits, plus
// s/8, negated by bit 3. No step lies near an integer boundary, so pow's
// last bit cannot change a floor.
const DiffTable& diff_lookup() {
  static const DiffTable table = [] {
    DiffTable t{};
    for (int p = 0; p <= 48; ++p) {
      const int32_t s = static_cast<int32_t>(std::floor(16.0 * std::pow(1.1, p)));
      for (int c = 0; c < 16; ++c) {
        int32_t m = s / 8;
        if (c & 1) m += s / 4;
        if (c & 2) m += s / 2;
        if (c & 4) m += s;
        t[size_t(p * 16 + c)] = (c & 8) ? -m : m;
      }
    }
    return t;
  }();
  return table;
}

int16_t saturate(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

int32_t Adpcm::Decoder::clock(int code) {
  code &= 0xF;
  value = std::clamp(value + diff_lookup()[size_t(index * 16 + code)], -512, 511);
  index = std::clamp(index + INDEX_SHIFT[code & 7], 0, 48);
  return value;
}

void Adpcm::attach(Scheduler& scheduler, Dmac* dmac) {
  scheduler_ = &scheduler;
  dmac_ = dmac;
  slot_ = scheduler.add(&Adpcm::on_drq, this);
  reset();
}

void Adpcm::reset() {
  playing_ = false;
  clock_4mhz_ = false;
  divider_ = 512;
  pan_ = 0;
  written_ = 0;
  oldest_ = 0;
  held_ = 0;
  x_prev_ = 0.0f;
  y_prev_ = 0.0f;
  latch_ = 0;
  shift_ = 0;
  // The chip starts from -2, not 0.
  decoder_ = Decoder{};
  period_ps_ = 64000000;
  const uint64_t now = scheduler_->current_ps();
  if (!scheduler_->armed(slot_)) scheduler_->arm(slot_, now + 2 * period_ps_, 0);
  next_time_ps_ = now + period_ps_;
}

void Adpcm::on_drq(void* context, int) {
  Adpcm* a = static_cast<Adpcm*>(context);
  // One request pulse per two samples, whether or not the chip plays: the
  // DMAC moves one byte on the rising edge when channel 3 runs.
  if (a->dmac_) {
    a->dmac_->drq(kChannel, true);
    a->dmac_->drq(kChannel, false);
  }
  a->scheduler_->arm(a->slot_, a->scheduler_->current_ps() + 2 * a->period_ps_, 0);
}

void Adpcm::retime() {
  const uint64_t clock_hz = clock_4mhz_ ? 4000000 : 8000000;
  period_ps_ = uint64_t(divider_) * kPsPerSecond / clock_hz;
  // The sample already scheduled and an armed request keep their times; the
  // new period counts from them.
  if (!scheduler_->armed(slot_)) scheduler_->arm(slot_, scheduler_->current_ps() + 2 * period_ps_, 0);
}

void Adpcm::set_clock_4mhz(bool on) {
  advance(scheduler_->current_ps());
  clock_4mhz_ = on;
  retime();
}

void Adpcm::set_rate(int rate) {
  advance(scheduler_->current_ps());
  divider_ = DIVIDERS[rate & 3];
  retime();
}

uint16_t Adpcm::read(unsigned, uint16_t) { return playing_ ? 0xFF00 : 0xFF80; }

void Adpcm::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  advance(scheduler_->current_ps());
  const uint8_t v = uint8_t(value);
  if (index & 1) {
    latch_ = v;
    shift_ = 0;
    return;
  }
  if (v & 1) {
    playing_ = false;
  } else if (v & 2) {
    // A start while playing leaves the decoder alone.
    if (!playing_) {
      shift_ = 0;
      playing_ = true;
      decoder_ = Decoder{};
    }
  } else {
    playing_ = false;
  }
}

int Adpcm::dma_read() { return 0xFF; }

bool Adpcm::dma_write(uint8_t byte) {
  // Samples up to the request's time still use the old byte.
  advance(scheduler_->current_ps());
  latch_ = byte;
  shift_ = 0;
  return true;
}

void Adpcm::store(uint64_t time_ps, int32_t sample) {
  history_[written_ % kHistory] = Entry{time_ps, sample};
  ++written_;
  if (written_ - oldest_ > uint32_t(kHistory)) oldest_ = written_ - uint32_t(kHistory);
}

void Adpcm::advance(uint64_t t_ps) {
  while (next_time_ps_ <= t_ps) {
    const uint64_t a = next_time_ps_;
    int32_t sample = 0;
    if (playing_) {
      // Low code first, then high; without a new byte the same latch plays
      // again.
      const int code = (latch_ >> shift_) & 0xF;
      shift_ ^= 4;
      sample = decoder_.clock(code) * 16;
    }
    store(a, sample);
    next_time_ps_ = a + period_ps_;
  }
}

// The reference's steps with the frame times stepped instead of worked out,
// the decoder asked only when a sample is due, the two entries the read time
// falls between looked up only when they change, the state in locals, the
// interpolation's division in doubles and the rounding in two additions.
struct AdpcmMixLoop {
  static_assert((Adpcm::kHistory & (Adpcm::kHistory - 1)) == 0);
  static constexpr uint32_t kMask = Adpcm::kHistory - 1;

  // The oldest kept entry and its successor, as the reference reads them.
  struct Pair {
    bool has_first;
    bool has_next;
    uint64_t first_ps;
    int32_t first_sample;
    uint64_t next_ps;  // the largest time when there is no successor
    int32_t difference;
    double span_ps;

    explicit Pair(const Adpcm& a) {
      has_first = a.written_ != a.oldest_;
      has_next = a.written_ - a.oldest_ >= 2;
      const Adpcm::Entry& e = a.history_[a.oldest_ & kMask];
      const Adpcm::Entry& n = a.history_[(a.oldest_ + 1) & kMask];
      first_ps = e.time_ps;
      first_sample = e.sample;
      next_ps = has_next ? n.time_ps : ~uint64_t(0);
      difference = n.sample - e.sample;
      span_ps = double(n.time_ps - e.time_ps);
    }
  };

  __attribute__((always_inline)) static inline void run(Adpcm& a, int16_t* frames, int count, uint64_t first) {
    const uint64_t now = a.scheduler_->current_ps();
    const uint64_t period = a.period_ps_;  // advance keeps it
    const bool left = !(a.pan_ & 1);
    const bool right = !(a.pan_ & 2);
    uint64_t t = audio_frame_ps(first);
    uint32_t third = uint32_t(first % 3);
    int32_t held = a.held_;
    float x_prev = a.x_prev_;
    float y_prev = a.y_prev_;
    Pair pair(a);
    for (int i = 0; i < count; ++i) {
      const uint64_t until = std::min(t, now);
      if (a.next_time_ps_ <= until) {
        // New entries, and the oldest may move if the ring overflows.
        a.advance(until);
        pair = Pair(a);
      }
      const uint64_t o = t < period ? 0 : t - period;
      if (pair.next_ps <= o) {
        do {
          ++a.oldest_;
        } while (a.written_ - a.oldest_ >= 2 && a.history_[(a.oldest_ + 1) & kMask].time_ps <= o);
        pair = Pair(a);
      }
      if (pair.has_first && pair.first_ps <= o) {
        held = pair.first_sample;
        if (pair.has_next) held += interpolation(o - pair.first_ps, pair.difference, pair.span_ps);
      }
      const float x = float(held) * kOutputScale;
      // Inlined as one instruction where the caller's target has it.
      const float y = std::fma(y_prev, kDcPole, x - x_prev);
      x_prev = x;
      y_prev = y;
      // The DC blocker's output stays below 2^15 (its input below 6900, the
      // absolute sum of its impulse response 2), well inside round_nearest's
      // range.
      const int32_t s = patchsrc::same_math::round_nearest(y);
      if (left) frames[2 * i] = saturate(frames[2 * i] + s);
      if (right) frames[2 * i + 1] = saturate(frames[2 * i + 1] + s);
      // Frame n + 1 starts floor(10^12 / 48000) ps after frame n, one more
      // after every third frame's (n % 3 == 2).
      t += kFrameStep_ps + (third == 2 ? 1 : 0);
      third = third == 2 ? 0 : third + 1;
    }
    a.held_ = held;
    a.x_prev_ = x_prev;
    a.y_prev_ = y_prev;
  }

  // elapsed x difference / span truncated towards zero, as the 64-bit
  // integer division gives it. elapsed < span <= 256 us (2^28 ps, the
  // longest period) and |difference| < 2^14, so the product is below 2^42
  // and exact in a double; a true quotient that is not whole lies at least
  // 1 / span (2^-28) from every integer, and the division's rounding error
  // (below 2^14 x 2^-53) cannot carry it across one.
  static int32_t interpolation(uint64_t elapsed, int32_t difference, double span_ps) {
    const double product = double(int64_t(elapsed) * int64_t(difference));
    return int32_t(int64_t(product / span_ps));
  }

  static constexpr uint64_t kFrameStep_ps = 20833333;
};

namespace {

#if defined(__x86_64__)
// The DC blocker's fused multiply-add as the processor's instruction, where
// it has one; the library's exact fma otherwise.
__attribute__((target("fma"))) void mix_fused(Adpcm& a, int16_t* frames, int count, uint64_t first) {
  AdpcmMixLoop::run(a, frames, count, first);
}
void mix_unfused(Adpcm& a, int16_t* frames, int count, uint64_t first) { AdpcmMixLoop::run(a, frames, count, first); }
#endif

}  // namespace

void Adpcm::mix(int16_t* frames, int count, uint64_t first) {
#if defined(__x86_64__)
  static const auto form = cpu_features::fma() ? mix_fused : mix_unfused;
  form(*this, frames, count, first);
#else
  AdpcmMixLoop::run(*this, frames, count, first);
#endif
}

void Adpcm::mix_reference(int16_t* frames, int count, uint64_t first) {
  const uint64_t now = scheduler_->current_ps();
  for (int i = 0; i < count; ++i) {
    const uint64_t t = audio_frame_ps(first + uint64_t(i));
    advance(std::min(t, now));
    // The output lags the decoder by one sample period, so the entry after
    // the read time is known when it is read.
    const uint64_t o = t < period_ps_ ? 0 : t - period_ps_;
    while (written_ - oldest_ >= 2 && history_[(oldest_ + 1) % kHistory].time_ps <= o) ++oldest_;
    if (written_ != oldest_) {
      const Entry& e = history_[oldest_ % kHistory];
      if (e.time_ps <= o) {
        held_ = e.sample;
        if (written_ - oldest_ >= 2) {
          const Entry& next = history_[(oldest_ + 1) % kHistory];
          const int64_t span = int64_t(next.time_ps - e.time_ps);
          held_ += int32_t(int64_t(o - e.time_ps) * int64_t(next.sample - held_) / span);
        }
      }
    }
    const float x = float(held_) * kOutputScale;
    const float y = std::fma(y_prev_, kDcPole, x - x_prev_);
    x_prev_ = x;
    y_prev_ = y;
    const int32_t s = int32_t(std::lrint(y));
    if (!(pan_ & 1)) frames[2 * i] = saturate(frames[2 * i] + s);
    if (!(pan_ & 2)) frames[2 * i + 1] = saturate(frames[2 * i + 1] + s);
  }
}

}  // namespace x68k
