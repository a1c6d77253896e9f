// The update check as the program runs it: curl is a fake program first in
// PATH that prints a feed file and leaves with a chosen status, so nothing
// here reaches a network. Start-up's once-a-day rule on an injected clock,
// what each result shows, dismissed versions, the language of the texts,
// and a shutdown that does not wait for a hanging curl. The checks share the
// module's state: each test first waits out a check an earlier one left in
// flight and starts up where it needs to, and the one look before start-up
// runs in a fresh process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/data_folder.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/update_check.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr long kNow = 1800000000;

// Notes its arguments, sleeps FAKE_SLEEP seconds, prints FAKE_FEED and
// leaves with FAKE_STATUS.
constexpr const char* kFakeCurl = R"(#!/bin/sh
printf '%s\n' "$@" > "$(dirname "$0")/curl-args"
[ -n "$FAKE_SLEEP" ] && sleep "$FAKE_SLEEP"
[ -n "$FAKE_FEED" ] && cat "$FAKE_FEED"
exit "${FAKE_STATUS:-0}"
)";

std::unique_ptr<test_support::TempDir> temp;
std::string dir;

std::string feed(const char* version, const char* page = "https://example.org/yantu/") {
  return std::string(R"({"latest":{"linux":{"version":")") + version +
         R"("},"portmaster":{"version":"9.9.9"}},"productPageUrl":")" + page + "\"}";
}

// What the next fake curl prints and how it ends.
void serve(const std::string& body, int status = 0) {
  const std::string path = dir + "/feed.json";
  std::ofstream(path) << body;
  setenv("FAKE_FEED", path.c_str(), 1);
  setenv("FAKE_STATUS", std::to_string(status).c_str(), 1);
}

