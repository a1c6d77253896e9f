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
  friend struct AdpcmMixLoop;

 public:
  // The chip's 12-bit accumulator as the 10-bit value this model keeps.
  struct Decoder {
    int32_t value = -2;  // -512 to 511
    int32_t index = 0;   // step index, 0 to 48
    // One decoding step with a 4-bit code; returns the new value.
    int32_t clock(int code);
  };

  // A decoded sample, stamped with its machine time.
  struct Entry {
    uint64_t time_ps;
    int32_t sample;  // -8192 to 8176
  };

  static constexpr int kHistory = 1024;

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
  // The same frames one at a time by the rule: the reference mix equals.
  void mix_reference(int16_t* frames, int count, uint64_t first);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  int dma_read() override;
  bool dma_write(uint8_t byte) override;

  // Decodes every sample whose time is at or before t_ps.
  void advance(uint64_t t_ps);
  // Recomputes the period from divider and clock; arms an idle request.
  void retime();

  bool playing() const { return playing_; }
  uint64_t period_ps() const { return period_ps_; }
  const Decoder& decoder() const { return decoder_; }
  uint32_t written() const { return written_; }
  // Entry k of all ever written; the ring keeps the last kHistory.
  const Entry& entry(uint32_t k) const { return history_[k % kHistory]; }
  int32_t held() const { return held_; }

 private:
  void store(uint64_t time_ps, int32_t sample);

  Scheduler* scheduler_ = nullptr;
  Dmac* dmac_ = nullptr;
  int32_t slot_ = -1;
  Decoder decoder_;
  bool playing_ = false;
  bool clock_4mhz_ = false;
  int32_t divider_ = 512;
  int32_t pan_ = 0;
  uint8_t latch_ = 0;
  int32_t shift_ = 0;  // 0 or 4: which code of the latch comes next
  uint64_t period_ps_ = 64000000;
  uint64_t next_time_ps_ = 0;
  Entry history_[kHistory] = {};
  uint32_t written_ = 0;
  uint32_t oldest_ = 0;
  int32_t held_ = 0;
  float x_prev_ = 0.0f;
  float y_prev_ = 0.0f;
};

}  // namespace x68k
