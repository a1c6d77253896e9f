#include "runtime/save_failures.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace mac {

namespace {

// The machine logs on the emulator thread, which allocates nothing; the
// window takes on the main thread. A folder that stays unwritable reports
// once per file, so a few lines are all there ever are; should more pile
// up, the oldest go first.
constexpr int kKept = 16;
constexpr int kLineBytes = 512;  // as the machine composes them: a name of up to 299 bytes in a sentence

std::mutex mutex;
char lines[kKept][kLineBytes];
int first = 0;
int count = 0;
void (*passed_on)(const char* text) = nullptr;

bool reports_failed_save(const char* text) {
  return std::strncmp(text, "Cannot write ", 13) == 0 || std::strncmp(text, "The changes to ", 15) == 0;
}

void log_line(const char* text) {
  if (passed_on) passed_on(text);
  if (!text || !reports_failed_save(text)) return;
  std::lock_guard<std::mutex> lock(mutex);
  if (count == kKept) {
    first = (first + 1) % kKept;
    --count;
  }
  std::snprintf(lines[(first + count) % kKept], kLineBytes, "%s", text);
  ++count;
}

}  // namespace

void watch_save_failures(x68k_host& host) {
  if (host.log == &log_line) return;
  passed_on = host.log;
  host.log = &log_line;
}

}  // namespace mac

int mac_take_save_failure(char* out, int capacity) {
  std::lock_guard<std::mutex> lock(mac::mutex);
  if (mac::count == 0) return 0;
  if (out && capacity > 0) std::snprintf(out, size_t(capacity), "%s", mac::lines[mac::first]);
  mac::first = (mac::first + 1) % mac::kKept;
  --mac::count;
  return 1;
}
