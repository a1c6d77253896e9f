// The SC-88Pro in the emulator: its synthetic ROM set in the "sc88pro"
// folder, the module selected as the menu selects it, and a GS piece from a
// program on the 68000. The module keeps its engine for the process, so this
// binary holds the SC-88Pro's story alone.
#include <gtest/gtest.h>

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
  // The tone the synthetic sample and key give through this module's pitch
  // tables, as measured when the test was written.
  const uint64_t hash = check_piece(488.39, 480, 2400);
  EXPECT_EQ(hash, 0x26723666C92C2B7Aull) << std::hex << hash;
}

}  // namespace
