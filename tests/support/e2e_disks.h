// The disks of the end-to-end tests: floppy and hard-disk images that carry
// the test game where the test IPL loads it (the first 16 KB), plus the
// floppy's label and save sectors, and a formatted sram.dat.
//
// Floppy layout (2HD, 1024-byte sectors, R 1-8): cylinder 0 on both sides
// holds the game; C 1 H 0 R 1 starts with the disk's label and a NUL;
// C 1 H 0 R 2 is the save sector, "SAVE" and a big-endian 32-bit count once
// the game has written it. Every other sector is the filler of
// disk_images::raw_2hd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e_disks {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kLabelOffset = 16 * 1024;  // C 1 H 0 R 1 in a raw image
constexpr uint64_t kSaveOffset = 17 * 1024;   // C 1 H 0 R 2
constexpr uint64_t kDimHeaderBytes = 256;

// The whole file; empty when it cannot be read.
Bytes read_file(const std::string& path);

// A raw 2HD image (".xdf"), or with dim a DIM image of type 0 (".dim") with
// every track present.
Bytes floppy(const Bytes& game, const std::string& label, bool dim = false);
// The save count in a floppy image; -1 when the game has not written it.
int64_t save_count(const Bytes& image, bool dim = false);

// A hard-disk image of `blocks` blocks of block_bytes: the game from block
// 0, the rest the pattern of hard_disk_images.
Bytes hard_disk(const Bytes& game, uint32_t block_bytes, uint32_t blocks);

// sram.dat: the X68000's signature, the boot device the standard order,
// everything else zero.
Bytes formatted_sram();
// The start count the game keeps in the SRAM; -1 when it has none.
int64_t sram_start_count(const Bytes& sram);

}  // namespace e2e_disks
