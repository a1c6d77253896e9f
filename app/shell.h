// The application shell: command line, data folder, start-up, the main loop,
// stop, and the self test that runs the emulator without a window.
#pragma once

#include <SDL3/SDL.h>

#include <string>

struct CommandLine {
  bool handheld = false;
  bool selftest = false;
  bool portmaster = false;
  int width = 0;  // "--size"; 0 x 0 when absent
  int height = 0;
  std::string game;  // absolute; empty when none
};

CommandLine parse_command_line(int argc, const char* const* argv);
// The data folder's path by the rules; creates nothing. Null environment
// values are unset variables.
std::string choose_data_dir(bool handheld, const std::string& exe_dir,
                            const char* xdg_data_home, const char* home);

// The per-user data folder, chosen and created on the first call.
std::string data_dir();
// The running executable's folder; empty when it cannot be found.
std::string exe_dir();

// Starts the runtime on the data folder; null on success, else the name of
// the missing system ROM.
const char* app_try_start();
bool app_started();
bool app_fullscreen();
void app_toggle_fullscreen();
void app_quit();

// One event of the main loop, after ImGui has seen it.
void app_handle_event(const SDL_Event& event);
// One pass of the main loop: events, messages of other starts, drawing.
void app_run_pass();
bool app_quitting();

// Runs the emulator on `dir` without a window and reports on standard output;
// the exit status.
int run_selftest(const std::string& dir);

int app_main(int argc, char** argv);
