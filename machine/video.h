// The video controller at 0xE82000: the 512-entry palette, the mode,
// priority and enable registers R0-R2, and the contrast the system port sets.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"

namespace x68k {

class Video final : public IoDevice {
 public:
  // Word indices of R0, R1 and R2 (0xE82400, 0xE82500, 0xE82600).
  static constexpr unsigned kR0 = 512;
  static constexpr unsigned kR1 = 640;
  static constexpr unsigned kR2 = 768;

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  // R0-R2 cleared, contrast never set.
  void reset();
  void set_contrast(int contrast);
  // Writes the video controller's fields of a line state.
  void fill(x68k_line_state& state) const;
  // Moves whenever a palette entry or the contrast changes.
  uint32_t palette_version() const { return palette_version_; }
  int contrast() const { return contrast_; }
  uint16_t reg(int n) const { return r_[n]; }

 private:
  uint16_t r_[3] = {};
  int contrast_ = -1;
  uint32_t palette_version_ = 0;
};

}  // namespace x68k
