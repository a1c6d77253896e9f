// What the desktop interface shows, without drawing it: the menu, the
// statistics line and its refresh, notices on a given clock, the MIDI status
// line, the disk-slot texts, the ROM import log and counts, and the size of
// the synth panel's picture.
#include "app/ui_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ui_model;

// Entries with a null label are separators with no action and no tick; the shortcut texts are the
// same strings host_shortcut_label gives.
TEST(UiMenu, EntriesInOrderWithShortcutsAndTicks) {
  struct Row {
    const char* label;
    const char* shortcut;
    MenuTick tick;
    MenuAction action;
  };
  const std::vector<Row> expected = {
      {"SETTINGS…", "F12", MenuTick::settings_open, MenuAction::toggle_settings},
      {"CHECK FOR UPDATES…", nullptr, MenuTick::never, MenuAction::check_updates},
      {nullptr, nullptr, MenuTick::never, MenuAction::none},
      {"RESET", nullptr, MenuTick::never, MenuAction::reset},
      {"NMI RESET", nullptr, MenuTick::never, MenuAction::nmi_reset},
      {"MOUSE MODE", "Ctrl+Shift+M", MenuTick::mouse_mode, MenuAction::toggle_mouse_mode},
      {nullptr, nullptr, MenuTick::never, MenuAction::none},
      {"FULL SCREEN", "Alt+Enter", MenuTick::fullscreen, MenuAction::toggle_fullscreen},
      {"SHOW STATS", nullptr, MenuTick::stats_shown, MenuAction::toggle_stats},
      {"SHOW SYNTH PANEL", nullptr, MenuTick::synth_panel_shown, MenuAction::toggle_synth_panel},
      {nullptr, nullptr, MenuTick::never, MenuAction::none},
      {"QUIT", nullptr, MenuTick::never, MenuAction::quit},
  };
  const auto& entries = menu_entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Null labels compare as "-" and null shortcuts as empty text, so separators are checked
    // without building a string from a null pointer.
    EXPECT_EQ(entries[i].label ? std::string(entries[i].label) : "-", expected[i].label ? expected[i].label : "-")
        << "entry " << i;
    EXPECT_EQ(entries[i].shortcut ? std::string(entries[i].shortcut) : "",
              expected[i].shortcut ? expected[i].shortcut : "")
        << "entry " << i;
    EXPECT_EQ(entries[i].tick, expected[i].tick) << "entry " << i;
    EXPECT_EQ(entries[i].action, expected[i].action) << "entry " << i;
  }
}

// The menu opens only when the first two conditions are false and the third is true; any one of
// them alone stops it.
TEST(UiMenu, ARightClickOpensItOnlyOutsideMouseModeAndTheInterface) {
  EXPECT_TRUE(menu_opens(false, false, true));
  EXPECT_FALSE(menu_opens(true, false, true)) << "mouse mode: the click is the machine's";
  EXPECT_FALSE(menu_opens(false, true, true)) << "over an interface window";
  EXPECT_FALSE(menu_opens(false, false, false));
}

// stats_text prints the full unsigned range; due answers true on its first call and then only once
// 500 ms have passed since it last answered true: 100, then 599 (499 ms later) false, 600 true,
// 1000 false, 5000 true.
TEST(UiStats, TextAndRefreshEvery500Ms) {
  EXPECT_EQ(stats_text(3, 1536, 4210), "underruns 3  ring 1536  frame 4210 µs");
  EXPECT_EQ(stats_text(4294967295u, 0, 0), "underruns 4294967295  ring 0  frame 0 µs");
  StatsLine line;
  EXPECT_TRUE(line.due(100)) << "the first frame it is shown";
  EXPECT_FALSE(line.due(599));
  EXPECT_TRUE(line.due(600));
  EXPECT_FALSE(line.due(1000));
  EXPECT_TRUE(line.due(5000)) << "after being hidden for a while";
}

