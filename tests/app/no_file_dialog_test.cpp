// A new user on a system where no file dialog can open (neither a desktop
// portal nor zenity): the real program's desktop interface with the real
// open-file dialog, the real machine and an empty data folder. SDL is told to
// use a dialog driver it refuses, so the dialog fails the same way whether or
// not the test machine has zenity.
//
// The ROM button's dialog fails; the settings window's prompt then names the
// data folder's full path and keeps it in view after the notice is gone;
// COPY PATH puts that path on the clipboard; and ROMs copied into the folder
// by hand start the machine.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/data_folder.h"
#include "app/notice.h"
#include "app/session.h"
#include "app/ui.h"
#include "app/ui_state.h"
#include "app/video.h"
#include "runtime/emulator.h"
#include "support/desktop_window.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "support/test_roms.h"

namespace {

namespace fs = std::filesystem;
using main_loop::pass_until;

// The text the interface drew in the last pass that read it, through
// ImGui's log: one line per row of items, a wrapped text whole on one line.
bool reading = false;
std::string drawn;

void draw_and_read() {
  if (!reading) {
    ui_draw();
    return;
  }
  ImGui::LogToBuffer(0);  // 0: folded sections stay folded
  ui_draw();
  drawn = GImGui->LogBuffer.c_str();
  ImGui::LogFinish();
}

class NoFileDialogTest : public desktop_window::Fixture {
 protected:
  static void SetUpTestSuite() {
    // The data folder is chosen once per process, from this variable; the
    // dialog driver is read from the environment at each dialog.
    setenv("XDG_DATA_HOME", home().path().c_str(), 1);
    setenv("SDL_FILE_DIALOG_DRIVER", "none", 1);
  }
  static test_support::TempDir& home() {
    static test_support::TempDir dir;
    return dir;
  }

  void SetUp() override {
    desktop_window::Fixture::SetUp();
    video_set_interface(draw_and_read, ui_picture_rect);
  }

  // The line of the drawn text that holds the prompt about the missing ROM;
  // empty when none is drawn.
  std::string prompt_line() {
    reading = true;
    pass();
    reading = false;
    std::istringstream lines(drawn);
    for (std::string line; std::getline(lines, line);)
      if (line.find(" is missing. Choose your X68000 ROM files.") != std::string::npos) return line;
    return "";
  }
};

TEST_F(NoFileDialogTest, TheFirstScreenNamesTheDataFolderAndStartsOnceTheRomsAreThere) {
  const std::string folder = home().path() + "/Yantu";
  ASSERT_EQ(data_dir(), folder);
  ASSERT_FALSE(fs::exists(folder + "/iplrom.dat"));
  ASSERT_FALSE(fs::exists(folder + "/cgrom.dat"));

  // As the program's start does.
  const char* missing = app_try_start();
  ASSERT_NE(missing, nullptr);
  ui_set_missing_rom(missing);
  pass(4);
  ImGuiWindow* settings = shown("Yantu SETTINGS");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(prompt_line().find(folder), std::string::npos) << "no path before any dialog failed";

  ASSERT_TRUE(click_item(settings, "IPL/CG/SCSI ROM…"));
  ASSERT_TRUE(pass_until([] { return ui_state().no_file_dialog; }, 5000)) << "the dialog cannot open";
  const std::string notice = ui_notice_text();
  EXPECT_NE(notice.find("No file dialog could be opened"), std::string::npos) << notice;
  EXPECT_NE(notice.find(folder), std::string::npos) << notice;
  EXPECT_EQ(notice.find("SDL"), std::string::npos) << "not in the library's words: " << notice;

  // The notice goes after 2.5 s; the prompt says the same and stays.
  EXPECT_TRUE(pass_until([] { return !ui_current_notice().visible(ui_now_ms()); }, 30000));
  const std::string prompt = prompt_line();
  EXPECT_EQ(prompt.find("iplrom.dat is missing. Choose your X68000 ROM files. No file dialog could be opened"),
            prompt.find_first_not_of(' '))
      << prompt;
  EXPECT_NE(prompt.find(" into " + folder + " "), std::string::npos) << "the full path: " << prompt;
  EXPECT_NE(prompt.find("Yantu starts by itself"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("SDL"), std::string::npos) << prompt;

  ASSERT_TRUE(click_item(settings, "COPY PATH"));
  char* copied = SDL_GetClipboardText();
  EXPECT_STREQ(copied, folder.c_str());
  SDL_free(copied);
  EXPECT_EQ(ui_notice_text(), "The data folder's path is on the clipboard.");

  // The user copies the ROMs in by hand.
  test_support::TempDir source;
  test_roms::write_system_roms(source.path(), test_roms::ipl_rom(test_roms::idle_program()));
  for (const char* name : {"iplrom.dat", "cgrom.dat"}) fs::copy_file(source.file(name), folder + "/" + name);
  ASSERT_TRUE(pass_until([] { return app_started(); }, 10000)) << "the copied files start the machine";
  EXPECT_TRUE(pass_until(
      [] {
        mac_stats stats{};
        mac_get_stats(&stats);
        return stats.frames > 0;
      },
      10000))
      << "the machine runs";
  EXPECT_EQ(prompt_line(), "") << "the prompt is gone";
}

}  // namespace
