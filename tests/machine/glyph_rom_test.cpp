// A 68000 program draws a glyph of the CG ROM on the text screen; the frame
// shows it in the colour the program set, in the place it chose.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "machine/core_api.h"
#include "tests/support/built_rom_fixture.h"

namespace {

using machine_host::BuiltRomTest;

class GlyphRomTest : public BuiltRomTest {};

TEST_F(GlyphRomTest, TheGlyphAppearsInTheTextColour) {
  ASSERT_NO_FATAL_FAILURE(boot_built(GLYPH_ROM_IPLROM));

  std::ifstream cg(YANTU_TEST_CGROM, std::ios::binary);
  const std::vector<uint8_t> cgrom((std::istreambuf_iterator<char>(cg)), std::istreambuf_iterator<char>());
  ASSERT_EQ(cgrom.size(), 786432u);
  const uint8_t* glyph = cgrom.data() + 0x3A800 + 16 * 'A';
  int lit = 0;
  for (int r = 0; r < 16; ++r) lit += __builtin_popcount(glyph[r]);
  ASSERT_GT(lit, 10) << "the generated font has a shape for 'A'";

  x68k_frame f;
  for (int i = 0; i < 3; ++i) x68k_run_frame(&f);
  ASSERT_EQ(f.width, 768);
  for (int y = 28; y < 52; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool on = y >= 32 && y < 48 && x >= 16 && x < 24 && (glyph[y - 32] >> (23 - x) & 1);
      EXPECT_EQ(f.pixels[y * f.stride + x], on ? 0xF800 : 0) << "pixel (" << x << ", " << y << ")";
    }
  }
}

}  // namespace
