#include "app/shell.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_sdl3.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/dialogs.h"
#include "app/game.h"
#include "app/handheld_nav.h"
#include "app/input.h"
#include "app/instance.h"
#include "app/ui.h"
#include "app/update_check.h"
#include "app/video.h"
#include "runtime/emulator.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "org.yantu.Yantu";
constexpr int kSelftestFrames = 600;
constexpr uint64_t kSelftestLimitMs = 60000;
constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 600;

bool handheld = false;
bool started = false;
bool quitting = false;

// The interface's windows live inside the main window, so none takes the
// keyboard away from it: while one of them has ImGui's focus, keys stay
// with the interface. ImGui's implicit "Debug" window, which nothing draws,
// holds the focus at start and counts as none.
bool interface_window_focused() {
  const ImGuiWindow* window = GImGui->NavWindow;
  return window && !window->IsFallbackWindow && window->Active;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--handheld") == 0) line.handheld = true;
    if (std::strcmp(argv[i], "--selftest") == 0) line.selftest = true;
    if (std::strcmp(argv[i], "--portmaster") == 0) line.portmaster = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0) {
      std::sscanf(argv[i + 1], "%dx%d", &line.width, &line.height);
      break;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0) {
      ++i;  // its value is never the game
      continue;
    }
    if (std::strncmp(argv[i], "--", 2) == 0) continue;
    std::error_code error;
    fs::path absolute = fs::absolute(argv[i], error);
    if (!error) line.game = absolute.string();
    break;
  }
  return line;
}

std::string choose_data_dir(bool handheld_mode, const std::string& exe_folder,
                            const char* xdg_data_home, const char* home) {
  if (handheld_mode) return (fs::path(exe_folder) / "data").string();
  if (xdg_data_home && *xdg_data_home) return (fs::path(xdg_data_home) / "Yantu").string();
  return (fs::path(home ? home : ".") / ".local/share/Yantu").string();
}

std::string exe_dir() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return exe.parent_path().string();
}

