// The sprite and BG controller: 128 sprites of 16 x 16 dots and two BG
// planes, whose attributes, patterns and nine registers (0xEB0800-0xEB0811)
// are plain words of the bus's sprite area and PCG. What it contributes to
// a picture line is the registers and the sprite raster and offsets they
// give; the line compositor draws the dots.
#pragma once

#include <cstdint>

#include "machine/core_api.h"
#include "machine/crtc.h"

namespace x68k {

class SpriteBg {
 public:
  // Word index of the first register (BG0 X at 0xEB0800) in the sprite area.
  static constexpr unsigned kRegisterWord = 0x400;
  // BG0 X, BG0 Y, BG1 X, BG1 Y, BG control, H-TOTAL, H-DISP, V-DISP,
  // RESOLUTION.
  static constexpr int kRegisters = 9;

  // Writes the sprite/BG fields of a line state for picture line `line`:
  // the registers and, from them and the CRTC's timing registers, the
  // sprite raster, the sprite offsets and the BG areas, scrolls and cells.
  void fill(x68k_line_state& state, const Crtc& crtc, int line) const;
};

}  // namespace x68k