// A notice shown at t is visible from t up to t + 2499: shown at 1000, it is gone at 3500; a newer
// show replaces the text and restarts the time, so one shown at 12000 lasts to 14499;
// pad_mode_notice treats only 1 as keyboard.
TEST(UiNotice, ShowsFor2500MsAndTheNewestReplacesIt) {
  Notice notice;
  EXPECT_FALSE(notice.visible(0));
  notice.show("Cannot use a.txt.", 1000);
  EXPECT_TRUE(notice.visible(1000));
  EXPECT_TRUE(notice.visible(3499));
  EXPECT_FALSE(notice.visible(3500));
  notice.show("first", 10000);
  notice.show("second", 12000);
  EXPECT_EQ(notice.text(), "second");
  EXPECT_TRUE(notice.visible(14000)) << "the time restarts with the newer notice";
  EXPECT_FALSE(notice.visible(14500));
  notice.show("", 20000);
  EXPECT_FALSE(notice.visible(20000)) << "an empty notice shows nothing";
  EXPECT_EQ(pad_mode_notice(1), "CONTROLLER: KEYBOARD");
  EXPECT_EQ(pad_mode_notice(0), "CONTROLLER: JOYSTICK");
  EXPECT_EQ(pad_mode_notice(7), "CONTROLLER: JOYSTICK");
}

// Loading wins over any error; otherwise an error is prefixed with the module name; the line reads
// READY with the MIDI-in count only when the current module equals the chosen one, NOT READY when
// another is current, and it is empty when the chosen value is 0 or -1.
TEST(UiSettings, MidiStatusLine) {
  struct Case {
    const char* what;
    int loading, current, chosen;
    const char* error;
    const char* expected;
    bool ready;
  };
  const Case cases[] = {
      {"MIDI off", 0, 0, 0, "", "", false},
      {"not chosen yet", 0, 0, -1, "", "", false},
      {"loading", 2, 0, 2, "", "LOADING SC-88PRO…", false},
      {"loading wins over an error", 2, 0, 2, "old error", "LOADING SC-88PRO…", false},
      {"failed", 0, 0, 2, "no ROM files", "SC-88PRO: no ROM files", false},
      {"ready", 0, 2, 2, "", "SC-88PRO READY · MIDI IN 42", true},
      {"another module driven", 0, 1, 2, "", "SC-88PRO: NOT READY", false},
  };
  for (const Case& c : cases) {
    const MidiStatus status = midi_status(c.loading, c.error, c.current, c.chosen, "SC-88PRO", "SC-88PRO", 42);
    EXPECT_EQ(status.text, c.expected) << c.what;
    EXPECT_EQ(status.ready, c.ready) << c.what;
  }
  // The text is capped at 255 characters: a 400-character error gives exactly 255.
  const MidiStatus long_error = midi_status(0, std::string(400, 'e'), 0, 1, "", "SC-55", 0);
  EXPECT_EQ(long_error.text.size(), 255u) << "at most 255 characters";
}

TEST(UiSettings, MissingRomText) {
  EXPECT_EQ(missing_rom_text("iplrom.dat"), "iplrom.dat is missing. Choose your X68000 ROM files.");
}

