// 16-bit stereo PCM as a WAV file, for listening to what a test rendered
// when its pinned hash has to be set again. Not used to check anything.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/byte_order.h"

namespace wav_file {

inline bool write_stereo16(const char* path, const std::vector<int16_t>& interleaved, uint32_t rate_hz) {
  const uint32_t data_bytes = uint32_t(interleaved.size() * 2);
  std::vector<uint8_t> file(44 + size_t(data_bytes));
  uint8_t* p = file.data();
  std::copy_n("RIFF", 4, p);
  byte_order::store_le32(p + 4, 36 + data_bytes);
  std::copy_n("WAVEfmt ", 8, p + 8);
  byte_order::store_le32(p + 16, 16);
  byte_order::store_le16(p + 20, 1);  // PCM
  byte_order::store_le16(p + 22, 2);
  byte_order::store_le32(p + 24, rate_hz);
  byte_order::store_le32(p + 28, rate_hz * 4);
  byte_order::store_le16(p + 32, 4);
  byte_order::store_le16(p + 34, 16);
  std::copy_n("data", 4, p + 36);
  byte_order::store_le32(p + 40, data_bytes);
  for (size_t i = 0; i < interleaved.size(); ++i) byte_order::store_le16(p + 44 + 2 * i, uint16_t(interleaved[i]));
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace wav_file
