#include "machine/opm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/resample/same_math.h"

namespace yantu {

namespace {

constexpr unsigned kEngineRate_hz = 62500;  // 4 MHz / 64
constexpr unsigned kOutputRate_hz = 48000;

OpmQueue queue;
// Built when the program starts, so the first machine set-up finds the
// converter's tables designed.
OpmRender render;

}  // namespace

OpmRender& opm_render() { return render; }
OpmQueue& opm_queue() { return queue; }

OpmRender::Interface::~Interface() = default;

OpmRender::OpmRender() { build(); }

void OpmRender::build() {
  counter = 0;
  engine.emplace(interface, fmcore::ym2151::VARIANT_YM2151);
  resampler.emplace(kEngineRate_hz, kOutputRate_hz);
  gain = 0.0f;
  engine->reset();
}

void OpmRender::rebuild() {
  resampler.reset();
  engine.reset();
  build();
}

void OpmRender::apply(const OpmEvent& event) {
  switch (event.command) {
    case OpmEvent::kWrite:
      engine->write_address(event.reg);
      engine->write_data(event.data);
      break;
    case OpmEvent::kTimerA:
      // Keys every channel on when the engine's copy of register 0x14 has
      // CSM set.
      engine->engine().engine_timer_expired(0);
      break;
    case OpmEvent::kReset:
      engine->reset();
      break;
    case OpmEvent::kVolume:
      // 2 dB per step; step 16 is unity.
      gain = event.data == 0 ? 0.0f : std::pow(10.0f, static_cast<float>(-(64 - 4 * int(event.data))) / 40.0f);
      break;
    default:
      break;
  }
}

void OpmRender::render(OpmQueue& q, int count) {
  if (count < 1) return;
  // Every engine sample the count outputs need first, then the outputs in
  // one batch: the engine runs the same samples with the same events as
  // when each output takes its inputs just before it, and the converter
  // gives the same outputs.
  const uint64_t last = resampler->needed_for(static_cast<uint32_t>(count - 1));
  resampler->reserve(static_cast<int>(last + 1 - std::min(last + 1, resampler->input_count())));
  while (resampler->input_count() <= last) {
    // An event applies just before the first engine sample whose index
    // reaches its stamp; a stamp already passed applies at once.
    uint64_t run = std::min<uint64_t>(last + 1 - resampler->input_count(), kRunSamples);
    while (const OpmEvent* e = q.front()) {
      const int32_t ahead = static_cast<int32_t>(e->stamp - static_cast<uint32_t>(counter));
      if (ahead > 0) {
        // The samples before the next event's own run together.
        run = std::min<uint64_t>(run, static_cast<uint64_t>(ahead));
        break;
      }
      apply(*e);
      q.pop();
    }
    const unsigned n = static_cast<unsigned>(run);
    engine->generate(run_samples, n);
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + n);
    for (unsigned i = 0; i < n; ++i)
      resampler->push(static_cast<float>(run_samples[i].data[0]), static_cast<float>(run_samples[i].data[1]));
  }
  const int done = resampler->output_ready(scratch, count);
  for (int i = done; i < count; ++i) resampler->output(&scratch[2 * i]);
}

}  // namespace yantu