// Where no file dialog opens, the prompt and the buttons' notices say so in
// plain words and name the folder, in full, that the files go into by hand.
TEST(UiSettings, WordsWhereNoFileDialogOpens) {
  const std::string dir = "/home/ann/.local/share/Yantu";
  struct Case {
    const char* what;
    std::string shown;
    std::string expected;
  };
  // Once a dialog has failed, the prompt adds copy instructions naming the folder in full; a
  // module's button names its subfolder even while a system ROM is missing, and only the system
  // ROMs' button promises a start once the files are there, and only while one is missing.
  const Case cases[] = {
      {"the prompt before any dialog failed", missing_rom_prompt("iplrom.dat", false, dir),
       "iplrom.dat is missing. Choose your X68000 ROM files."},
      {"the prompt once one failed", missing_rom_prompt("iplrom.dat", true, dir),
       "iplrom.dat is missing. Choose your X68000 ROM files. No file dialog could be opened on this system. Copy "
       "iplrom.dat and cgrom.dat into /home/ann/.local/share/Yantu yourself; Yantu starts by itself once they are "
       "there."},
      {"the prompt for the second file", missing_rom_prompt("cgrom.dat", true, dir),
       "cgrom.dat is missing. Choose your X68000 ROM files. No file dialog could be opened on this system. Copy "
       "iplrom.dat and cgrom.dat into /home/ann/.local/share/Yantu yourself; Yantu starts by itself once they are "
       "there."},
      {"the system ROMs' button while one is missing", no_file_dialog_notice(dir, "", true),
       "No file dialog could be opened on this system. Copy iplrom.dat and cgrom.dat into "
       "/home/ann/.local/share/Yantu yourself; Yantu starts by itself once they are there."},
      {"the system ROMs' button once running", no_file_dialog_notice(dir, "", false),
       "No file dialog could be opened on this system. Copy the files into /home/ann/.local/share/Yantu yourself."},
      {"a module's button while a system ROM is missing", no_file_dialog_notice(dir, "sc55", true),
       "No file dialog could be opened on this system. Copy the files into /home/ann/.local/share/Yantu/sc55 "
       "yourself."},
      {"the soundfonts' button", no_file_dialog_notice(dir, "fluidsynth", false),
       "No file dialog could be opened on this system. Copy the files into "
       "/home/ann/.local/share/Yantu/fluidsynth yourself."},
      {"a disk slot's button", no_disk_dialog_notice(),
       "No file dialog could be opened on this system. Drop the disk image onto the window instead; it starts as a "
       "game."},
      {"COPY PATH", copy_path_notice(true), "The data folder's path is on the clipboard."},
      {"COPY PATH without a clipboard", copy_path_notice(false), "Cannot copy the path to the clipboard."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, c.expected) << c.what;
}

// An empty slot shows an em dash; slot_missing needs the exact prefix "missing: " with its space;
// the two floppy slots say EJECT and the rest REMOVE; m3u entries are numbered from 1 and keep
// subfolder paths.
TEST(UiSettings, DiskSlotTexts) {
  const std::vector<std::string> titles(kSlotTitles.begin(), kSlotTitles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"FDD0", "FDD1", "HDD0", "HDD1", "SCSI0", "SCSI1", "SCSI2", "SCSI3",
                                              "SCSI4", "SCSI5", "SCSI6"}));
  EXPECT_EQ(slot_text(""), "—");
  EXPECT_EQ(slot_text("game.xdf"), "game.xdf");
  EXPECT_TRUE(slot_missing("missing: game.xdf"));
  EXPECT_FALSE(slot_missing("game.xdf"));
  EXPECT_FALSE(slot_missing("missing:game.xdf"));
  for (int slot = 0; slot < kDiskSlots; ++slot)
    EXPECT_STREQ(remove_label(slot), slot < 2 ? "EJECT" : "REMOVE") << "slot " << slot;
  EXPECT_EQ(m3u_entry_label(0, "disk1.xdf"), "DISK 1: disk1.xdf");
  EXPECT_EQ(m3u_entry_label(1, "sub/disk2.xdf"), "DISK 2: sub/disk2.xdf");
}

// Nothing is shown while the first flag is false; with it set, a false second flag always asks for
// the SCSI board ROM, whatever the boot value; with both set, the BOOT hint shows only while boot
// is -1 (STD).
TEST(UiSettings, ScsiHints) {
  const std::string need_rom =
      "SCSI disks need the SCSI board ROM (scsiexrom.dat). Add it with IPL/CG/SCSI ROM…, then quit and reopen the "
      "app.";
  const std::string set_boot = "To start from a SCSI disk, set BOOT to its SCSI number (STD does not try SCSI).";
  EXPECT_EQ(scsi_hint(false, false, -1), "");
  EXPECT_EQ(scsi_hint(true, false, -1), need_rom);
  EXPECT_EQ(scsi_hint(true, false, 2), need_rom);
  EXPECT_EQ(scsi_hint(true, true, -1), set_boot);
  EXPECT_EQ(scsi_hint(true, true, 2), "");
}

// Port indices 0 and 1 read as PORT 1 and PORT 2, any other as NOT USED; both selection helpers
// take the last matching entry, but combo_selection gives -1 on no match while
// pad_choice_selection falls back to 0.
TEST(UiSettings, ControllerTextsAndSelections) {
  EXPECT_EQ(pad_line(0, "Pad A"), "PORT 1: Pad A");
  EXPECT_EQ(pad_line(1, "Pad B"), "PORT 2: Pad B");
  EXPECT_EQ(pad_line(2, "Pad C"), "NOT USED: Pad C");
  EXPECT_EQ(slider_text("MIDI VOL", "DB"), "MIDI VOL (DB)");
  EXPECT_EQ(slider_text("MIDI VOL", ""), "MIDI VOL");
  EXPECT_EQ(combo_selection({-1, 0, 1, 0}, 0), 3) << "the last matching choice";
  EXPECT_EQ(combo_selection({-1, 0, 1}, 5), -1);
  EXPECT_EQ(pad_choice_selection({"NONE", "KEY A", "KEY A", "MOUSE"}, "KEY A"), 2);
  EXPECT_EQ(pad_choice_selection({"NONE", "KEY A"}, "JOY"), 0) << "else the first";
}

