// MSM6258 ADPCM decoder at 0xE92000, fed one byte (two 4-bit codes) per
// request by DMA channel 3. Samples are decoded lazily up to the current time,
// stamped with their machine time and mixed into the 48 kHz output with
// linear interpolation and a DC blocker.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/scheduler.h"

namespace x68k {

class Dmac;

class Adpcm final : public IoDevice, public DmaDevice {
 public:
  // Registers the request slot, then resets.
  void attach(Scheduler& scheduler, Dmac* dmac);
  void reset();
  static void on_drq(void* context, int param);

  // OPM CT2: true = 4 MHz master clock, false = 8 MHz.
  void set_clock_4mhz(bool on);
  // PPI port C bits 3-2: divider 1024, 768, 512, 512.
  void set_rate(int rate);
  // PPI port C bits 1-0: bit 0 mutes the left output, bit 1 the right.
  void set_pan(int pan) { pan_ = pan & 3; }

  // Adds count interleaved stereo frames; frames[0] is 48 kHz frame `first`.
  void mix(int16_t* frames, int count, uint64_t first);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  Scheduler* scheduler_ = nullptr;
  Dmac* dmac_ = nullptr;
  int slot_ = -1;
  int pan_ = 0;
};

}  // namespace x68k
