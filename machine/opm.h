// The YM2151 (OPM) as the CPU sees it at 0xE90000: address and data ports,
// busy flag, timers A and B, the interrupt line and the CT pins. Register
// writes become events stamped with the 62500 Hz OPM sample index; the
// renderer applies them while the machine emits audio.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/fmcore/fmcore_opm.h"
#include "synth/resample/min_phase_resampler.h"
#include "machine/scheduler.h"
#include "platform/spsc_ring.h"

// One register event: what the ring holds and what the host's opm_event slot
// receives a pointer to. The layout is part of that slot's contract.
struct OpmEvent {
  uint32_t stamp;   // OPM sample index (62500 Hz) at which it applies
  uint8_t command;  // kind, below
  uint8_t reg;      // register number of a write, else 0
  uint8_t data;     // data of a write, volume step, else 0
  uint8_t zero;

  static constexpr uint8_t kWrite = 0;
  static constexpr uint8_t kTimerA = 1;  // timer A overflow, for CSM key on
  static constexpr uint8_t kReset = 2;
  static constexpr uint8_t kVolume = 3;
};
static_assert(sizeof(OpmEvent) == 8);

namespace yantu {

using OpmQueue = platform::SpscRing<OpmEvent, 4096>;

// The far side of the event ring: the FM engine at 62500 Hz and the
// converter to 48000 Hz.
class OpmRender {
 public:
  // The device owns timers, busy flag and interrupt line against the
  // machine's clock, so the engine's hooks for them do nothing.
  class Interface final : public fmcore::fmcore_interface {
   public:
    ~Interface() override;
  };

  static constexpr int kScratchFrames = 256;

  OpmRender();
  // Throws away the engine and the converter and builds them afresh.
  void rebuild();
  void apply(const OpmEvent& event);
  // Computes count (at most kScratchFrames) 48 kHz frames into scratch,
  // applying every queued event that falls due before an engine sample.
  void render(OpmQueue& queue, int count);

  int32_t counter = 0;  // next engine sample to generate
  Interface interface;
  std::optional<fmcore::ym2151> engine;
  std::optional<audio::MinPhaseResampler> resampler;
  float gain = 0.0f;
  float scratch[2 * kScratchFrames] = {};

 private:
  // Engine samples generated in one call when no event falls among them.
  static constexpr unsigned kRunSamples = 64;
  fmcore::fmcore_output<2> run_samples[kRunSamples] = {};

  void build();
};

// The one renderer and the one ring of the program.
OpmRender& opm_render();
OpmQueue& opm_queue();

}  // namespace yantu

namespace x68k {

// Adds lrint(x[k] x gain), the product limited to +-65536 first, to each of
// count 16-bit samples, saturating: four at a time in the compiler's vectors
// (SSE2, NEON), the rest one at a time by the reference, which it equals.
void add_scaled(int16_t* samples, const float* x, int count, float gain);
void add_scaled_reference(int16_t* samples, const float* x, int count, float gain);

class Opm final : public IoDevice {
 public:
  // Rebuilds the renderer, empties the event ring, registers the timer A and
  // timer B slots, then resets. sample_now gives the current OPM sample
  // index; irq gets the interrupt line; ct gets the two CT bits.
  void attach(Scheduler& scheduler, const x68k_host* host, unsigned (*sample_now)(), void (*irq)(bool),
              void (*ct)(uint8_t));
  void reset();
  static void on_timer(void* context, int which);

  // Adds the OPM's sound for the next count 48 kHz stereo frames; a null
  // frames pointer renders and advances without writing.
  void mix(int16_t* frames, int count);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  // Stamps an event with the current OPM sample and hands it on: to the
  // host's opm_event slot when there is one, else into the ring.
  void send(uint8_t command, uint8_t reg, uint8_t data);
  void update_timer(int which, bool run);
  void update_irq();

  uint8_t status() const { return status_; }
  bool line() const { return line_ != 0; }

 private:
  Scheduler* scheduler_ = nullptr;
  const x68k_host* host_ = nullptr;
  unsigned (*sample_now_)() = nullptr;
  void (*irq_)(bool) = nullptr;
  void (*ct_)(uint8_t) = nullptr;
  int32_t slot_[2] = {-1, -1};
  uint8_t running_[2] = {};
  uint16_t clka_ = 0;  // 10 bits
  uint8_t clkb_ = 0;
  uint8_t control_ = 0;  // register 0x14
  uint8_t status_ = 0;   // bit 0 timer A, bit 1 timer B
  uint8_t address_ = 0;
  uint8_t line_ = 0;
  uint64_t busy_until_ps_ = 0;
};

}  // namespace x68k
