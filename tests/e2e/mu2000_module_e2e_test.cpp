// The SC-88Pro in the emulator: its synthetic ROM set in the "sc88pro"
// folder, the module selected as the menu selects it, and a GS piece from a
// program on the 68000. The module keeps its engine for the process, so this
// binary holds the SC-88Pro's story alone.
#include <gtest/gtest.h>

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
  // The tone the synthetic sample and key give through this module's pitch
  // tables, as measured when the test was written.
  const uint64_t hash = check_piece(332.12, 480, 2400);
  EXPECT_EQ(hash, 0xA596CC77DE4C2477ull) << std::hex << hash;
}

}  // namespace
