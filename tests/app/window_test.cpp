// The program's window under the test rig's X server, driven through the
// shell's own main-loop pass, with the runtime running a stand-in machine
// (tests/support/fake_machine) that draws a known 640 x 400 test picture and
// records what reaches it: the picture sits in the letterboxed rectangle at
// the right colours, F11 and Alt+Return toggle fullscreen without reaching
// the machine, keys reach its keyboard, and a virtual gamepad's buttons reach
// its joystick port.
#include <GLES3/gl3.h>
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/input.h"
#include "app/session.h"
#include "app/shell.h"
#include "app/ui.h"
#include "app/video.h"
#include "runtime/emulator.h"
#include "runtime/hid_keymap.h"
#include "support/fake_machine.h"
#include "support/main_loop.h"
#include "support/virtual_pad.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using main_loop::pass_until;

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 480;

struct Rgb {
  int r, g, b;
};

Rgb rgb565(uint16_t v) {
  const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
  return {(r * 255 + 15) / 31, (g * 255 + 31) / 63, (b * 255 + 15) / 31};
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_machine::reset();
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
    ASSERT_TRUE(video_init(false, kWindowWidth, kWindowHeight)) << SDL_GetError();
    window = video_window();
    input_init(window);
    ui_init(1.0f);
    ASSERT_EQ(mac_init("/data", nullptr), 0);
    mac_start();
    running = true;
  }
  void TearDown() override {
    if (running) {
      // The runtime keeps its held keys for the process: a key a test left
      // down would swallow the next test's press of it.
      mac_release_all_keys();
      const uint32_t posted = mac_commands_posted();
      pass_until([&] { return mac_commands_done() >= posted; });
      mac_stop();
    }
    video_shutdown();
    SDL_Quit();
  }

  Display* x_display() {
    return static_cast<Display*>(
        SDL_GetPointerProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
  }
  ::Window x_window() {
    return static_cast<::Window>(
        SDL_GetNumberProperty(SDL_GetWindowProperties(window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
  }

  // No window manager runs under the rig: the test hands the window the
  // keyboard focus itself, as clicking into it would.
  bool focus() {
    if (!x_display()) return false;
    SDL_ShowWindow(window);
    SDL_SyncWindow(window);
    XSetInputFocus(x_display(), x_window(), RevertToParent, CurrentTime);
    XSync(x_display(), False);
    return pass_until([&] { return (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0; });
  }

  void push_key(bool down, SDL_Keycode keycode, SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE,
                bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.key = keycode;
    event.key.scancode = scancode;
    event.key.mod = mod;
    event.key.down = down;
    event.key.repeat = repeat;
    SDL_PushEvent(&event);
  }

  bool fullscreen() {
    SDL_SyncWindow(window);
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  }

  SDL_Window* window = nullptr;
  bool running = false;
};

TEST_F(WindowTest, PictureSitsInTheLetterboxedRectangleAtItsColours) {
  ASSERT_TRUE(pass_until([] { return video_last_frame()->serial > 2; }));
  // Hold the picture still: no newer frame can arrive once the runtime stops.
  mac_stop();
  running = false;
  app_run_pass();
  app_run_pass();
  const mac_frame& frame = *video_last_frame();
  ASSERT_EQ(frame.width, fake_machine::kWidth);
  ASSERT_EQ(frame.height, fake_machine::kHeight);

  int fx = 0, fy = 0, fw = 0, fh = 0;
  mac_fit(kWindowWidth, kWindowHeight, frame.aspect, &fx, &fy, &fw, &fh);
  ASSERT_EQ(fw, 640);  // 480 lines at 4:3, bars of 80 pixels left and right
  ASSERT_EQ(fx, 80);

  Display* display = x_display();
  ASSERT_NE(display, nullptr);
  XSync(display, False);
  XImage* image = XGetImage(display, x_window(), 0, 0, kWindowWidth, kWindowHeight, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  auto screen = [&](int x, int y) {
    unsigned long p = XGetPixel(image, x, y);
    return Rgb{static_cast<int>((p >> 16) & 255), static_cast<int>((p >> 8) & 255), static_cast<int>(p & 255)};
  };

  // The bars and the area just outside the picture are black.
  for (int y : {0, 100, 479}) {
    for (int x : {0, fx - 2, fx + fw + 1, kWindowWidth - 1}) {
      Rgb c = screen(x, y);
      EXPECT_EQ(c.r + c.g + c.b, 0) << "bar at " << x << "," << y;
    }
  }
  // Inside, each screen pixel is a linear mix of the four picture pixels
  // around the point it samples: every channel lies between theirs.
  int checked = 0;
  for (int y = fy + 3; y < fy + fh - 3; y += 37) {
    for (int x = fx + 3; x < fx + fw - 3; x += 29) {
      const float u = (x + 0.5f - fx) * frame.width / fw - 0.5f;
      const float v = (y + 0.5f - fy) * frame.height / fh - 0.5f;
      const int u0 = std::clamp(static_cast<int>(u), 0, frame.width - 1), u1 = std::min(u0 + 1, frame.width - 1);
      const int v0 = std::clamp(static_cast<int>(v), 0, frame.height - 1), v1 = std::min(v0 + 1, frame.height - 1);
      Rgb lo{255, 255, 255}, hi{0, 0, 0};
      for (int ty : {v0, v1}) {
        for (int tx : {u0, u1}) {
          Rgb t = rgb565(frame.pixels[ty * frame.width + tx]);
          lo = {std::min(lo.r, t.r), std::min(lo.g, t.g), std::min(lo.b, t.b)};
          hi = {std::max(hi.r, t.r), std::max(hi.g, t.g), std::max(hi.b, t.b)};
        }
      }
      Rgb c = screen(x, y);
      const int slack = 3;
      EXPECT_TRUE(c.r >= lo.r - slack && c.r <= hi.r + slack && c.g >= lo.g - slack && c.g <= hi.g + slack &&
                  c.b >= lo.b - slack && c.b <= hi.b + slack)
          << "at " << x << "," << y << ": screen " << c.r << "," << c.g << "," << c.b << " outside "
          << lo.r << "-" << hi.r << ", " << lo.g << "-" << hi.g << ", " << lo.b << "-" << hi.b;
      ++checked;
    }
  }
  XDestroyImage(image);
  EXPECT_GT(checked, 100);
}

// Fullscreen is the window manager's to grant, and the rig runs none: the
// tests that need one start a small one (evilwm) on the rig's display before
// SDL looks for it, and end it afterwards.
class WindowManager {
 public:
  // True once the manager has announced itself on the root window.
  bool start() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    pid_ = fork();
    if (pid_ == 0) {
      // "fixed" is the X server's built-in font; the default one may be absent.
      execlp("evilwm", "evilwm", "-fn", "fixed", static_cast<char*>(nullptr));
      _exit(127);
    }
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    bool ready = false;
    for (int i = 0; i < 200 && !ready && pid_ > 0; ++i) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                             &format, &count, &after, &data) == Success && data) {
        ready = count > 0;
        XFree(data);
      }
      if (!ready) SDL_Delay(10);
    }
    XCloseDisplay(display);
    return ready;
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

class FullscreenTest : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm.start()) << "evilwm did not start (Debian package evilwm)";
    WindowTest::SetUp();
  }
  WindowManager wm;
};

