// The application shell: command line, start-up, the main loop, stop, and
// the self test that runs the emulator without a window. It wires the views
// to the models; nothing below includes it.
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
// One event of the main loop, after ImGui has seen it.
void app_handle_event(const SDL_Event& event);
// One pass of the main loop: events, messages of other starts, drawing.
void app_run_pass();

// Runs the emulator on `dir` without a window and reports on standard output;
// the exit status.
int run_selftest(const std::string& dir);

int app_main(int argc, char** argv);
