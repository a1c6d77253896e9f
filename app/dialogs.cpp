#include "app/dialogs.h"

#include <SDL3/SDL.h>

#include <mutex>

#include "app/video.h"

namespace {

// Main thread only.
bool asked = false;
bool asked_multiple = false;
FilesPicked asked_done;
bool open_now = false;
FilesPicked waiting;

// Shared with SDL's completion, which may run on another thread.
std::mutex result_mutex;
std::vector<std::string> result;
bool result_ready = false;

void SDLCALL on_picked(void*, const char* const* files, int) {
  // A null list (an error) and an empty one (cancelled) both mean nothing.
  std::vector<std::string> picked;
  if (files) {
    for (const char* const* file = files; *file; ++file) picked.emplace_back(*file);
  }
  std::lock_guard<std::mutex> lock(result_mutex);
  result = std::move(picked);
  result_ready = true;
}

}  // namespace

void ask_files(bool multiple, FilesPicked done) {
  if (asked || open_now) return;
  asked = true;
  asked_multiple = multiple;
  asked_done = std::move(done);
}

void dialogs_run() {
  if (open_now) {
    std::vector<std::string> paths;
    {
      std::lock_guard<std::mutex> lock(result_mutex);
      if (!result_ready) return;
      paths = std::move(result);
      result.clear();
      result_ready = false;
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
  SDL_ShowOpenFileDialog(on_picked, nullptr, video_window(), nullptr, 0, nullptr, asked_multiple);
}
