// The handheld overlay and the on-screen keyboard drawn for real: an SDL3
// window with OpenGL ES 3.0 and Dear ImGui, frames read back and searched for
// the colours of the menu's cursor row and of the keyboard's keys, cursor and
// latched modifier. Runs under the test rig's virtual X server.
#include <GLES3/gl3.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <stdlib.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "app/handheld_keyboard.h"
#include "app/handheld_menu.h"
#include "app/handheld_nav.h"
#include "app/handheld_ui.h"
#include "app/osk.h"
#include "app/osk_ui.h"
#include "app/ui.h"
#include "app/ui_state.h"
#include "app/update_check.h"
#include "app/update_notice.h"
#include "runtime/emulator.h"
#include "runtime/pad_keys.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kGuide = 26;

struct Rgb {
  int r, g, b;
};

constexpr Rgb kMenuCursorRow = {40, 90, 200};
constexpr Rgb kKey = {0x3A, 0x3A, 0x3E};
constexpr Rgb kKeyCursor = {0xFF, 0xD2, 0x3C};
constexpr Rgb kLatchedKey = {0x28, 0x5A, 0xC8};  // the menu's cursor blue

// One frame's pixels, top row first.
struct Frame {
  std::vector<uint8_t> rgba = std::vector<uint8_t>(kWidth * kHeight * 4);

  Rgb at(int x, int y) const {
    const uint8_t* p = &rgba[((kHeight - 1 - y) * kWidth + x) * 4];
    return {p[0], p[1], p[2]};
  }
  // How many pixels of rows [top, bottom) have exactly this colour, and the
  // first row holding one (-1 when none).
  int count(Rgb c, int top = 0, int bottom = kHeight, int* first_row = nullptr) const {
    int n = 0;
    if (first_row) *first_row = -1;
    for (int y = top; y < bottom; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const Rgb p = at(x, y);
        if (p.r == c.r && p.g == c.g && p.b == c.b) {
          if (first_row && *first_row < 0) *first_row = y;
          ++n;
        }
      }
    }
    return n;
  }
};

class HandheldGui : public ::testing::Test {
protected:
  void SetUp() override {
    dir = temp.path();
    ASSERT_FALSE(dir.empty());
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("Yantu handheld test", kWidth, kHeight, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ASSERT_TRUE(SDL_GL_MakeCurrent(window, context)) << SDL_GetError();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplSDL3_InitForOpenGL(window, context));
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 300 es"));
  }
  void TearDown() override {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DestroyContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
  }

  // Draws a few frames of the handheld interface and reads back the last;
  // `before` runs ahead of each frame.
  Frame draw(const std::function<void()>& before = nullptr) {
    Frame f;
    for (int i = 0; i < 3; ++i) {
      if (before) before();
      SDL_Event event;
      while (SDL_PollEvent(&event)) ImGui_ImplSDL3_ProcessEvent(&event);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL3_NewFrame();
      ImGui::NewFrame();
      handheld_draw();
      update_check_draw(ui_settings(), true);
      ImGui::Render();
      glViewport(0, 0, kWidth, kHeight);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      if (i == 2) glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
      SDL_GL_SwapWindow(window);
    }
    return f;
  }

