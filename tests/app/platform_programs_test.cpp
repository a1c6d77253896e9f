// curl and xdg-open as the front end runs them, through fake programs placed
// first in PATH: the exact arguments, the exit statuses 0, 22 (an HTTP
// error) and 127 (no such program), a program killed by a signal, and a URL
// full of shell syntax that must reach the program untouched. Nothing here
// touches a network. Also the choice of the Japanese texts by locale.
#include "app/http_curl.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Prints each argument on a line of its own, writes noise to standard error
// (which must not reach the body) and leaves as FAKE_ACTION says.
constexpr const char* kFakeCurl = R"(#!/bin/sh
printf '%s\n' "$@"
echo 'progress noise' >&2
case "$FAKE_ACTION" in
  kill) kill -9 $$ ;;
  flood) exec yes ;;
  *) exit "${FAKE_ACTION:-0}" ;;
esac
)";

// Notes its arguments in a file beside itself.
constexpr const char* kFakeXdgOpen = R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/opened.part"
mv "$(dirname "$0")/opened.part" "$(dirname "$0")/opened"
)";

class ProgramsTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir = temp.path();
    ASSERT_FALSE(dir.empty());
    bin = dir + "/bin";
    fs::create_directory(bin);
    fs::create_directory(dir + "/empty");
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    unsetenv("FAKE_ACTION");
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("FAKE_ACTION");
  }

  void install(const char* name, const char* script) const {
    const std::string path = bin + "/" + name;
    std::ofstream(path) << script;
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string read(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The launcher is not waited for; give it a few seconds to leave its note.
  std::string wait_for_note() const {
    const std::string note = bin + "/opened";
    for (int i = 0; i < 500 && !fs::exists(note); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read(note);
  }

  test_support::TempDir temp;
  std::string dir, bin, old_path;
};

TEST_F(ProgramsTest, CurlGetsTheUrlAsOneArgument) {
  install("curl", kFakeCurl);
  const std::string url = "https://example.invalid/a b;$(touch " + dir + "/pwned)`id`&x='1'";
  std::string body = "stale";
  EXPECT_TRUE(platform_http_get(url, body));
  EXPECT_EQ(body, "-fsSL\n--max-time\n8\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir + "/pwned"));
}

TEST_F(ProgramsTest, CurlExitStatuses) {
  install("curl", kFakeCurl);
  struct Case {
    const char* action;
    bool ok;
  };
  for (const Case& c : {Case{"0", true}, Case{"22", false}, Case{"kill", false}}) {
    setenv("FAKE_ACTION", c.action, 1);
    std::string body;
    EXPECT_EQ(platform_http_get("https://example.invalid/feed.json", body), c.ok) << c.action;
    // Whatever curl printed stays in the body, also on failure.
    EXPECT_EQ(body, "-fsSL\n--max-time\n8\nhttps://example.invalid/feed.json\n") << c.action;
  }
}

TEST_F(ProgramsTest, AnAnswerLongerThanAMebibyteIsRefusedAndCurlStopped) {
  install("curl", kFakeCurl);
  setenv("FAKE_ACTION", "flood", 1);
  std::string body;
  EXPECT_FALSE(platform_http_get("https://example.invalid/feed.json", body));
  EXPECT_LE(body.size(), std::size_t{1} << 20);
}

TEST_F(ProgramsTest, CurlMissing) {
  setenv("PATH", (dir + "/empty").c_str(), 1);
  std::string body = "stale";
  EXPECT_FALSE(platform_http_get("https://example.invalid/feed.json", body));
  EXPECT_EQ(body, "");
}

TEST_F(ProgramsTest, UrlThatLooksLikeAnOptionIsNeverHandedOver) {
  install("curl", kFakeCurl);
  install("xdg-open", kFakeXdgOpen);
  std::string body;
  EXPECT_FALSE(platform_http_get("-K/etc/passwd", body));
  EXPECT_EQ(body, "");
  EXPECT_FALSE(platform_open_url("--help"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(bin + "/opened"));
}

TEST_F(ProgramsTest, XdgOpenStartsWithoutWaiting) {
  install("xdg-open", kFakeXdgOpen);
  const std::string url = "https://example.invalid/yantu?x=1&y=$(id) 'q'";
  EXPECT_TRUE(platform_open_url(url));
  EXPECT_EQ(wait_for_note(), url + "\n");
}

TEST_F(ProgramsTest, XdgOpenMissingStillCountsAsStarted) {
  setenv("PATH", (dir + "/empty").c_str(), 1);
  EXPECT_TRUE(platform_open_url("https://example.invalid/"));
}

TEST(Locale, JapaneseFromTheFirstSetVariable) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    bool japanese;
  };
  const std::vector<Case> cases = {
      {nullptr, nullptr, "ja_JP.UTF-8", true},
      {"", nullptr, "ja_JP.UTF-8", true},
      {"C", nullptr, "ja_JP.UTF-8", false},
      {nullptr, "ja", "en_US.UTF-8", true},
      {nullptr, "en_GB", "ja_JP", false},
      {"jam", nullptr, nullptr, true},  // only two bytes are compared
      {"j", nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, false},
  };
  auto put = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    put("LC_ALL", c.lc_all);
    put("LC_MESSAGES", c.lc_messages);
    put("LANG", c.lang);
    EXPECT_EQ(platform_japanese(), c.japanese)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
