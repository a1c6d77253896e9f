// The SC-88Pro in the emulator: its synthetic ROM set in the "sc88pro"
// folder, the module selected as the menu selects it, and a GS piece from a
// program on the 68000. The module keeps its engine for the process, so this
// binary holds the SC-88Pro's story alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/module_e2e.h"
#include "tests/support/sc88pro_rom.h"

namespace {

using module_e2e::ModuleE2eTest;

TEST_F(ModuleE2eTest, Sc88ProPlaysTheGsPieceAsAUserHearsIt) {
  const std::string folder = module_folder("sc88pro");
  sc88::Roms roms = sc88pro_rom::synthRoms();
  module_e2e::write_file(folder + "/sc88pro_valid.bin", roms.control);
  module_e2e::write_file(folder + "/Sample_ROM_A.bin", roms.waves[0]);
  module_e2e::write_file(folder + "/Sample_ROM_B.bin", roms.waves[1]);
  module_e2e::write_file(folder + "/Sample_ROM_C.bin", roms.waves[2]);
  ASSERT_TRUE(start_module(MIDI_PIECE_GS_ROM_IPLROM, 2)) << mac_synth_error();
  // The panel as the synth window draws it, from before the first note on.
  std::vector<uint16_t> panel(320 * 80);
  play_ms(380);
  EXPECT_EQ(mac_synth_lcd(panel.data(), 320, 80), 1) << "the panel shows the module's display";
  // The tone the synthetic sample and key imply. Key 60 is the sample's
  // root key, so no semitones; the tone's pitch stretch curve (the
  // builder's first curve, (key - 64) x 128) lowers key 60 by 512/16384
  // octave, so the pitch word is 38000h - 512, which steps 2 x T[248] / 65536
  // cells a frame (T[248] = round(16384 x 2^(248/256)), the mantissa entry;
  // 38000h is one cell a frame). The engine runs at 32 kHz, two engine
  // frames to three output frames, and the 3:2 resampler moves no
  // frequency. The zone of keys 60 and up ends its voice at the sample's
  // end, so the note reads the cells from 9000h to 9400h once (about 33
  // ms, never reaching the loop): a triangle repeating every 64 cells. The
  // tone is measured over 30 ms inside the note; a window reaching past its
  // end would lean on the silence after it.
  const double step = 2.0 * std::round(16384.0 * std::exp2(248.0 / 256.0)) / 65536.0;
  const double hz = 32000.0 * step / 64.0;
  const uint64_t hash = check_piece(hz, 48, 1440, 480, 2400);
  EXPECT_EQ(hash, 0x26723666C92C2B7Aull) << std::hex << hash;
}

}  // namespace
