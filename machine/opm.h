// The YM2151 (OPM) as the CPU sees it at 0xE90000: address and data ports,
// busy flag, timers A and B, the interrupt line and the CT pins. Register
// writes become events stamped with the 62500 Hz OPM sample index; the
// renderer applies them while the machine emits audio.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class Opm final : public IoDevice {
 public:
  // Rebuilds the renderer, empties the event ring, registers the timer A and
  // timer B slots, then resets. sample_now gives the current OPM sample
  // index; irq gets the interrupt line; ct gets the two CT bits.
  void attach(Scheduler& scheduler, const x68k_host* host, unsigned (*sample_now)(), void (*irq)(bool),
              void (*ct)(uint8_t));
  void reset();
  static void on_timer(void* context, int which);

  // Adds the OPM's sound for the next count 48 kHz stereo frames.
  void mix(int16_t* frames, int count);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Scheduler* scheduler_ = nullptr;
  const x68k_host* host_ = nullptr;
  unsigned (*sample_now_)() = nullptr;
  void (*irq_)(bool) = nullptr;
  void (*ct_)(uint8_t) = nullptr;
  int slot_[2] = {-1, -1};
};

}  // namespace x68k
