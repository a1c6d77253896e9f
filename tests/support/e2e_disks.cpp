/*
 * Builds the end-to-end test disks on top of the raw, DIM and hard-disk writers. The game is
 * copied over the first 16 KB of each image, and the floppy also gets its label and a cleared save
 * sector. The readers take the save count and the SRAM start count from big-endian words at fixed
 * offsets, returning -1 when the marker word before the count is absent.
 */
#include "tests/support/e2e_disks.h"

#include <fstream>
#include <iterator>

#include "tests/support/disk_images.h"
#include "tests/support/hard_disk_images.h"

namespace e2e_disks {

namespace {

// This is the full 2HD size, 77 x 2 x 8 x 1024 = 1261568 bytes.
constexpr uint64_t kRaw2hdBytes = 77ull * 2 * 8 * 1024;
constexpr uint64_t kGameBytes = 16 * 1024;
constexpr uint32_t kSramGameOffset = 0x3F00;

uint32_t get_be32(const Bytes& b, uint64_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
}

void put_game(Bytes& image, uint64_t at, const Bytes& game) {
  // Copies at most 16 KB. A shorter game leaves the rest of the image as it was.
  for (size_t i = 0; i < game.size() && i < kGameBytes; ++i) image[at + i] = game[i];
}

}  // namespace

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes floppy(const Bytes& game, const std::string& label, bool dim) {
  Bytes image = disk_images::raw_2hd(kRaw2hdBytes);
  put_game(image, 0, game);
  // Bytes past the label's end are zeroed across the 1024-byte sector, which gives the NUL that
  // ends the label.
  for (size_t i = 0; i < 1024; ++i) image[kLabelOffset + i] = i < label.size() ? uint8_t(label[i]) : 0;
  for (size_t i = 0; i < 1024; ++i) image[kSaveOffset + i] = 0;
  if (!dim) return image;
  // Type 0 uses 8 sectors of 1024 bytes per track, so the DIM body after the header matches the
  // raw image byte for byte in size and order.
  Bytes out = disk_images::dim(0, disk_images::all_dim_tracks(), false);
  // The tracks follow the header in the same order as in a raw image.
  for (size_t i = 0; i < image.size() && kDimHeaderBytes + i < out.size(); ++i) out[kDimHeaderBytes + i] = image[i];
  return out;
}

int64_t save_count(const Bytes& image, bool dim) {
  const uint64_t at = kSaveOffset + (dim ? kDimHeaderBytes : 0);
  // Returns -1 when the image is too short to hold the marker and the count, or when the first
  // word is not the save marker.
  if (image.size() < at + 8 || get_be32(image, at) != 0x53415645u) return -1;
  return get_be32(image, at + 4);
}

Bytes hard_disk(const Bytes& game, uint32_t block_bytes, uint32_t blocks) {
  Bytes image = hard_disk_images::image(uint64_t(block_bytes) * blocks, block_bytes);
  put_game(image, 0, game);
  return image;
}

Bytes formatted_sram() {
  Bytes sram(16384, 0);
  static const uint8_t kSignature[8] = {0x82, 0x77, 0x36, 0x38, 0x30, 0x30, 0x30, 0x57};
  for (int i = 0; i < 8; ++i) sram[size_t(i)] = kSignature[i];
  return sram;
}

int64_t sram_start_count(const Bytes& sram) {
  // The start count lives at 0x3F00 behind its own marker word. A short SRAM or a different marker
  // gives -1.
  if (sram.size() < kSramGameOffset + 8 || get_be32(sram, kSramGameOffset) != 0x45324521u) return -1;
  return get_be32(sram, kSramGameOffset + 4);
}

}  // namespace e2e_disks
