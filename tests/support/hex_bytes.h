// Bytes as "F0 7D 01 F7", for comparisons and failure messages that should
// show a message or a data block the way a protocol trace does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hex_bytes {

inline std::string of(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

}  // namespace hex_bytes
