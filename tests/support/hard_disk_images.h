// Writers of hard-disk and CD-ROM image contents for tests: raw images of
// fixed-size blocks whose bytes tell where they came from.
//
// Every block starts with its own block number (32 bits, big-endian); the
// rest of byte i of block n is (n x 31 + i) & 0xFF, so a test can tell from a
// few bytes both which block arrived and whether it arrived whole.
#pragma once

#include <cstdint>
#include <vector>

namespace hard_disk_images {

using Bytes = std::vector<uint8_t>;

// Block n of the given size as it stands in an image.
Bytes block(uint32_t n, uint32_t block_bytes);
// An image of size bytes in blocks of block_bytes; a partial last block is cut.
Bytes image(uint64_t size, uint32_t block_bytes);

}  // namespace hard_disk_images
