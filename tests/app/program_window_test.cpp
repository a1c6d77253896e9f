// The real program under the test rig's X server: "yantu --size 800x480"
// with a data folder holding the synthetic IPL that fills text plane 0 with
// 8-dot stripes. Its window carries the icon from beside the executable,
// shows the machine's 768 x 512 picture letterboxed at 4:3 in the middle
// 640 x 480 (black bars of 80 pixels left and right), and a close request
// ends the program with status 0. Under a file-size limit a save fails
// instead of ending the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Windows come and go while the program starts (SDL probes with short-lived
// ones), so a request may name a window that is already gone. Xlib's own
// handler would end the test there and leave the program running.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The program's main window: the shown top-level window of `pid` with the
// requested size, or 0.
Window find_window(Display* display, pid_t pid) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success && data) {
      XWindowAttributes attributes;
      if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
          XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.width == kWidth && attributes.height == kHeight)
        found = children[i];
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

unsigned brightness(XImage* image, int x, int y) {
  const unsigned long p = XGetPixel(image, x, y);
  return static_cast<unsigned>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3;
}

// Whether the screen shows the stripes: each lit 8-dot stripe is white in
// its middle and each dark one black, at the letterboxed scale of 5/6.
bool shows_stripes(XImage* image) {
  for (int y : {20, 240, 460}) {
    for (int stripe = 1; stripe < 47; stripe += 3) {
      const int lit_x = 80 + (16 * stripe + 4) * 640 / 768;
      const int dark_x = 80 + (16 * stripe + 12) * 640 / 768;
      if (brightness(image, lit_x, y) < 200 || brightness(image, dark_x, y) > 40) return false;
    }
  }
  return true;
}

class ProgramWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    ASSERT_FALSE(temp.path().empty());
    fs::create_directories(root / "Yantu");
    fs::copy_file(fs::path(SELFTEST_LIT_ROM_DIR) / "iplrom.dat", root / "Yantu" / "iplrom.dat");
    fs::copy_file(YANTU_TEST_CGROM, root / "Yantu" / "cgrom.dat");
    display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "needs the test rig's X server";
    XSetErrorHandler(ignore_x_error);
  }
  void TearDown() override {
    if (program > 0) {
      kill(program, SIGKILL);
      waitpid(program, nullptr, 0);
    }
    if (display) XCloseDisplay(display);
  }

  // The main window once it shows the stripes; 0 when it never does, or
  // when the program ended first.
  Window wait_for_stripes() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(program, &status, WNOHANG) == program) {
        program = -1;
        if (WIFSIGNALED(status)) ADD_FAILURE() << "the program died of signal " << WTERMSIG(status);
        return 0;
      }
      if (Window window = find_window(display, program)) {
        XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        const bool striped = image && shows_stripes(image);
        if (image) XDestroyImage(image);
        if (striped) return window;
      }
      usleep(10000);
    }
    return 0;
  }

  // Sends the window manager's close request; the program's exit status, or
  // -1 when it did not end normally within ten seconds.
  int close_and_wait(Window window) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);
    int status = -1;
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(program, &status, WNOHANG) == program) {
        program = -1;
        if (WIFSIGNALED(status)) ADD_FAILURE() << "the program died of signal " << WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10000);
    }
    return -1;
  }

  test_support::TempDir temp;
  fs::path root;
  Display* display = nullptr;
  pid_t program = -1;
};

TEST_F(ProgramWindowTest, ShowsTheLetterboxedPictureAndQuitsOnClose) {
  program = fork();
  if (program == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    execl(YANTU_EXE, YANTU_EXE, "--size", "800x480", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(program, 0);

  Window window = 0;
  bool striped = false;
  XImage* image = nullptr;
  for (int i = 0; i < 1000 && !striped; ++i) {
    window = find_window(display, program);
    if (window) {
      if (image) XDestroyImage(image);
      image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
      striped = image && shows_stripes(image);
    }
    if (!striped) usleep(10000);
  }
  ASSERT_NE(window, 0u) << "no window of the program appeared";
  ASSERT_TRUE(striped) << "the picture never showed the stripes where they belong";
  for (int y : {0, 240, 479}) {
    for (int x : {0, 40, 78, 722, 760, 799}) EXPECT_EQ(brightness(image, x, y), 0u) << "bar at " << x << "," << y;
  }
  XDestroyImage(image);

  // The icon: 64 x 64, from Yantu-icon.bmp beside the executable.
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                               XA_CARDINAL, &type, &format, &items, &after, &data),
            Success);
  ASSERT_NE(data, nullptr) << "no icon";
  ASSERT_EQ(items, 2u);
  const unsigned long* size = reinterpret_cast<unsigned long*>(data);
  EXPECT_EQ(size[0], 64u);
  EXPECT_EQ(size[1], 64u);
  XFree(data);

  // A close request of the main window quits; the stop sequence runs.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
  int status = -1;
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(program, &status, WNOHANG) == program) {
      program = -1;
      break;
    }
    usleep(10000);
  }
  ASSERT_EQ(program, -1) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A file-size limit (ulimit -f) below the size of "settings.ini", with the
// signal it raises at its default, which ends a process: the save at start
// fails, is reported, and the program runs on and quits normally, removing
// its instance socket.
TEST_F(ProgramWindowTest, AFileSizeLimitFailsTheSaveInsteadOfEndingTheProgram) {
  fs::create_directories(root / "runtime");
  fs::create_directories(root / "home");
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  program = fork();
  if (program == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(errors[1], 2);
    close(errors[0]);
    close(errors[1]);
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);  // the limit is for the program's own files
    signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    execl(YANTU_EXE, YANTU_EXE, "--size", "800x480", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errors[1]);
  ASSERT_GT(program, 0);
  const Window window = wait_for_stripes();
  ASSERT_NE(window, 0u) << "the program did not come up";
  EXPECT_TRUE(fs::is_socket(root / "runtime" / "yantu.sock"));
  EXPECT_EQ(close_and_wait(window), 0);
  std::string said;
  char piece[512];
  ssize_t n;
  while ((n = read(errors[0], piece, sizeof piece)) > 0) said.append(piece, static_cast<size_t>(n));
  close(errors[0]);
  EXPECT_NE(said.find("Cannot write settings.ini."), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(root / "runtime" / "yantu.sock")) << "the instance socket was left behind";
}

}  // namespace
