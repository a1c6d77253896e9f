// Launch planning: which of a game's disks goes into which drive, decided from
// file names alone, and the m3u lists that name a game's disks. Nothing here
// touches the emulator; only read_m3u touches the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mac {

// Disk kinds by file extension.
enum DiskKind : int {
  kDiskNone = 0,
  kDiskFloppy = 1,
  kDiskSasi = 2,  // SASI hard disk image
  kDiskScsi = 3,  // SCSI hard disk image
};

// Indices into the list of paths the plan was made from; -1 = no disk.
struct LaunchPlan {
  int32_t fd0 = -1;
  int32_t fd1 = -1;
  int32_t hd0 = -1;
  int32_t scsi0 = -1;
  bool scsi_boot = false;  // boot from SCSI ID 0 instead of the standard order
};

// An m3u list names a handful of disks; a larger file is not a list the user
// made by hand, so it is refused whole instead of being read into memory.
inline constexpr std::size_t kM3uMaxBytes = std::size_t{1} << 20;

int disk_kind(const std::string& path);
bool is_m3u(const std::string& path);

// The list's entries in order, trimmed, without comments and empty lines.
// A text longer than kM3uMaxBytes gives no entries (the list is unusable).
std::vector<std::string> parse_m3u(const std::string& text);

// Reads an m3u list file. False, with text emptied, when the file cannot be
// opened or read or holds more than kM3uMaxBytes; then at most that many
// bytes and one more have been read.
bool read_m3u(const std::string& path, std::string* text);

// Turns the entry's backslashes into "/" in place; true when it is then a
// relative path: not empty, no leading "/", no ":" (drive or device prefix).
bool m3u_relative(std::string& entry);

// False, with the plan left at "no disk", when no path is a disk.
bool launch_plan(const std::vector<std::string>& paths, LaunchPlan* plan);

// Resolves a relative list entry against the list's folder, lexically; the
// index of the first root that contains the result, which goes to out, or -1
// (out unchanged) when the entry is not relative, climbs above the list
// path's prefix, or lies in no root.
int resolve_in_roots(const std::vector<std::string>& roots, const std::string& list,
                     const std::string& entry, std::string& out);

}  // namespace mac

extern "C" {
// 1 or 0.
int mac_is_m3u(const char* path);
// The entries joined by line feeds into out; the entry count, or -1 (out
// untouched) when capacity <= 0 or the text does not fit with its NUL.
int mac_parse_m3u(const char* text, char* out, int capacity);
// out[0..4] = fd0, fd1, hd0, scsi0, scsi_boot (0/1) and 0, or -1 (nothing
// written) when count <= 0 or no path is a disk.
int mac_launch_plan(const char* const* paths, int count, int32_t* out);
// The root index with the resolved path in out, or -1 when capacity <= 0,
// resolution fails or the path does not fit with its NUL.
int mac_resolve_in_roots(const char* const* roots, int count, const char* list,
                         const char* entry, char* out, int capacity);
}
