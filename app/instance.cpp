#include "app/instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kMessageLimit = 65536;  // bytes; the read that crosses it is the last
constexpr std::size_t kReadPiece = 1024;
constexpr std::chrono::milliseconds kMessageTime{1000};

int listener = -1;

// The socket's address, computed afresh on each use; false when the path
// does not fit into sockaddr_un.
bool address(sockaddr_un* out, std::string* path) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && *runtime_dir) {
    *path = std::string(runtime_dir) + "/yantu.sock";
  } else {
    *path = "/tmp/yantu-" + std::to_string(getuid()) + ".sock";
  }
  if (path->size() > sizeof(out->sun_path) - 1) return false;
  std::memset(out, 0, sizeof *out);
  out->sun_family = AF_UNIX;
  std::memcpy(out->sun_path, path->c_str(), path->size() + 1);
  return true;
}

// Another user's process may own the socket name (in /tmp anyone can take
// it) or connect to ours; neither is given a path or allowed to send one.
bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return length == sizeof peer && peer.uid == getuid();
}

}  // namespace

bool instance_forward(const std::string& path) {
  sockaddr_un where;
  std::string name;
  if (!address(&where, &name)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || !same_user(fd)) {
    close(fd);
    return false;
  }
  std::size_t sent = 0;
  while (sent < path.size()) {
    // A listener that stops reading must not end this process by SIGPIPE.
    const ssize_t n = send(fd, path.data() + sent, path.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the instance then gets a shorter message, still one
    sent += static_cast<std::size_t>(n);
  }
  close(fd);
  return true;
}

void instance_listen() {
  sockaddr_un where;
  std::string name;
  if (!address(&where, &name)) return;
  unlink(name.c_str());  // a socket left behind by an instance that crashed
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  if (bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener, 4) != 0) {
    close(listener);
    listener = -1;
  }
}

std::vector<std::string> instance_poll() {
  std::vector<std::string> messages;
  if (listener < 0) return messages;
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    if (!same_user(fd)) {
      close(fd);
      continue;
    }
    // A client holds the main loop for at most a second in all: the whole
    // message has one deadline, so a byte now and then does not renew it.
    // A message cut by the deadline is dropped.
    const auto deadline = std::chrono::steady_clock::now() + kMessageTime;
    std::string message;
    char piece[kReadPiece];
    bool whole = false;
    while (message.size() < kMessageLimit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = read(fd, piece, sizeof piece);
      if (n <= 0) {
        whole = n == 0;
        break;
      }
      message.append(piece, static_cast<std::size_t>(n));
    }
    if (message.size() >= kMessageLimit) whole = true;
    close(fd);
    if (whole) messages.push_back(std::move(message));
  }
  return messages;
}

void instance_close() {
  if (listener < 0) return;
  close(listener);
  listener = -1;
  sockaddr_un where;
  std::string name;
  if (address(&where, &name)) unlink(name.c_str());
}
