// The single-instance socket in a temporary XDG_RUNTIME_DIR: a second start
// hands its path to the first, an empty message, a stale socket file, a
// message cut after 64 KiB, an address too long to use, and sockets of
// another user, which are never trusted in either direction.
#include "app/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Messages = std::vector<std::string>;

class InstanceTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = temp.path();
    ASSERT_FALSE(dir.empty());
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_runtime_dir = old != nullptr;
    if (old) old_runtime_dir = old;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  void TearDown() override {
    instance_close();
    if (had_runtime_dir) {
      setenv("XDG_RUNTIME_DIR", old_runtime_dir.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }

  std::string socket_path() const { return dir + "/yantu.sock"; }

  // A client of our own: connected at once, so the listener has it queued.
  int connect_raw() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socket_path().c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    return fd;
  }

  test_support::TempDir temp;
  std::string dir;
  bool had_runtime_dir = false;
  std::string old_runtime_dir;
};

TEST_F(InstanceTest, SecondStartHandsItsPathToTheFirst) {
  EXPECT_FALSE(instance_forward("/games/a.xdf"));  // nobody listens yet
  instance_listen();
  ASSERT_TRUE(fs::is_socket(socket_path()));
  EXPECT_TRUE(instance_forward("/games/My Game/disk 1.xdf"));
  EXPECT_TRUE(instance_forward(""));  // only raises the window
  EXPECT_EQ(instance_poll(), (Messages{"/games/My Game/disk 1.xdf", ""}));
  EXPECT_EQ(instance_poll(), Messages{});
  instance_close();
  EXPECT_FALSE(fs::exists(socket_path()));
  EXPECT_FALSE(instance_forward("/games/a.xdf"));
  EXPECT_EQ(instance_poll(), Messages{});
}

TEST_F(InstanceTest, StaleSocketFileIsReplaced) {
  // An instance that crashed leaves its socket file behind.
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", socket_path().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where), 0);
    close(fd);
  }
  ASSERT_TRUE(fs::is_socket(socket_path()));
  EXPECT_FALSE(instance_forward("/x.xdf"));
  instance_listen();
  EXPECT_TRUE(instance_forward("/x.xdf"));
  EXPECT_EQ(instance_poll(), Messages{"/x.xdf"});
}

TEST_F(InstanceTest, LongMessageIsCutAfter64KiB) {
  instance_listen();
  const std::string sent(100000, 'p');
  const int fd = connect_raw();
  std::thread writer([fd, &sent] {
    std::size_t done = 0;
    while (done < sent.size()) {
      const ssize_t n = send(fd, sent.data() + done, sent.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;  // the listener stopped reading
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  const Messages got = instance_poll();
  writer.join();
  ASSERT_EQ(got.size(), 1u);
  // Reading stops with the first piece of at most 1024 bytes that reaches
  // 65536 bytes.
  EXPECT_GE(got[0].size(), 65536u);
  EXPECT_LT(got[0].size(), 65536u + 1024u);
  EXPECT_EQ(got[0], sent.substr(0, got[0].size()));
}

// A client that trickles a byte every 0.9 s never lets its message end on
// its own; the whole message gets one second, and a cut one is dropped.
TEST_F(InstanceTest, ASlowClientIsDroppedAfterOneSecond) {
  instance_listen();
  const int fd = connect_raw();
  std::atomic<bool> stop{false};
  std::thread trickler([fd, &stop] {
    for (int i = 0; i < 8 && !stop; ++i) {
      if (send(fd, "/", 1, MSG_NOSIGNAL) != 1) break;
      for (int t = 0; t < 9 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const Messages got = instance_poll();
  const auto held = std::chrono::steady_clock::now() - start;
  stop = true;
  trickler.join();
  close(fd);
  EXPECT_EQ(got, Messages{}) << "an unfinished message is not a path";
  EXPECT_GE(held, std::chrono::milliseconds(900));
  EXPECT_LT(held, std::chrono::milliseconds(1500)) << "the main loop was held too long";
  // The socket still serves the next start.
  EXPECT_TRUE(instance_forward("/after.xdf"));
  EXPECT_EQ(instance_poll(), Messages{"/after.xdf"});
}

TEST_F(InstanceTest, AddressTooLongTurnsTheFeatureOff) {
  const std::string deep = dir + "/" + std::string(100, 'd');
  fs::create_directory(deep);
  setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);  // "/yantu.sock" makes it longer than 107
  instance_listen();
  EXPECT_FALSE(fs::exists(deep + "/yantu.sock"));
  EXPECT_FALSE(instance_forward("/x.xdf"));
  EXPECT_EQ(instance_poll(), Messages{});
}

TEST_F(InstanceTest, WithoutRuntimeDirTheSocketIsInTmpByUser) {
  setenv("XDG_RUNTIME_DIR", "", 1);
  const std::string path = "/tmp/yantu-" + std::to_string(getuid()) + ".sock";
  instance_listen();
  EXPECT_TRUE(fs::is_socket(path));
  EXPECT_TRUE(instance_forward("/y.xdf"));
  EXPECT_EQ(instance_poll(), Messages{"/y.xdf"});
  instance_close();
  EXPECT_FALSE(fs::exists(path));
}

// Runs body in a child that has become the user nobody; its exit status.
template <typename Body>
int as_nobody(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

TEST_F(InstanceTest, AnotherUsersListenerIsNoInstance) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  chmod(dir.c_str(), 0777);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    instance_listen();
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(97);
    // Our connection was from root: ignored, not even an empty message.
    const int messages = static_cast<int>(instance_poll().size());
    instance_close();
    _exit(messages);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_FALSE(instance_forward("/secret/path.xdf"));
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "messages the other user's listener took";
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(InstanceTest, AnotherUsersConnectionsAreIgnored) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  chmod(dir.c_str(), 0777);
  instance_listen();
  chmod(socket_path().c_str(), 0777);  // let the other user reach it at all
  const std::string path = socket_path();
  const int forwarded = as_nobody([&path] {
    // A raw client sends a path without asking who listens...
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::snprintf(where.sun_path, sizeof where.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return 97;
    if (send(fd, "/evil.xdf", 9, MSG_NOSIGNAL) != 9) return 96;
    close(fd);
    // ...and ours refuses to talk to root's listener.
    return instance_forward("/from/nobody.xdf") ? 1 : 0;
  });
  EXPECT_EQ(forwarded, 0);
  EXPECT_EQ(instance_poll(), Messages{});
  // The same user is still heard.
  EXPECT_TRUE(instance_forward("/mine.xdf"));
  EXPECT_EQ(instance_poll(), Messages{"/mine.xdf"});
}

}  // namespace
