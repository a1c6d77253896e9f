// Handheld mode in the program's own window under the test rig's X server,
// driven through the shell's main-loop pass with a virtual SDL gamepad: the
// window is fullscreen, with no system ROM the overlay menu is open by itself
// (read back from the screen), the pad walks into a sub-list and back, and
// the on-screen keyboard's keys reach the machine (a recording stand-in) as
// X68000 key codes.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/handheld_keyboard.h"
#include "app/handheld_nav.h"
#include "app/input.h"
#include "app/osk.h"
#include "app/osk_ui.h"
#include "app/session.h"
#include "app/shell.h"
#include "app/ui.h"
#include "app/ui_state.h"
#include "app/video.h"
#include "runtime/emulator.h"
#include "support/fake_machine.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "support/virtual_pad.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using main_loop::pass_until;

class HandheldWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path();
    ASSERT_FALSE(dir.empty());
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    start_window_manager();
    fake_machine::reset();
    // As the shell starts handheld mode: the pad works even when another
    // window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    ASSERT_TRUE(video_init(true, 0, 0)) << SDL_GetError();
    window = video_window();
    // As the shell wires handheld mode.
    input_init(window);
    ui_init(1.0f);
    ui_set_handheld(true);
    input_pad_hook = handheld_pad;
    input_pad_captured = handheld_pad_captured;
  }
  void TearDown() override {
    if (pad) SDL_CloseJoystick(pad);
    if (pad_id) SDL_DetachVirtualJoystick(pad_id);
    if (running) mac_stop();
    video_shutdown();
    SDL_Quit();
    if (wm > 0) {
      kill(wm, SIGTERM);
      waitpid(wm, nullptr, 0);
    }
  }

  // Fullscreen is the window manager's to grant, and the rig runs none: a
  // small one (evilwm) is started before SDL looks for it.
  void start_window_manager() {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    wm = fork();
    if (wm == 0) {
      execlp("evilwm", "evilwm", "-fn", "fixed", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(wm, 0);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                             &type, &format, &count, &after, &data) == Success && data) {
        ready = count > 0;
        XFree(data);
      }
      if (!ready) SDL_Delay(10);
    }
    XCloseDisplay(display);
    ASSERT_TRUE(ready) << "evilwm did not start (Debian package evilwm)";
  }

  void attach_pad() {
    pad_id = virtual_pad::attach();
    ASSERT_NE(pad_id, 0u) << SDL_GetError();
    pad = SDL_OpenJoystick(pad_id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    ASSERT_TRUE(pass_until([] { return input_pad_count() == 1; }));
  }

  // A button held for a few passes, then let go for a few.
  void press(SDL_GamepadButton button) {
    SDL_SetJoystickVirtualButton(pad, button, true);
    for (int i = 0; i < 3; ++i) app_run_pass();
    SDL_SetJoystickVirtualButton(pad, button, false);
    for (int i = 0; i < 3; ++i) app_run_pass();
  }

  // Pixels of the window with exactly this colour.
  int screen_count(int r, int g, int b) {
    Display* display = static_cast<Display*>(SDL_GetPointerProperty(
        SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    const auto xid = static_cast<::Window>(
        SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    if (!display || !xid) return -1;
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(window, &w, &h);
    XSync(display, False);
    XImage* image = XGetImage(display, xid, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        if (static_cast<int>((p >> 16) & 255) == r && static_cast<int>((p >> 8) & 255) == g &&
            static_cast<int>(p & 255) == b) {
          ++n;
        }
      }
    }
    XDestroyImage(image);
    return n;
  }

  test_support::TempDir temp;
  std::string dir;
  pid_t wm = -1;
  SDL_Window* window = nullptr;
  SDL_JoystickID pad_id = 0;
  SDL_Joystick* pad = nullptr;
  bool running = false;
};

TEST_F(HandheldWindowTest, PadWorksTheMenuAndTheKeyboard) {
  SDL_SyncWindow(window);
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);

  // No system ROM: the menu opens by itself with the ROM rows first.
  ui_set_missing_rom("iplrom.dat");
  ASSERT_TRUE(pass_until([] { return nav().open; }));
  for (int i = 0; i < 3; ++i) app_run_pass();
  EXPECT_GT(screen_count(40, 90, 200), 1000) << "the menu's cursor row on the screen";
  EXPECT_EQ(nav().rows({})[0].label, "iplrom.dat");

  attach_pad();
  press(SDL_GAMEPAD_BUTTON_EAST);  // B cannot close the menu now
  EXPECT_TRUE(nav().open);
  for (int i = 0; i < 10; ++i) press(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  ASSERT_EQ(nav().cursor, 10);
  ASSERT_EQ(nav().rows({})[10].label, "BOOT");
  press(SDL_GAMEPAD_BUTTON_SOUTH);
  EXPECT_EQ(nav().path, std::vector<int>{10});
  EXPECT_EQ(nav().rows(nav().path).size(), 8u) << "STD and SCSI0 to SCSI6";
  press(SDL_GAMEPAD_BUTTON_EAST);
  EXPECT_TRUE(nav().path.empty());
  EXPECT_EQ(nav().cursor, 10);

  // The ROMs are there now: the machine runs and B closes the menu.
  ui_set_missing_rom(nullptr);
  ASSERT_EQ(mac_init("/data", nullptr), 0);
  mac_start();
  running = true;
  app_run_pass();
  press(SDL_GAMEPAD_BUTTON_EAST);
  ASSERT_FALSE(nav().open);

  // SELECT + L1 shows the keyboard; DOWN three times and RIGHT reach "A".
  SDL_SetJoystickVirtualButton(pad, SDL_GAMEPAD_BUTTON_BACK, true);
  for (int i = 0; i < 3; ++i) app_run_pass();
  press(SDL_GAMEPAD_BUTTON_LEFT_SHOULDER);
  SDL_SetJoystickVirtualButton(pad, SDL_GAMEPAD_BUTTON_BACK, false);
  for (int i = 0; i < 3; ++i) app_run_pass();
  ASSERT_TRUE(handheld_keyboard_open());
  for (int i = 0; i < 3; ++i) press(SDL_GAMEPAD_BUTTON_DPAD_DOWN);
  press(SDL_GAMEPAD_BUTTON_DPAD_RIGHT);
  ASSERT_EQ(handheld_keyboard().key().label, "A");
  press(SDL_GAMEPAD_BUTTON_SOUTH);
  EXPECT_TRUE(pass_until([] {
    return fake_machine::calls_starting("key ") == std::vector<std::string>{"key 30 1", "key 30 0"};
  })) << "the keyboard's A reaches the machine as X68000 key 0x1E";
  for (const std::string& call : fake_machine::calls_starting("joypad")) {
    EXPECT_EQ(call.substr(call.size() - 2), " 0") << call << ": no pad button reached the ports";
  }
  EXPECT_GT(screen_count(0x3A, 0x3A, 0x3E), 10000) << "the keys on the screen";
}

}  // namespace
