// Opening games and the single disk slots: the launch each kind of file
// gives, the labels the slots then show, the disks kept from an m3u list,
// the notices for files that cannot be used, and "settings.ini" afterwards.
#include "app/game.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/disk_slots.h"
#include "app/settings.h"
#include "support/front_end_seams.h"
#include "support/recording_mac.h"

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;
using Notices = std::vector<std::string>;

const std::string kRefused = "The file cannot be read, or its path is longer than 299 bytes.";

class GameTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = seams::make_data_dir();
    recording_mac::reset();
    seams::set_started(true);
    // The disks of a game opened from an m3u list stay listed until the next
    // launch: a plain floppy launched and forgotten again empties the list,
    // so no test sees one an earlier test opened.
    ui_open_game(file("before/plain.xdf"));
    fs::remove_all(fs::path(dir) / "before");
    fs::remove(fs::path(dir) / "settings.ini");
    seams::take_notices();
    ui_settings() = Settings{};
    for (int slot = 0; slot < kDiskSlots; ++slot) ui_disk_missing()[slot] = false;
    // Each test starts from empty slots with no labels held.
    for (int slot = 0; slot < kDiskSlots; ++slot) ui_hold_disk(slot, "");
    for (int slot = 0; slot < kDiskSlots; ++slot) ui_remove_disk(slot);
    ui_take_pending_game();
    recording_mac::reset();
  }
  void TearDown() override {
    seams::clear_data_dir();
    seams::set_started(false);
  }

  // A file of a few bytes; the planner looks only at names, the runtime
  // stand-in accepts every path it was not told to refuse.
  std::string file(const std::string& relative, const std::string& text = "disk") const {
    const fs::path path = fs::path(dir) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string saved() const {
    std::ifstream in(fs::path(dir) / "settings.ini", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> all;
    for (int slot = 0; slot < kDiskSlots; ++slot) all.push_back(ui_disk_label(slot));
    return all;
  }

  std::string dir;
};

TEST_F(GameTest, M3uListOfTwoFloppies) {
  const std::string a = file("game/Disk A.xdf");
  const std::string b = file("game/Disk B.xdf");
  const std::string list = file("game/game.m3u", "\xEF\xBB\xBF# my game\r\nDisk A.xdf\r\n\r\nDisk B.xdf\r\n");
  ui_settings().boot = 3;
  ASSERT_TRUE(ui_insert_disk(2, file("own.hdf")));
  recording_mac::reset();

  ui_open_game(list);

  EXPECT_EQ(recording_mac::calls(), Calls{"launch " + a + " " + b + " null null 0"});
  EXPECT_TRUE(seams::take_notices().empty());
  EXPECT_EQ(ui_disk_label(0), "Disk A.xdf");
  EXPECT_EQ(ui_disk_label(1), "Disk B.xdf");
  EXPECT_EQ(ui_disk_label(2), "own.hdf");  // the launch names no hard disk, so HD0 keeps its own
  using Disks = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ui_m3u_list(), (Disks{{"Disk A.xdf", a}, {"Disk B.xdf", b}}));
  // The launch changed the boot device; the user's own comes back next start.
  EXPECT_TRUE(ui_settings().has_bootRestore);
  EXPECT_EQ(ui_settings().bootRestore, 3);
  EXPECT_NE(saved().find("\nbootRestore=3\n"), std::string::npos);
  // The stored slots are the user's own disks, untouched by a game.
  EXPECT_EQ(ui_settings().slots[0], "");
  EXPECT_EQ(ui_settings().slots[2], (fs::path(dir) / "own.hdf").string());
}

