// The picture side of the whole machine: frames end at the CRTC's frame end
// with its geometry, VDISP and the raster line reach the MFP's inputs at their
// rasters, each display line is snapshotted, and the line cache recomposes
// only what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

using machine_host::MachineTest;

// The power-on mode: 1104 dots at 69.55 MHz / 2 per raster.
constexpr uint64_t kLinePs = 31746036;
constexpr uint64_t kDisplayStartPs = 6441225;

class VideoTest : public MachineTest {
 protected:
  x68k_frame frame() {
    x68k_frame f;
    x68k_run_frame(&f);
    return f;
  }
  // Rows redrawn by the last frame.
  static std::vector<int> changed(const x68k_frame& f) {
    std::vector<int> rows;
    for (int y = 0; y < 600; ++y) {
      if (f.lines_changed[y]) rows.push_back(y);
    }
    return rows;
  }
  static std::vector<int> all_rows() {
    std::vector<int> rows(512);
    for (int y = 0; y < 512; ++y) rows[size_t(y)] = y;
    return rows;
  }
  static uint8_t gpip() { return x68k::bus()->read8(0xE88001); }

  // What the line hooks of a test saw; the hook is a plain function, so
  // these are shared, and every test starts them empty.
  void SetUp() override {
    hooked_state = {};
    hooked_lines.clear();
    hooked_row = nullptr;
  }
  static inline x68k_line_state hooked_state{};
  static inline std::vector<int> hooked_lines;
  static inline const uint16_t* hooked_row = nullptr;
};

TEST_F(VideoTest, FramesCarryTheCrtcGeometryAndEndEvery568Rasters) {
  boot();
  // The first line start at reset begins raster 1: the first frame is one
  // raster short.
  x68k_frame f = frame();
  EXPECT_EQ(f.width, 768);
  EXPECT_EQ(f.height, 512);
  EXPECT_EQ(f.aspect, 1333);
  EXPECT_EQ(f.stride, 800);
  EXPECT_EQ(f.frame_us, int32_t(567 * kLinePs / 1000000));
  EXPECT_EQ(x68k::machine()->frame_end_ps(), 567 * kLinePs);
  f = frame();
  EXPECT_EQ(f.frame_us, int32_t(568 * kLinePs / 1000000));
  EXPECT_EQ(x68k::machine()->frame_end_ps(), 1135 * kLinePs);
}

TEST_F(VideoTest, VdispAndTheRasterLineReachTheMfpAtTheirRasters) {
  boot();
  x68k::Machine* m = x68k::machine();
  x68k::bus()->write16(0xE80012, 100);  // R09: raster 100
  // Raster k of the first frame starts at (k - 1) lines.
  const auto at = [](uint64_t raster, uint64_t into) { return (raster - 1) * kLinePs + into; };
  struct Probe {
    const char* when;
    uint64_t ps;
    bool vdisp;       // GPIP4
    bool raster_low;  // GPIP6 is active low
  };
  const Probe probes[] = {
      {"before the display", at(39, kLinePs / 2), false, false},
      {"first display raster", at(40, kLinePs / 2), true, false},
      {"raster 100 before display start", at(100, kDisplayStartPs - 1), true, false},
      {"raster 100 after display start", at(100, kDisplayStartPs), true, true},
      {"raster 101", at(101, 0), true, false},
      {"last display raster", at(551, kLinePs / 2), true, false},
      {"after the display", at(552, kLinePs / 2), false, false},
  };
  for (const Probe& p : probes) {
    m->scheduler.dispatch(p.ps);
    EXPECT_EQ(bool(gpip() & 0x10), p.vdisp) << p.when;
    EXPECT_EQ(!(gpip() & 0x40), p.raster_low) << p.when;
  }
}

