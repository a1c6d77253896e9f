// A temporary folder under /tmp that removes itself with everything in it,
// for tests that write real files.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/file_bytes.h"

namespace test_support {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/yantu-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TempDir() { remove(); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) const { file_bytes::write(file(name), bytes); }
  std::vector<uint8_t> read(const std::string& name) const { return file_bytes::read(file(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

  // Removes the folder now: for a death test's child, which leaves with
  // _Exit and so never runs the destructor of a folder it made.
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    // Read-only folders made by a test must not survive it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }

 private:
  std::string path_;
};

}  // namespace test_support
