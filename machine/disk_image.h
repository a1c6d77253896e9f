// One floppy disk held in memory: the image file's bytes exactly as read, plus
// a table of where each sector's data lies inside them. The floppy controller
// reads and writes sector bytes in place, so writing the image back is writing
// the whole buffer over the file it came from.
//
// Image files are untrusted: every size, offset and count read from one is
// checked in 64 bits before it is used, and a bad file is refused, never read
// past its end.
#pragma once

#include <cstdint>

struct x68k_host;

namespace x68k {

// One sector's ID field and where its data lies in the image's bytes.
struct SectorEntry {
  uint8_t c = 0;
  uint8_t h = 0;
  uint8_t r = 0;
  uint8_t n = 0;
  uint32_t offset = 0;   // of the data, from the start of the file
  uint16_t length = 0;   // bytes of data stored for this sector
  bool deleted = false;  // recorded from D88 images; nothing reads it
};

class DiskImage {
 public:
  // 0x1A0000: the largest file taken, a bit more than any real 2HD layout.
  static constexpr uint64_t kMaxBytes = 1703936;
  // 77 cylinders x 2 heads x 8 sectors of 1024 bytes.
  static constexpr uint64_t kRawBytes = 1261568;
  // Track number = cylinder x 2 + head.
  static constexpr int kTracks = 168;
  static constexpr int kEntriesPerTrack = 32;

  DiskImage() = default;
  DiskImage(DiskImage const&) = delete;
  DiskImage& operator=(DiskImage const&) = delete;

  // Replaces the image with a copy of the file's bytes (data may be this
  // image's own buffer) and builds the sector table. The name only serves for
  // its extension. False leaves the image empty.
  bool load(unsigned char const* data, unsigned long size, char const* name);
  // Empty: size 0, no entries, not protected, not changed, no file. The
  // bytes and the write counter stay.
  void clear();

  // The first entry of the track, in table order, whose C, H, R and N match;
  // null when the track is outside 0-167 or none matches.
  SectorEntry const* find(int track, int c, int h, int r, int n) const;

  // Sector table builders over the bytes already held. Each starts from an
  // empty table and leaves the whole image empty when it fails.
  bool load_dim();
  bool load_d88();
  bool load_raw(int sectors, int n, int cylinders);
  // Appends one entry; refuses a track outside 0-167, a full track, or data
  // that ends beyond the image.
  bool add(int track, uint8_t c, uint8_t h, uint8_t r, uint8_t n, uint32_t offset, uint16_t length,
           bool deleted);

  // Reads the whole file at path through the host's file slots and loads it;
  // the path also names the format. 0, or -1 with the image empty. The
  // file's size and identity are kept for write_file.
  int read_file(x68k_host const& host, char const* path);
  // Writes the whole image over the file at path: an existing file is
  // overwritten in place from its first byte, never emptied first, so a
  // failed write cannot lose more than it replaces and the size never
  // shrinks; only a file that can no longer be opened is created anew. The
  // blocks go from the end of the image to its start.
  // 0 when every byte was written, else -1 (also for an empty image). The
  // changed flag is the caller's to clear.
  // A file that is no longer the one read_file read (another size, or
  // another device or inode when the host can tell) is left alone:
  // kFileReplaced, nothing written.
  static constexpr int kFileReplaced = -2;
  int write_file(x68k_host const& host, char const* path) const;

  uint64_t size() const { return size_; }
  bool loaded() const { return size_ != 0; }
  unsigned char* data() { return bytes_; }
  unsigned char const* data() const { return bytes_; }

  // Entries of a track in table order (0 for a track outside 0-167).
  int entry_count(int track) const;
  // Entry index of a track, or null when either is out of range.
  SectorEntry const* entry(int track, int index) const;

  bool write_protected() const { return write_protected_; }
  bool changed() const { return changed_; }
  void clear_changed() { changed_ = false; }
  uint32_t write_counter() const { return write_counter_; }
  // The controller finished writing a sector.
  void note_sector_written() {
    changed_ = true;
    ++write_counter_;
  }

 private:
  void reset_table();
  bool build(char const* name);
  bool same_file(x68k_host const& host, void* file) const;

  unsigned char bytes_[kMaxBytes];
  uint64_t size_ = 0;
  SectorEntry table_[kTracks][kEntriesPerTrack];
  uint8_t entries_[kTracks] = {};
  bool write_protected_ = false;
  bool changed_ = false;
  uint32_t write_counter_ = 0;  // never reset: the media manager compares it
  // The file read_file read: its size is the image's, its device and inode
  // are known when the host told them.
  bool from_file_ = false;
  bool file_identified_ = false;
  uint64_t file_device_ = 0;
  uint64_t file_inode_ = 0;
};

}  // namespace x68k
