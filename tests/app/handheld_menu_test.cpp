// The handheld overlay as the pad works it: the chords that open and close
// the menu and the on-screen keyboard, and the menu tree's lists (the root,
// the value lists, the disk lists from real folders, the ROM rows and the pad
// mapping), against the front end's real settings over a temporary data
// folder. Module state is shared, so every test starts from a closed menu.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/data_folder.h"
#include "app/disk_slots.h"
#include "app/game.h"
#include "app/handheld_keyboard.h"
#include "app/handheld_menu.h"
#include "app/handheld_nav.h"
#include "app/handheld_ui.h"
#include "app/notice.h"
#include "app/osk.h"
#include "app/osk_ui.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/ui.h"
#include "app/ui_state.h"
#include "app/update_check.h"
#include "runtime/pad_keys.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using handheld_menu::Entry;

namespace {

// Pin that the tests pass to handheld_pad for the GUIDE button, which opens and closes the menu in
// these tests.
constexpr int kGuide = 26;

// Built once in SetUpTestSuite and destroyed in TearDownTestSuite, so every test in the suite
// shares one temporary folder.
std::unique_ptr<test_support::TempDir> temp;
// Copy of the temporary folder's path, used to build game folders and the fake curl directory.
std::string dir;

// One press and release, with the results of both.
std::pair<bool, bool> tap(int pin) {
  const bool down = handheld_pad(pin, true);
  const bool up = handheld_pad(pin, false);
  return {down, up};
}

// A count of zero or less sends nothing.
void taps(int pin, int count) {
  for (int i = 0; i < count; ++i) tap(pin);
}

// Keeps the list's order, so a whole list can be checked against one expected vector.
std::vector<std::string> labels(const std::vector<Entry>& list) {
  std::vector<std::string> out;
  for (const Entry& e : list) out.push_back(e.label);
  return out;
}

// Creates missing parent folders first, then writes 1024 bytes so the file is never empty; an
// existing file is overwritten.
void touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << std::string(1024, 'x');
}

// The overlay, the keyboard, the settings and the disk slots are shared module state, so SetUp
// puts every part of it back before each test.
class HandheldMenu : public ::testing::Test {
protected:
  // Points XDG_DATA_HOME into the temporary folder before any test runs, so settings.ini and the
  // ROM and games folders the tests look up stay inside it.
  static void SetUpTestSuite() {
    temp = std::make_unique<test_support::TempDir>();
    dir = temp->path();
    ASSERT_FALSE(dir.empty());
    setenv("XDG_DATA_HOME", (dir + "/xdg").c_str(), 1);
  }
  static void TearDownTestSuite() { temp.reset(); }

  void SetUp() override {
    // Pin -1 with false forgets held buttons and half-made chords, as
    // LostFocusForgetsAHalfMadeChord shows.
    handheld_pad(-1, false);
    handheld_keyboard_show(false);
    ui_set_missing_rom(nullptr);
    nav().closable = true;
    nav().set_open(false);
    handheld_set_launch_dir("");
    // The settings are the program's one copy: every test starts from the
    // defaults, whatever an earlier one chose.
    ui_settings() = Settings{};
    // Eleven slots: FDD0, FDD1, HDD0, HDD1 and SCSI0 to SCSI6, in the same order as the root's
    // disk rows 9 to 19.
    for (int slot = 0; slot < 11; ++slot) ui_remove_disk(slot);
    handheld_menu::clear();
  }
};

// The button that completes the chord is kept from the emulator, but the first one is not. After
// GUIDE closes the menu, the chord is tried again in the other order.
TEST_F(HandheldMenu, SelectAndStartInEitherOrderOpenTheMenu) {
  EXPECT_FALSE(handheld_pad(input::kPadStart, true)) << "START alone reaches the emulator";
  EXPECT_TRUE(handheld_pad(input::kPadSelect, true)) << "the button completing the chord is kept";
  EXPECT_TRUE(nav().open);
  EXPECT_TRUE(handheld_pad_captured());
  handheld_pad(input::kPadSelect, false);
  handheld_pad(input::kPadStart, false);
  EXPECT_TRUE(handheld_pad(input::kPadSelect, true));
  EXPECT_TRUE(handheld_pad(input::kPadStart, true));
  EXPECT_TRUE(nav().open) << "the chord does not close an open menu";
  handheld_pad(input::kPadSelect, false);
  handheld_pad(input::kPadStart, false);
  EXPECT_EQ(tap(kGuide), std::make_pair(true, true));
  EXPECT_FALSE(nav().open) << "GUIDE closes it";

  EXPECT_FALSE(handheld_pad(input::kPadSelect, true));
  EXPECT_TRUE(handheld_pad(input::kPadStart, true));
  EXPECT_TRUE(nav().open);
}

