#include "app/dialogs.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <mutex>

#include "app/notice.h"
#include "app/ui_state.h"

namespace {

// Main thread only.
SDL_Window* parent = nullptr;
bool asked = false;
bool asked_multiple = false;
FilesPicked asked_done;
std::string asked_notice;
bool open_now = false;
FilesPicked waiting;
std::string waiting_notice;

// Shared with SDL's completion, which may run on another thread.
std::mutex result_mutex;
std::vector<std::string> result;
std::string result_error;  // why no dialog could open; empty when one did
bool result_ready = false;

void SDLCALL on_picked(void*, const char* const* files, int) {
  // A null list (an error) and an empty one (cancelled) both mean nothing
  // chosen; only the error is worth telling the user.
  std::vector<std::string> picked;
  std::string error;
  if (files) {
    for (const char* const* file = files; *file; ++file) picked.emplace_back(*file);
  } else {
    const char* why = SDL_GetError();
    error = why && *why ? why : "no file dialog is available";
  }
  std::lock_guard<std::mutex> lock(result_mutex);
  result = std::move(picked);
  result_error = std::move(error);
  result_ready = true;
}

}  // namespace

void dialogs_set_parent(SDL_Window* window) { parent = window; }

void ask_files(bool multiple, std::string no_dialog_notice, FilesPicked done) {
  if (asked || open_now) return;
  asked = true;
  asked_multiple = multiple;
  asked_done = std::move(done);
  asked_notice = std::move(no_dialog_notice);
}

void dialogs_run() {
  if (open_now) {
    std::vector<std::string> paths;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(result_mutex);
      if (!result_ready) return;
      paths = std::move(result);
      result.clear();
      error = std::move(result_error);
      result_error.clear();
      result_ready = false;
    }
    // Without a desktop portal or zenity no dialog ever opens; a user
    // without ROMs would otherwise be stuck with buttons that do nothing.
    // SDL's reason speaks of its own settings, so it goes to the terminal
    // only.
    if (!error.empty()) {
      std::fprintf(stderr, "Yantu: %s\n", error.c_str());
      ui_state().no_file_dialog = true;
      ui_notice(waiting_notice);
    }
    open_now = false;
    FilesPicked done = std::move(waiting);
    waiting = nullptr;
    if (done) done(std::move(paths));
    return;
  }
  if (!asked) return;
  open_now = true;
  asked = false;
  waiting = std::move(asked_done);
  asked_done = nullptr;
  waiting_notice = std::move(asked_notice);
  asked_notice.clear();
  SDL_ShowOpenFileDialog(on_picked, nullptr, parent, nullptr, 0, nullptr, asked_multiple);
}
