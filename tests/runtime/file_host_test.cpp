// The host file slots the machine uses, and the descriptor-path opener.
#include "runtime/file_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/machine_host.h"

namespace {

using machine_host::TempDir;

// Builds the Linux procfs path that names a descriptor this process already holds, so fd 5 gives
// "/proc/self/fd/5".
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Each test gets a fresh slot table from mac::file_host() and its own TempDir, so no file or
// handle carries over between tests.
class FileHostTest : public ::testing::Test {
 protected:
  x68k_host host = mac::file_host();
  TempDir dir;
};

// The file host sets the file, directory, log and clock slots and leaves the midi, audio,
// opm_event and media_ready hooks null.
TEST_F(FileHostTest, TheTableFillsTheTenHostSlotsOnly) {
  EXPECT_NE(host.open, nullptr);
  EXPECT_NE(host.close, nullptr);
  EXPECT_NE(host.read, nullptr);
  EXPECT_NE(host.write, nullptr);
  EXPECT_NE(host.seek, nullptr);
  EXPECT_NE(host.open_dir, nullptr);
  EXPECT_NE(host.read_dir, nullptr);
  EXPECT_NE(host.close_dir, nullptr);
  EXPECT_NE(host.log, nullptr);
  EXPECT_NE(host.micros, nullptr);
  EXPECT_EQ(host.midi, nullptr);
  EXPECT_EQ(host.audio, nullptr);
  EXPECT_EQ(host.opm_event, nullptr);
  EXPECT_EQ(host.media_ready, nullptr);
}

// Mode 0 only opens a file that already exists; a missing name, the temporary directory itself or
// a subdirectory all give a null handle.
TEST_F(FileHostTest, ModeZeroOpensOnlyExistingFiles) {
  EXPECT_EQ(host.open(dir.file("missing").c_str(), 0), nullptr);
  EXPECT_EQ(host.open(dir.path().c_str(), 0), nullptr) << "a directory";
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_EQ(host.open(dir.file("sub").c_str(), 0), nullptr);

  dir.write("data", {1, 2, 3, 4, 5});
  void* h = host.open(dir.file("data").c_str(), 0);
  ASSERT_NE(h, nullptr);
  // seek returns the new offset: from the end of the 5-byte file it is 5, from the start +1 gives
  // 1, and from the current offset +2 gives 3; whence 7 counts from the end, so -1 gives 4 and
  // leaves one byte to read.
  EXPECT_EQ(host.seek(h, 0, 2), 5);
  EXPECT_EQ(host.seek(h, 1, 0), 1);
  EXPECT_EQ(host.seek(h, 2, 1), 3);
  EXPECT_EQ(host.seek(h, -1, 7), 4) << "any other whence seeks from the end";
  uint8_t buffer[8] = {};
  EXPECT_EQ(host.read(h, buffer, 8), 1);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(host.seek(h, 0, 0), 0);
  // The write goes in at offset 0 over the first byte, so after close the file reads 9,2,3,4,5.
  EXPECT_EQ(host.write(h, "\x09", 1), 1);
  host.close(h);
  EXPECT_EQ(dir.read("data"), (std::vector<uint8_t>{9, 2, 3, 4, 5}));
}

// A 0444 file still opens in mode 0, but read-only: reads work, and each write returns 0 and
// leaves the bytes unchanged; root skips because permissions do not stop it.
TEST_F(FileHostTest, AWriteProtectedFileOpensReadOnly) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
  dir.write("locked", {7, 7});
  chmod(dir.file("locked").c_str(), 0444);
  void* h = host.open(dir.file("locked").c_str(), 0);
  ASSERT_NE(h, nullptr);
  uint8_t b = 0;
  EXPECT_EQ(host.read(h, &b, 1), 1);
  EXPECT_EQ(host.write(h, "x", 1), 0);
  EXPECT_EQ(host.write(h, "x", 1), 0) << "later writes are tried again";
  host.close(h);
  EXPECT_EQ(dir.read("locked"), (std::vector<uint8_t>{7, 7}));
}