TEST_F(FullscreenTest, F11AndAltReturnToggleFullscreenWithoutReachingTheMachine) {
  ASSERT_TRUE(focus());
  ASSERT_FALSE(fullscreen());
  push_key(true, SDLK_F11, SDL_SCANCODE_F11);
  ASSERT_TRUE(pass_until([&] { return fullscreen(); })) << "F11 on";
  push_key(false, SDLK_F11, SDL_SCANCODE_F11);
  push_key(true, SDLK_F11, SDL_SCANCODE_F11, SDL_KMOD_NONE, true);
  for (int i = 0; i < 5; ++i) app_run_pass();
  EXPECT_TRUE(fullscreen()) << "a key repeat toggles nothing";
  push_key(false, SDLK_F11, SDL_SCANCODE_F11);
  push_key(true, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT);
  ASSERT_TRUE(pass_until([&] { return !fullscreen(); })) << "Alt+Return off";
  push_key(false, SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT);

  // The releases reached the machine, the presses did not.
  const uint32_t posted = mac_commands_posted();
  ASSERT_TRUE(pass_until([&] { return mac_commands_done() >= posted; }));
  for (const std::string& call : fake_machine::calls_starting("key "))
    EXPECT_NE(call.substr(call.size() - 2), " 1") << call;
}

// The rig's software rendering has no working vertical sync, as some
// virtual machines and remote desktops have none: the loop still draws at
// the display's refresh, not as fast as it can.
TEST_F(WindowTest, TheLoopDrawsAtTheDisplaysRefreshWithoutVsync) {
  const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window));
  const double hz = mode && mode->refresh_rate > 0.0f ? mode->refresh_rate : 60.0;
  for (int i = 0; i < 5; ++i) app_run_pass();
  int passes = 0;
  const uint64_t start_ns = SDL_GetTicksNS();
  while (SDL_GetTicksNS() - start_ns < 1000000000) {
    app_run_pass();
    ++passes;
  }
  EXPECT_LE(passes, int(hz * 1.1) + 2) << "frames in one second at " << hz << " Hz";
  EXPECT_GE(passes, int(hz * 0.25)) << "frames in one second at " << hz << " Hz";
}

