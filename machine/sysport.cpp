#include "machine/sysport.h"

#include "machine/sram.h"
#include "machine/video.h"

namespace x68k {

namespace {

// Word indices from 0xE8E000; nothing else is decoded.
constexpr unsigned kContrast = 0;  // 0xE8E001
constexpr unsigned kE8E003 = 1;
constexpr unsigned kE8E007 = 3;
constexpr unsigned kSramLock = 6;  // 0xE8E00D

}  // namespace

void Sysport::attach(Sram* sram, Video* video) {
  sram_ = sram;
  video_ = video;
}

void Sysport::reset() {
  contrast_ = 0;
  port_e8e003_ = 0;
  port_e8e007_ = 0;
  sram_lock_ = 0;
  if (sram_) sram_->set_write_enabled(false);
  if (hrl_) hrl_(false);
}

uint16_t Sysport::read(unsigned index, uint16_t) {
  switch (index) {
    case kContrast: return uint16_t(0xFF00 | contrast_);
    case kE8E003: return uint16_t(0xFF00 | port_e8e003_);
    // Bit 3 reads as 1 whatever was written.
    case kE8E007: return 0xFF08;
    default: return 0xFFFF;
  }
}

void Sysport::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const uint8_t v = uint8_t(value);
  switch (index) {
    case kContrast:
      contrast_ = v & 0x0F;
      if (video_) video_->set_contrast(contrast_);
      break;
    case kE8E003:
      port_e8e003_ = v & 0x08;
      break;
    case kE8E007:
      port_e8e007_ = v & 0x08;
      if (hrl_) hrl_((v >> 1) & 1);
      break;
    case kSramLock:
      // Only the exact unlock byte opens the SRAM; anything else locks it.
      sram_lock_ = v;
      if (sram_) sram_->set_write_enabled(v == kSramUnlock);
      break;
    default:
      break;
  }
}

}  // namespace x68k
