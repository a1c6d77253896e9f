#include "machine/sysport.h"

#include "machine/sram.h"
#include "machine/video.h"

namespace x68k {

void Sysport::attach(Sram* sram, Video* video) {
  sram_ = sram;
  video_ = video;
}

void Sysport::reset() {
  if (sram_) sram_->set_write_enabled(false);
  if (hrl_) hrl_(false);
}

uint16_t Sysport::read(unsigned, uint16_t) { return 0xFFFF; }

void Sysport::write(unsigned, uint16_t, uint16_t) {}

}  // namespace x68k
