// A hand-assembled IPL ROM runs on the 68000 under the frame loop.
#include <gtest/gtest.h>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

using machine_host::MachineTest;

using RomRunTest = MachineTest;

// RAM at the target reads zero after boot and holds the stored value only once a frame has run the
// program.
TEST_F(RomRunTest, TheProgramStoresAValueInRam) {
  boot(test_roms::store_long_program(0x1000, 0xCAFEBABE));
  EXPECT_EQ(x68k::bus()->read32(0x1000), 0u);
  x68k_frame frame;
  x68k_run_frame(&frame);
  EXPECT_EQ(x68k::bus()->read32(0x1000), 0xCAFEBABEu);
  EXPECT_GT(newcore_test_cpu_cycles(), 0u);
}

// The reset clears RAM back to zero, and the next frame runs the program from its start, storing
// the value again.
TEST_F(RomRunTest, ResetRunsTheProgramAgainFromClearedRam) {
  boot(test_roms::store_long_program(0x2000, 0x12345678));
  x68k_frame frame;
  x68k_run_frame(&frame);
  ASSERT_EQ(x68k::bus()->read32(0x2000), 0x12345678u);
  x68k_reset();
  EXPECT_EQ(x68k::bus()->read32(0x2000), 0u);
  x68k_run_frame(&frame);
  EXPECT_EQ(x68k::bus()->read32(0x2000), 0x12345678u);
}

}  // namespace
