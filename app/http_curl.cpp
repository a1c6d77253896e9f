#include "app/http_curl.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Both programs read a leading "-" as an option ("-K file" makes curl read a
// configuration, "-o" write anywhere), so such a "URL" is never handed over.
bool safe_argument(const std::string& url) { return url.empty() || url[0] != '-'; }

// The update feed is a few hundred bytes. A server that sends more is not
// serving it, and reading on would let it fill memory for as long as curl runs.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

bool platform_http_get(const std::string& url, std::string& body) {
  body.clear();
  if (!safe_argument(url)) return false;
  int ends[2];
  // Close-on-exec keeps the read end out of programs other threads start.
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec: the parent has
    // other threads.
    dup2(ends[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    execlp("curl", "curl", "-fsSL", "--max-time", "8", url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  char piece[4096];
  bool too_long = false;
  for (;;) {
    const ssize_t n = read(ends[0], piece, sizeof piece);
    if (n > 0) {
      if (body.size() + static_cast<std::size_t>(n) > kMaxBodyBytes) {
        too_long = true;
        kill(child, SIGKILL);
        break;
      }
      body.append(piece, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(ends[0]);
  const int status = wait_for(child);
  if (status < 0 || too_long) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool platform_open_url(const std::string& url) {
  if (!safe_argument(url)) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The intermediate child leaves at once, so the browser launcher
    // belongs to init and never becomes our zombie.
    if (fork() == 0) {
      execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    _exit(0);
  }
  wait_for(child);
  return true;
}

bool platform_japanese() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::strncmp(value, "ja", 2) == 0;
  }
  return false;
}
