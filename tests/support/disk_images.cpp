/*
 * Builds in-memory floppy images for tests. sector_data makes each sector's marked contents, and
 * raw_2hd, dim and d88 lay those sectors out behind their own headers, so every writer shares one
 * sector marking. The little-endian helpers fill D88 header fields, including the track table
 * entries through which d88 points at the track data it appends. DIM and D88 images grow by
 * appending tracks in order, while raw_2hd fills a buffer whose size is fixed up front.
 */
#include "support/disk_images.h"

#include <algorithm>

namespace disk_images {

// The ID overwrites the start of the filler, so a length of 2 keeps only C and H, and a length of
// 0 gives an empty vector.
Bytes sector_data(uint8_t c, uint8_t h, uint8_t r, uint8_t n, size_t length) {
  Bytes data(length, kFiller);
  uint8_t const id[4] = {c, h, r, n};
  std::copy(id, id + std::min<size_t>(4, length), data.begin());
  return data;
}

Bytes raw_2hd(uint64_t size) {
  // Every byte starts as 0x5A, so any tail shorter than a whole sector keeps that value.
  Bytes bytes(size, 0x5A);
  uint64_t offset = 0;
  for (int c = 0; c < 77; ++c) {
    for (int h = 0; h < 2; ++h) {
      for (int r = 1; r <= 8; ++r, offset += 1024) {
        // Stops at the first sector that would not fit whole. With size 3000, only the sectors at
        // offsets 0 and 1024 are written, and bytes 2048 to 2999 stay 0x5A.
        if (offset + 1024 > size) return bytes;
        Bytes const data = sector_data(uint8_t(c), uint8_t(h), uint8_t(r), 3, 1024);
        std::copy(data.begin(), data.end(), bytes.begin() + long(offset));
      }
    }
  }
  return bytes;
}

namespace {

struct Geometry {
  int sectors;
  uint8_t n;
};

// Maps a DIM media type to sectors per track and N. Unknown types fall back to 8 sectors with N 3.
// For example, type 0x11 gives 26 sectors of 128 << 1 = 256 bytes.
Geometry dim_geometry(uint8_t type) {
  switch (type) {
    case 1: case 3: return {9, 3};
    case 2: return {15, 2};
    case 9: return {18, 2};
    case 0x11: return {26, 1};
    default: return {8, 3};
  }
}

// Type 1 numbers the first sector of track 0 as R 1 and every other sector from 10 up, so index 2
// gives R 12. Other types number sectors from 1.
uint8_t dim_r(uint8_t type, int track, int index) {
  if (type == 1) return uint8_t(track == 0 && index == 0 ? 1 : 10 + index);
  return uint8_t(index + 1);
}

void append(Bytes& bytes, Bytes const& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

}  // namespace

Bytes dim(uint8_t type, std::vector<int> const& tracks, bool difc) {
  // The presence flag of a track sits at byte 1 + track, so track 153 uses byte 154, still inside
  // the 256-byte header.
  Bytes bytes(256, 0);
  bytes[0] = type;
  if (difc) {
    std::string const signature = "DIFC HEADER";
    std::copy(signature.begin(), signature.end(), bytes.begin() + 171);
  }
  std::vector<int> present = tracks;
  // Sorting makes the sector data follow in ascending track order, whatever order the caller used.
  // A track listed twice gets its sectors appended twice.
  std::sort(present.begin(), present.end());
  for (int track : present) bytes[1 + track] = 1;
  Geometry const g = dim_geometry(type);
  for (int track : present) {
    for (int i = 0; i < g.sectors; ++i) {
      // Track t is cylinder t / 2 and head t % 2, so track 5 is C 2 H 1. The data length is 128 <<
      // N.
      append(bytes, sector_data(uint8_t(track / 2), uint8_t(track % 2), dim_r(type, track, i), g.n,
                                size_t(128) << g.n));
    }
  }
  return bytes;
}

std::vector<int> all_dim_tracks() {
  std::vector<int> tracks;
  for (int t = 0; t < 154; ++t) tracks.push_back(t);
  return tracks;
}

D88Track d88_track(int slot, uint8_t c, uint8_t h, int count, uint8_t n) {
  D88Track track;
  track.slot = slot;
  for (int r = 1; r <= count; ++r) {
    track.sectors.push_back(D88Sector{c, h, uint8_t(r), n, uint16_t(128u << n), false});
  }
  return track;
}

void put_le16(Bytes& bytes, uint64_t offset, uint16_t value) {
  bytes[offset] = uint8_t(value);
  bytes[offset + 1] = uint8_t(value >> 8);
}

void put_le32(Bytes& bytes, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = uint8_t(value >> (8 * i));
}

uint32_t get_le32(Bytes const& bytes, uint64_t offset) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(bytes[offset + i]) << (8 * i);
  return value;
}

Bytes d88(D88Disk const& disk) {
  // The 0x20-byte header is followed by 164 four-byte slot entries. Entries for slots no track
  // uses stay 0, and track data begins at 0x2B0.
  Bytes bytes(0x20 + 164 * 4, 0);
  std::string const name = "YANTU TEST";
  std::copy(name.begin(), name.end(), bytes.begin());
  bytes[0x1A] = disk.write_protect;
  bytes[0x1B] = disk.media;
  for (D88Track const& track : disk.tracks) {
    // A track's slot entry gets the current size, which is the offset where its first sector
    // header is about to be appended.
    put_le32(bytes, d88_slot_entry(track.slot), uint32_t(bytes.size()));
    uint16_t const real = uint16_t(track.sectors.size());
    // first_count defaults to the real count and later_count defaults to first. Setting only
    // first_count therefore writes that same count into every header.
    uint16_t const first = track.first_count.value_or(real);
    uint16_t const later = track.later_count.value_or(first);
    for (size_t i = 0; i < track.sectors.size(); ++i) {
      D88Sector const& s = track.sectors[i];
      Bytes header(16, 0);
      header[0] = s.c;
      header[1] = s.h;
      header[2] = s.r;
      header[3] = s.n;
      put_le16(header, 4, i == 0 ? first : later);
      // Only the deleted flag is written in byte 7; the remaining header bytes stay 0.
      header[7] = s.deleted ? 0x10 : 0x00;
      put_le16(header, 14, s.length);
      append(bytes, header);
      append(bytes, sector_data(s.c, s.h, s.r, s.n, s.length));
    }
  }
  // The total file size goes into the header at 0x1C once every track has been appended.
  put_le32(bytes, 0x1C, uint32_t(bytes.size()));
  return bytes;
}

}  // namespace disk_images
