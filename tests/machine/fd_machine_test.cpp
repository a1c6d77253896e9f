// The floppy controller and DMA channel 0 inside the whole machine: the
// scripted sector read of the test hook in every timing mode and image
// format.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/disk_image.h"
#include "machine/machine.h"
#include "support/disk_images.h"
#include "support/floppy_formats.h"
#include "tests/support/machine_fixture.h"

namespace {

using disk_images::ImageFile;
using disk_images::one_of_each_format;
using machine_host::Host;
using machine_host::MachineTest;

class FdMachineTest : public MachineTest {
 protected:
  // Puts an image file into a drive the way the runtime does.
  void insert(int drive, const ImageFile& f) {
    dir.write(f.name, f.bytes);
    ASSERT_EQ(x68k_set_fd(drive, dir.file(f.name).c_str()), 0) << f.name;
  }
};

TEST_F(FdMachineTest, ScriptedDmaReadDeliversTheWholeSectorInEveryModeAndFormat) {
  const char* mode_names[] = {"FAST", "REAL", "NO WAIT"};
  for (const ImageFile& f : one_of_each_format()) {
    for (int mode = 0; mode < 3; ++mode) {
      for (int drive = 0; drive < 2; ++drive) {
        boot();
        x68k_set_fd_wait(mode);
        insert(drive, f);
        EXPECT_EQ(yantu_test_fd_dma_read(drive), 1024) << f.name << " " << mode_names[mode] << " drive " << drive;
        x68k::Bus* b = x68k::bus();
        EXPECT_EQ(b->read32(0x10000), 0x00000103u) << f.name << ": the sector's own ID at its start";
        EXPECT_EQ(b->read8(0x10000 + 1023), disk_images::kFiller) << f.name;
      }
    }
  }
  x68k_set_fd_wait(0);
}

TEST_F(FdMachineTest, ScriptedDmaReadOfAnEmptyDriveDeliversNothing) {
  boot();
  x68k::machine()->fdc.take_activity();  // left by an earlier test
  EXPECT_EQ(yantu_test_fd_dma_read(0), 0);
  EXPECT_FALSE(x68k::machine()->fdc.take_activity());
}

TEST_F(FdMachineTest, TheFrameReportsFloppyActivityOnce) {
  boot();
  insert(0, one_of_each_format()[0]);
  ASSERT_EQ(yantu_test_fd_dma_read(0), 1024);
  x68k_frame f;
  x68k_run_frame(&f);
  EXPECT_EQ(f.fd_activity, 1);
  x68k_run_frame(&f);
  EXPECT_EQ(f.fd_activity, 0);
}

}  // namespace