  test_support::TempDir temp;
  std::string dir;
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

TEST_F(HandheldGui, OverlayAndKeyboardAreDrawnAndFollowThePad) {
  // With a system ROM missing the menu opens by itself and B cannot close it.
  ui_set_missing_rom("iplrom.dat");
  Frame f = draw();
  ASSERT_TRUE(nav().open);
  int first_row = -1;
  EXPECT_GT(f.count(kMenuCursorRow, 0, kHeight, &first_row), 1000) << "the menu's cursor row";
  handheld_pad(input::kPadB, true);
  handheld_pad(input::kPadB, false);
  draw();
  EXPECT_TRUE(nav().open);

  // DOWN moves the cursor row further down the screen.
  handheld_pad(input::kPadDown, true);
  handheld_pad(input::kPadDown, false);
  f = draw();
  int moved_row = -1;
  f.count(kMenuCursorRow, 0, kHeight, &moved_row);
  EXPECT_GT(moved_row, first_row);

  // Into a sub-list and back.
  ui_set_missing_rom(nullptr);
  draw();  // the menu may close again
  handheld_toggle();
  handheld_toggle();
  for (int i = 0; i < 9; ++i) {  // FDD0
    handheld_pad(input::kPadDown, true);
    handheld_pad(input::kPadDown, false);
  }
  handheld_pad(input::kPadA, true);
  handheld_pad(input::kPadA, false);
  f = draw();
  EXPECT_EQ(nav().path, std::vector<int>{9});
  EXPECT_GT(f.count(kMenuCursorRow), 1000) << "the file list's NO FILES row";
  handheld_pad(input::kPadB, true);
  handheld_pad(input::kPadB, false);
  EXPECT_TRUE(nav().path.empty());
  EXPECT_EQ(nav().cursor, 9);

  // The keyboard over the bottom of the screen, then the menu closed so the
  // pad works the keyboard: SHIFT latched shows in its own colour.
  handheld_keyboard_show(true);
  f = draw();
  const int keyboard_top = kHeight - static_cast<int>(handheld_keyboard_height(kWidth, kHeight));
  EXPECT_GT(f.count(kKey, keyboard_top, kHeight), 20000);
  EXPECT_EQ(f.count(kKey, 0, keyboard_top - 2), 0);
  EXPECT_GT(f.count(kKeyCursor, keyboard_top, kHeight), 50);
  EXPECT_EQ(f.count(kLatchedKey, keyboard_top, kHeight), 0);

  handheld_pad(kGuide, true);
  handheld_pad(kGuide, false);
  ASSERT_FALSE(nav().open);
  for (int i = 0; i < 4; ++i) {  // BREAK -> ... -> SHIFT
    EXPECT_TRUE(handheld_pad(input::kPadDown, true));
    handheld_pad(input::kPadDown, false);
  }
  ASSERT_EQ(handheld_keyboard().key().code, 0x70);
  const uint32_t posted = mac_commands_posted();
  handheld_pad(input::kPadA, true);
  handheld_pad(input::kPadA, false);
  EXPECT_EQ(mac_commands_posted(), posted + 1) << "SHIFT down went to the machine";
  f = draw();
  EXPECT_EQ(f.count(kMenuCursorRow, 0, keyboard_top - 2), 0) << "the menu is closed";
  EXPECT_GT(f.count(kLatchedKey, keyboard_top, kHeight), 500);

  handheld_keyboard_show(false);  // lets go of SHIFT
  EXPECT_EQ(mac_commands_posted(), posted + 2);
  f = draw();
  EXPECT_EQ(f.count(kKey), 0);
}

TEST_F(HandheldGui, UpdateNoticeShowsThePageAndClosesWithEnter) {
  // A curl first in PATH serves a feed announcing a newer version.
  const std::string bin = dir + "/bin";
  fs::create_directories(bin);
  std::ofstream(bin + "/curl") << "#!/bin/sh\necho '{\"latest\":{\"linux\":{\"version\":"
                                  "\"0.3\"}},\"productPageUrl\":\"https://example.org/y\"}'\n";
  fs::permissions(bin + "/curl", fs::perms::owner_all);
  const char* path = getenv("PATH");
  setenv("PATH", (bin + ":" + (path ? path : "")).c_str(), 1);
  ui_settings().update_checked_at = 0;
  update_check_start(ui_settings(), "linux", 1800000000);
  for (int i = 0; i < 1000 && update_check_in_flight(); ++i) {
    draw();  // the frames take the result up
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(update_notice_open());
  EXPECT_EQ(update_notice_page_url(), "https://example.org/y");
  Frame f = draw();
  int lit = 0;
  for (int y = kHeight / 2 - 20; y < kHeight / 2 + 20; ++y) {
    for (int x = kWidth / 4; x < kWidth * 3 / 4; ++x) {
      const Rgb p = f.at(x, y);
      lit += p.r + p.g + p.b > 0;
    }
  }
  EXPECT_GT(lit, 1000) << "the notice in the middle of the screen";

  bool sent = false;
  draw([&] {
    if (!sent) ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    else ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    sent = true;
  });
  EXPECT_FALSE(update_notice_open());
  EXPECT_EQ(ui_settings().update_dismissed, "0.3");
}

}  // namespace
