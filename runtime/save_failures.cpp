#include "runtime/save_failures.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace mac {

namespace {

// The machine logs on the emulator thread; the window takes on the main
// thread. A folder that stays unwritable reports once per file, so a few
// lines are all there ever are; the oldest go first should more pile up.
constexpr size_t kKept = 16;

std::mutex mutex;
std::deque<std::string> failures;
void (*passed_on)(const char* text) = nullptr;

bool reports_failed_save(const char* text) {
  return std::strncmp(text, "Cannot write ", 13) == 0 || std::strncmp(text, "The changes to ", 15) == 0;
}

void log_line(const char* text) {
  if (passed_on) passed_on(text);
  if (!text || !reports_failed_save(text)) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (failures.size() == kKept) failures.pop_front();
  failures.emplace_back(text);
}

}  // namespace

void watch_save_failures(x68k_host& host) {
  if (host.log == &log_line) return;
  passed_on = host.log;
  host.log = &log_line;
}

}  // namespace mac

int mac_take_save_failure(char* out, int capacity) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mac::mutex);
    if (mac::failures.empty()) return 0;
    text = std::move(mac::failures.front());
    mac::failures.pop_front();
  }
  if (out && capacity > 0) std::snprintf(out, size_t(capacity), "%s", text.c_str());
  return 1;
}
