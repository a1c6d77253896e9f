// The program's desktop window under the test rig's X server, driven through
// the shell's main-loop pass with mouse events as a user would make them, and
// read back through ImGui's state and the pixels the X server shows. The
// fixture sets up the window, input and interface as the program does; the
// data folder and the runtime are the test's own.
#pragma once

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <map>
#include <set>

namespace desktop_window {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void pass(int count = 1);

  void push_mouse(Uint32 type, float x, float y, Uint8 button = 0);
  void click(float x, float y, Uint8 button = SDL_BUTTON_LEFT);

  static ImGuiWindow* shown(const char* name);
  static bool menu_open();

  // Moves the pointer down the window's left part and collects what ImGui
  // reports hovered; stops early at `wanted` and leaves the pointer there.
  std::set<ImGuiID> sweep(ImGuiWindow* w, ImGuiID wanted = 0, ImVec2* found = nullptr);
  // What ImGui reports hovered along a line of the window, with the first
  // point where each was met and whether it was disabled.
  struct Hit {
    ImVec2 at;
    bool disabled;
  };
  std::map<ImGuiID, Hit> sweep_line(ImVec2 from, ImVec2 to);
  bool click_item(ImGuiWindow* w, const char* label);

  // Pixels of the given colour (within a small distance) inside a rectangle
  // of the window as the X server shows it.
  int count_colour(ImVec2 min, ImVec2 max, int r, int g, int b);

  // The main window's size; a fixture may choose another before SetUp.
  int width = kWidth;
  int height = kHeight;
  SDL_Window* window = nullptr;
};

}  // namespace desktop_window
