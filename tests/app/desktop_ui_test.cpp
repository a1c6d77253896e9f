// The real program's desktop interface under the test rig's X server, driven
// through the shell's main-loop pass with the real machine and synthetic
// ROMs, and mouse events as a user would make them; the open-file dialog is
// a stand-in that answers with files the test made.
//
// A new user without ROMs sees the settings window with the missing ROM's
// name and the import buttons; importing the synthetic IPL and CG ROMs there
// starts the emulator and opens the game given before the start, and so do
// ROMs copied into the data folder by hand; the right-click menu, the
// statistics line, the synth panel and notices behave; notices and the synth
// panel stay above the settings window, and the modules' messages wrap
// inside it.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/disk_slots.h"
#include "app/game.h"
#include "app/input.h"
#include "app/notice.h"
#include "app/rom_import.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/settings_items.h"
#include "app/shell.h"
#include "app/ui.h"
#include "app/ui_state.h"
#include "app/update_check.h"
#include "app/video.h"
#include "runtime/emulator.h"
#include "runtime/synth_host.h"
#include "support/desktop_window.h"
#include "support/disk_images.h"
#include "support/file_bytes.h"
#include "support/machine_host.h"
#include "support/main_loop.h"
#include "support/test_roms.h"

// The open-file dialog's stand-in: the next completion asked for receives
// `dialog_answer` at the next pass, as the real hand-off does.
namespace {

using main_loop::pass_until;
FilesPicked dialog_asked;
bool dialog_multiple = false;
int dialogs_asked = 0;
std::vector<std::string> dialog_answer;
}  // namespace

// The window hands itself to the dialogs; the stand-in opens no window.
void dialogs_set_parent(SDL_Window*) {}

void ask_files(bool multiple, std::string, FilesPicked done) {
  if (dialog_asked) return;
  dialog_asked = std::move(done);
  dialog_multiple = multiple;
  ++dialogs_asked;
}

void dialogs_run() {
  if (!dialog_asked) return;
  FilesPicked done = std::move(dialog_asked);
  dialog_asked = {};
  done(dialog_answer);
}

namespace {

namespace fs = std::filesystem;

using desktop_window::kHeight;
using desktop_window::kWidth;

class DesktopUiTest : public desktop_window::Fixture {
 protected:
  static void SetUpTestSuite() {
    // The data folder is chosen once per process, from this variable.
    setenv("XDG_DATA_HOME", home().path().c_str(), 1);
  }
  static machine_host::TempDir& home() {
    static machine_host::TempDir dir;
    return dir;
  }