TEST_F(VideoTest, EachDisplayLineIsSnapshottedForTheHook) {
  boot();
  x68k::Bus* b = x68k::bus();
  // Sprite/BG registers: BG control (shown, BG0 area 1, BG1 area 0),
  // H-DISP 0x24, V-DISP 0x28, RESOLUTION 16 x 16 cells, 31 kHz sprites.
  b->write16(0xEB0800, 0x0123);
  b->write16(0xEB0808, 0x020B);
  b->write16(0xEB080C, 0x0024);
  b->write16(0xEB080E, 0x0028);
  b->write16(0xEB0810, 0x0015);
  b->write16(0xE80014, 0x0407);  // R10 text X
  b->write16(0xE8001C, 0x0123);  // R14 page 1 X, read as 9 bits
  b->write16(0xE82600, 0x0060);  // R2
  x68k_set_line_hook([](const x68k_line_state* s, uint16_t* row) {
    hooked_lines.push_back(s->line);
    if (s->line == 7) {
      hooked_state = *s;
      hooked_row = row;
    }
  });
  frame();
  x68k_set_line_hook(nullptr);
  EXPECT_EQ(hooked_lines, all_rows());
  EXPECT_EQ(hooked_row, x68k::machine()->frame + 7 * 800);
  const x68k_line_state& s = hooked_state;
  EXPECT_EQ(s.line, 7);
  EXPECT_EQ(s.width, 768);
  EXPECT_EQ(s.text_x, 0x007);
  EXPECT_EQ(s.gr_x[1], 0x123);
  EXPECT_EQ(s.line_mode, 2);
  EXPECT_EQ(s.contrast, 0xFF);
  // RESOLUTION bit 4: the sprite raster is the picture line itself.
  EXPECT_EQ(s.sp_line, 7);
  EXPECT_EQ(s.sp_dx, (0x24 - 0x1C) * 8 - 32);
  EXPECT_EQ(s.sp_dy, 0);
  EXPECT_EQ(s.bg_base[0], 0x6000);
  EXPECT_EQ(s.bg_base[1], 0x4000);
  EXPECT_EQ(s.bg_x[0], 0x123);
  EXPECT_EQ(s.bg_cell16, 1);
  const uint8_t vc[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x60};
  EXPECT_EQ(std::memcmp(s.vc, vc, 6), 0);
  EXPECT_EQ(s.crtc[40], 0x00);
  EXPECT_EQ(s.crtc[41], 0x16);
  EXPECT_EQ(s.crtc[20], 0x04);
  EXPECT_EQ(s.crtc[21], 0x07);
  const uint8_t sp_regs[4] = {0x01, 0x23, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(s.sp_regs, sp_regs, 4), 0);
  EXPECT_EQ(s.sp_regs[17], 0x15);
}

TEST_F(VideoTest, WithZeroSpriteRegistersTheSpriteRasterFollowsTheCrtc) {
  boot();
  // The sprite area keeps its contents over a reset.
  for (unsigned a = 0xEB0800; a < 0xEB0812; a += 2) x68k::bus()->write16(a, 0);
  x68k_set_line_hook([](const x68k_line_state* s, uint16_t*) {
    if (s->line == 7) hooked_state = *s;
  });
  frame();
  x68k_set_line_hook(nullptr);
  // Both at 512 lines, no sprite offsets set: the sprite raster is the line
  // plus R06 / 2; H-DISP and V-DISP 0 put the sprites far off.
  EXPECT_EQ(hooked_state.sp_line, 7 + 0x28 / 2);
  EXPECT_EQ(hooked_state.sp_dx, -0x1C * 8 - 32);
  EXPECT_EQ(hooked_state.sp_dy, -0x28 / 2);
  EXPECT_EQ(hooked_state.bg_base[0], 0);
  EXPECT_EQ(hooked_state.bg_cell16, 0);
}

TEST_F(VideoTest, TheLineCacheRecomposesOnlyWhatChanged) {
  boot();
  x68k::Bus* b = x68k::bus();
  EXPECT_EQ(changed(frame()), all_rows()) << "first frame";
  EXPECT_EQ(changed(frame()), std::vector<int>{}) << "nothing written";

  b->write16(0xE80016, 0);  // R11 text Y: the same value again
  EXPECT_EQ(changed(frame()), std::vector<int>{}) << "same scroll";
  b->write16(0xE80016, 1);
  EXPECT_EQ(changed(frame()), all_rows()) << "new scroll";
  EXPECT_EQ(changed(frame()), std::vector<int>{}) << "after the scroll";

  b->write16(0xE82202, 0x07C0);  // text palette entry 1
  EXPECT_EQ(changed(frame()), all_rows()) << "palette write";
  EXPECT_EQ(changed(frame()), std::vector<int>{}) << "after the palette write";

  // Text row 101 is picture line 100 with Y scroll 1.
  b->write16(0xE00000 + 101 * 128 + 4, 0x8000);
  EXPECT_EQ(changed(frame()), std::vector<int>{100}) << "text write";
  // Graphic row 30, shown on line 30 (page scroll 0).
  b->write16(0xC00000 + (30 * 512 + 3) * 2, 1);
  EXPECT_EQ(changed(frame()), std::vector<int>{30}) << "graphic write";
  b->write16(0xEB0000, 5);  // a sprite attribute: every line may show it
  EXPECT_EQ(changed(frame()), all_rows()) << "sprite write";

  x68k_reset();
  EXPECT_EQ(changed(frame()), all_rows()) << "after a reset";
}

