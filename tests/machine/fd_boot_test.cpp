// A synthetic IPL ROM boots from a generated disk the way the real one does:
// the floppy controller and DMA channel 0 programmed by 68000 code, each step
// ended by the controller's interrupt through the I/O controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/disk_image.h"
#include "machine/machine.h"
#include "support/disk_images.h"
#include "support/floppy_formats.h"
#include "tests/support/built_rom_fixture.h"

namespace {

using disk_images::Bytes;
using disk_images::ImageFile;
using disk_images::one_of_each_format;
using machine_host::BuiltRomTest;

// Where C 0 H 0 R 1 N 3 lies in an image file; -1 when nowhere.
int64_t boot_sector_offset(const ImageFile& f) {
  auto image = std::make_unique<x68k::DiskImage>();
  if (!image->load(f.bytes.data(), f.bytes.size(), f.name)) return -1;
  const x68k::SectorEntry* e = image->find(0, 0, 0, 1, 3);
  return e ? int64_t(e->offset) : -1;
}

// The sector the IPL loads: move.l #0x600DB007,0x400.l then a loop on itself.
constexpr uint16_t kBootCode[] = {0x23FC, 0x600D, 0xB007, 0x0000, 0x0400, 0x60FE};

class FdBootTest : public BuiltRomTest {
 protected:
  void insert(int drive, const ImageFile& f) {
    dir.write(f.name, f.bytes);
    ASSERT_EQ(x68k_set_fd(drive, dir.file(f.name).c_str()), 0) << f.name;
  }
  // Runs frames until the mailbox holds a word; at most a few seconds.
  uint32_t run_until_mailbox(int frames = 200) {
    x68k_frame f;
    for (int i = 0; i < frames && x68k::bus()->read32(0x400) == 0; ++i) x68k_run_frame(&f);
    // The loaded code writes its word right after the jump.
    for (int i = 0; i < 2; ++i) x68k_run_frame(&f);
    return x68k::bus()->read32(0x400);
  }
};

TEST_F(FdBootTest, TheIplBootsFromEveryFormatInEveryTimingMode) {
  for (const ImageFile& base : one_of_each_format()) {
    ImageFile f = base;
    const int64_t at = boot_sector_offset(f);
    ASSERT_GE(at, 0) << f.name;
    for (size_t i = 0; i < std::size(kBootCode); ++i) {
      f.bytes[size_t(at) + 2 * i] = uint8_t(kBootCode[i] >> 8);
      f.bytes[size_t(at) + 2 * i + 1] = uint8_t(kBootCode[i]);
    }
    for (int mode = 0; mode < 3; ++mode) {
      boot_built(FD_BOOT_ROM_IPLROM);
      x68k_set_fd_wait(mode);
      insert(0, f);
      EXPECT_EQ(run_until_mailbox(), 0x600DB007u) << f.name << " mode " << mode;
      x68k::Bus* b = x68k::bus();
      EXPECT_EQ(b->read16(0x410), 0x2000) << f.name << ": recalibrate's seek end on unit 0, cylinder 0";
      EXPECT_EQ(b->read8(0x408), 0x00) << f.name << ": ST0";
      EXPECT_EQ(b->read8(0x40B), 1) << f.name << ": terminal count on EOT moved to cylinder 1";
      EXPECT_EQ(b->read32(0x404), 2u) << f.name << ": one interrupt for the seek, one for the read";
      EXPECT_EQ(b->read32(0x420), 0u) << f.name << ": no stray interrupts";
    }
  }
  x68k_set_fd_wait(0);
}

TEST_F(FdBootTest, WithoutADiskTheIplSeesNotReady) {
  boot_built(FD_BOOT_ROM_IPLROM);
  EXPECT_EQ(run_until_mailbox(), 0x4641494Cu);
  EXPECT_EQ(x68k::bus()->read8(0x408), 0x48) << "ST0: abnormal termination, not ready";
}

TEST_F(FdBootTest, ASectorWrittenByTheProgramChangesTheFileOnlyThere) {
  for (const ImageFile& f : one_of_each_format()) {
    boot_built(FD_WRITE_ROM_IPLROM);
    insert(0, f);
    EXPECT_EQ(run_until_mailbox(), 0x57524F54u) << f.name << ": the write went well";
    x68k_flush();
    auto image = std::make_unique<x68k::DiskImage>();
    ASSERT_TRUE(image->load(f.bytes.data(), f.bytes.size(), f.name));
    const x68k::SectorEntry* e = image->find(0, 0, 0, 2, 3);
    ASSERT_NE(e, nullptr) << f.name;
    const Bytes after = dir.read(f.name);
    ASSERT_EQ(after.size(), f.bytes.size()) << f.name << ": same size";
    for (size_t i = 0; i < after.size(); ++i) {
      const bool inside = i >= e->offset && i < e->offset + 1024u;
      const uint8_t expected = inside ? uint8_t((i - e->offset) * 7 + 1) : f.bytes[i];
      if (after[i] != expected) {
        ADD_FAILURE() << f.name << ": byte " << i << " is " << int(after[i]) << ", expected " << int(expected);
        break;
      }
    }
  }
}

}  // namespace