// Polls as the frames do until the check in flight has been taken.
void finish() {
  for (int i = 0; i < 1000 && update_check_in_flight(); ++i) {
    update_check_poll(ui_settings());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(update_check_in_flight()) << "the fake curl never finished";
}

// Start-up names the platform; with the last check just now it starts none.
void start_up() {
  Settings checked_now;
  checked_now.update_checked_at = kNow;
  update_check_start(checked_now, "linux", kNow);
}

std::string settings_file() {
  std::ifstream in(data_dir() + "/settings.ini");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UpdateCheck : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    temp = std::make_unique<test_support::TempDir>();
    dir = temp->path();
    ASSERT_FALSE(dir.empty());
    fs::create_directory(dir + "/bin");
    const std::string curl = dir + "/bin/curl";
    std::ofstream(curl) << kFakeCurl;
    fs::permissions(curl, fs::perms::owner_all);
    const char* path = getenv("PATH");
    setenv("PATH", (dir + "/bin:" + (path ? path : "")).c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
  }
  static void TearDownTestSuite() { temp.reset(); }

  void SetUp() override {
    unsetenv("FAKE_SLEEP");
    finish();
    update_check_close(ui_settings());
    ui_settings().update_dismissed.clear();
  }
};

// Says on stderr what a manual check does before start-up, then leaves the
// process. The child made its own folder in the suite's set-up and leaves
// without tearing the suite down, so it removes the folder itself.
[[noreturn]] void report_a_check_before_start_up() {
  serve(feed("0.1.5"));
  update_check_now(kNow);
  std::fprintf(stderr, "in flight %d, notice open %d\n", int(update_check_in_flight()), int(update_notice_open()));
  std::fflush(stderr);
  temp.reset();
  std::_Exit(0);
}

// Once started up, the module stays so for the rest of the process: the
// look before start-up is taken in a fresh one.
TEST_F(UpdateCheck, ManualCheckBeforeStartUpDoesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(report_a_check_before_start_up(), ::testing::ExitedWithCode(0), "in flight 0, notice open 0");
}

TEST_F(UpdateCheck, StartUpChecksOnlyWhenADayHasPassed) {
  serve(feed("0.1.4"));
  Settings& s = ui_settings();
  s.update_checked_at = kNow - 86399;
  update_check_start(s, "linux", kNow);
  EXPECT_FALSE(update_check_in_flight()) << "checked 86399 s ago";
  s.update_checked_at = kNow - 86400;
  update_check_start(s, "linux", kNow);
  EXPECT_TRUE(update_check_in_flight()) << "checked 86400 s ago";
  finish();
  EXPECT_EQ(s.update_checked_at, kNow);
  EXPECT_FALSE(update_notice_open()) << "an automatic check that finds nothing new is silent";
  s.update_checked_at = kNow + 10;  // the clock went back
  update_check_start(s, "linux", kNow);
  EXPECT_TRUE(update_check_in_flight());
  finish();
  EXPECT_EQ(s.update_checked_at, kNow);
}

TEST_F(UpdateCheck, CurlIsAskedForTheFeedWithAnEightSecondLimit) {
  start_up();
  serve(feed("0.1.4"));
  update_check_now(kNow);
  finish();
  std::ifstream in(dir + "/bin/curl-args");
  std::stringstream args;
  args << in.rdbuf();
  EXPECT_EQ(args.str(), "-fsSL\n--max-time\n8\nhttps://updates.example.test/products/yantu/latest.json\n");
}

TEST_F(UpdateCheck, NewerVersionIsAnnouncedAndClosingDismissesIt) {
  Settings& s = ui_settings();
  serve(feed("0.1.5"));
  s.update_checked_at = 0;
  update_check_start(s, "linux", kNow + 1);
  finish();
  ASSERT_TRUE(update_notice_open());
  EXPECT_TRUE(update_notice_newer());
  EXPECT_EQ(update_notice_text(), "A new version 0.1.5 is available (you have 0.1.4).");
  EXPECT_EQ(update_notice_page_url(), "https://example.org/yantu/");
  EXPECT_EQ(s.update_checked_at, kNow + 1);
  update_check_close(s);
  EXPECT_FALSE(update_notice_open());
  EXPECT_EQ(s.update_dismissed, "0.1.5");
  EXPECT_NE(settings_file().find("update_dismissed=0.1.5"), std::string::npos);
}

TEST_F(UpdateCheck, DismissedVersionIsSilentAutomaticallyButAnnouncedOnRequest) {
  Settings& s = ui_settings();
  serve(feed("0.1.5"));
  s.update_dismissed = "0.1.5";
  s.update_checked_at = 0;
  update_check_start(s, "linux", kNow);
  finish();
  EXPECT_FALSE(update_notice_open());
  EXPECT_EQ(s.update_checked_at, kNow);

  update_check_now(kNow + 5);
  finish();
  ASSERT_TRUE(update_notice_open());
  EXPECT_EQ(update_notice_text(), "A new version 0.1.5 is available (you have 0.1.4).");
  EXPECT_EQ(s.update_checked_at, kNow + 5);
  update_check_close(s);
  EXPECT_EQ(s.update_dismissed, "0.1.5");

  serve(feed("0.1.6"));  // a version newer than the dismissed one is announced again
  s.update_checked_at = 0;
  update_check_start(s, "linux", kNow);
  finish();
  EXPECT_TRUE(update_notice_open());
  EXPECT_EQ(update_notice_text(), "A new version 0.1.6 is available (you have 0.1.4).");
}

TEST_F(UpdateCheck, ManualResults) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* text;
    bool newer;
    const char* page;
  } cases[] = {
      {"same version", feed("0.1.4"), 0, "You have the latest version (0.1.4).", false, nullptr},
      {"older version", feed("0.1.3"), 0, "You have the latest version (0.1.4).", false, nullptr},
      {"curl fails", feed("0.1.5"), 22, "Could not check for updates.", false, nullptr},
      {"no program output", "", 0, "Could not check for updates.", false, nullptr},
      {"malformed feed", R"({"latest":{"linux":{"version":"0.1.5")", 0,
       "Could not check for updates.", false, nullptr},
      {"escaped quote", R"({"latest":{"linux":{"version":"0.1.\"5"}}})", 0,
       "Could not check for updates.", false, nullptr},
      {"no version for this platform", R"({"latest":{"portmaster":{"version":"0.2"}}})", 0,
       "Could not check for updates.", false, nullptr},
      {"http page", feed("0.1.5", "http://example.org/y"), 0,
       "A new version 0.1.5 is available (you have 0.1.4).", true, "http://example.org/y"},
      {"file page", feed("0.1.5", "file:///etc/passwd"), 0,
       "A new version 0.1.5 is available (you have 0.1.4).", true,
       "https://updates.example.test/products/yantu/"},
      {"shell page", feed("0.1.5", "$(touch /tmp/x)"), 0,
       "A new version 0.1.5 is available (you have 0.1.4).", true,
       "https://updates.example.test/products/yantu/"},
  };
  start_up();
  for (const Case& c : cases) {
    Settings& s = ui_settings();
    s.update_checked_at = 77;
    serve(c.body, c.status);
    update_check_now(kNow);
    EXPECT_FALSE(update_notice_open()) << c.name << ": shown before the result";
    finish();
    ASSERT_TRUE(update_notice_open()) << c.name;
    EXPECT_EQ(update_notice_text(), c.text) << c.name;
    EXPECT_EQ(update_notice_newer(), c.newer) << c.name;
    if (c.page) {
      EXPECT_EQ(update_notice_page_url(), c.page) << c.name;
    }
    const bool found = std::string(c.text).rfind("Could not", 0) != 0;
    EXPECT_EQ(s.update_checked_at, found ? kNow : 77) << c.name;
    update_check_close(s);
    EXPECT_EQ(s.update_dismissed, c.newer ? "0.1.5" : "") << c.name;
    s.update_dismissed.clear();
  }
}

