// The update server is a setting of the build, empty unless the build sets
// one. Without it the program never runs curl, neither at start nor when the
// user asks, and the menus say why instead of offering the check. A curl
// first in PATH would note any call.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/notice.h"
#include "app/settings.h"
#include "app/ui.h"
#include "app/update_check.h"
#include "app/update_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(UpdateServer, WithoutAServerNoCheckIsEverMade) {
  EXPECT_STREQ(update_server(), BUILD_UPDATE_SERVER) << "the address is the build's setting";
  if (*update_server() != 0) GTEST_SKIP() << "this build sets an update server";

  test_support::TempDir temp;
  fs::create_directory(temp.file("bin"));
  std::ofstream(temp.file("bin/curl")) << "#!/bin/sh\ntouch \"$(dirname \"$0\")/called\"\n";
  fs::permissions(temp.file("bin/curl"), fs::perms::owner_all);
  const char* path = getenv("PATH");
  setenv("PATH", (temp.file("bin") + ":" + (path ? path : "")).c_str(), 1);
  setenv("XDG_DATA_HOME", temp.file("data").c_str(), 1);

  Settings& s = ui_settings();
  s.update_checked_at = 0;  // never checked: a check would be due
  update_check_start(s, "linux", 1800000000);
  EXPECT_FALSE(update_check_in_flight()) << "at start";
  update_check_now(1800000000);
  EXPECT_FALSE(update_check_in_flight()) << "on request";
  EXPECT_EQ(ui_notice_text(), "No update server is set for this build");
  EXPECT_FALSE(update_notice_open());
  EXPECT_FALSE(fs::exists(temp.file("bin/called"))) << "curl ran";

  EXPECT_STREQ(update_menu_label(false), "No update server is set for this build");
  EXPECT_STREQ(update_menu_label(true), "No update server is set for this build");
  if (path) setenv("PATH", path, 1);
}

}  // namespace
