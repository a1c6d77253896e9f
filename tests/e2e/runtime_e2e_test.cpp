// A game of two disks opened from an m3u list the way the front end opens
// it (plan_game, then mac_launch), run through the runtime: the game boots
// from its first disk, reads the second in drive 1, then ejects both and
// asks for its second disk; the user swaps the disks between the drives and
// the game reads both labels. A reset while the game waits puts the disks
// it ejected back. A gamepad's buttons reach the game's joystick port. A
// SCSI game opened next boots from SCSI although a SASI
// disk sits in HD0. Quitting (mac_stop) writes the save sector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/game.h"
#include "machine/core_api.h"
#include "machine/machine.h"
#include "runtime/emulator.h"
#include "tests/support/e2e_disks.h"

namespace {

namespace fs = std::filesystem;

// Report tags of the game (tests/e2e/game.c) and its RAM copy of them.
constexpr uint8_t kTagBoot = 1;
constexpr uint8_t kTagDrive1 = 5;
constexpr uint8_t kTagSwap = 6;
constexpr uint8_t kTagSwapped = 7;
constexpr uint8_t kTagReady = 8;
constexpr uint8_t kTagJoystick = 11;
constexpr uint32_t kMailbox = 0x1000;

void write(const fs::path& path, const e2e_disks::Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The last report of the tag, or "" when there was none; an error report
// fails the test.
std::string last(uint8_t tag) {
  x68k::Bus* b = x68k::bus();
  const uint8_t error_length = b->read8(kMailbox);
  std::string error;
  for (uint8_t i = 0; i < error_length; ++i) error += char(b->read8(kMailbox + 1 + i));
  EXPECT_EQ(error, "") << "the game failed";
  std::string text;
  const uint32_t slot = kMailbox + 64u * tag;
  for (uint8_t i = 0, n = b->read8(slot); i < n; ++i) text += char(b->read8(slot + 1 + i));
  return text;
}

bool run_until(uint8_t tag, int max_frames) {
  for (int i = 0; i < max_frames && last(tag).empty(); ++i) mac_test_run_frames(1);
  return !last(tag).empty();
}

TEST(E2eRuntime, AGameOfTwoDisksFromAnM3uListWithADiskSwapThenAScsiGame) {
  setenv("SDL_AUDIO_DRIVER", "dummy", 1);
  const fs::path root = fs::temp_directory_path() / ("yantu-e2e-runtime-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data");
  fs::copy_file(fs::path(E2E_IPL_DIR) / "iplrom.dat", root / "data/iplrom.dat");
  fs::copy_file(YANTU_TEST_CGROM, root / "data/cgrom.dat");
  write(root / "data/scsiexrom.dat", e2e_disks::Bytes(8192, 0x4E));  // the SCSI board is fitted

  const e2e_disks::Bytes game = e2e_disks::read_file(E2E_GAME_BIN);
  const fs::path disk1 = root / "games/disk1.xdf";
  const fs::path disk2 = root / "games/sub/disk2.dim";
  write(disk1, e2e_disks::floppy(game, "E2E GAME DISK 1/2"));
  write(disk2, e2e_disks::floppy(game, "E2E GAME DISK 2/2", true));
  const std::string list_text = "# the two disks\r\ndisk1.xdf\r\nsub\\disk2.dim\r\n";
  write(root / "games/game.m3u", e2e_disks::Bytes(list_text.begin(), list_text.end()));

  const char* missing = nullptr;
  ASSERT_EQ(mac_init((root / "data").c_str(), &missing), 0) << (missing ? missing : "");

  Game g;
  ASSERT_EQ(plan_game((root / "games/game.m3u").string(), &g), "");
  ASSERT_TRUE(g.is_m3u);
  ASSERT_EQ(g.disks.size(), 2u);
  ASSERT_EQ(g.plan.fd0, 0);
  ASSERT_EQ(g.plan.fd1, 1);
  EXPECT_EQ(g.disks[1].second, disk2.string()) << "the entry's backslash is a folder separator";
  ASSERT_EQ(mac_launch(g.disks[0].second.c_str(), g.disks[1].second.c_str(), nullptr, nullptr, 0), 0);

  ASSERT_TRUE(run_until(kTagSwap, 600)) << "the game never asked for its second disk";
  EXPECT_EQ(last(kTagDrive1), "E2E GAME DISK 2/2") << "the second disk was in drive 1";
  mac_test_run_frames(5);
  EXPECT_STREQ(x68k_fd_name(0), "") << "the game ejected drive 0";
  EXPECT_STREQ(x68k_fd_name(1), "") << "the game ejected drive 1";

  // A reset while the game waits: the machine takes back the disks the game
  // ejected, and the game starts again from its first disk.
  mac_reset();
  mac_test_run_frames(1);
  EXPECT_EQ(fs::path(x68k_fd_name(0)), disk1);
  EXPECT_EQ(fs::path(x68k_fd_name(1)), disk2);
  ASSERT_TRUE(run_until(kTagSwap, 600)) << "the game did not start again";
  EXPECT_EQ(last(kTagBoot), std::string("F\0\0\0\0\1", 6)) << "booted from drive 0 on its second start";
  mac_test_run_frames(5);

  // The user swaps the disks: the second into drive 0, the first into drive 1.
  ASSERT_EQ(mac_set_fd(0, disk2.c_str()), 0);
  ASSERT_EQ(mac_set_fd(1, disk1.c_str()), 0);
  ASSERT_TRUE(run_until(kTagReady, 300));
  EXPECT_EQ(last(kTagSwapped), "E2E GAME DISK 2/2|E2E GAME DISK 1/2");

  // A gamepad in joystick mode: A is trigger A, the d-pad's up is up, on
  // joystick port 1 (active low: bit 5 trigger A, bit 0 up).
  mac_test_run_frames(3);
  EXPECT_EQ(last(kTagJoystick), "\xFF") << "nothing pressed";
  mac_pad_set_mode(0);
  mac_pad_button(0, 4, 1);  // A
  mac_test_run_frames(3);
  EXPECT_EQ(last(kTagJoystick), "\xDF");
  mac_pad_button(0, 0, 1);  // UP
  mac_test_run_frames(3);
  EXPECT_EQ(last(kTagJoystick), "\xDE");
  mac_pad_release_all();
  mac_test_run_frames(3);
  EXPECT_EQ(last(kTagJoystick), "\xFF") << "all released";

  // Opening a SCSI game boots it even with a SASI disk in HD0, which the
  // standard order would take first: the launch chooses SCSI ID 0 in the
  // SRAM, which the IPL formatted on the first start.
  write(root / "games/hd.hdf", e2e_disks::hard_disk(game, 256, 256));
  write(root / "games/scsi.hds", e2e_disks::hard_disk(game, 512, 128));
  ASSERT_EQ(mac_set_hd(0, (root / "games/hd.hdf").c_str()), 0);
  Game scsi;
  ASSERT_EQ(plan_game((root / "games/scsi.hds").string(), &scsi), "");
  ASSERT_TRUE(scsi.plan.scsi_boot);
  ASSERT_EQ(mac_launch(nullptr, nullptr, nullptr, scsi.disks[0].second.c_str(), 1), 0);
  mac_test_run_frames(1);
  ASSERT_TRUE(run_until(kTagReady, 300));
  EXPECT_EQ(last(kTagBoot).substr(0, 2), std::string("S\0", 2)) << "booted from SCSI ID 0";
  EXPECT_EQ(x68k_boot_device(), 0);

  // Quitting writes what the game saved on its first disk.
  mac_start();
  mac_stop();
  EXPECT_EQ(e2e_disks::save_count(e2e_disks::read_file(disk1.string())), 2) << "a save on each start";
  EXPECT_EQ(e2e_disks::save_count(e2e_disks::read_file(disk2.string()), true), -1) << "nothing saved on disk 2";
  fs::remove_all(root);
}

}  // namespace
