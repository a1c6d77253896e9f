#include "machine/sprite_bg.h"

#include <cstring>

#include "machine/bus.h"
#include "platform/byte_order.h"

namespace x68k {

void SpriteBg::fill(x68k_line_state& state, const Crtc& crtc, int line) const {
  const uint16_t* registers = bus()->sprite() + kRegisterWord;
  uint16_t sp[kRegisters];
  std::memcpy(sp, registers, sizeof sp);
  byte_order::store_be16s<kRegisters>(state.sp_regs, sp);
  const uint16_t bg_control = sp[4], h_disp = sp[6], v_disp = sp[7], resolution = sp[8];
  const int r02 = crtc.reg(2), r06 = crtc.reg(6), r20 = crtc.reg(20);
  state.sp_dx = int16_t(uint16_t(((h_disp & 0xFF) - r02) * 8 - 32));
  // A division by a constant: the divisor picked at run time costs a
  // hardware division every line.
  const int dy = (v_disp & 0xFF) - r06;
  state.sp_dy = int16_t((resolution & 4) ? dy : dy / 2);
  state.bg_base[0] = (bg_control & 0x01) ? ((bg_control & 0x06) ? 0x6000 : 0x4000) : 0;
  state.bg_base[1] = (bg_control & 0x08) ? ((bg_control & 0x30) ? 0x6000 : 0x4000) : 0;
  const uint16_t scroll_mask = (resolution & 3) ? 0x3FF : 0x1FF;
  state.bg_x[0] = sp[0] & scroll_mask;
  state.bg_y[0] = sp[1] & scroll_mask;
  state.bg_x[1] = sp[2] & scroll_mask;
  state.bg_y[1] = sp[3] & scroll_mask;
  state.bg_cell16 = (resolution & 3) ? 1 : 0;
  // The sprite raster runs at the sprite controller's own line rate, which may
  // differ from the CRTC's (256-line sprites on a 512-line screen).
  const int s_sp = ((resolution & 4) ? 2 : 1) - ((resolution & 0x10) ? 1 : 0);
  const int s_cr = ((r20 & 4) ? 2 : 1) - ((r20 & 0x10) ? 1 : 0);
  state.sp_line = ((line << s_sp) >> s_cr) + ((resolution & 0x10) ? 0 : (r06 >> s_cr) - ((v_disp & 0xFF) >> s_sp));
}

}  // namespace x68k
