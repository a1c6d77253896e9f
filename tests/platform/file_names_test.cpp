/*
 * Checks that file_names::base_name returns the text after the last slash, and an empty string for
 * an empty path or one ending in a slash.
 */
#include "platform/file_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileNames, BaseNameIsWhatFollowsTheLastSlash) {
  // The cases include a path without a slash, which comes back whole, and a dot before the slash,
  // as in "a.dir/b", which does not change the result.
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"/data/roms/sc55.bin", "sc55.bin"},
      {"game.xdf", "game.xdf"},
      {"relative/dir/a.hdf", "a.hdf"},
      {"/proc/self/fd/7", "7"},
      {"folder/", ""},
      {"/", ""},
      {"", ""},
      {"a.dir/b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_names::base_name(c.path), c.base) << c.path;
}

}  // namespace