TEST_F(WindowTest, KeysReachTheMachinesKeyboardWhileTheWindowHasFocus) {
  ASSERT_TRUE(focus());
  const int a = input::hid_to_x68k(SDL_SCANCODE_A, input::kLayoutJis);
  ASSERT_NE(a, 0);
  const std::string press = "key " + std::to_string(a) + " 1";
  const std::string release = "key " + std::to_string(a) + " 0";

  push_key(true, SDLK_A, SDL_SCANCODE_A);
  ASSERT_TRUE(pass_until([&] {
    auto keys = fake_machine::calls_starting("key ");
    return std::find(keys.begin(), keys.end(), press) != keys.end();
  }));
  push_key(false, SDLK_A, SDL_SCANCODE_A);
  ASSERT_TRUE(pass_until([&] {
    auto keys = fake_machine::calls_starting("key ");
    return std::find(keys.begin(), keys.end(), release) != keys.end();
  }));
}

TEST_F(WindowTest, VirtualGamepadButtonsReachTheJoystickPort) {
  const SDL_JoystickID id = virtual_pad::attach();
  ASSERT_NE(id, 0u) << SDL_GetError();
  SDL_Joystick* joystick = SDL_OpenJoystick(id);
  ASSERT_NE(joystick, nullptr) << SDL_GetError();

  // SDL reports the new pad as added; the input layer opens it.
  ASSERT_TRUE(pass_until([] { return input_pad_count() == 1; }));
  EXPECT_EQ(input_pad_name(0), "Virtual Pad");

  auto joypad_calls = [] { return fake_machine::calls_starting("joypad 0 "); };
  auto saw = [&](const std::string& call) {
    return [&, call] {
      auto calls = joypad_calls();
      return std::find(calls.begin(), calls.end(), call) != calls.end();
    };
  };
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, true);
  EXPECT_TRUE(pass_until(saw("joypad 0 16"))) << "A: trigger A of port 1";
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_DPAD_UP, true);
  EXPECT_TRUE(pass_until(saw("joypad 0 17"))) << "and up";
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_SOUTH, false);
  SDL_SetJoystickVirtualButton(joystick, SDL_GAMEPAD_BUTTON_DPAD_UP, false);
  EXPECT_TRUE(pass_until(saw("joypad 0 0"))) << "all released";

  SDL_CloseJoystick(joystick);
  SDL_DetachVirtualJoystick(id);
  EXPECT_TRUE(pass_until([] { return input_pad_count() == 0; }));
}

TEST_F(WindowTest, InMouseModeTheFirstClickCapturesAndLaterOnesClick) {
  ASSERT_TRUE(focus());
  input_set_mouse_mode(true);  // the window has focus: captured at once
  EXPECT_TRUE(SDL_GetWindowRelativeMouseMode(window));
  auto push_mouse = [&](SDL_EventType type, int button, float dx = 0, float dy = 0) {
    SDL_Event event{};
    event.type = type;
    if (type == SDL_EVENT_MOUSE_MOTION) {
      event.motion.windowID = SDL_GetWindowID(window);
      event.motion.xrel = dx;
      event.motion.yrel = dy;
    } else {
      event.button.windowID = SDL_GetWindowID(window);
      event.button.button = static_cast<uint8_t>(button);
      event.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
    }
    SDL_PushEvent(&event);
  };
  push_mouse(SDL_EVENT_MOUSE_MOTION, 0, 5.7f, -3.2f);
  push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_BUTTON_LEFT);
  push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, SDL_BUTTON_LEFT);
  push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_BUTTON_RIGHT);
  // Losing focus releases the capture and the buttons.
  SDL_Event lost{};
  lost.type = SDL_EVENT_WINDOW_FOCUS_LOST;
  lost.window.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&lost);
  app_run_pass();
  EXPECT_FALSE(SDL_GetWindowRelativeMouseMode(window));
  // Back in the window: the first click only captures, the second clicks.
  push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_BUTTON_LEFT);
  push_mouse(SDL_EVENT_MOUSE_BUTTON_UP, SDL_BUTTON_LEFT);
  push_mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, SDL_BUTTON_LEFT);
  const std::vector<std::string> expected = {"mouse 5 -3 0 0", "mouse 0 0 1 0", "mouse 0 0 0 0", "mouse 0 0 0 1",
                                             "mouse 0 0 0 0", "mouse 0 0 0 0", "mouse 0 0 1 0"};
  EXPECT_TRUE(pass_until([&] { return fake_machine::calls_starting("mouse ").size() >= expected.size(); }));
  for (int i = 0; i < 5; ++i) app_run_pass();
  EXPECT_EQ(fake_machine::calls_starting("mouse "), expected);
  input_set_mouse_mode(false);
}

