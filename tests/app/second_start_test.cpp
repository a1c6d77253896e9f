// The real program started while an instance listens: it hands over its game
// path, made absolute, and leaves with status 0 before SDL starts. The test
// itself is the listening instance. SDL is pointed at a video driver that
// does not exist, so a start that failed to hand over ends with status 1
// instead of opening a window.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/instance.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class SecondStartTest : public ::testing::Test {
protected:
  void SetUp() override {
    root = temp.path();
    ASSERT_FALSE(temp.path().empty());
    fs::create_directories(root / "games");
    fs::create_directories(root / "home");
  }
  void TearDown() override {
    instance_close();
  }

  // Runs yantu with args in root, its sockets and data under root; the exit
  // status, or -1 when it did not exit normally.
  int run(const std::vector<std::string>& args) const {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(root.c_str()) != 0) _exit(120);
      setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
      setenv("HOME", (root / "home").c_str(), 1);
      unsetenv("XDG_DATA_HOME");
      setenv("SDL_VIDEO_DRIVER", "no-such-driver", 1);
      std::vector<char*> argv{const_cast<char*>(YANTU_EXE)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(YANTU_EXE, argv.data());
      _exit(121);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::TempDir temp;
  fs::path root;
};

TEST_F(SecondStartTest, HandsItsGameToTheRunningInstance) {
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  instance_listen();
  ASSERT_TRUE(fs::is_socket(root / "yantu.sock"));

  EXPECT_EQ(run({"--size", "640x480", "games/My Game.m3u"}), 0);
  EXPECT_EQ(run({}), 0);  // no game: the instance only raises its window
  EXPECT_EQ(instance_poll(),
            (std::vector<std::string>{(root / "games/My Game.m3u").string(), ""}));
  // Nothing of the second start's own was created.
  EXPECT_TRUE(fs::is_empty(root / "home"));
}

TEST_F(SecondStartTest, WithoutAnInstanceItStartsItself) {
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  EXPECT_EQ(run({"games/a.xdf"}), 1);  // SDL cannot start here
}

}  // namespace