  void first_start_then_import();
  void first_start_then_copy_by_hand();
};

// The story of a new user's first start; the test below runs it.
void DesktopUiTest::first_start_then_import() {
  machine_host::TempDir source;
  const std::string game = source.file("game.xdf");
  source.write("game.xdf", disk_images::raw_2hd(1261568));
  source.write("ipl.bin", test_roms::ipl_rom(test_roms::idle_program()));
  source.write("cg.bin", test_roms::cg_rom());

  // As main does: a game on the command line waits for the emulator.
  const char* missing = app_try_start();
  ASSERT_NE(missing, nullptr);
  EXPECT_STREQ(missing, "iplrom.dat");
  ui_set_missing_rom(missing);
  ui_open_game(game);
  pass(4);

  ImGuiWindow* settings = shown("Yantu SETTINGS");
  ASSERT_NE(settings, nullptr) << "the settings window opens by itself";
  EXPECT_GE(settings->Pos.x, 0);
  EXPECT_GE(settings->Pos.y, 0);
  EXPECT_LE(settings->Pos.x + settings->Size.x, kWidth) << "its first size fits the main window";
  EXPECT_LE(settings->Pos.y + settings->Size.y, kHeight);
  EXPECT_GT(count_colour(settings->Pos, ImVec2(settings->Pos.x + settings->Size.x, settings->Pos.y + 120), 255, 153,
                         51),
            20)
      << "the missing ROM's warning in orange at the top";

  const std::set<ImGuiID> hovered = sweep(settings);
  for (const char* button : {"IPL/CG/SCSI ROM…", "SC-55 ROMS…", "SC-88PRO ROMS…", "CM-64/CM-32L/MT-32 ROMS…",
                             "MU2000 ROMS…", "SOUNDFONTS…"})
    EXPECT_TRUE(hovered.count(settings->GetID(button))) << button << " is shown";

  dialog_answer = {source.file("ipl.bin"), source.file("cg.bin")};
  ASSERT_TRUE(click_item(settings, "IPL/CG/SCSI ROM…"));
  EXPECT_TRUE(dialog_multiple);
  ASSERT_TRUE(pass_until([] { return app_started(); }, 10000)) << "the import ends by starting the emulator";
  EXPECT_EQ(import_log(), (std::vector<std::string>{"iplrom.dat ← ipl.bin", "cgrom.dat ← cg.bin"}));
  EXPECT_STREQ(ui_missing_rom(), "");
  EXPECT_EQ(ui_disk_label(0), "game.xdf") << "the waiting game was opened";
  EXPECT_TRUE(fs::exists(home().file("Yantu/iplrom.dat")));

  // Choosing again while nothing runs starts a new import; the old log
  // stays until then.
  const int asked = dialogs_asked;
  pass(2);
  EXPECT_EQ(dialogs_asked, asked);
}

// Once the emulator has started it counts as started for the rest of the
// process, so a new user's first start is played in a fresh one: the child
// runs this test alone and reports by its exit status.
TEST_F(DesktopUiTest, FirstStartWithoutRomsThenImportStartsTheGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        first_start_then_import();
        std::fflush(stdout);
        const int status = HasFailure() ? 1 : 0;
        home().remove();
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without a file dialog the user copies the ROMs into the data folder by
// hand; the first screen sees them come, names the next file still missing,
// and starts the emulator once both are there.
void DesktopUiTest::first_start_then_copy_by_hand() {
  machine_host::TempDir source;
  const std::string game = source.file("game.xdf");
  source.write("game.xdf", disk_images::raw_2hd(1261568));
  const fs::path dir = data_dir();
  // Tests before may have left ROMs there.
  for (const char* name : {"iplrom.dat", "cgrom.dat"}) fs::remove(dir / name);

  const char* missing = app_try_start();
  ASSERT_NE(missing, nullptr);
  ui_set_missing_rom(missing);
  ui_open_game(game);
  pass(4);
  ASSERT_NE(shown("Yantu SETTINGS"), nullptr);

  file_bytes::write(dir / "iplrom.dat", test_roms::ipl_rom(test_roms::idle_program()));
  EXPECT_TRUE(pass_until([] { return std::string(ui_missing_rom()) == "cgrom.dat"; }, 5000))
      << "the first screen names the next file; it still names " << ui_missing_rom();
  EXPECT_FALSE(app_started());

  // A file still being copied is too short: no start yet, and the finished
  // copy is taken up all the same.
  std::vector<uint8_t> cg = test_roms::cg_rom();
  file_bytes::write(dir / "cgrom.dat", std::vector<uint8_t>(cg.begin(), cg.begin() + cg.size() / 2));
  pass_until([] { return false; }, 1500);
  EXPECT_FALSE(app_started());
  EXPECT_STREQ(ui_missing_rom(), "cgrom.dat");
  file_bytes::write(dir / "cgrom.dat", cg);
  ASSERT_TRUE(pass_until([] { return app_started(); }, 5000)) << "the copied files start the emulator";
  EXPECT_STREQ(ui_missing_rom(), "");
  EXPECT_EQ(ui_disk_label(0), "game.xdf") << "the waiting game was opened";
}

TEST_F(DesktopUiTest, FirstStartTakesUpRomsCopiedByHand) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        first_start_then_copy_by_hand();
        std::fflush(stdout);
        const int status = HasFailure() ? 1 : 0;
        home().remove();
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopUiTest, RightClickMenuStatsLineSynthPanelAndNotices) {
  test_roms::write_system_roms(data_dir(), test_roms::ipl_rom(test_roms::idle_program()));
  ASSERT_EQ(app_try_start(), nullptr);
  pass(3);
  if (ui_settings_open()) ui_toggle_settings();
  pass(2);

  // Outside every window, out of mouse mode: the menu opens.
  click(900, 700, SDL_BUTTON_RIGHT);
  ASSERT_TRUE(menu_open());
  ImGuiWindow* menu = GImGui->OpenPopupStack[0].Window;
  ASSERT_NE(menu, nullptr);
  const std::set<ImGuiID> items = sweep(menu);
  // The update check's item says so when the build has no update server.
  for (const char* item : {"SETTINGS…", update_menu_label(false), "RESET", "NMI RESET", "MOUSE MODE", "FULL SCREEN",
                           "SHOW STATS", "SHOW SYNTH PANEL", "QUIT"})
    EXPECT_TRUE(items.count(menu->GetID(item))) << item << " is in the menu";
  ASSERT_TRUE(click_item(menu, "SHOW STATS"));
  EXPECT_FALSE(menu_open()) << "choosing an item closes the menu";
  pass(2);
  ImGuiWindow* stats = shown("##stats");
  ASSERT_NE(stats, nullptr);
  EXPECT_FLOAT_EQ(stats->Pos.x, 8);
  EXPECT_FLOAT_EQ(stats->Pos.y, 8);

  // In mouse mode the right button is the emulated mouse's.
  input_set_mouse_mode(true);
  click(900, 700, SDL_BUTTON_RIGHT);
  EXPECT_FALSE(menu_open());
  input_set_mouse_mode(false);
  pass(2);

  // Over one of the interface's windows the click is the window's.
  ui_toggle_settings();
  pass(3);
  ImGuiWindow* settings = shown("Yantu SETTINGS");
  ASSERT_NE(settings, nullptr);
  click(settings->Pos.x + settings->Size.x / 2, settings->Pos.y + settings->Size.y / 2, SDL_BUTTON_RIGHT);
  EXPECT_FALSE(menu_open());
  ui_toggle_settings();

  *ui_show_synth() = true;
  pass(3);
  ImGuiWindow* panel = shown("Yantu SYNTH PANEL");
  ASSERT_NE(panel, nullptr);
  EXPECT_LE(panel->Pos.x + panel->Size.x, kWidth);
  EXPECT_LE(panel->Pos.y + panel->Size.y, kHeight);

  ui_notice("Cannot use notes.txt.");
  pass(2);
  ImGuiWindow* notice = shown("##notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_NEAR(notice->Pos.x + notice->Size.x / 2, kWidth / 2, 1) << "centred";
  EXPECT_NEAR(notice->Pos.y + notice->Size.y, kHeight - 3 * ImGui::GetFontSize(), 1)
      << "3 font sizes above the bottom";
  EXPECT_TRUE(pass_until([] { return shown("##notice") == nullptr; }, 10000)) << "gone after 2.5 s";

  // QUIT ends the main loop.
  click(900, 700, SDL_BUTTON_RIGHT);
  ASSERT_TRUE(menu_open());
  ASSERT_TRUE(click_item(GImGui->OpenPopupStack[0].Window, "QUIT"));
  EXPECT_TRUE(app_quitting());
}

// Where a window stands in the drawing order: a higher index is drawn later,
// over the windows before it.
int display_index(ImGuiWindow* w) { return w ? ImGui::FindWindowDisplayIndex(w) : -1; }

// The settings window takes the front whenever it is used; the synth panel
// and the notices must not vanish behind it.
TEST_F(DesktopUiTest, NoticesAndSynthPanelStayAboveTheSettingsWindow) {
  test_roms::write_system_roms(data_dir(), test_roms::ipl_rom(test_roms::idle_program()));
  ASSERT_EQ(app_try_start(), nullptr);
  if (!ui_settings_open()) ui_toggle_settings();
  *ui_show_synth() = true;
  pass(3);
  ImGuiWindow* settings = shown("Yantu SETTINGS");
  ImGuiWindow* panel = shown("Yantu SYNTH PANEL");
  ASSERT_NE(settings, nullptr);
  ASSERT_NE(panel, nullptr);
  // The panel covers a part of the settings window; the tests below use the
  // settings window under it, where a click cannot land on the panel.
  const float below_panel = panel->Pos.y + panel->Size.y + 8;
  ASSERT_LT(below_panel, settings->Pos.y + settings->Size.y - 40);
  const ImVec2 plain(settings->Pos.x + 12, settings->Pos.y + settings->Size.y - 30);
  const ImVec2 overlap(panel->Pos.x + 20, panel->Pos.y + panel->Size.y / 2);
  ASSERT_TRUE(settings->Rect().Contains(overlap));

  ui_notice("Cannot open a file dialog. Copy the files into the data folder by hand.");
  pass(2);
  click(plain.x, plain.y);
  pass(2);
  EXPECT_GT(display_index(panel), display_index(settings)) << "a click in the settings window leaves the panel above";
  push_mouse(SDL_EVENT_MOUSE_MOTION, overlap.x, overlap.y);
  pass(2);
  EXPECT_EQ(GImGui->HoveredWindow, panel) << "where both are, the pointer meets the panel";
  ImGuiWindow* notice = shown("##notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_GT(display_index(notice), display_index(settings));
  EXPECT_GT(display_index(notice), display_index(panel));

  // The MIDI list opens over the panel, and the panel is still over the
  // settings window once the list has closed.
  const float combo_x = settings->Pos.x + 9 * ImGui::GetFontSize() + 24;
  const ImGuiID midi = settings->GetID("##MIDI");
  std::map<ImGuiID, Hit> met;
  for (float scroll : {0.0f, 0.5f, 1.0f}) {
    ImGui::SetScrollY(settings, settings->ScrollMax.y * scroll);
    pass(2);
    met = sweep_line(ImVec2(combo_x, below_panel), ImVec2(combo_x, settings->Pos.y + settings->Size.y - 8));
    if (met.count(midi)) break;
  }
  ASSERT_TRUE(met.count(midi)) << "the MIDI list's button";
  click(met.at(midi).at.x, met.at(midi).at.y);
  ASSERT_TRUE(menu_open()) << "the MIDI list is open";
  ImGuiWindow* list = GImGui->OpenPopupStack[0].Window;
  ASSERT_NE(list, nullptr);
  EXPECT_GT(display_index(list), display_index(panel)) << "the open list is not hidden by the panel";
  EXPECT_GT(display_index(panel), display_index(settings));
  ui_notice("A notice over the open list.");
  pass(2);
  EXPECT_GT(display_index(shown("##notice")), display_index(list));
  click(plain.x, plain.y);
  EXPECT_FALSE(menu_open());
  EXPECT_GT(display_index(panel), display_index(settings)) << "after the MIDI list, the panel is still above";
  EXPECT_EQ(GImGui->NavWindow, settings) << "the settings window keeps the keyboard";
  *ui_show_synth() = false;
}

TEST_F(DesktopUiTest, SettingsWindowRowsAndDiskSlots) {
  machine_host::TempDir source;
  source.write("disk.hds", std::vector<uint8_t>(512 * 64));
  test_roms::write_system_roms(data_dir(), test_roms::ipl_rom(test_roms::idle_program()));
  fs::remove(fs::path(data_dir()) / "scsiexrom.dat");
  // A floppy that went away since the last run, and a SCSI disk without the
  // SCSI board's ROM.
  // Slots start empty, whatever the tests before left in them.
  ASSERT_EQ(app_try_start(), nullptr);
  for (int slot = 0; slot < 11; ++slot) ui_remove_disk(slot);
  mac_stop();
  std::FILE* ini = std::fopen((fs::path(data_dir()) / "settings.ini").c_str(), "wb");
  ASSERT_NE(ini, nullptr);
  std::fprintf(ini, "# Yantu settings\nboot=-1\nfd0=%s\nscsi2=%s\n", source.file("lost.xdf").c_str(),
               source.file("disk.hds").c_str());
  std::fclose(ini);
  ui_load_settings();
  ASSERT_EQ(app_try_start(), nullptr);
  if (!ui_settings_open()) ui_toggle_settings();
  pass(4);
  ImGuiWindow* w = shown("Yantu SETTINGS");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ui_disk_label(0), "missing: lost.xdf");
  EXPECT_EQ(ui_disk_label(1), "");
  EXPECT_EQ(ui_disk_label(6), "disk.hds");

  // The two actions of SYSTEM share a line.
  const float left = w->Pos.x + 24;
  const auto column = sweep_line(ImVec2(left, w->Pos.y + 4), ImVec2(left, w->Pos.y + w->Size.y - 4));
  ASSERT_TRUE(column.count(w->GetID("RESET")));
  const float reset_y = column.at(w->GetID("RESET")).at.y;
  const auto row = sweep_line(ImVec2(w->Pos.x + 4, reset_y), ImVec2(w->Pos.x + w->Size.x - 24, reset_y));
  EXPECT_TRUE(row.count(w->GetID("NMI RESET"))) << "NMI RESET beside RESET";

  // Each slot's buttons, looked for first at the top, then scrolled down.
  std::map<ImGuiID, Hit> buttons;
  for (bool bottom : {false, true}) {
    ImGui::SetScrollY(w, bottom ? w->ScrollMax.y : 0);
    pass(2);
    const float x = w->Pos.x + w->Size.x - 10 * ImGui::GetFontSize();
    const auto chooses = sweep_line(ImVec2(x, w->Pos.y + 4), ImVec2(x, w->Pos.y + w->Size.y - 4));
    for (const auto& [id, hit] : chooses) {
      const auto line = sweep_line(hit.at, ImVec2(w->Pos.x + w->Size.x - 20, hit.at.y));
      buttons.insert(line.begin(), line.end());
    }
    if (bottom) {
      EXPECT_GT(count_colour(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), 255, 153, 51), 20)
          << "the SCSI board message in orange";
    } else {
      EXPECT_GT(count_colour(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), 255, 102, 102), 20)
          << "the missing floppy's label in red";
    }
  }
  auto slot_id = [&](int slot, const char* label) { return ImHashStr(label, 0, w->GetID(slot)); };
  // Which buttons were met, and which of them disabled.
  auto state = [&](int slot, const char* label) {
    const auto hit = buttons.find(slot_id(slot, label));
    return hit == buttons.end() ? "absent" : hit->second.disabled ? "disabled" : "enabled";
  };
  EXPECT_STREQ(state(0, "CHOOSE…"), "enabled");
  EXPECT_STREQ(state(0, "EJECT"), "enabled") << "a missing disk can be ejected";
  EXPECT_STREQ(state(1, "CHOOSE…"), "enabled");
  EXPECT_STREQ(state(1, "EJECT"), "disabled") << "an empty drive";
  EXPECT_STREQ(state(6, "REMOVE"), "enabled");
  EXPECT_STREQ(state(7, "REMOVE"), "disabled");

