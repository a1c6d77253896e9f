// The system port at 0xE8E000: display contrast, the HRL bit of the CRTC's
// dot clock and the SRAM write enable.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace x68k {

class Sram;
class Video;

class Sysport final : public IoDevice {
 public:
  // The byte that unlocks the battery SRAM for writing.
  static constexpr uint8_t kSramUnlock = 0x31;

  void attach(Sram* sram, Video* video);
  // Sets the CRTC's HRL flag.
  void set_hrl_hook(void (*hook)(bool)) { hrl_ = hook; }
  // Contrast and stored bytes 0, SRAM protected, HRL false. The video
  // controller keeps its contrast.
  void reset();

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

  uint8_t contrast() const { return contrast_; }

 private:
  Sram* sram_ = nullptr;
  Video* video_ = nullptr;
  void (*hrl_)(bool) = nullptr;
  uint8_t contrast_ = 0;
  uint8_t port_e8e003_ = 0;
  uint8_t port_e8e007_ = 0;
  uint8_t sram_lock_ = 0;
};

}  // namespace x68k