// Opening /proc/self/fd/N for a descriptor held O_RDONLY gives a readable handle whose writes
// return 0.
TEST_F(FileHostTest, AReadOnlyDescriptorOpensReadOnly) {
  dir.write("locked", {7, 7});
  const int fd = open(dir.file("locked").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* h = host.open(fd_path(fd).c_str(), 0);
  ASSERT_NE(h, nullptr);
  uint8_t b = 0;
  EXPECT_EQ(host.read(h, &b, 1), 1);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(host.write(h, "x", 1), 0);
  host.close(h);
  close(fd);
  EXPECT_EQ(dir.read("locked"), (std::vector<uint8_t>{7, 7}));
}

// Mode 1 empties an existing file, so seeking to the end gives 0, and the handle is also readable;
// a name that does not exist is created.
TEST_F(FileHostTest, ModeOneCreatesOrEmpties) {
  dir.write("old", {1, 2, 3});
  void* h = host.open(dir.file("old").c_str(), 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(host.seek(h, 0, 2), 0);
  EXPECT_EQ(host.write(h, "ab", 2), 2);
  EXPECT_EQ(host.seek(h, 0, 0), 0);
  char back[2] = {};
  EXPECT_EQ(host.read(h, back, 2), 2);
  host.close(h);
  EXPECT_EQ(dir.read("old"), (std::vector<uint8_t>{'a', 'b'}));

  h = host.open(dir.file("new").c_str(), 1);
  ASSERT_NE(h, nullptr);
  host.close(h);
  EXPECT_TRUE(dir.exists("new"));
}

// read_dir returns 0 once no entries remain and never reports . or ..; the 255-character name
// checks that e.name holds a full-length name, and is_dir is 1 only for the directory.
TEST_F(FileHostTest, DirectoryListingSkipsDotEntriesAndMarksDirectories) {
  void* d = host.open_dir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  x68k_dirent e;
  EXPECT_EQ(host.read_dir(d, &e), 0) << "only . and ..";
  host.close_dir(d);

  const std::string long_name(255, 'n');  // the longest a file system takes
  std::filesystem::create_directory(dir.file(long_name));
  dir.write("file.xdf", {0});
  d = host.open_dir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::pair<std::string, int>> seen;
  while (host.read_dir(d, &e)) seen.insert({e.name, e.is_dir});
  host.close_dir(d);
  const std::set<std::pair<std::string, int>> expected = {{long_name, 1}, {"file.xdf", 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(host.open_dir(dir.file("missing").c_str()), nullptr);
}

// micros must be positive and must not go back between two calls.
TEST_F(FileHostTest, MicrosIsMonotonic) {
  const long a = host.micros();
  const long b = host.micros();
  EXPECT_GT(a, 0);
  EXPECT_GE(b, a);
}

// log writes its text to standard error after "[x68k] " and ends it with a newline.
TEST_F(FileHostTest, LogLinesGoToStandardErrorWithAPrefix) {
  testing::internal::CaptureStderr();
  host.log("fd0 ejected by the X68000 software");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[x68k] fd0 ejected by the X68000 software\n");
}

// descriptor_of gives a number only for "/proc/self/fd/" followed by digits that fit an int, even
// when reached through a symbolic link; no digits, trailing junk, a sign, an overflowing number,
// another directory or an ordinary file give -1.
TEST_F(FileHostTest, DescriptorPathsFollowOneRule) {
  dir.write("f", {1});
  const int fd = open(dir.file("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::filesystem::create_symlink(fd_path(fd), dir.file("link"));
  struct Case {
    std::string path;
    int descriptor;
  };
  const Case cases[] = {
      {fd_path(fd), fd},
      {dir.file("link"), fd},  // a symbolic link to a descriptor path
      {"/proc/self/fd/", -1},
      {"/proc/self/fd/3x", -1},
      {"/proc/self/fd/-3", -1},
      {"/proc/self/fd/99999999999", -1},
      {"/proc/self/fdx/3", -1},
      {dir.file("f"), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(mac::descriptor_of(c.path.c_str()), c.descriptor) << c.path;
  close(fd);
}

// fopen_any refuses "wb" with EACCES and also refuses "r+b" on a read-only descriptor; "rb" reads
// from offset 0 even though the caller's offset is 2, and closing the stream leaves the caller's
// descriptor open.
TEST_F(FileHostTest, WritingThroughAReadOnlyDescriptorIsRefused) {
  dir.write("f", {1, 2, 3});
  const int fd = open(dir.file("f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char skip[2];
  ASSERT_EQ(read(fd, skip, 2), 2);  // the caller has read on

  errno = 0;
  EXPECT_EQ(mac::fopen_any(fd_path(fd).c_str(), "wb"), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(mac::fopen_any(fd_path(fd).c_str(), "r+b"), nullptr);
  EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the caller's descriptor stays open";

  FILE* f = mac::fopen_any(fd_path(fd).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 1) << "read from offset 0";
  std::fclose(f);
  EXPECT_NE(fcntl(fd, F_GETFD), -1);
  close(fd);
}

// "w+b" on a writable descriptor does not empty the file: writing 9 over the first byte leaves 2
// and 3 in place.
TEST_F(FileHostTest, AWritableDescriptorIsNeverTruncated) {
  dir.write("f", {1, 2, 3});
  const int fd = open(dir.file("f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  FILE* f = mac::fopen_any(fd_path(fd).c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  std::fputc(9, f);
  std::fclose(f);
  close(fd);
  EXPECT_EQ(dir.read("f"), (std::vector<uint8_t>{9, 2, 3}));

  // The machine's open slot goes through the same rule.
  const int fd2 = open(dir.file("f").c_str(), O_RDWR);
  void* h = host.open(fd_path(fd2).c_str(), 0);
  ASSERT_NE(h, nullptr);
  // Seeking to the end gives 3, so the open slot did not empty the file either.
  EXPECT_EQ(host.seek(h, 0, 2), 3);
  host.close(h);
  close(fd2);
  // A path to a descriptor number that is not open gives a null handle.
  EXPECT_EQ(host.open("/proc/self/fd/987654", 0), nullptr) << "a closed descriptor";
}

}  // namespace