TEST_F(GameTest, SingleHardDiskImage) {
  ui_settings().slots[0] = file("own.xdf");
  ui_settings().slots[2] = file("own.hdf");
  const std::string hdf = file("games/Big Game.hdf");

  ui_open_game(hdf);

  EXPECT_EQ(recording_mac::calls(), Calls{"launch null null " + hdf + " null 0"});
  // The floppy drives were emptied by the launch; SCSI0 was left alone.
  const std::vector<std::string> expected = {"", "", "Big Game.hdf", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(labels(), expected);
  EXPECT_TRUE(ui_m3u_list().empty());
}

TEST_F(GameTest, PlannedPathsAndNames) {
  const std::string a = file("set/a.xdf");
  const std::string hds = file("set/boot.hds");
  const std::string outside = file("shared/extra.dim");
  Game game;
  EXPECT_EQ(plan_game(file("set/set.M3U", "a.xdf\nsub/../boot.hds\n..\\shared\\extra.dim\n"), &game),
            "");
  ASSERT_EQ(game.disks.size(), 3u);
  EXPECT_EQ(game.disks[0], std::make_pair(std::string("a.xdf"), a));
  EXPECT_EQ(game.disks[1].second, hds);  // lexically normal, even through a missing folder
  EXPECT_EQ(game.disks[2].second, outside);  // ".." may leave the list's folder
  EXPECT_TRUE(game.is_m3u);
  // The first disk, a floppy, decides: the next floppy goes to FD1 and the
  // hard disk is left out.
  EXPECT_EQ(game.plan.fd0, 0);
  EXPECT_EQ(game.plan.fd1, 2);
  EXPECT_EQ(game.plan.scsi0, -1);

  EXPECT_EQ(plan_game(a, &game), "");
  EXPECT_EQ(game.disks, (std::vector<std::pair<std::string, std::string>>{{"a.xdf", a}}));
  EXPECT_FALSE(game.is_m3u);
}

TEST_F(GameTest, FilesThatCannotBePlanned) {
  file("bad/present.xdf");
  file("bad/notes.txt");
  struct Case {
    std::string path;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {file("readme.txt", "hello"), "Cannot use readme.txt."},
      {file("bad/missing second.m3u", "present.xdf\nabsent.xdf\n"), "Cannot use missing second.m3u."},
      {file("bad/absolute.m3u", "/etc/passwd.xdf\n"), "Cannot use absolute.m3u."},
      {file("bad/drive.m3u", "C:game.xdf\n"), "Cannot use drive.m3u."},
      {file("bad/folder.m3u", ".\n"), "Cannot use folder.m3u."},
      {file("bad/empty.m3u", "# nothing\n\n"), "Cannot use empty.m3u."},
      {file("bad/only text.m3u", "notes.txt\n"), "Cannot use only text.m3u."},
      {(fs::path(dir) / "absent.m3u").string(), "Cannot use absent.m3u."},
      {file("bad/huge.m3u", std::string(mac::kM3uMaxBytes + 1, '#')), "Cannot use huge.m3u."},
  };
  ui_insert_disk(0, file("kept.xdf"));
  recording_mac::reset();
  const std::string before = saved();
  for (const Case& c : cases) {
    Game game;
    EXPECT_EQ(plan_game(c.path, &game), c.notice);
    ui_open_game(c.path);
    EXPECT_EQ(seams::take_notices(), Notices{c.notice});
  }
  // Nothing launched, and the drives keep their disks.
  EXPECT_TRUE(recording_mac::calls().empty());
  EXPECT_EQ(ui_disk_label(0), "kept.xdf");
  EXPECT_EQ(saved(), before);
}

TEST_F(GameTest, PathTheRuntimeRefuses) {
  const std::string b = file("g/b.xdf");
  const std::string list = file("g/two.m3u", "a.xdf\nb.xdf\n");
  const std::string a = file("g/a.xdf");
  recording_mac::answers().refused = {b};

  ui_open_game(list);
  EXPECT_EQ(seams::take_notices(), Notices{"Cannot use two.m3u. " + kRefused});
  EXPECT_TRUE(recording_mac::calls().empty());
  EXPECT_TRUE(ui_m3u_list().empty());
  EXPECT_FALSE(ui_settings().has_bootRestore);
  EXPECT_EQ(ui_disk_label(0), "");
  (void)a;
}

TEST_F(GameTest, WaitsUntilTheRuntimeStarts) {
  seams::set_started(false);
  ui_open_game(file("first.xdf"));
  const std::string second = file("second.xdf");
  ui_open_game(second);
  EXPECT_TRUE(recording_mac::calls().empty());
  EXPECT_EQ(ui_take_pending_game(), second);  // the later request wins
  EXPECT_EQ(ui_take_pending_game(), "");
}

TEST_F(GameTest, TwoGamesKeepTheBootDeviceFromBeforeTheFirst) {
  ui_settings().boot = 5;
  ui_open_game(file("one.xdf"));
  ui_settings().boot = 0;  // as if the first game's launch had been followed by a change
  ui_open_game(file("two.hds"));
  EXPECT_EQ(ui_settings().bootRestore, 5);
  EXPECT_EQ(ui_disk_label(4), "two.hds");
  EXPECT_EQ(ui_disk_label(0), "");
}

TEST_F(GameTest, InsertAndRemove) {
  const std::string disk = file("d/My Disk.xdf");
  ASSERT_TRUE(ui_insert_disk(1, disk));
  EXPECT_EQ(recording_mac::calls(), Calls{"set_fd 1 " + disk});
  EXPECT_EQ(ui_settings().slots[1], disk);
  EXPECT_NE(saved().find("\nfd1=" + disk + "\n"), std::string::npos);
  EXPECT_EQ(ui_disk_label(1), "My Disk.xdf");

  // A refused path: notice, and the previous disk stays.
  const std::string gone = (fs::path(dir) / "d/gone.xdf").string();
  recording_mac::answers().refused = {gone};
  EXPECT_FALSE(ui_insert_disk(1, gone));
  EXPECT_EQ(seams::take_notices(), Notices{"Cannot use gone.xdf. " + kRefused});
  EXPECT_EQ(ui_settings().slots[1], disk);
  EXPECT_EQ(ui_disk_label(1), "My Disk.xdf");

  // Removing empties the slot in the runtime and in the file, also when the
  // slot was already empty.
  recording_mac::reset();
  ui_remove_disk(1);
  ui_remove_disk(7);
  EXPECT_EQ(recording_mac::calls(), (Calls{"set_fd 1 null", "set_scsi 3 null"}));
  EXPECT_EQ(saved().find("fd1="), std::string::npos);
  EXPECT_TRUE(seams::take_notices().empty());
  EXPECT_EQ(ui_disk_label(1), "");

  // Slots outside 0-10 are refused without touching anything.
  EXPECT_FALSE(ui_insert_disk(11, disk));
  ui_remove_disk(-1);
  EXPECT_EQ(ui_disk_label(11), "");
}

// "settings.ini" holds one path per line: the rest of a path after a line
// break would read back as a key of its own, such as a SCSI disk pointing
// at any file.
TEST_F(GameTest, APathWithALineBreakIsRefusedAndNeverWritten) {
  for (const std::string line_break : {"\n", "\r"}) {
    SCOPED_TRACE(line_break == "\n" ? "line feed" : "carriage return");
    const std::string odd = file("odd" + line_break + "scsi1=secret.hds");
    recording_mac::reset();
    EXPECT_FALSE(ui_insert_disk(4, odd));
    const Notices notices = seams::take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("Cannot use odd", 0), 0u) << notices[0];
    EXPECT_TRUE(recording_mac::calls().empty()) << "the runtime never sees it";
    EXPECT_EQ(ui_settings().slots[4], "");
    EXPECT_EQ(saved().find("scsi1="), std::string::npos) << saved();
  }
  // Nor is such a value ever written, however it got into the record.
  Settings s;
  s.slots[5] = "/d/a.hds\nscsi0=/etc/passwd";
  s.games = "x\rfd0=/y";
  s.padMap = "A=1";
  EXPECT_EQ(settings_text(s).find("scsi"), std::string::npos) << settings_text(s);
  EXPECT_EQ(settings_text(s).find("games"), std::string::npos) << settings_text(s);
  EXPECT_NE(settings_text(s).find("\npadMap=A=1\n"), std::string::npos) << "other values stay";
}