std::string data_dir() {
  static const std::string dir = [] {
    std::string chosen =
        choose_data_dir(handheld, exe_dir(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    std::error_code error;
    fs::create_directories(chosen, error);  // a failure shows later, where files are used
    return chosen;
  }();
  return dir;
}

const char* app_try_start() {
  const char* missing = nullptr;
  if (mac_init(data_dir().c_str(), &missing) != 0) return missing ? missing : "iplrom.dat";
  ui_apply_at_launch();
  mac_start();
  started = true;
  return nullptr;
}

bool app_started() { return started; }

bool app_fullscreen() {
  return (SDL_GetWindowFlags(video_window()) & SDL_WINDOW_FULLSCREEN) != 0;
}

void app_toggle_fullscreen() { SDL_SetWindowFullscreen(video_window(), !app_fullscreen()); }

void app_quit() { quitting = true; }

bool app_quitting() { return quitting; }

void app_handle_event(const SDL_Event& event) {
  SDL_Window* window = video_window();
  const SDL_WindowID main_id = SDL_GetWindowID(window);
  switch (event.type) {
    case SDL_EVENT_QUIT:
      quitting = true;
      return;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      // Other windows are the interface's own; closing one is not quitting.
      if (event.window.windowID == main_id) quitting = true;
      return;
    case SDL_EVENT_KEY_DOWN:
      if (event.key.windowID == main_id && !event.key.repeat) {
        const bool alt = (event.key.mod & SDL_KMOD_ALT) != 0;
        if (event.key.key == SDLK_F11 || (event.key.key == SDLK_RETURN && alt)) {
          app_toggle_fullscreen();
          return;
        }
        if (event.key.key == SDLK_F12) {
          ui_toggle_settings();
          return;
        }
      }
      break;
    case SDL_EVENT_DROP_FILE:
      if (event.drop.data) ui_open_game(event.drop.data);
      return;
    default:
      break;
  }
  const bool allowed = !ImGui::GetIO().WantCaptureKeyboard && !interface_window_focused() &&
                       (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0;
  input_event(event, allowed);
}

void app_run_pass() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    ImGui_ImplSDL3_ProcessEvent(&event);
    app_handle_event(event);
  }
  for (const std::string& message : instance_poll()) {
    if (!message.empty()) ui_open_game(message);
    SDL_RaiseWindow(video_window());
  }
  if (SDL_GetWindowFlags(video_window()) & SDL_WINDOW_MINIMIZED) {
    SDL_Delay(50);
    return;
  }
  input_poll();
  video_frame();
  dialogs_run();
}

int run_selftest(const std::string& dir) {
  const char* missing = nullptr;
  if (mac_init(dir.c_str(), &missing) != 0) {
    std::printf("selftest: %s missing in %s\n", missing ? missing : "iplrom.dat", dir.c_str());
    return 1;
  }
  mac_start();
  std::vector<uint16_t> picture(kPictureWidth * kPictureHeight, 0);
  mac_frame frame = {};
  frame.pixels = picture.data();
  mac_stats stats = {};
  int lit = 0;
  uint32_t polls = 0;
  uint32_t running = 0;
  // A machine that stalls must not hold the test forever.
  const uint64_t deadline_ms = SDL_GetTicks() + kSelftestLimitMs;
  bool finished = false;
  for (;;) {
    if (mac_take_frame(&frame) == 1) {
      const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
      int lit_now = 0;
      for (size_t i = 0; i < count && i < picture.size(); ++i) lit_now += picture[i] != 0;
      if (lit_now > lit) lit = lit_now;
    }
    mac_get_stats(&stats);
    if (stats.frames > static_cast<uint32_t>(kSelftestFrames - 1)) {
      finished = true;
      break;
    }
    if (SDL_GetTicks() >= deadline_ms) break;
    running += static_cast<uint32_t>(mac_audio_running());
    polls += 1;
    SDL_Delay(10);
  }
  mac_stop();
  const bool audio_good = static_cast<uint64_t>(running) * 10 >= static_cast<uint64_t>(polls) * 9;
  std::printf("selftest: audio output %s\n", audio_good ? "running" : "NOT running");
  const bool ok = finished && lit > 99 && stats.underruns == 0 && audio_good;
  std::printf("selftest: frames %u, lit %d, underruns %u -> %s\n", stats.frames, lit,
              stats.underruns, ok ? "ok" : "FAIL");
  std::fflush(stdout);
  return ok ? 0 : 1;
}

int app_main(int argc, char** argv) {
  // A file-size limit would otherwise end the program at its first save and
  // lose the SRAM; ignored, the write fails with EFBIG and is retried like
  // any failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  const CommandLine line = parse_command_line(argc, argv);
  handheld = line.handheld;
  if (line.selftest) return run_selftest(data_dir());

  if (!handheld) {
    if (instance_forward(line.game)) return 0;
    instance_listen();
    if (!std::getenv("SDL_VIDEO_DRIVER")) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11,wayland");
  }
  SDL_SetHint(SDL_HINT_APP_ID, kAppId);
  if (handheld) SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");

  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
    std::fprintf(stderr, "Yantu: %s\n", SDL_GetError());
    return 1;
  }
  if (!video_init(handheld, line.width, line.height)) {
    std::fprintf(stderr, "Yantu: cannot start OpenGL ES 3.0: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = video_window();
  if (SDL_Surface* icon = SDL_LoadBMP((fs::path(exe_dir()) / "Yantu-icon.bmp").c_str())) {
    SDL_SetWindowIcon(window, icon);
    SDL_DestroySurface(icon);
  }

  input_init(window);
  input_on_mode_change = ui_pad_mode_changed;
  if (handheld) {
    ui_set_handheld(true);
    input_pad_hook = handheld_pad;
    input_pad_captured = handheld_pad_captured;
    if (!line.game.empty()) handheld_set_launch_dir(fs::path(line.game).parent_path().string());
  }
  const float scale = SDL_GetWindowDisplayScale(window);
  ui_init(scale > 0.0f ? scale : 1.0f);
  ui_load_settings();
  update_check_start(ui_settings(), line.portmaster ? "portmaster" : "linux", time(nullptr));
  if (const char* missing = app_try_start()) ui_set_missing_rom(missing);
  if (!line.game.empty()) ui_open_game(line.game);

  while (!quitting) app_run_pass();

  // A ROM import in progress stops first: its worker uses the runtime.
  ui_shutdown();
  if (started) mac_stop();
  instance_close();
  video_shutdown();
  update_check_shutdown();
  SDL_Quit();
  return 0;
}