// A negative count means the import failed; a plain single file logs as folder/name, otherwise the
// count and source are named; the zip check accepts the extension only all lower or all upper
// case.
TEST(UiRomImport, ButtonsCountsAndLogLines) {
  EXPECT_STREQ(kModuleRows[0].button, "SC-55 ROMS…");
  EXPECT_STREQ(kModuleRows[0].folder, "sc55");
  EXPECT_STREQ(kModuleRows[1].button, "SC-88PRO ROMS…");
  EXPECT_STREQ(kModuleRows[1].folder, "sc88pro");
  EXPECT_STREQ(kModuleRows[2].button, "CM-64/CM-32L/MT-32 ROMS…");
  EXPECT_STREQ(kModuleRows[2].folder, "cm64");
  EXPECT_STREQ(kModuleRows[3].button, "MU2000 ROMS…");
  EXPECT_STREQ(kModuleRows[3].folder, "mu2000");
  EXPECT_EQ(file_count_text(0), "NONE");
  EXPECT_EQ(file_count_text(1), "1 FILE");
  EXPECT_EQ(file_count_text(5), "5 FILES");

  EXPECT_EQ(system_rom_log_line("iplrom.dat", "IPLROM.DAT"), "iplrom.dat ← IPLROM.DAT");
  EXPECT_EQ(system_rom_log_line(nullptr, "notes.txt"), "cannot use notes.txt");
  struct Case {
    int count;
    const char* name;
    bool plain;
    const char* expected;
  };
  const Case cases[] = {
      {1, "SC-55.zip", false, "sc55: 1 file from SC-55.zip"},
      {1, "rom1.bin", true, "sc55/rom1.bin"},
      {5, "SC-55 set", false, "sc55: 5 files from SC-55 set"},
      {1, "one file folder", false, "sc55: 1 file from one file folder"},
      {-1, "broken.zip", false, "cannot use broken.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(module_log_line("sc55", c.count, c.name, c.plain), c.expected) << c.name;
  EXPECT_TRUE(has_zip_extension("a.zip"));
  EXPECT_TRUE(has_zip_extension("a.ZIP"));
  EXPECT_FALSE(has_zip_extension("a.Zip")) << "exactly .zip or .ZIP";
  EXPECT_FALSE(has_zip_extension("zip"));
}

// Module 1's picture keeps the 741x268 shape, truncated, with width kept between 64 and 1280: 100
// gives 100x36 (26800/741 = 36.2), 10 gives 64x23, 2000 gives 1280x462 (343040/741 = 462.9);
// module 4 stays 480x152 at any width, and module 0 at a huge width gets 1280x462.
TEST(UiSynthPanel, PictureSizes) {
  struct Case {
    int module;
    float width;
    Size expected;
  };
  const Case cases[] = {
      {1, 100, {100, 36}},   {1, 2000, {1280, 462}}, {1, 10, {64, 23}},
      {2, 741, {741, 268}},  {4, 100, {480, 152}},   {4, 2000, {480, 152}},
      {0, 1e30f, {1280, 462}},
  };
  for (const Case& c : cases) {
    const Size size = lcd_request(c.module, c.width);
    EXPECT_EQ(size.width, c.expected.width) << "module " << c.module << " at " << c.width;
    EXPECT_EQ(size.height, c.expected.height) << "module " << c.module << " at " << c.width;
  }
  EXPECT_FLOAT_EQ(panel_aspect(4), 480.0f / 152.0f);
  EXPECT_FLOAT_EQ(panel_aspect(1), 741.0f / 268.0f);
  // The picture is scaled to fit the area keeping its aspect: 741x268 in 1000x268 is held by the
  // height at 741x268, while 480x152 in 240x500 is held by the width at 240 wide and 240 * 152 /
  // 480 = 76 high.
  const SizeF wide = lcd_shown({741, 268}, 1000, 268);
  EXPECT_FLOAT_EQ(wide.width, 741) << "limited by the height";
  EXPECT_FLOAT_EQ(wide.height, 268);
  const SizeF narrow = lcd_shown({480, 152}, 240, 500);
  EXPECT_FLOAT_EQ(narrow.width, 240) << "limited by the width";
  EXPECT_FLOAT_EQ(narrow.height, 76);
}

}  // namespace