// A save that fails is told, whichever change caused it.
TEST_F(GameTest, AFailedSettingsSaveIsShownAsANotice) {
  // Root writes anywhere, but cannot put a file in a folder's place.
  fs::remove(fs::path(dir) / "settings.ini");
  fs::create_directories(fs::path(dir) / "settings.ini" / "in the way");
  EXPECT_FALSE(ui_save_settings());
  const std::string expected = "Cannot write settings.ini. The settings are used but not kept for the next start.";
  EXPECT_EQ(seams::take_notices(), Notices{expected});
  EXPECT_TRUE(ui_insert_disk(0, file("a.xdf"))) << "the disk goes in all the same";
  EXPECT_EQ(seams::take_notices(), Notices{expected});
  fs::remove_all(fs::path(dir) / "settings.ini");
  EXPECT_TRUE(ui_save_settings());
  EXPECT_TRUE(seams::take_notices().empty());
}

TEST_F(GameTest, ChooseDiskInsertsThePickedFile) {
  const std::string disk = file("picked.hds");
  ui_choose_disk(5);
  auto done = seams::take_dialog();
  ASSERT_TRUE(done);
  EXPECT_EQ(seams::dialog_notice(),
            "No file dialog could be opened on this system. Drop the disk image onto the window instead; it starts "
            "as a game.")
      << "where no dialog opens";
  done({});  // cancelled: nothing happens
  EXPECT_TRUE(recording_mac::calls().empty());

  ui_choose_disk(5);
  seams::take_dialog()({disk, "/second/ignored.hds"});
  EXPECT_EQ(recording_mac::calls(), Calls{"set_scsi 1 " + disk});
  EXPECT_EQ(ui_disk_label(5), "picked.hds");
}

