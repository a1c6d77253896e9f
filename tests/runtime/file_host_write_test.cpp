// The host's write slot reports what reached the file, not what a stream
// buffer took: a write-back onto a full disk must be seen to fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "runtime/file_host.h"

namespace {

TEST(FileHostWrite, AWriteToAFullDeviceReportsNothingWritten) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const x68k_host host = mac::file_host();
  void* h = host.open("/dev/full", 1);
  ASSERT_NE(h, nullptr);
  const std::vector<unsigned char> block(1000, 0xA5);
  EXPECT_LT(host.write(h, block.data(), long(block.size())), long(block.size()))
      << "a small write fits the stream's buffer but not the device";
  EXPECT_LT(host.write(h, block.data(), long(block.size())), long(block.size())) << "and fails again, afresh";
  host.close(h);
}

TEST(FileHostWrite, WrittenBytesAreInTheFileBeforeClose) {
  char pattern[] = "/tmp/yantu-write-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  const x68k_host host = mac::file_host();
  void* h = host.open(pattern, 0);
  ASSERT_NE(h, nullptr);
  const char text[] = "abc";
  EXPECT_EQ(host.write(h, text, 3), 3);
  // Read through a second, independent stream while the first is open.
  FILE* other = std::fopen(pattern, "rb");
  ASSERT_NE(other, nullptr);
  char got[4] = {};
  EXPECT_EQ(std::fread(got, 1, 3, other), 3u);
  std::fclose(other);
  EXPECT_EQ(std::string(got), "abc");
  host.close(h);
  unlink(pattern);
}

}  // namespace