TEST_F(UpdateCheck, FailedAutomaticCheckIsSilentAndTriesAgainNextTime) {
  Settings& s = ui_settings();
  serve("", 7);
  s.update_checked_at = 0;
  update_check_start(s, "linux", kNow);
  finish();
  EXPECT_FALSE(update_notice_open());
  EXPECT_EQ(s.update_checked_at, 0);
}

TEST_F(UpdateCheck, TextsFollowTheLocale) {
  struct Case {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* text;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", "確認できませんでした。"},
      {"", nullptr, "ja_JP.UTF-8", "確認できませんでした。"},
      {"C", nullptr, "ja_JP.UTF-8", "Could not check for updates."},
      {nullptr, "ja_JP.UTF-8", "en_US.UTF-8", "確認できませんでした。"},
      {nullptr, "en_GB.UTF-8", "ja_JP.UTF-8", "Could not check for updates."},
      {nullptr, nullptr, nullptr, "Could not check for updates."},
  };
  start_up();
  serve("", 22);
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value) setenv(name, value, 1);
      else unsetenv(name);
    };
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    update_check_now(kNow);
    finish();
    EXPECT_EQ(update_notice_text(), c.text)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
        << (c.lang ? c.lang : "-");
    update_check_close(ui_settings());
  }
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "C.UTF-8", 1);
}

TEST_F(UpdateCheck, ManualRequestDuringAnAutomaticCheckShowsItsResult) {
  Settings& s = ui_settings();
  serve(feed("0.1.4"));
  setenv("FAKE_SLEEP", "0.3", 1);
  s.update_checked_at = 0;
  update_check_start(s, "linux", kNow);
  ASSERT_TRUE(update_check_in_flight());
  update_check_now(kNow);  // no second check, no checking notice
  finish();
  ASSERT_TRUE(update_notice_open());
  EXPECT_EQ(update_notice_text(), "You have the latest version (0.1.4).");
}

// Its fake curl is still sleeping when the test ends; the next test's
// set-up waits for it.
TEST_F(UpdateCheck, ShutdownWaitsAboutOneSecondForAHangingCurl) {
  start_up();
  serve(feed("0.1.5"));
  setenv("FAKE_SLEEP", "4", 1);
  update_check_now(kNow);
  ASSERT_TRUE(update_check_in_flight());
  const auto start = std::chrono::steady_clock::now();
  update_check_shutdown();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);
  update_check_poll(ui_settings());
  EXPECT_TRUE(update_check_in_flight());
}

}  // namespace