TEST_F(GameTest, LabelsHeldAndMissing) {
  recording_mac::answers().refused = {"/old/vanished.xdf"};
  ui_settings().slots[0] = "/old/vanished.xdf";
  ui_settings().slots[3] = "/old/there.hdf";
  ASSERT_TRUE(ui_apply_at_launch());
  EXPECT_EQ(ui_disk_label(0), "missing: vanished.xdf");
  EXPECT_EQ(ui_disk_label(3), "there.hdf");
  // The file exists after the first start and names the module chosen.
  EXPECT_NE(saved().find("\nmidi=0\n"), std::string::npos);
  EXPECT_NE(saved().find("\nfd0=/old/vanished.xdf\n"), std::string::npos);

  ui_hold_disk(3, "/list/other.hdf");
  EXPECT_EQ(ui_disk_label(3), "other.hdf");
  ui_hold_disk(3, "");
  EXPECT_EQ(ui_disk_label(3), "");
  ui_hold_disk(12, "/x");  // outside the slots: ignored

  // Inserting clears both the missing mark and a held label.
  const std::string fresh = file("fresh.xdf");
  ASSERT_TRUE(ui_insert_disk(0, fresh));
  EXPECT_EQ(ui_disk_label(0), "fresh.xdf");
}

TEST_F(GameTest, LoadThenLaunchReadsTheDataFolder) {
  std::ofstream(fs::path(dir) / "settings.ini") << "# Yantu settings\ncpu=50\nbootRestore=2\n";
  ui_load_settings();
  EXPECT_EQ(ui_settings().cpu, 50);
  ASSERT_TRUE(ui_apply_at_launch());
  const Calls calls = recording_mac::calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_boot_device 2"), calls.end());
  EXPECT_EQ(saved().find("bootRestore"), std::string::npos);  // consumed
}

}  // namespace
