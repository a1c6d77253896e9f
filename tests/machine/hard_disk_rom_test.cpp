// A test ROM on the 68000 reads a sector of a SASI image, a block of a SCSI
// disk and a block of a SCSI CD-ROM through the controllers and DMA channel
// 1, and reports the bytes; the images and the SCSI board ROM are generated
// here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/hard_disk_images.h"
#include "tests/support/built_rom_fixture.h"
#include "tests/support/midi_report.h"

namespace {

using Bytes = std::vector<uint8_t>;
using machine_host::BuiltRomTest;

// What the ROM reads: SASI unit 0 sector 0x123, SCSI ID 0 block 0x45, SCSI
// ID 1 (CD-ROM) block 7.
constexpr uint32_t kSasiSector = 0x123;
constexpr uint32_t kDiskBlock = 0x45;
constexpr uint32_t kCdBlock = 7;

// A stand-in for the board ROM: only its size matters to the machine; the
// words make the window recognisable.
Bytes board_rom() {
  Bytes rom(8192);
  for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(0xC3 ^ (i * 5));
  return rom;
}

class HardDiskRomTest : public BuiltRomTest {
 protected:
  // The board's ROM in the data folder puts the SCSI board into the machine.
  void boot_built(const char* iplrom) {
    dir.write("scsiexrom.dat", board_rom());
    BuiltRomTest::boot_built(iplrom);
  }
};

TEST_F(HardDiskRomTest, RomReadsEachKindOfImageThroughDmaChannelOne) {
  boot_built(HARD_DISK_ROM_IPLROM);
  dir.write("hd0.hdf", hard_disk_images::image(300 * 256, 256));
  dir.write("disk.hds", hard_disk_images::image(128 * 512, 512));
  dir.write("cd.iso", hard_disk_images::image(10 * 2048, 2048));
  ASSERT_EQ(x68k_set_hd(0, dir.file("hd0.hdf").c_str()), 0);
  ASSERT_EQ(x68k_set_scsi(0, dir.file("disk.hds").c_str()), 0);
  ASSERT_EQ(x68k_set_scsi(1, dir.file("cd.iso").c_str()), 0);
  midi_report::enable_midi_reports();

  // About 2.8 KB of reports at about 24 bytes a frame.
  for (int i = 0; i < 40 && midi_report::reports(host->midi, 5).empty() && midi_report::reports(host->midi, 6).empty(); ++i) {
    frames(5);
  }
  for (const midi_report::Report& r : midi_report::reports(host->midi, 6)) ADD_FAILURE() << "ROM stuck at " << r.text();
  ASSERT_EQ(midi_report::reports(host->midi, 5).size(), 1u) << "the ROM did not finish";

  EXPECT_EQ(midi_report::reports(host->midi, 1).at(0).data, hard_disk_images::block(kSasiSector, 256)) << "SASI sector";
  EXPECT_EQ(midi_report::reports(host->midi, 2).at(0).data, hard_disk_images::block(kDiskBlock, 512)) << "SCSI disk block";
  const std::vector<midi_report::Report> cd = midi_report::reports(host->midi, 3);
  ASSERT_EQ(cd.size(), 2u);
  Bytes cd_block = cd[0].data;
  cd_block.insert(cd_block.end(), cd[1].data.begin(), cd[1].data.end());
  EXPECT_EQ(cd_block, hard_disk_images::block(kCdBlock, 2048)) << "CD-ROM block";

  const Bytes summary = midi_report::reports(host->midi, 4).at(0).data;
  ASSERT_EQ(summary.size(), 11u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(summary[size_t(i)], 0x00) << "status or message byte " << i;
  for (int i = 6; i < 9; ++i) EXPECT_EQ(summary[size_t(i)] & 0xF8, 0xE0) << "channel 1 completed normally, read " << i - 6;
  const Bytes rom = board_rom();
  EXPECT_EQ(summary[9], rom[0x20]) << "the board ROM shows from 0xEA0020";
  EXPECT_EQ(summary[10], rom[0x21]);
}

}  // namespace
