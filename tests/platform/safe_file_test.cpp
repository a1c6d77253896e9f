// Replacing a file through its ".part" file: the target changes whole or not
// at all, and no ".part" file outlives a write.
#include "platform/safe_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder with the target file inside it. files() counts the
// folder's entries, so any file left beside the target, such as a stray ".part" file, pushes the
// count above one.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the folder was not made, and target would become "/settings.ini" at the
    // root, so the test stops here.
    ASSERT_FALSE(folder.path().empty());
    dir = folder.path();
    target = dir + "/settings.ini";
  }

  // Reads the whole file in binary mode so the bytes come back exactly as written.
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Counts only the folder's own entries, not those of subfolders.
  size_t files() { return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }

  test_support::TempDir folder;
  std::string dir, target;
};

TEST_F(SafeFileTest, WritesAndReplacesWhole) {
  ASSERT_TRUE(safe_file::write(target, "first", 5));
  EXPECT_EQ(read(target), "first");
  // A write of zero bytes still succeeds and leaves an existing but empty file.
  ASSERT_TRUE(safe_file::write(target, "", 0));
  EXPECT_EQ(read(target), "") << "an empty content is a content";
  // In the callback form, the lambda writes through the FILE* and its bool result says whether the
  // write went well.
  ASSERT_TRUE(safe_file::write(target, [](std::FILE* f) { return std::fputs("second", f) >= 0; }));
  EXPECT_EQ(read(target), "second");
  ASSERT_TRUE(safe_file::replace(target, "third", 5));
  EXPECT_EQ(read(target), "third");
  // Four writes leave one entry, so none of them left a ".part" file behind.
  EXPECT_EQ(files(), 1u);
}

TEST_F(SafeFileTest, AnAbandonedWriteLeavesTheOldFile) {
  ASSERT_TRUE(safe_file::write(target, "old", 3));
  // The callback returns false after it has already written bytes, so the write must be abandoned
  // and "old" kept.
  EXPECT_FALSE(safe_file::write(target, [](std::FILE* f) {
    std::fputs("half of the new", f);
    return false;
  }));
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(files(), 1u) << "no .part file stays";
  // A path under folders that do not exist fails instead of creating them.
  EXPECT_FALSE(safe_file::write(dir + "/no/such/folder/x", "x", 1));
}

TEST_F(SafeFileTest, AFullDiskLeavesTheOldFile) {
  ASSERT_TRUE(safe_file::write(target, "old", 3));
  // A 1 MiB write cannot fit under a 4096-byte limit. Each lambda turns its bool into 1 or 0 so
  // that run can return it as an int, and 0 means the call reported failure.
  const std::string big(1 << 20, 'n');
  EXPECT_EQ(file_size_limit::run(4096, [&] { return safe_file::write(target, big.data(), big.size()) ? 1 : 0; }), 0);
  EXPECT_EQ(file_size_limit::run(4096, [&] { return safe_file::replace(target, big.data(), big.size()) ? 1 : 0; }), 0);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(files(), 1u);
}

}  // namespace
