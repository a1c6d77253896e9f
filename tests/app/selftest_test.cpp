// The real program's self test: "yantu --selftest" runs the machine from the
// data folder without a window, with SDL's dummy audio device, and reports
// on standard output. The data folder is a fresh one under a temporary
// XDG_DATA_HOME, filled with the synthetic ROMs of the test ROM toolchain.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

class SelftestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp.path();
    ASSERT_FALSE(temp.path().empty());
    fs::create_directories(root / "home");
  }

  fs::path data() const { return root / "Yantu"; }

  void install(const char* rom_dir) {
    fs::create_directories(data());
    fs::copy_file(fs::path(rom_dir) / "iplrom.dat", data() / "iplrom.dat");
    fs::copy_file(YANTU_TEST_CGROM, data() / "cgrom.dat");
  }

  Outcome selftest(std::vector<std::string> extra = {}) {
    int pipe_fds[2];
    Outcome run;
    if (pipe(pipe_fds) != 0) return run;
    pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      setenv("XDG_DATA_HOME", root.c_str(), 1);
      setenv("HOME", (root / "home").c_str(), 1);
      setenv("SDL_AUDIO_DRIVER", "dummy", 1);
      std::vector<char*> argv = {const_cast<char*>(YANTU_EXE), const_cast<char*>("--selftest")};
      for (std::string& arg : extra) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(YANTU_EXE, argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  test_support::TempDir temp;
  fs::path root;
};

// The result line: frames, lit pixels, underruns and the verdict.
struct Result {
  unsigned frames = 0;
  int lit = -1;
  unsigned underruns = 0;
  std::string verdict;
};

bool read_result(const std::string& out, Result* result) {
  static const std::regex line("selftest: frames ([0-9]+), lit ([0-9]+), underruns ([0-9]+) -> (ok|FAIL)\n");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return false;
  result->frames = static_cast<unsigned>(std::stoul(m[1]));
  result->lit = std::stoi(m[2]);
  result->underruns = static_cast<unsigned>(std::stoul(m[3]));
  result->verdict = m[4];
  return true;
}

TEST_F(SelftestTest, NamesTheMissingRomAndTheFolder) {
  Outcome run = selftest();
  EXPECT_EQ(run.out, "selftest: iplrom.dat missing in " + data().string() + "\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(fs::is_directory(data())) << "the data folder is created on first use";
}

TEST_F(SelftestTest, AWrongSizedCgromIsMissing) {
  install(SELFTEST_LIT_ROM_DIR);
  fs::resize_file(data() / "cgrom.dat", 1000);
  Outcome run = selftest();
  EXPECT_EQ(run.out, "selftest: cgrom.dat missing in " + data().string() + "\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(SelftestTest, AnIplThatDrawsNothingFails) {
  install(SELFTEST_BLANK_ROM_DIR);
  Outcome run = selftest();
  EXPECT_NE(run.out.find("selftest: audio output running\n"), std::string::npos) << run.out;
  Result result;
  ASSERT_TRUE(read_result(run.out, &result)) << run.out;
  EXPECT_GE(result.frames, 600u);
  EXPECT_LE(result.lit, 99) << run.out;
  EXPECT_EQ(result.verdict, "FAIL");
  EXPECT_EQ(run.status, 1);
}

TEST_F(SelftestTest, AnIplThatLightsTheScreenPasses) {
  install(SELFTEST_LIT_ROM_DIR);
  // An underrun is the host's doing (a loaded machine can starve the
  // emulator thread), and the self test rightly fails on it; a few tries
  // keep this test about the program rather than about the host's load.
  Outcome run;
  Result result;
  for (int attempt = 0; attempt < 3; ++attempt) {
    run = selftest();
    ASSERT_TRUE(read_result(run.out, &result)) << run.out;
    if (result.underruns == 0) break;
  }
  EXPECT_EQ(run.out.rfind("selftest: audio output running\n", 0), 0u) << run.out;
  EXPECT_GE(result.frames, 600u);
  EXPECT_GT(result.lit, 99);
  EXPECT_EQ(result.underruns, 0u);
  EXPECT_EQ(result.verdict, "ok") << run.out;
  EXPECT_EQ(run.status, 0);
}

TEST_F(SelftestTest, HandheldUsesTheFolderBesideTheProgram) {
  // The self test reads "--handheld" first; the program's folder has no
  // "data" folder with ROMs in the build tree, so it reports that folder.
  Outcome run = selftest({"--handheld"});
  const fs::path expected = fs::path(YANTU_EXE).parent_path() / "data";
  EXPECT_EQ(run.out, "selftest: iplrom.dat missing in " + expected.string() + "\n");
  EXPECT_EQ(run.status, 1);
}

}  // namespace
