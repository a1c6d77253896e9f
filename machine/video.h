// The video controller at 0xE82000: the 512-entry palette, the mode,
// priority and enable registers R0-R2, and the contrast the system port sets.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"

namespace x68k {

class Video final : public IoDevice {
 public:
  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  void reset();
  void set_contrast(int contrast);
  // Writes the video controller's fields of a line state.
  void fill(x68k_line_state& state) const;
  // Moves whenever a palette entry or the contrast changes.
  uint32_t palette_version() const { return palette_version_; }

 private:
  uint32_t palette_version_ = 0;
};

}  // namespace x68k