  // REMOVE empties the slot, its label and the stored settings.
  ImGui::SetScrollY(w, w->ScrollMax.y);
  pass(2);
  const float x = w->Pos.x + w->Size.x - 10 * ImGui::GetFontSize();
  const auto chooses = sweep_line(ImVec2(x, w->Pos.y + 4), ImVec2(x, w->Pos.y + w->Size.y - 4));
  ASSERT_TRUE(chooses.count(slot_id(6, "CHOOSE…")));
  const float scsi2_y = chooses.at(slot_id(6, "CHOOSE…")).at.y;
  const auto line = sweep_line(ImVec2(x, scsi2_y), ImVec2(w->Pos.x + w->Size.x - 20, scsi2_y));
  ASSERT_TRUE(line.count(slot_id(6, "REMOVE")));
  click(line.at(slot_id(6, "REMOVE")).at.x, scsi2_y);
  EXPECT_EQ(ui_disk_label(6), "");
  EXPECT_EQ(ui_settings().slots[6], "");
}

}  // namespace

namespace {

// The program's default window, where the settings window is narrowest.
class DesktopUiDefaultSizeTest : public DesktopUiTest {
 protected:
  DesktopUiDefaultSizeTest() {
    width = 800;
    height = 600;
  }
};

// The modules' longest messages, on the MIDI line of the settings window in
// the default window: each wraps inside the window and is drawn whole.
TEST_F(DesktopUiDefaultSizeTest, ModuleMessagesWrapInsideTheSettingsWindow) {
  test_roms::write_system_roms(data_dir(), test_roms::ipl_rom(test_roms::idle_program()));
  ASSERT_EQ(app_try_start(), nullptr);
  if (!ui_settings_open()) ui_toggle_settings();
  pass(3);
  ImGuiWindow* settings = shown("Yantu SETTINGS");
  ASSERT_NE(settings, nullptr);
  // Folded away, so the MIDI section stands in view.
  ASSERT_TRUE(click_item(settings, "SYSTEM"));
  ASSERT_TRUE(click_item(settings, "DISKS"));
  const Item* midi = nullptr;
  for (const Item& item : ui_items())
    if (item.label == "MIDI") midi = &item;
  ASSERT_NE(midi, nullptr);

  struct Case {
    int module;
    const char* folder;
    const char* file;
    size_t bytes;
    const char* message;  // how the module's message begins
  };
  const Case cases[] = {
      {3, "cm64", "unknown.bin", 4096, "No ROMs for CM-64 (CM-32L control, PCM, reverb + CM-32P program"},
      {2, "sc88pro", "sc88pro_valid.bin", 1048576, "wave ROM A (Sample_ROM_A) is missing or has the wrong size"},
  };
  const fs::path dir = data_dir();
  // The orange of the MIDI line, as ImGui packs it into the glyphs' vertices.
  const ImU32 orange = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.6f, 0.2f, 1.0f));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    fs::create_directories(dir / c.folder);
    file_bytes::write(dir / c.folder / c.file, std::vector<uint8_t>(c.bytes));
    midi->set(c.module);
    ASSERT_TRUE(pass_until([&] { return std::string(mac_synth_error()).rfind(c.message, 0) == 0; }, 10000))
        << mac_synth_error();
    pass(2);
    const std::string line = std::string(mac_synth_name(c.module)) + ": " + mac_synth_error();
    // Each glyph drawn is one quad of four vertices; spaces draw none.
    int vertices = 0;
    float right = 0;
    for (const ImDrawVert& v : settings->DrawList->VtxBuffer) {
      if (v.col != orange) continue;
      ++vertices;
      right = std::max(right, v.pos.x);
    }
    const long glyphs = std::count_if(line.begin(), line.end(), [](char ch) { return ch != ' '; });
    EXPECT_EQ(vertices / 4, glyphs) << "the whole of \"" << line << "\" is drawn";
    EXPECT_LE(right, settings->InnerClipRect.Max.x) << "and none of it beyond the window's edge";
    midi->set(0);
    fs::remove_all(dir / c.folder);
  }
}

}  // namespace
