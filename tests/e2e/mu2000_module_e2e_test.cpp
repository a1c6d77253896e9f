// The MU2000 in the emulator: its synthetic ROM set in the "mu2000" folder,
// the module selected as the menu selects it, and an XG piece from a
// program on the 68000. The module keeps its engine for the process, so this
// binary holds the MU2000's story alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/module_e2e.h"
#include "tests/support/mu2000_roms.h"

namespace {

using module_e2e::ModuleE2eTest;

TEST_F(ModuleE2eTest, Mu2000PlaysTheXgPieceAsAUserHearsIt) {
  const std::string folder = module_folder("mu2000");
  mu2000_roms::Program program;
  mu2000_roms::Waves waves;
  mu2000_roms::playable_voices(program, waves);
  mu2000_roms::sampled_voice(program, waves);
  mu2000_roms::playable_effects(program);
  module_e2e::write_file(folder + "/mu2000_flash.bin", program.image());
  const char* wave_names[4] = {"wave_ic49.bin", "wave_ic50.bin", "wave_ic53.bin", "wave_ic54.bin"};
  for (int i = 0; i < 4; ++i) module_e2e::write_file(folder + "/" + wave_names[i], waves.image(i));
  module_e2e::write_file(folder + "/hd44780u_b04.bin", mu2000_roms::font());
  ASSERT_TRUE(start_module(MIDI_PIECE_XG_ROM_IPLROM, 4)) << mac_synth_error();
  // The tone the synthetic sample and key imply. The sampled voice loops
  // sixteen periods of 128 samples, and key 60 is its root key. The
  // builder's element leaves its fine-tune byte at 0, where 64 is centre,
  // so the note sits 64 cents low: the pitch word is -64 x 1024 / 1200 =
  // -54 (toward zero) in 1/1024 octave, which steps floor(4096 x
  // 2^(970/1024)) / 8192 samples a frame (the pitch table's entry for P mod
  // 1024, shifted by P's octave). The engine runs at 44.1 kHz, and the
  // resampler to 48 kHz moves no frequency.
  const int pitch = -64 * 1024 / 1200;
  const double step = std::floor(4096.0 * std::exp2(double(pitch + 1024) / 1024.0)) / 8192.0;
  const double hz = 44100.0 * step / 128.0;
  const uint64_t hash = check_piece(hz, 480, 2400, 480, 2400);
  EXPECT_EQ(hash, 0xA596CC77DE4C2477ull) << std::hex << hash;
}

}  // namespace
