#include "machine/disk_image.h"

#include <cstring>

#include "machine/core_api.h"
#include "machine/file_name.h"
#include "platform/byte_order.h"

namespace x68k {

namespace {

// A DIM header's media type decides the geometry of every present track.
struct DimGeometry {
  int sectors;
  uint8_t n;
};

DimGeometry dim_geometry(uint8_t type) {
  switch (type) {
    case 1: return {9, 3};
    case 2: return {15, 2};
    case 3: return {9, 3};
    case 9: return {18, 2};
    case 0x11: return {26, 1};
    default: return {8, 3};
  }
}

// Type 1 numbers its nine sectors R 10-18, except that track 0 has R 1 in the
// place of R 10, where the boot loader looks for its first sector.
uint8_t dim_sector_r(uint8_t type, int track, int index) {
  if (type == 1) return uint8_t(index == 0 && track == 0 ? 1 : 10 + index);
  return uint8_t(index + 1);
}

constexpr uint64_t kDimHeaderBytes = 256;
constexpr int kDimTracks = 154;
constexpr uint64_t kDifcOffset = 171;
constexpr char kDifcSignature[] = "DIFC HEADER";
constexpr uint64_t kDifcEnd = kDifcOffset + sizeof kDifcSignature - 1;  // 182

constexpr uint64_t kD88HeaderBytes = 0x20;
constexpr int kD88TrackSlots = 164;
constexpr uint64_t kD88TableEnd = kD88HeaderBytes + kD88TrackSlots * 4;  // 688
constexpr uint64_t kD88SectorHeaderBytes = 16;

}  // namespace

void DiskImage::reset_table() {
  std::memset(entries_, 0, sizeof entries_);
  write_protected_ = false;
}

void DiskImage::clear() {
  size_ = 0;
  reset_table();
  changed_ = false;
  from_file_ = file_identified_ = false;
}

bool DiskImage::load(unsigned char const* data, unsigned long size, char const* name) {
  clear();
  if (data == nullptr || size == 0 || uint64_t(size) > kMaxBytes) return false;
  if (data != bytes_) std::memmove(bytes_, data, size);
  size_ = size;
  if (build(name)) return true;
  clear();
  return false;
}

bool DiskImage::build(char const* name) {
  bool const difc =
      size_ >= kDifcEnd && std::memcmp(bytes_ + kDifcOffset, kDifcSignature, kDifcEnd - kDifcOffset) == 0;
  size_t const length = name ? std::strlen(name) : 0;
  if (length < 4) {
    if (size_ < kDifcEnd) return false;
    return difc ? load_dim() : load_raw(8, 3, 77);
  }
  bool const d88 = has_extension(name, "d88") || has_extension(name, "88d") || has_extension(name, "d8u");
  if (has_extension(name, "dim")) return load_dim();
  if (difc && !d88) return load_dim();
  if (d88) return load_d88();
  return load_raw(8, 3, 77);
}

SectorEntry const* DiskImage::find(int track, int c, int h, int r, int n) const {
  if (track < 0 || track >= kTracks) return nullptr;
  for (int i = 0; i < entries_[track]; ++i) {
    SectorEntry const& e = table_[track][i];
    if (e.c == c && e.h == h && e.r == r && e.n == n) return &e;
  }
  return nullptr;
}

int DiskImage::entry_count(int track) const {
  if (track < 0 || track >= kTracks) return 0;
  return entries_[track];
}

SectorEntry const* DiskImage::entry(int track, int index) const {
  if (track < 0 || track >= kTracks || index < 0 || index >= entries_[track]) return nullptr;
  return &table_[track][index];
}

bool DiskImage::add(int track, uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint32_t offset, uint16_t length,
                    bool deleted) {
  if (track < 0 || track >= kTracks) return false;
  if (entries_[track] >= kEntriesPerTrack) return false;
  if (uint64_t(offset) + length > size_) return false;
  table_[track][entries_[track]++] = SectorEntry{c, h, r, n, offset, length, deleted};
  return true;
}

bool DiskImage::load_raw(int sectors, int n, int cylinders) {
  reset_table();
  // 128 << n must fit the 16-bit stored length; R is one byte and a track holds 32.
  bool const sane = sectors >= 1 && sectors <= kEntriesPerTrack && n >= 0 && n <= 8 && cylinders >= 1 &&
                    cylinders <= kTracks / 2;
  uint64_t const sector_bytes = uint64_t(128) << (sane ? n : 0);
  if (!sane || size_ < uint64_t(sectors) * uint64_t(cylinders) * sector_bytes * 2) {
    clear();
    return false;
  }
  uint64_t offset = 0;
  for (int c = 0; c < cylinders; ++c) {
    for (int h = 0; h < 2; ++h) {
      for (int r = 1; r <= sectors; ++r) {
        if (!add(c * 2 + h, uint8_t(c), uint8_t(h), uint8_t(r), uint8_t(n), uint32_t(offset),
                 uint16_t(sector_bytes), false)) {
          clear();
          return false;
        }
        offset += sector_bytes;
      }
    }
  }
  return true;
}

bool DiskImage::load_dim() {
  reset_table();
  if (size_ < kDimHeaderBytes) {
    clear();
    return false;
  }
  uint8_t const type = bytes_[0];
  DimGeometry const geometry = dim_geometry(type);
  uint64_t const sector_bytes = uint64_t(128) << geometry.n;
  uint64_t offset = kDimHeaderBytes;
  for (int track = 0; track < kDimTracks; ++track) {
    if (bytes_[1 + track] == 0) continue;  // absent tracks take no space
    for (int i = 0; i < geometry.sectors; ++i) {
      if (offset + sector_bytes > size_ ||
          !add(track, uint8_t(track / 2), uint8_t(track % 2), dim_sector_r(type, track, i), geometry.n,
               uint32_t(offset), uint16_t(sector_bytes), false)) {
        clear();
        return false;
      }
      offset += sector_bytes;
    }
  }
  return true;
}

bool DiskImage::load_d88() {
  reset_table();
  if (size_ < kD88TableEnd) {
    clear();
    return false;
  }
  write_protected_ = bytes_[0x1A] != 0;
  uint8_t const media = bytes_[0x1B];
  bool const one_sided = media == 0x30 || media == 0x40;
  for (int slot = 0; slot < kD88TrackSlots; ++slot) {
    uint64_t pos = byte_order::load_le32(bytes_ + kD88HeaderBytes + uint64_t(slot) * 4);
    if (pos == 0) continue;
    int const track = one_sided ? slot * 2 : slot;
    bool ok = pos < size_ && track < kTracks;
    // The first header's count is the track's; later headers' counts are not
    // read. 0x1000 is a known writer's way of saying 16.
    uint32_t count = 0;
    if (ok && pos + kD88SectorHeaderBytes <= size_) {
      count = byte_order::load_le16(bytes_ + pos + 4);
      if (count == 0x1000) count = 16;
      if (count == 0) count = 1;
    } else {
      ok = false;
    }
    for (uint32_t i = 0; ok && i < count; ++i) {
      if (pos + kD88SectorHeaderBytes > size_) {
        ok = false;
        break;
      }
      unsigned char const* header = bytes_ + pos;
      uint64_t const data = pos + kD88SectorHeaderBytes;
      uint32_t const length = byte_order::load_le16(header + 14);
      // add() refuses a full track and data past the end; checked here in 64
      // bits first so the offset is known to fit its 32-bit field.
      ok = data + length <= size_ && add(track, header[0], header[1], header[2], header[3], uint32_t(data),
                                         uint16_t(length), header[7] != 0);
      pos = data + length;
    }
    if (!ok) {
      clear();
      return false;
    }
  }
  return true;
}

int DiskImage::read_file(x68k_host const& host, char const* path) {
  clear();
  if (path == nullptr) return -1;
  void* file = host.open(path, 0);
  if (file == nullptr) return -1;
  // The size comes from the host, so it is checked like any other before the
  // buffer is filled.
  long const end = host.seek(file, 0, 2);
  bool ok = end > 0 && uint64_t(end) <= kMaxBytes && host.seek(file, 0, 0) == 0 &&
            host.read(file, bytes_, end) == end;
  uint64_t device = 0, inode = 0;
  const bool identified = host.file_identity && host.file_identity(file, &device, &inode) != 0;
  host.close(file);
  ok = ok && load(bytes_, (unsigned long)end, path);
  if (!ok) {
    clear();
    return -1;
  }
  from_file_ = true;
  file_identified_ = identified;
  file_device_ = device;
  file_inode_ = inode;
  return 0;
}

// The user may have copied another disk over the file while this one was
// in the drive; writing the old image there would destroy the new disk.
bool DiskImage::same_file(x68k_host const& host, void* file) const {
  if (!from_file_) return true;
  if (host.seek(file, 0, 2) != long(size_)) return false;
  if (!file_identified_) return true;
  uint64_t device = 0, inode = 0;
  if (host.file_identity(file, &device, &inode) == 0) return true;
  return device == file_device_ && inode == file_inode_;
}

int DiskImage::write_file(x68k_host const& host, char const* path) const {
  if (path == nullptr || size_ == 0) return -1;
  // Mode 1 would empty the user's file before a byte is written; a write that
  // then failed would leave nothing of the disk. Only a file that is gone
  // (mode 0 cannot open it) is created.
  void* file = host.open(path, 0);
  if (file != nullptr && !same_file(host, file)) {
    host.close(file);
    return kFileReplaced;
  }
  if (file == nullptr) file = host.open(path, 1);
  if (file == nullptr) return -1;
  // Written from the last block to the first: a file system that cannot take
  // the whole image (a file size limit, a quota) refuses the first write, at
  // the highest offset, before any byte of the user's disk has changed.
  constexpr uint64_t kBlock = 65536;
  bool ok = true;
  for (uint64_t end = size_; ok && end > 0;) {
    uint64_t const start = end > kBlock ? end - kBlock : 0;
    long const length = long(end - start);
    ok = host.seek(file, long(start), 0) == long(start) && host.write(file, bytes_ + start, length) == length;
    end = start;
  }
  host.close(file);
  return ok ? 0 : -1;
}

}  // namespace x68k