// The loss of focus returns true. Afterwards START alone does not complete the chord begun by
// SELECT.
TEST_F(HandheldMenu, LostFocusForgetsAHalfMadeChord) {
  EXPECT_FALSE(handheld_pad(input::kPadSelect, true));
  EXPECT_TRUE(handheld_pad(-1, false));
  EXPECT_FALSE(handheld_pad(input::kPadStart, true));
  EXPECT_FALSE(nav().open);
  EXPECT_FALSE(handheld_pad_captured());
}

// While closed, the overlay lets A and DOWN through. While open, it swallows every button, even X
// and L1, which have no job in the list.
TEST_F(HandheldMenu, ClosedMenuPassesButtonsOnAndOpenMenuSwallowsThem) {
  EXPECT_EQ(tap(input::kPadA), std::make_pair(false, false));
  EXPECT_EQ(tap(input::kPadDown), std::make_pair(false, false));
  tap(kGuide);
  EXPECT_EQ(tap(input::kPadDown), std::make_pair(true, true));
  // The menu opens at row 0, so one DOWN lands on row 1.
  EXPECT_EQ(nav().cursor, 1);
  EXPECT_EQ(tap(input::kPadX), std::make_pair(true, true));
  EXPECT_EQ(tap(input::kPadL1), std::make_pair(true, true));
  // B at the root closes the menu; its release then finds the menu closed
  // and goes on to the emulator, which lets go of a button it never held.
  EXPECT_EQ(tap(input::kPadB), std::make_pair(true, false));
  EXPECT_FALSE(nav().open);
}

TEST_F(HandheldMenu, MissingRomKeepsTheMenuOpen) {
  ui_set_missing_rom("iplrom.dat");
  nav().closable = false;  // as the overlay's drawing sets it each frame
  // SetUp closed the menu, so this toggle opens it. After that, neither B nor GUIDE may close it.
  handheld_toggle();
  tap(input::kPadB);
  EXPECT_TRUE(nav().open);
  tap(kGuide);
  EXPECT_TRUE(nav().open);
}

// SELECT with L1 opens the keyboard. From then on, every button goes to the keyboard: DOWN moves
// its row, L1 alone stays there, and START does not open the menu.
TEST_F(HandheldMenu, SelectWithL1TogglesTheKeyboardWhichThenTakesThePad) {
  handheld_pad(input::kPadSelect, true);
  EXPECT_TRUE(handheld_pad(input::kPadL1, true));
  handheld_pad(input::kPadL1, false);
  handheld_pad(input::kPadSelect, false);
  ASSERT_TRUE(handheld_keyboard_open());
  EXPECT_TRUE(handheld_pad_captured());

  const int row = handheld_keyboard().row();
  EXPECT_EQ(tap(input::kPadDown), std::make_pair(true, true));
  // The row wraps, so from the last row DOWN expects row 0.
  EXPECT_EQ(handheld_keyboard().row(), (row + 1) % kOskRowCount);
  EXPECT_EQ(tap(input::kPadL1), std::make_pair(true, true)) << "L1 alone goes to the keyboard";
  EXPECT_TRUE(handheld_keyboard_open());
  EXPECT_EQ(tap(input::kPadStart), std::make_pair(true, true));
  EXPECT_FALSE(nav().open);

  handheld_pad(input::kPadSelect, true);
  handheld_pad(input::kPadL1, true);
  // The keyboard hides on the L1 press itself, before either button is released.
  EXPECT_FALSE(handheld_keyboard_open()) << "SELECT + L1 hides it again";
  handheld_pad(input::kPadL1, false);
  handheld_pad(input::kPadSelect, false);
}