TEST_F(VideoTest, TextDrawnThroughTheBusShowsInTheFrame) {
  boot();
  x68k::Bus* b = x68k::bus();
  b->write16(0xE82202, 0x07C0);  // text colour 1: red
  b->write16(0xE82600, 0x0020);  // text on
  b->write16(0xE00000 + 20 * 128 + 2, 0x8001);  // plane 0, row 20, dots 16 and 31
  frame();
  const uint16_t* row = x68k::machine()->frame + 20 * 800;
  for (int x = 0; x < 48; ++x) EXPECT_EQ(row[x], (x == 16 || x == 31) ? 0xF800 : 0) << "dot " << x;
  // Contrast through the system port scales the colour on the next frame.
  b->write8(0xE8E001, 7);
  frame();
  EXPECT_EQ(row[16], 0x7000);
}

TEST_F(VideoTest, GpuComposeSkipsDrawingButStillHooksEveryLine) {
  boot();
  x68k_set_gpu_compose(1);
  hooked_lines.clear();
  x68k_set_line_hook([](const x68k_line_state* s, uint16_t* row) {
    if (row == nullptr) hooked_lines.push_back(s->line);
  });
  const x68k_frame f = frame();
  x68k_set_line_hook(nullptr);
  x68k_set_gpu_compose(0);
  EXPECT_EQ(hooked_lines, all_rows());
  EXPECT_EQ(changed(f), std::vector<int>{});
}


// ---------------------------------------------------------------- video controller

TEST(VideoControllerTest, PaletteBytesRegistersAndVersion) {
  x68k::Video v;
  v.reset();
  uint32_t version = v.palette_version();
  const auto* bytes = reinterpret_cast<const uint8_t*>(x68k::bus()->palette());

  v.write(3, 0x12AB, 0xFFFF);
  EXPECT_EQ(v.read(3, 0xFFFF), 0x12AB);
  EXPECT_EQ(bytes[6], 0x12) << "the palette keeps the 68000 byte order";
  EXPECT_EQ(bytes[7], 0xAB);
  EXPECT_EQ(v.palette_version(), ++version);
  v.write(3, 0x3400, 0xFF00);
  EXPECT_EQ(v.read(3, 0xFFFF), 0x34AB);
  v.write(3, 0x00CD, 0x00FF);
  EXPECT_EQ(v.read(3, 0xFFFF), 0x34CD);
  EXPECT_EQ(v.palette_version(), version + 2);
  version = v.palette_version();

  struct Case {
    unsigned write_index, read_index;
    int reg;
  };
  const Case cases[] = {{512, 512, 0}, {639, 512, 0}, {640, 640, 1}, {767, 640, 1}, {768, 768, 2}, {895, 768, 2}};
  for (const Case& c : cases) {
    v.write(c.write_index, uint16_t(0x0100 + c.write_index), 0xFFFF);
    EXPECT_EQ(v.read(c.read_index, 0xFFFF), uint16_t(0x0100 + c.write_index)) << "write at " << c.write_index;
    EXPECT_EQ(v.reg(c.reg), uint16_t(0x0100 + c.write_index)) << "write at " << c.write_index;
  }
  v.write(768, 0xAA00, 0xFF00);
  EXPECT_EQ(v.reg(2), uint16_t(0xAA00 | ((0x0100 + 895) & 0xFF)));
  EXPECT_EQ(v.palette_version(), version) << "registers leave the palette version alone";
  for (unsigned index : {513u, 641u, 896u, 4095u}) EXPECT_EQ(v.read(index, 0xFFFF), 0x00FF) << index;
  v.write(896, 0x1234, 0xFFFF);
  EXPECT_EQ(v.reg(2), uint16_t(0xAA00 | ((0x0100 + 895) & 0xFF)));

  v.set_contrast(7);
  EXPECT_EQ(v.palette_version(), ++version);
  v.set_contrast(7);
  EXPECT_EQ(v.palette_version(), version) << "the same contrast again";
  x68k_line_state s{};
  v.fill(s);
  EXPECT_EQ(s.contrast, 7);
  EXPECT_EQ(s.vc[4], 0xAA);
  v.reset();
  EXPECT_EQ(v.palette_version(), ++version);
  EXPECT_EQ(v.contrast(), -1);
  EXPECT_EQ(v.reg(0) | v.reg(1) | v.reg(2), 0);
  v.fill(s);
  EXPECT_EQ(s.contrast, 0xFF);
}

}  // namespace