// Runs last in this file: the shell's quit state cannot be taken back.
TEST_F(WindowTest, AQuitStillHandlesEveryQueuedEvent) {
  ASSERT_TRUE(focus());
  auto close_request = [&](SDL_WindowID id) {
    SDL_Event event{};
    event.type = SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    event.window.windowID = id;
    SDL_PushEvent(&event);
  };
  close_request(SDL_GetWindowID(window) + 1000);
  app_run_pass();
  EXPECT_FALSE(app_quitting()) << "another window's close request";

  const int a = input::hid_to_x68k(SDL_SCANCODE_A, input::kLayoutJis);
  const std::string press = "key " + std::to_string(a) + " 1";
  close_request(SDL_GetWindowID(window));
  push_key(true, SDLK_A, SDL_SCANCODE_A);
  close_request(SDL_GetWindowID(window));
  app_run_pass();
  EXPECT_TRUE(app_quitting());
  // The key behind the first close request was still handled.
  EXPECT_TRUE(pass_until([&] {
    auto keys = fake_machine::calls_starting("key ");
    return std::find(keys.begin(), keys.end(), press) != keys.end();
  }));
}

TEST(WindowSize, FittedToTheUsableDisplay) {
  struct Case {
    const char* what;
    int width, height;
    WindowSize usable, expected;
  } cases[] = {
      {"fits as asked", 640, 480, {1280, 800}, {640, 480}},
      {"both sides too large", 99999, 99999, {1280, 800}, {1280, 800}},
      {"negative and zero sides", -5, 0, {1280, 800}, {1, 1}},
      {"a display of unknown size", 99999, 600, {0, 0}, {8192, 600}},
  };
  for (const Case& c : cases) {
    const WindowSize got = fit_window_size(c.width, c.height, c.usable);
    EXPECT_EQ(got.width, c.expected.width) << c.what;
    EXPECT_EQ(got.height, c.expected.height) << c.what;
  }
}

// The window's size and kind at start, before any runtime exists.
TEST(WindowSize, FromTheCommandLineOrTheDisplay) {
  struct Case {
    const char* what;
    bool handheld;
    int width, height;
    int expected_width, expected_height;
    bool fullscreen;
  } cases[] = {
      {"desktop default: 800 x 600 at the display's scale of 1", false, 0, 0, 800, 600, false},
      {"desktop --size", false, 640, 400, 640, 400, false},
      {"handheld --size: a window, not fullscreen", true, 1024, 768, 1024, 768, false},
      {"handheld default: the whole display", true, 0, 0, 1280, 800, true},
      {"--size far beyond the display: the usable display", false, 99999, 99999, 1280, 800, false},
      {"--size at X's own limit: the usable display", false, 32768, 32768, 1280, 800, false},
      {"--size wider than the display only", false, 5000, 300, 1280, 300, false},
  };
  WindowManager wm;
  ASSERT_TRUE(wm.start()) << "evilwm did not start (Debian package evilwm)";
  for (const Case& c : cases) {
    ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO)) << SDL_GetError();
    ASSERT_TRUE(video_init(c.handheld, c.width, c.height)) << c.what << ": " << SDL_GetError();
    SDL_Window* window = video_window();
    SDL_SyncWindow(window);
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    EXPECT_EQ(w, c.expected_width) << c.what;
    EXPECT_EQ(h, c.expected_height) << c.what;
    EXPECT_EQ((flags & SDL_WINDOW_FULLSCREEN) != 0, c.fullscreen) << c.what;
    EXPECT_EQ((flags & SDL_WINDOW_BORDERLESS) != 0, c.fullscreen) << c.what;
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE) << c.what;
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Yantu") << c.what;
    // The panel texture appears on first use and takes a panel picture.
    std::vector<uint16_t> panel(1280 * 480, 0xF800);
    EXPECT_GT(video_update_lcd(panel.data(), 1280, 480), 0) << c.what;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.what;
    video_shutdown();
    EXPECT_EQ(video_window(), nullptr);
    SDL_Quit();
  }
}

}  // namespace