// GUIDE closes only the menu and leaves the keyboard up. B then reaches the keyboard and hides it.
TEST_F(HandheldMenu, ChordOpensTheMenuOverTheKeyboardAndBHidesTheKeyboard) {
  handheld_keyboard_show(true);
  handheld_pad(input::kPadStart, true);
  EXPECT_TRUE(handheld_pad(input::kPadSelect, true));
  EXPECT_TRUE(nav().open);
  handheld_pad(input::kPadSelect, false);
  handheld_pad(input::kPadStart, false);
  tap(kGuide);
  EXPECT_FALSE(nav().open);
  EXPECT_TRUE(handheld_keyboard_open());
  tap(input::kPadB);
  EXPECT_FALSE(handheld_keyboard_open());
}

// Thirty-seven rows: SYSTEM 0–8, DISKS 9–19, MIDI 20–24, CONTROLLERS 25–26, ROMS 27–34 (the help
// text is row 34), then CHECK FOR UPDATES and QUIT.
TEST_F(HandheldMenu, RootListsEveryGroupWithOneHeaderEach) {
  const std::vector<Entry>& root = handheld_menu::at({});
  const std::vector<std::string> want = {
      "RESET", "NMI RESET", "BOOT", "CPU", "RAM", "FD FAST", "FD SPEED", "KEYBOARD",
      "SCREEN KEYBOARD", "FDD0", "FDD1", "HDD0", "HDD1", "SCSI0", "SCSI1", "SCSI2", "SCSI3",
      "SCSI4", "SCSI5", "SCSI6", "MIDI", "MIDI VOL", "SC55 WAVE", "CM64 CARD", "SYNTH PANEL",
      "MODE", "MAPPING", "iplrom.dat", "cgrom.dat", "scsiexrom.dat", "sc55/", "sc88pro/", "cm64/",
      "mu2000/",
      "Put ROM files in " + data_dir() +
          "/ (iplrom.dat, cgrom.dat), MIDI ROMs in its sc55/, sc88pro/, cm64/, mu2000/ folders. "
          "Then QUIT and start again.",
      "CHECK FOR UPDATES", "QUIT"};
  EXPECT_EQ(labels(root), want);
  const std::pair<int, const char*> headers[] = {
      {0, "SYSTEM"}, {9, "DISKS"}, {20, "MIDI"}, {25, "CONTROLLERS"}, {27, "ROMS"}, {35, " "}};
  // next walks the headers alongside the rows. A row at a header's index must carry that header,
  // and every other row must carry an empty section.
  int next = 0;
  for (int i = 0; i < static_cast<int>(root.size()); ++i) {
    // The bound of 6 stops the lookup past the last header at row 35.
    const bool header = next < 6 && headers[next].first == i;
    EXPECT_EQ(root[i].section, header ? headers[next].second : "") << root[i].label;
    if (header) ++next;
  }
  // Defaults seen on the root: an empty disk slot shows a dash, MIDI VOL shows 0 DB, a hidden
  // screen keyboard shows nothing, SYNTH PANEL shows OFF, and a missing ROM or an empty ROM folder
  // shows NONE.
  EXPECT_EQ(root[9].value, "\u2014") << "an empty slot";
  EXPECT_TRUE(root[9].submenu);
  EXPECT_EQ(root[21].value, "0 DB");
  EXPECT_EQ(root[8].value, "");
  EXPECT_EQ(root[24].value, "OFF");
  EXPECT_EQ(root[27].value, "NONE");
  EXPECT_EQ(root[30].value, "NONE");
}

