/*
 * Runs the program: parse_command_line reads the arguments, and app_main sets up SDL, video, input
 * and the interface, starts the runtime, repeats app_run_pass until app_quit is called and then
 * shuts things down in order. Each pass hands every SDL event to ImGui and to app_handle_event,
 * which keeps quitting, file drops and the fullscreen and settings shortcuts for itself and passes
 * the rest to the input layer with whether the machine may take keys. run_selftest is a separate
 * windowless path that boots the machine and checks its picture, frame count, underruns and audio.
 */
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
#include <optional>
#include <system_error>
#include <vector>

#include "app/data_folder.h"
#include "app/dialogs.h"
#include "app/game.h"
#include "app/handheld_menu.h"
#include "app/handheld_nav.h"
#include "app/input.h"
#include "app/instance.h"
#include "app/session.h"
#include "app/settings.h"
#include "app/shortcuts.h"
#include "app/ui.h"
#include "app/ui_state.h"
#include "app/update_check.h"
#include "app/video.h"
#include "runtime/emulator.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "org.yantu.Yantu";
// The self-test passes once 600 frames have run, and gives up after 60 seconds of wall time.
constexpr int kSelftestFrames = 600;
constexpr uint64_t kSelftestLimitMs = 60000;
constexpr int kPictureWidth = 800;
constexpr int kPictureHeight = 600;

bool handheld = false;

// The interface's windows live inside the main window, so none takes the
// keyboard away from it: while one of them has ImGui's focus, keys stay
// with the interface. ImGui's implicit "Debug" window, which nothing draws,
// holds the focus at start and counts as none.
bool interface_window_focused() {
  const ImGuiWindow* window = GImGui->NavWindow;
  // A window that is not active this frame no longer keeps the keys from the machine.
  return window && !window->IsFallbackWindow && window->Active;
}

// The shortcut of a key press, the shell's keys going by the key's meaning
// in the layout; the mouse mode's is the input layer's.
std::optional<HostAction> shortcut_of(const SDL_KeyboardEvent& key) {
  HostKey host_key;
  // Only F11, F12 and Enter can be shortcuts; host_shortcut decides from the three modifiers
  // whether the combination is one.
  switch (key.key) {
    case SDLK_F11: host_key = HostKey::f11; break;
    case SDLK_F12: host_key = HostKey::f12; break;
    case SDLK_RETURN: host_key = HostKey::enter; break;
    default: return std::nullopt;
  }
  return host_shortcut(host_key, (key.mod & SDL_KMOD_ALT) != 0, (key.mod & SDL_KMOD_CTRL) != 0,
                       (key.mod & SDL_KMOD_SHIFT) != 0);
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    // These flags may appear anywhere and in any order; unknown ones are skipped.
    if (std::strcmp(argv[i], "--handheld") == 0) line.handheld = true;
    if (std::strcmp(argv[i], "--selftest") == 0) line.selftest = true;
    if (std::strcmp(argv[i], "--portmaster") == 0) line.portmaster = true;
  }
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0) {
      // Only the first --size counts, read as "1280x720"; fields sscanf cannot read keep their
      // defaults.
      std::sscanf(argv[i + 1], "%dx%d", &line.width, &line.height);
      break;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0) {
      ++i;  // its value is never the game
      continue;
    }
    // The first argument not starting with "--" is the game, made absolute; if that fails no game
    // is taken and later arguments are not looked at.
    if (std::strncmp(argv[i], "--", 2) == 0) continue;
    std::error_code error;
    fs::path absolute = fs::absolute(argv[i], error);
    if (!error) line.game = absolute.string();
    break;
  }
  return line;
}

void app_handle_event(const SDL_Event& event) {
  SDL_Window* window = video_window();
  const SDL_WindowID main_id = SDL_GetWindowID(window);
  switch (event.type) {
    case SDL_EVENT_QUIT:
      app_quit();
      return;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
      // Other windows are the interface's own; closing one is not quitting.
      if (event.window.windowID == main_id) app_quit();
      return;
    case SDL_EVENT_KEY_DOWN:
      // Repeats are ignored, so holding F11 toggles fullscreen once.
      if (event.key.windowID == main_id && !event.key.repeat) {
        if (const std::optional<HostAction> action = shortcut_of(event.key)) {
          if (*action == HostAction::toggle_fullscreen) {
            app_toggle_fullscreen();
            return;
          }
          if (*action == HostAction::toggle_settings) {
            ui_toggle_settings();
            return;
          }
        }
      }
      // A key that is no shortcut falls through to the input layer.
      break;
    case SDL_EVENT_DROP_FILE:
      if (event.drop.data) ui_open_game(event.drop.data);
      return;
    default:
      break;
  }
  // The machine may take keys only when ImGui does not want them, no interface window has focus
  // and the main window has input focus; the event is passed either way, with that answer.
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
  // Every message from another instance raises the window; a non-empty one is opened as a game.
  for (const std::string& message : instance_poll()) {
    if (!message.empty()) ui_open_game(message);
    SDL_RaiseWindow(video_window());
  }
  // While minimized the pass sleeps 50 ms and skips input, video and dialogs, so the loop does not
  // spin.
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
      // Only pixels within both the frame size and the buffer are counted, and lit keeps the
      // highest count of any frame.
      const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
      int lit_now = 0;
      for (size_t i = 0; i < count && i < picture.size(); ++i) lit_now += picture[i] != 0;
      if (lit_now > lit) lit = lit_now;
    }
    mac_get_stats(&stats);
    // More than 599 frames means at least 600.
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
  // Audio must have been running on at least 90 percent of the polls: 90 of 100 passes, 89 fails.
  const bool audio_good = static_cast<uint64_t>(running) * 10 >= static_cast<uint64_t>(polls) * 9;
  std::printf("selftest: audio output %s\n", audio_good ? "running" : "NOT running");
  // Passing needs 600 frames before the deadline, a frame with at least 100 non-zero pixels, no
  // underruns and running audio.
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
  data_dir_set_handheld(handheld);
  if (line.selftest) return run_selftest(data_dir());

  if (!handheld) {
    // Outside handheld mode a second launch hands its game to the running instance and exits;
    // otherwise this instance starts listening.
    if (instance_forward(line.game)) return 0;
    instance_listen();
    // The X11-then-Wayland order is set only when the environment does not already choose a
    // driver.
    if (!std::getenv("SDL_VIDEO_DRIVER")) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11,wayland");
  }
  SDL_SetHint(SDL_HINT_APP_ID, kAppId);
  // In handheld mode pads keep sending events even without window focus.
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
    // The game's folder becomes the handheld interface's launch directory.
    if (!line.game.empty()) handheld_set_launch_dir(fs::path(line.game).parent_path().string());
  }
  const float scale = SDL_GetWindowDisplayScale(window);
  // A scale of zero or less, which SDL returns on failure, falls back to 1.
  ui_init(scale > 0.0f ? scale : 1.0f);
  ui_load_settings();
  update_check_start(ui_settings(), line.portmaster ? "portmaster" : "linux", time(nullptr));
  // A missing ROM does not end the program; the interface is told its name instead.
  if (const char* missing = app_try_start()) ui_set_missing_rom(missing);
  if (!line.game.empty()) ui_open_game(line.game);

  while (!app_quitting()) app_run_pass();

  // A ROM import in progress stops first: its worker uses the runtime.
  ui_shutdown();
  // The runtime is stopped only if it was started.
  if (app_started()) mac_stop();
  instance_close();
  video_shutdown();
  update_check_shutdown();
  SDL_Quit();
  return 0;
}
