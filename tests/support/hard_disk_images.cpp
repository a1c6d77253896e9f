/*
 * An image is blocks 0, 1, 2 ... laid end to end, with the last one cut to fit the size.
 */
#include "support/hard_disk_images.h"

#include <algorithm>

namespace hard_disk_images {

Bytes block(uint32_t n, uint32_t block_bytes) {
  Bytes data(block_bytes);
  for (uint32_t i = 0; i < block_bytes; ++i) data[i] = uint8_t(n * 31 + i);
  // In a block under four bytes only the high bytes of n fit, e.g. n 0x01020304 in a 2-byte block
  // gives 01 02.
  for (uint32_t i = 0; i < 4 && i < block_bytes; ++i) data[i] = uint8_t(n >> (24 - 8 * i));
  return data;
}

Bytes image(uint64_t size, uint32_t block_bytes) {
  Bytes bytes;
  bytes.reserve(size);
  for (uint32_t n = 0; bytes.size() < size; ++n) {
    const Bytes b = block(n, block_bytes);
    const uint64_t take = std::min<uint64_t>(b.size(), size - bytes.size());
    bytes.insert(bytes.end(), b.begin(), b.begin() + long(take));
  }
  return bytes;
}

}  // namespace hard_disk_images