TEST_F(HandheldMenu, MissingRomPutsTheRomRowsFirst) {
  ui_set_missing_rom("cgrom.dat");
  const std::vector<Entry>& root = handheld_menu::at({});
  // The eight ROM rows move from rows 27–34 up to rows 0–7, and rows 0–26 shift down by eight to
  // 8–34. Rows 35 and 36 stay where they were, so the count is still 37.
  ASSERT_EQ(root.size(), 37u);
  EXPECT_EQ(root[0].label, "iplrom.dat");
  EXPECT_EQ(root[0].section, "ROMS");
  EXPECT_EQ(root[8].label, "RESET");
  EXPECT_EQ(root[8].section, "SYSTEM");
  EXPECT_EQ(root[35].label, "CHECK FOR UPDATES");
  EXPECT_EQ(root[35].section, " ");
}

// The list runs from 24 DB to -24 DB in 1 DB steps, so row i is 24 - i DB. The default of 0 DB
// sits at row 24 and carries the check mark.
TEST_F(HandheldMenu, VolumeListChoosesSavesAndGoesBackToItsRow) {
  tap(kGuide);
  taps(input::kPadDown, 21);
  ASSERT_EQ(handheld_menu::at({})[21].label, "MIDI VOL");
  tap(input::kPadA);
  ASSERT_EQ(nav().path, std::vector<int>{21});
  const std::vector<Entry>& list = handheld_menu::at({21});
  ASSERT_EQ(list.size(), 49u);
  EXPECT_EQ(list.front().label, "24 DB");
  EXPECT_EQ(list.back().label, "-24 DB");
  for (int i = 0; i < 49; ++i) EXPECT_EQ(list[i].value, i == 24 ? "\u2713" : "") << i;

  // Thirty steps down from row 0 reach row 30, which is 24 - 30 = -6 DB.
  taps(input::kPadDown, 30);
  ASSERT_EQ(handheld_menu::at({21})[30].label, "-6 DB");
  tap(input::kPadA);
  EXPECT_EQ(ui_settings().midiVolume, -6);
  // Choosing a value leaves the sub-list and puts the cursor back on the MIDI VOL row. The value
  // is also written to settings.ini.
  EXPECT_TRUE(nav().path.empty());
  EXPECT_EQ(nav().cursor, 21);
  EXPECT_EQ(handheld_menu::at({})[21].value, "-6 DB");
  std::ifstream in(data_dir() + "/settings.ini");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("midiVolume=-6"), std::string::npos);
}

// A flag row flips its setting on accept and keeps the menu open with the cursor where it was.
TEST_F(HandheldMenu, FlagRowsToggleInPlace) {
  tap(kGuide);
  taps(input::kPadDown, 5);
  ASSERT_EQ(handheld_menu::at({})[5].label, "FD FAST");
  const bool was = ui_settings().fdFast;
  EXPECT_EQ(handheld_menu::at({})[5].value, was ? "ON" : "OFF");
  tap(input::kPadA);
  EXPECT_EQ(ui_settings().fdFast, !was);
  EXPECT_EQ(handheld_menu::at({})[5].value, was ? "OFF" : "ON");
  EXPECT_EQ(nav().cursor, 5);
  EXPECT_TRUE(nav().open);

  // From row 5, nineteen more steps reach row 24. SetUp does not reset the synth panel, so the
  // test hides it again for tests that expect OFF.
  taps(input::kPadDown, 19);  // SYNTH PANEL
  tap(input::kPadA);
  EXPECT_TRUE(*ui_show_synth());
  EXPECT_EQ(handheld_menu::at({})[24].value, "ON");
  *ui_show_synth() = false;
}

TEST_F(HandheldMenu, ScreenKeyboardRowShowsTheKeyboardAndClosesTheMenu) {
  tap(kGuide);
  // Row 8 is SCREEN KEYBOARD. Accepting it shows the keyboard, closes the menu, and changes the
  // row's value to SHOWN.
  taps(input::kPadDown, 8);
  tap(input::kPadA);
  EXPECT_TRUE(handheld_keyboard_open());
  EXPECT_FALSE(nav().open);
  EXPECT_EQ(handheld_menu::at({})[8].value, "SHOWN");
}

// A row number past the end, a row without a sub-list, and a negative index each give an empty
// list.
TEST_F(HandheldMenu, PathsThatNameNoListGiveAnEmptyOne) {
  EXPECT_TRUE(handheld_menu::at({99}).empty());
  EXPECT_TRUE(handheld_menu::at({0}).empty()) << "RESET has no sub-list";
  EXPECT_TRUE(handheld_menu::at({-1, 3}).empty());
}

