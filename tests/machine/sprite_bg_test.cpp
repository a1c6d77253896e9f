// The sprite and BG controller's part of a line state: its nine registers
// copied, and the sprite raster, offsets and BG fields worked out from them
// and the CRTC's R02, R06 and R20 (power-on 0x1C, 0x28 and 0x16).
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

using machine_host::MachineTest;

class SpriteBgTest : public MachineTest {
 protected:
  // Writes the nine registers at 0xEB0800 and fills a line state.
  x68k_line_state fill(const uint16_t (&registers)[9], int line) {
    for (int i = 0; i < 9; ++i) x68k::bus()->write16(0xEB0800 + 2 * i, registers[i]);
    x68k_line_state state{};
    x68k::Machine* m = x68k::machine();
    m->sprite_bg.fill(state, m->crtc, line);
    return state;
  }
};

TEST_F(SpriteBgTest, SpriteRasterFollowsBothLineRates) {
  struct Case {
    const char* what;
    uint16_t r20;
    uint16_t resolution;
    uint16_t v_disp;
    int line;
    int32_t sp_line;
  };
  const Case cases[] = {
      // R20 0x16: 31 kHz, 512 lines (one sprite raster shift down).
      {"own raster (RESOLUTION bit 4)", 0x16, 0x15, 0x28, 7, 7},
      {"256-line sprites, V-DISP at R06", 0x16, 0x00, 0x28, 7, 7},
      {"256-line sprites, V-DISP 0", 0x16, 0x00, 0x00, 7, 7 + 0x28 / 2},
      {"512-line sprites on 512 lines", 0x16, 0x04, 0x28, 7, 14 + 20 - 10},
      // R20 0x10: 31 kHz, 256 lines.
      {"256-line sprites on 256 lines", 0x10, 0x00, 0x28, 7, 14 + 40 - 20},
  };
  for (const Case& c : cases) {
    boot();
    x68k::bus()->write16(0xE80028, c.r20);
    const x68k_line_state s = fill({0, 0, 0, 0, 0, 0, 0, c.v_disp, c.resolution}, c.line);
    EXPECT_EQ(s.sp_line, c.sp_line) << c.what;
  }
}

TEST_F(SpriteBgTest, OffsetsAreasScrollsAndCells) {
  boot();
  // BG0 on in area 1, BG1 on in area 1, H-DISP 0x24, V-DISP 0x25, 8 x 8
  // cells, sprites at 256 lines.
  x68k_line_state s = fill({0x0FFF, 0x0FFF, 0x0123, 0x0456, 0x021B, 0, 0x0024, 0x0025, 0x0000}, 0);
  EXPECT_EQ(s.sp_dx, (0x24 - 0x1C) * 8 - 32);
  EXPECT_EQ(s.sp_dy, -1) << "(0x25 - 0x28) / 2 rounds toward zero";
  EXPECT_EQ(s.bg_base[0], 0x6000);
  EXPECT_EQ(s.bg_base[1], 0x6000);
  EXPECT_EQ(s.bg_x[0], 0x1FF) << "9-bit scrolls with 8 x 8 cells";
  EXPECT_EQ(s.bg_y[0], 0x1FF);
  EXPECT_EQ(s.bg_x[1], 0x123);
  EXPECT_EQ(s.bg_y[1], 0x056);
  EXPECT_EQ(s.bg_cell16, 0);
  const uint8_t registers[18] = {0x0F, 0xFF, 0x0F, 0xFF, 0x01, 0x23, 0x04, 0x56, 0x02,
                                 0x1B, 0x00, 0x00, 0x00, 0x24, 0x00, 0x25, 0x00, 0x00};
  for (int i = 0; i < 18; ++i) EXPECT_EQ(s.sp_regs[i], registers[i]) << "register byte " << i;

  // Both BGs in area 0, 16 x 16 cells, sprites at 512 lines, H-DISP left
  // of R02.
  s = fill({0x0FFF, 0x0FFF, 0, 0, 0x0009, 0, 0x0010, 0x0025, 0x0005}, 0);
  EXPECT_EQ(s.sp_dx, int16_t((0x10 - 0x1C) * 8 - 32));
  EXPECT_EQ(s.sp_dy, -3);
  EXPECT_EQ(s.bg_base[0], 0x4000);
  EXPECT_EQ(s.bg_base[1], 0x4000);
  EXPECT_EQ(s.bg_x[0], 0x3FF) << "10-bit scrolls with 16 x 16 cells";
  EXPECT_EQ(s.bg_cell16, 1);

  // BGs off: no data area.
  s = fill({0, 0, 0, 0, 0x0200, 0, 0, 0, 0}, 0);
  EXPECT_EQ(s.bg_base[0], 0);
  EXPECT_EQ(s.bg_base[1], 0);
}

}  // namespace