namespace x68k {

namespace {

constexpr uint64_t kBusy_ps = 16000000;            // 64 cycles of 4 MHz
constexpr uint64_t kTimerATick_ps = 16000000;      // 64 cycles of 4 MHz
constexpr uint64_t kTimerBTick_ps = 256000000;     // 1024 cycles of 4 MHz
constexpr uint8_t kResetVolumeStep = 12;

int16_t saturate(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

}  // namespace

// The product is limited first: past the 16-bit range the sum saturates
// anyway, and the limit keeps it inside round_nearest's range.
void add_scaled_reference(int16_t* samples, const float* x, int count, float gain) {
  for (int k = 0; k < count; ++k) {
    const float v = std::clamp(x[k] * gain, -65536.0f, 65536.0f);
    samples[k] = saturate(int32_t(samples[k]) + patchsrc::same_math::round_nearest(v));
  }
}

void add_scaled(int16_t* samples, const float* x, int count, float gain) {
  using Floats = float __attribute__((vector_size(16)));
  using Ints = int32_t __attribute__((vector_size(16)));
  using Shorts = int16_t __attribute__((vector_size(8)));
  const Floats lo = {-65536.0f, -65536.0f, -65536.0f, -65536.0f};
  const Floats hi = {65536.0f, 65536.0f, 65536.0f, 65536.0f};
  const Floats whole = {12582912.0f, 12582912.0f, 12582912.0f, 12582912.0f};  // round_nearest's
  const Ints smallest = {-32768, -32768, -32768, -32768};
  const Ints largest = {32767, 32767, 32767, 32767};
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    Floats v;
    std::memcpy(&v, x + k, sizeof v);
    v = v * gain;
    // std::clamp's comparisons, lane by lane.
    v = v < lo ? lo : v;
    v = hi < v ? hi : v;
    v = (v + whole) - whole;
    Shorts s;
    std::memcpy(&s, samples + k, sizeof s);
    Ints sum = __builtin_convertvector(s, Ints) + __builtin_convertvector(v, Ints);
    sum = sum < smallest ? smallest : sum;
    sum = largest < sum ? largest : sum;
    s = __builtin_convertvector(sum, Shorts);
    std::memcpy(samples + k, &s, sizeof s);
  }
  add_scaled_reference(samples + k, x + k, count - k, gain);
}

void Opm::attach(Scheduler& scheduler, const x68k_host* host, unsigned (*sample_now)(), void (*irq)(bool),
                 void (*ct)(uint8_t)) {
  scheduler_ = &scheduler;
  host_ = host;
  yantu::opm_render().rebuild();
  yantu::OpmQueue& q = yantu::opm_queue();
  while (q.front()) q.pop();
  sample_now_ = sample_now;
  irq_ = irq;
  ct_ = ct;
  for (int32_t& s : slot_) s = scheduler.add(&Opm::on_timer, this);
  reset();
}

void Opm::reset() {
  for (int which = 0; which < 2; ++which) {
    scheduler_->disarm(slot_[which]);
    running_[which] = 0;
  }
  clka_ = 0;
  clkb_ = 0;
  control_ = 0;
  status_ = 0;
  address_ = 0;
  busy_until_ps_ = 0;
  if (line_) {
    line_ = 0;
    if (irq_) irq_(false);
  }
  if (ct_) ct_(0);
  send(OpmEvent::kReset, 0, 0);
  send(OpmEvent::kVolume, 0, kResetVolumeStep);
}

uint16_t Opm::read(unsigned, uint16_t) {
  uint16_t v = uint16_t(0xFF00 | status_);
  if (scheduler_->current_ps() < busy_until_ps_) v |= 0x80;
  return v;
}

void Opm::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const uint8_t d = uint8_t(value);
  if (!(index & 1)) {
    address_ = d;
    return;
  }
  switch (address_) {
    case 0x10:
      clka_ = uint16_t((clka_ & 0x003) | uint16_t(d) << 2);
      break;
    case 0x11:
      clka_ = uint16_t((clka_ & 0x3FC) | (d & 3));
      break;
    case 0x12:
      clkb_ = d;
      break;
    case 0x14:
      control_ = d;
      if (d & 0x10) status_ &= uint8_t(~1);
      if (d & 0x20) status_ &= uint8_t(~2);
      update_timer(0, d & 1);
      update_timer(1, d & 2);
      update_irq();
      break;
    case 0x1B:
      if (ct_) ct_(uint8_t((d >> 6) & 3));
      break;
    default:
      break;
  }
  send(OpmEvent::kWrite, address_, d);
  busy_until_ps_ = scheduler_->current_ps() + kBusy_ps;
}

void Opm::send(uint8_t command, uint8_t reg, uint8_t data) {
  const OpmEvent event{sample_now_ ? sample_now_() : 0u, command, reg, data, 0};
  if (host_ && host_->opm_event) {
    host_->opm_event(&event);
    return;
  }
  yantu::OpmQueue& q = yantu::opm_queue();
  if (q.write(&event, 1) == 1) return;
  // A full ring: the renderer takes everything queued, in order, and then
  // this event, so no write ever overtakes an older one.
  yantu::OpmRender& r = yantu::opm_render();
  while (const OpmEvent* e = q.front()) {
    r.apply(*e);
    q.pop();
  }
  r.apply(event);
}

void Opm::update_timer(int which, bool run) {
  if (!run) {
    scheduler_->disarm(slot_[which]);
    running_[which] = 0;
    return;
  }
  // A running timer keeps its deadline; new CLKA/CLKB values count from
  // the next start.
  if (running_[which]) return;
  const uint64_t now = scheduler_->current_ps();
  uint64_t deadline;
  if (which == 0) {
    deadline = now + uint64_t(1024 - clka_) * kTimerATick_ps;
  } else {
    // Timer B counts on a free-running 1024-cycle prescaler, so it expires
    // on a multiple of 256 microseconds.
    deadline = now / kTimerBTick_ps * kTimerBTick_ps + uint64_t(256 - clkb_) * kTimerBTick_ps;
  }
  scheduler_->arm(slot_[which], deadline, which);
  running_[which] = 1;
}

void Opm::on_timer(void* context, int which) {
  Opm* o = static_cast<Opm*>(context);
  if (which == 0) {
    if (o->control_ & 0x04) o->status_ |= 1;
    if (o->control_ & 0x80) o->send(OpmEvent::kTimerA, 0, 0);
    o->running_[0] = 0;
    o->update_timer(0, o->control_ & 1);
  } else {
    if (o->control_ & 0x08) o->status_ |= 2;
    o->running_[1] = 0;
    o->update_timer(1, o->control_ & 2);
  }
  o->update_irq();
}

void Opm::update_irq() {
  const uint8_t asserted = (status_ & 3) ? 1 : 0;
  if (asserted == line_) return;
  line_ = asserted;
  if (irq_) irq_(asserted != 0);
}

void Opm::mix(int16_t* frames, int count) {
  if (count < 1 || (host_ && host_->opm_event)) return;
  yantu::OpmRender& r = yantu::opm_render();
  while (count > 0) {
    const int n = std::min(count, yantu::OpmRender::kScratchFrames);
    r.render(yantu::opm_queue(), n);
    if (frames) {
      // The gain in force after the chunk's engine samples, so a volume
      // change inside the chunk already scales all of it.
      add_scaled(frames, r.scratch, 2 * n, r.gain);
      frames += 2 * n;
    }
    count -= n;
  }
}

}  // namespace x68k