// The games list names c twice (directly and as the launch folder), holds an empty entry, and
// names b twice. Yet each file shows once: nested folders are searched, .hdf and .txt are left off
// the floppy list, and the symlink is not followed. Each row's value is the name of the folder
// holding the file.
TEST_F(HandheldMenu, DiskListsSearchTheGamesFoldersInOrderWithoutDuplicates) {
  const std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
  touch(c + "/aaa.xdf");
  touch(b + "/zzz.xdf");
  touch(b + "/deep/er/mid.dim");
  touch(b + "/hard.hdf");
  touch(b + "/notes.txt");
  fs::create_directories(a);
  fs::create_directory_symlink(c, b + "/link-to-c");  // not followed
  ui_settings().games = c + ";;" + b + ";" + b;
  handheld_set_launch_dir(c);

  std::vector<Entry> fd1 = handheld_menu::disk_files(1);
  EXPECT_EQ(labels(fd1), (std::vector<std::string>{"mid.dim", "zzz.xdf", "aaa.xdf"}));
  EXPECT_EQ(fd1[0].value, "er");
  EXPECT_EQ(fd1[1].value, "b");
  EXPECT_TRUE(fd1[1].back_after);

  // Choosing a file inserts it; the list then starts with EJECT.
  fd1[1].action();
  // Once slot 1 holds a disk, its list starts with EJECT. The HDD0 list (slot 2) offers only the
  // .hdf, with REMOVE ahead of it once one is inserted.
  EXPECT_EQ(ui_disk_label(1), "zzz.xdf");
  EXPECT_EQ(labels(handheld_menu::disk_files(1))[0], "EJECT");
  EXPECT_EQ(labels(handheld_menu::disk_files(2)), (std::vector<std::string>{"hard.hdf"}));
  ASSERT_TRUE(ui_insert_disk(2, b + "/hard.hdf"));
  EXPECT_EQ(labels(handheld_menu::disk_files(2)), (std::vector<std::string>{"REMOVE", "hard.hdf"}));

  // Slot 7 is SCSI3. The .hdf in b is not offered there, so the list is a single row that names
  // the games folder and has no action.
  const std::vector<Entry> scsi3 = handheld_menu::disk_files(7);
  ASSERT_EQ(scsi3.size(), 1u);
  EXPECT_EQ(scsi3[0].label, "NO FILES");
  EXPECT_EQ(scsi3[0].value, "put them in " + data_dir() + "/games");
  EXPECT_FALSE(scsi3[0].action);

  // Row 0 is EJECT because slot 1 still holds zzz.xdf.
  handheld_menu::disk_files(1)[0].action();  // EJECT
  EXPECT_EQ(ui_disk_label(1), "");
}

TEST_F(HandheldMenu, ASemicolonAloneSearchesOnlyTheGamesLaunchFolder) {
  touch(dir + "/launch/game.xdf");
  // SetUp cleared the launch folder, so at first nothing is found. Once the launch folder is set,
  // its game appears.
  ui_settings().games = ";";
  EXPECT_EQ(labels(handheld_menu::disk_files(0)), (std::vector<std::string>{"NO FILES"}));
  handheld_set_launch_dir(dir + "/launch");
  EXPECT_EQ(labels(handheld_menu::disk_files(0)), (std::vector<std::string>{"game.xdf"}));
}

