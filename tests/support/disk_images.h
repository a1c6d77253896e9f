// Writers of floppy image files (raw 2HD, DIM, D88) for tests.
//
// Every sector's data starts with its own C, H, R and N, then repeats the
// filler byte 0xE5, so a test can tell from the bytes alone whether a sector
// table points at the right place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace disk_images {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFiller = 0xE5;

// Sector data of the given length marked with its ID (cut when shorter than 4).
Bytes sector_data(uint8_t c, uint8_t h, uint8_t r, uint8_t n, size_t length);

// A raw 2HD image of size bytes: 77 cylinders x 2 heads x 8 sectors of 1024
// bytes (R 1-8, N 3) laid out in track order, as far as the size reaches;
// bytes beyond the last whole sector are 0x5A.
Bytes raw_2hd(uint64_t size);

// A DIM image: 256-byte header with the media type and the presence flags of
// the listed tracks, then their sectors in track order in the geometry of the
// type. With difc the header carries the "DIFC HEADER" signature at 171.
Bytes dim(uint8_t type, std::vector<int> const& tracks, bool difc);
// Tracks 0-153.
std::vector<int> all_dim_tracks();

struct D88Sector {
  uint8_t c = 0, h = 0, r = 1, n = 1;
  uint16_t length = 256;  // data bytes that follow the header
  bool deleted = false;
};

struct D88Track {
  int slot = 0;  // index into the track offset table, 0-163
  std::vector<D88Sector> sectors;
  // Sector count written into the first header (default: the real count) and
  // into the later ones (default: the same as the first).
  std::optional<uint16_t> first_count;
  std::optional<uint16_t> later_count;
};

struct D88Disk {
  uint8_t write_protect = 0;
  uint8_t media = 0x20;  // 2HD; 0x30 and 0x40 are one-sided
  std::vector<D88Track> tracks;
};

// A track of sectors R 1..count with the given C, H and N and data lengths of
// 128 << n.
D88Track d88_track(int slot, uint8_t c, uint8_t h, int count, uint8_t n);

// Header, track table, then the tracks in the order given.
Bytes d88(D88Disk const& disk);

// Offset in the file of the track table entry of a slot.
constexpr uint64_t d88_slot_entry(int slot) { return 0x20 + uint64_t(slot) * 4; }

void put_le16(Bytes& bytes, uint64_t offset, uint16_t value);
void put_le32(Bytes& bytes, uint64_t offset, uint32_t value);
uint32_t get_le32(Bytes const& bytes, uint64_t offset);

}  // namespace disk_images
