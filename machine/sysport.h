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
  void attach(Sram* sram, Video* video);
  // Sets the CRTC's HRL flag.
  void set_hrl_hook(void (*hook)(bool)) { hrl_ = hook; }
  // Contrast and stored bytes 0, SRAM protected, HRL false.
  void reset();

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Sram* sram_ = nullptr;
  Video* video_ = nullptr;
  void (*hrl_)(bool) = nullptr;
};

}  // namespace x68k