TEST_F(HandheldMenu, RomRowsCountTheModuleFolders) {
  touch(data_dir() + "/iplrom.dat");
  touch(data_dir() + "/sc55/one.bin");
  touch(data_dir() + "/cm64/one.bin");
  touch(data_dir() + "/cm64/two.bin");
  // Seven ROM rows plus the help row, which has no action. A single file counts as "1 FILE" and
  // more than one as "2 FILES".
  const std::vector<Entry> roms = handheld_menu::roms_list();
  ASSERT_EQ(roms.size(), 8u);
  const std::pair<const char*, const char*> want[] = {
      {"iplrom.dat", "OK"},  {"cgrom.dat", "NONE"}, {"scsiexrom.dat", "NONE"},
      {"sc55/", "1 FILE"},   {"sc88pro/", "NONE"},  {"cm64/", "2 FILES"},
      {"mu2000/", "NONE"}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(roms[i].label, want[i].first);
    EXPECT_EQ(roms[i].value, want[i].second) << want[i].first;
    EXPECT_TRUE(roms[i].action);
  }
  EXPECT_EQ(roms[0].section, "ROMS");
  EXPECT_FALSE(roms[7].action);
  // The data folder is shared by the whole suite, and RootListsEveryGroupWithOneHeaderEach expects
  // NONE on these rows.
  fs::remove_all(data_dir() + "/sc55");
  fs::remove_all(data_dir() + "/cm64");
  fs::remove(data_dir() + "/iplrom.dat");
}

TEST_F(HandheldMenu, MappingListOffersTheRuntimesChoices) {
  // Row 26 of the root is MAPPING. Its last row, RESET MAPPING, comes after one row for each pad
  // input.
  const std::vector<Entry>& mapping = handheld_menu::at({26});
  ASSERT_EQ(mapping.size(), 27u);
  EXPECT_EQ(mapping[0].label, "UP");
  EXPECT_TRUE(mapping[0].submenu);
  EXPECT_EQ(mapping[26].label, "RESET MAPPING");
  const std::vector<Entry>& choices = handheld_menu::at({26, 4});
  ASSERT_FALSE(choices.empty());
  int marked = 0;
  // Exactly one choice carries the check mark, and its label matches the value shown on the
  // mapping row it belongs to.
  for (const Entry& e : choices) {
    if (e.value == "\u2713") {
      ++marked;
      EXPECT_EQ(e.label, mapping[4].value);
    }
  }
  EXPECT_EQ(marked, 1);
  // Picking the last choice writes an entry into padMap, which SetUp had reset to empty. RESET
  // MAPPING then empties it again.
  choices.back().action();
  EXPECT_FALSE(ui_settings().padMap.empty());
  mapping.back().action();
  EXPECT_TRUE(ui_settings().padMap.empty());
}

// A curl first in PATH that serves a feed announcing 0.2.0, so a check ends
// with the update notice open.
void open_update_notice() {
  // The script goes first in PATH, so it is found ahead of any real curl. PATH stays changed for
  // the rest of the process.
  const std::string bin = dir + "/bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/curl")
      << "#!/bin/sh\necho '{\"latest\":{\"linux\":{\"version\":\"0.2.0\"}}}'\n";
  fs::permissions(bin + "/curl", fs::perms::owner_all);
  const char* path = getenv("PATH");
  setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);
  // Clears the last check time and any dismissed version, so choices left by earlier checks do not
  // carry into this one.
  ui_settings().update_checked_at = 0;
  ui_settings().update_dismissed.clear();
  update_check_start(ui_settings(), "linux", 1800000000);
  // Polls until the check is done or about ten seconds have passed, whichever comes first.
  for (int i = 0; i < 1000 && update_check_in_flight(); ++i) {
    update_check_poll(ui_settings());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// While the notice is open, it takes every press, including GUIDE, so the menu stays closed.
// DOWN's release is passed on, and A closes the notice, records 0.2.0 as dismissed and frees the
// pad.
TEST_F(HandheldMenu, UpdateNoticeTakesEveryPressAndAOrBClosesIt) {
  open_update_notice();
  ASSERT_TRUE(update_notice_open());
  EXPECT_TRUE(handheld_pad_captured());
  EXPECT_EQ(tap(kGuide), std::make_pair(true, true));
  EXPECT_FALSE(nav().open) << "GUIDE went to the notice";
  EXPECT_EQ(tap(input::kPadDown), std::make_pair(true, false));
  EXPECT_TRUE(update_notice_open());
  EXPECT_EQ(tap(input::kPadA), std::make_pair(true, false));
  EXPECT_FALSE(update_notice_open());
  EXPECT_EQ(ui_settings().update_dismissed, "0.2.0");
  EXPECT_FALSE(handheld_pad_captured());
}

}  // namespace
