// "settings.ini": the exact text of a record, reading it back, what each key
// accepts, the lines the reader skips, saving through ".part", and the push
// of the record into the runtime at launch, call by call.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/front_end_seams.h"
#include "support/recording_mac.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh data folder and clears it afterwards; path() is the settings.ini inside
// it, and load writes the given text there before parsing it back.
class SettingsFileTest : public ::testing::Test {
protected:
  void SetUp() override { dir = seams::make_data_dir(); }
  void TearDown() override { seams::clear_data_dir(); }

  std::string path() const { return (fs::path(dir) / "settings.ini").string(); }
  // Binary mode keeps the written bytes exact, so the carriage-return cases reach the reader
  // untouched.
  void write(const std::string& text) const { std::ofstream(path(), std::ios::binary) << text; }
  std::string read() const {
    std::ifstream in(path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Settings load(const std::string& text) const {
    write(text);
    return load_settings(path());
  }

  std::string dir;
};

// The eight numeric and flag keys are written even at their defaults, while midi, the names,
// padMap, games, bootRestore, the update fields and empty disk slots are left out of a default
// record.
TEST_F(SettingsFileTest, DefaultsAreTheHeaderAndEightLines) {
  ASSERT_TRUE(save_settings(path(), Settings{}));
  EXPECT_EQ(read(),
            "# Yantu settings\n"
            "cpu=16\nram=0\nboot=-1\nmidiVolume=0\nfdFast=1\nfdWait=0\njis=1\npadMode=0\n");
}

// Every field is given a non-default value so each key appears in its fixed place;
// update_checked_at is above 2^32 to show the field and its text are wider than 32 bits, and
// bootRestore=0 is still written because has_bootRestore is set.
TEST_F(SettingsFileTest, EveryKeyInItsPlaceAndBackAgain) {
  Settings s;
  s.cpu = 0;
  s.ram = 12;
  s.boot = 3;
  s.midi = 4;
  s.midiVolume = -24;
  s.sc55WavesName = "Piano Set.sf2";
  s.cm64CardName = "SN-U110-04.bin";
  s.fdFast = false;
  s.fdWait = 2;
  s.jis = false;
  s.padMode = 1;
  s.padMap = "A=KEY_Z;B=KEY_X";
  s.games = "/roms/x68;/media/sd";
  s.has_bootRestore = true;
  s.bootRestore = 0;
  s.update_dismissed = "0.2.0";
  s.update_checked_at = 4102444800;  // beyond 32 bits
  for (int slot = 0; slot < kDiskSlots; ++slot)
    s.slots[slot] = "/games/disk " + std::to_string(slot) + ".img";
  ASSERT_TRUE(save_settings(path(), s));
  const std::string expected =
      "# Yantu settings\n"
      "cpu=0\nram=12\nboot=3\nmidi=4\nmidiVolume=-24\n"
      "sc55WavesName=Piano Set.sf2\ncm64CardName=SN-U110-04.bin\n"
      "fdFast=0\nfdWait=2\njis=0\npadMode=1\n"
      "padMap=A=KEY_Z;B=KEY_X\ngames=/roms/x68;/media/sd\nbootRestore=0\n"
      "update_dismissed=0.2.0\nupdate_checked_at=4102444800\n"
      "fd0=/games/disk 0.img\nfd1=/games/disk 1.img\nhd0=/games/disk 2.img\n"
      "hd1=/games/disk 3.img\nscsi0=/games/disk 4.img\nscsi1=/games/disk 5.img\n"
      "scsi2=/games/disk 6.img\nscsi3=/games/disk 7.img\nscsi4=/games/disk 8.img\n"
      "scsi5=/games/disk 9.img\nscsi6=/games/disk 10.img\n";
  EXPECT_EQ(read(), expected);

  // Re-serialising what was read must give the same text, so load_settings accepts every key
  // save_settings writes, including values holding spaces or "=".
  const Settings back = load_settings(path());
  EXPECT_TRUE(back.has_bootRestore);
  EXPECT_EQ(settings_text(back), expected);
}

TEST_F(SettingsFileTest, NoFileGivesTheDefaults) {
  EXPECT_EQ(settings_text(load_settings(path())), settings_text(Settings{}));
}

// One file line per case; check says what the record must then hold.
struct KeyCase {
  const char* line;
  std::function<bool(const Settings&)> check;
};

// Numbers take leading spaces and a sign and stop at the first non-digit, with no digits giving 0
// (cpu=abc gives 0, not 16) and no range check; flags are true only for exactly "1"; text after
// the first "=" is kept verbatim; an empty bootRestore still sets has_bootRestore; slot keys end
// at scsi6, so scsi7 is unknown.
TEST_F(SettingsFileTest, WhatEachKeyAccepts) {
  const std::vector<KeyCase> cases = {
      {"cpu=25", [](const Settings& s) { return s.cpu == 25; }},
      {"cpu=abc", [](const Settings& s) { return s.cpu == 0; }},
      {"cpu=  -7x", [](const Settings& s) { return s.cpu == -7; }},
      {"cpu = 25", [](const Settings& s) { return s.cpu == 16; }},  // key "cpu " is unknown
      {"ram=+12", [](const Settings& s) { return s.ram == 12; }},
      {"ram=999", [](const Settings& s) { return s.ram == 999; }},  // passed on unchecked
      {"boot=6", [](const Settings& s) { return s.boot == 6; }},
      {"midi=3", [](const Settings& s) { return s.midi == 3; }},
      {"midiVolume=-30", [](const Settings& s) { return s.midiVolume == -30; }},
      {"fdWait=1", [](const Settings& s) { return s.fdWait == 1; }},
      {"padMode=1", [](const Settings& s) { return s.padMode == 1; }},
      {"jis=1", [](const Settings& s) { return s.jis; }},
      {"jis=true", [](const Settings& s) { return !s.jis; }},
      {"jis=", [](const Settings& s) { return !s.jis; }},
      {"fdFast=0", [](const Settings& s) { return !s.fdFast; }},
      {"fdFast=11", [](const Settings& s) { return !s.fdFast; }},
      {"bootRestore=2", [](const Settings& s) { return s.has_bootRestore && s.bootRestore == 2; }},
      {"bootRestore=", [](const Settings& s) { return s.has_bootRestore && s.bootRestore == 0; }},
      {"update_checked_at=9876543210",
       [](const Settings& s) { return s.update_checked_at == 9876543210; }},
      {"update_checked_at=0", [](const Settings& s) { return s.update_checked_at == 0; }},
      {"padMap=UP=KEY_8;A=MOUSE_L", [](const Settings& s) { return s.padMap == "UP=KEY_8;A=MOUSE_L"; }},
      {"games= /a ;/b", [](const Settings& s) { return s.games == " /a ;/b"; }},
      {"sc55WavesName=\xe9\x9f\xb3.sf2",
       [](const Settings& s) { return s.sc55WavesName == "\xe9\x9f\xb3.sf2"; }},
      {"cm64CardName=card.bin", [](const Settings& s) { return s.cm64CardName == "card.bin"; }},
      {"update_dismissed=1.0", [](const Settings& s) { return s.update_dismissed == "1.0"; }},
      {"fd1=/x/b.xdf", [](const Settings& s) { return s.slots[1] == "/x/b.xdf"; }},
      {"hd1=/x/c.hdf", [](const Settings& s) { return s.slots[3] == "/x/c.hdf"; }},
      {"scsi6=/x/d.hds", [](const Settings& s) { return s.slots[10] == "/x/d.hds"; }},
      {"scsi7=/x/e.hds", [](const Settings& s) { return s.slots == Settings{}.slots; }},
  };
  // Each case loads the header plus one line, so every field the line does not name keeps its
  // Settings{} default, which is why "cpu = 25" leaves cpu at 16.
  for (const KeyCase& c : cases) {
    EXPECT_TRUE(c.check(load(std::string("# Yantu settings\n") + c.line + "\n"))) << c.line;
  }
}

TEST_F(SettingsFileTest, LinesTheReaderSkipsOrSplits) {
  // CRLF and stray carriage returns read as plain line ends.
  EXPECT_EQ(settings_text(load("# Yantu settings\r\ncpu=33\r\njis=0\r\nfdFast=1\r\r\n"
                                "padMap=A=KEY_Z\r\n")),
            settings_text(load("# Yantu settings\ncpu=33\njis=0\nfdFast=1\npadMap=A=KEY_Z\n")));
  // The later-line rule also holds with CRLF endings, and a file without the header line is still
  // read.
  EXPECT_EQ(load("fdFast=0\r\nfdFast=1\r\n").fdFast, true);
  // The later of two lines with the same key wins.
  EXPECT_EQ(load("cpu=25\ncpu=50\n").cpu, 50);
  // Comments, blank lines, lines without "=" and unknown keys change nothing.
  EXPECT_EQ(settings_text(load("#cpu=25\n\ncpu\nspeed=9\n=5\n")), settings_text(Settings{}));
  // A line longer than 4095 bytes arrives in pieces, each read as a line.
  const std::string filler(4095 - 7, 'x');
  // "padMap=" is 7 bytes, so with 4088 filler bytes the first 4095-byte piece ends right before
  // "cpu=25", which is then read as a line of its own and sets cpu to 25.
  const Settings split = load("padMap=" + filler + "cpu=25\n");
  EXPECT_EQ(split.padMap, filler);
  EXPECT_EQ(split.cpu, 25);
  // The last line may lack its line feed.
  EXPECT_EQ(load("ram=8").ram, 8);
}

TEST_F(SettingsFileTest, UnwritableFolderKeepsTheOldFileAndLeavesNoPart) {
  // Root may write anywhere, but not below a regular file.
  const fs::path blocker = fs::path(dir) / "data";
  std::ofstream(blocker) << "a file where the folder should be";
  // Writing below a regular file fails for any user, root included, and no settings.ini.part may
  // be left behind.
  EXPECT_FALSE(save_settings((blocker / "settings.ini").string(), Settings{}));
  EXPECT_FALSE(fs::exists(blocker.string() + "/settings.ini.part"));

  // A target that cannot be replaced: the old one stays and ".part" goes.
  write("cpu=50\n");
  // The .part name is a symlink to /dev/full, whose writes fail for lack of space; save must
  // return false, keep the old file's text and remove the link itself, which symlink_status checks
  // without following it.
  fs::create_symlink("/dev/full", path() + ".part");
  EXPECT_FALSE(save_settings(path(), Settings{}));
  EXPECT_EQ(read(), "cpu=50\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(path() + ".part")));
}

// Slots 0 and 1 are floppies, 2 and 3 hard disks, 4 to 10 SCSI 0 to 6, each call carrying the unit
// number within its kind; a slot outside 0 to 10 gives an empty key and a nonzero result with no
// runtime call, and a path the runtime refuses also returns nonzero.
TEST(SettingsSlots, KeysAndRuntimeCalls) {
  const char* const keys[] = {"fd0",   "fd1",   "hd0",   "hd1",   "scsi0", "scsi1",
                              "scsi2", "scsi3", "scsi4", "scsi5", "scsi6"};
  const char* const calls[] = {"set_fd 0 /d",   "set_fd 1 /d",   "set_hd 0 /d",   "set_hd 1 /d",
                               "set_scsi 0 /d", "set_scsi 1 /d", "set_scsi 2 /d", "set_scsi 3 /d",
                               "set_scsi 4 /d", "set_scsi 5 /d", "set_scsi 6 /d"};
  for (int slot = 0; slot < kDiskSlots; ++slot) {
    recording_mac::reset();
    EXPECT_STREQ(slot_key(slot), keys[slot]);
    EXPECT_EQ(set_disk(slot, "/d"), 0);
    EXPECT_EQ(recording_mac::calls(), std::vector<std::string>{calls[slot]}) << slot;
  }
  recording_mac::reset();
  EXPECT_STREQ(slot_key(-1), "");
  EXPECT_STREQ(slot_key(11), "");
  EXPECT_NE(set_disk(11, "/d"), 0);
  EXPECT_TRUE(recording_mac::calls().empty());
  recording_mac::answers().refused = {"/gone.xdf"};
  EXPECT_NE(set_disk(0, "/gone.xdf"), 0);
}

// No-wait is always set before the clock, so 0 turns no-wait on and sets 10 MHz, while 33 turns it
// off and then sets 33 MHz.
TEST(SettingsCpu, NoWaitRunsAtTenMegahertz) {
  recording_mac::reset();
  apply_cpu(0);
  apply_cpu(33);
  EXPECT_EQ(recording_mac::calls(),
            (std::vector<std::string>{"set_cpu_nowait 1", "set_cpu_mhz 10", "set_cpu_nowait 0",
                                      "set_cpu_mhz 33"}));
}

// apply_at_launch pushes the record in a fixed order: CPU, RAM, floppy options, keyboard, MIDI
// gain, the two named files as indices into the current lists, the module, the pad, a pending boot
// device, then all eleven slots, an empty slot sent as null.
TEST(SettingsAtLaunch, CallsInOrder) {
  recording_mac::reset();
  // Only bit 1 is set, so with midi left at its default the launch picks module 1 and stores it
  // back into s.midi.
  recording_mac::answers().synth_folders = 1u << 1;
  recording_mac::answers().soundfonts = {"a.sf2", "Piano.sf2"};
  recording_mac::answers().cards = {"card1.bin", "card2.bin"};
  recording_mac::answers().refused = {"/gone/b.xdf"};
  Settings s;
  s.cpu = 0;
  s.ram = 4;
  s.fdFast = false;
  s.fdWait = 1;
  s.jis = false;
  s.midiVolume = -6;
  s.sc55WavesName = "Piano.sf2";
  s.cm64CardName = "card1.bin";
  s.padMap = "A=KEY_Z";
  s.padMode = 1;
  s.has_bootRestore = true;
  // A pending boot restore is sent as the boot device and then cleared from the record.
  s.bootRestore = 2;
  s.slots[0] = "/games/a.xdf";
  s.slots[1] = "/gone/b.xdf";
  s.slots[2] = "/games/c.hdf";
  s.slots[10] = "/games/d.hds";
  // missing starts all true, so the check at the end shows every entry is written: a refused path
  // is followed by a null for that slot and marked true, all others end false.
  bool missing[kDiskSlots];
  std::fill(missing, missing + kDiskSlots, true);
  apply_at_launch(s, missing);

  EXPECT_EQ(recording_mac::calls(),
            (std::vector<std::string>{
                "set_cpu_nowait 1", "set_cpu_mhz 10", "set_ram_mb 4", "set_fd_fast 0",
                "set_fd_wait 1", "set_layout_jis 0", "set_midi_gain_db -6", "set_sc55_waves 1",
                "set_cm64_card 0", "select_synth 1", "pad_set_mapping A=KEY_Z", "pad_set_mode 1",
                "set_boot_device 2", "set_fd 0 /games/a.xdf", "set_fd 1 /gone/b.xdf",
                "set_fd 1 null", "set_hd 0 /games/c.hdf", "set_hd 1 null", "set_scsi 0 null",
                "set_scsi 1 null", "set_scsi 2 null", "set_scsi 3 null", "set_scsi 4 null",
                "set_scsi 5 null", "set_scsi 6 /games/d.hds"}));
  EXPECT_EQ(s.midi, 1);  // the SC-55's folder exists
  EXPECT_FALSE(s.has_bootRestore);
  EXPECT_EQ(s.slots[1], "/gone/b.xdf");  // a refused path stays stored
  for (int slot = 0; slot < kDiskSlots; ++slot) EXPECT_EQ(missing[slot], slot == 1) << slot;
}

// From the call log only the synth calls are kept: midi -1 becomes 0 when no module folder exists,
// a chosen module stays chosen, and names match only whole entries of the current lists, giving -1
// for a.sf against a.sf2 and index 1 for card2.bin.
TEST(SettingsAtLaunch, ModuleNamesAndDefaults) {
  struct Case {
    const char* what;
    int32_t midi;
    unsigned folders;
    std::string waves, card;
    std::vector<std::string> expected;  // the synth calls, in order
  };
  const std::vector<Case> cases = {
      {"no SC-55 folder: OFF", -1, 0, "", "",
       {"set_sc55_waves -1", "set_cm64_card -1", "select_synth 0"}},
      {"a chosen module stays", 2, 1u << 1, "", "",
       {"set_sc55_waves -1", "set_cm64_card -1", "select_synth 2"}},
      {"names no longer offered", 0, 0, "gone.sf2", "gone.bin",
       {"set_sc55_waves -1", "set_cm64_card -1", "select_synth 0"}},
      {"names compared whole", 0, 0, "a.sf", "card2.bin",
       {"set_sc55_waves -1", "set_cm64_card 1", "select_synth 0"}},
  };
  for (const Case& c : cases) {
    recording_mac::reset();
    recording_mac::answers().synth_folders = c.folders;
    recording_mac::answers().soundfonts = {"a.sf2"};
    recording_mac::answers().cards = {"card1.bin", "card2.bin"};
    Settings s;
    s.midi = c.midi;
    s.sc55WavesName = c.waves;
    s.cm64CardName = c.card;
    bool missing[kDiskSlots] = {};
    apply_at_launch(s, missing);
    std::vector<std::string> synth;
    for (const std::string& call : recording_mac::calls())
      if (call.rfind("set_sc55", 0) == 0 || call.rfind("set_cm64", 0) == 0 ||
          call.rfind("select", 0) == 0)
        synth.push_back(call);
    EXPECT_EQ(synth, c.expected) << c.what;
    EXPECT_EQ(s.sc55WavesName, c.waves) << c.what;  // never cleared here
    // No pending boot restore: the boot device is left alone.
    for (const std::string& call : recording_mac::calls())
      EXPECT_NE(call.rfind("set_boot_device", 0), 0u) << c.what;
  }
}

}  // namespace
