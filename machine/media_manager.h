// The media manager: the two floppy drives' images and paths, the SASI and
// SCSI image paths, the disks the emulated program ejected, the insert
// request queue, floppy write-back and the "config" file.
//
// A user's disk image is never destroyed here: it is written back over its
// own file in place (its size never changes), and a write-back that fails
// stays pending and is tried again, with the user told once.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace x68k {

class DiskImage;
class Fdc;
class Storage;

class MediaManager {
 public:
  static constexpr int kPathChars = 300;
  // Host microseconds between the last change and the save.
  static constexpr uint64_t kSaveDelayUs = 2000000;
  // "config" is read and composed in a buffer of this many bytes.
  static constexpr int kConfigBytes = 8012;

  // Keeps the pointers (images: the two drives' images), empties every path
  // and request, clears both images and ejects both controller drives.
  void attach(const x68k_host* host, Storage* storage, Fdc* fdc, DiskImage* images);
  // Drive 0 or 1: writes a changed image back, then inserts the file (null
  // ejects). 0 or -1.
  int set_fd(int drive, const char* path);
  // SASI units 0-15, SCSI IDs 0-6; null = none; -1 for 300 characters or more.
  int set_hd(int unit, const char* path);
  int set_scsi(int id, const char* path);
  // The controller reports the emulated program's eject.
  void note_guest_eject(int drive);
  // Re-inserts disks the emulated program ejected, before a machine reset.
  void before_reset();
  // Once per frame with host microseconds: floppy write-back and "config".
  void service(unsigned long now_us);
  void load_config();
  // True when "config" was written whole.
  bool save_config();
  void request(int drive, const char* path);
  int take_request(int* drive, char* path, int capacity);
  // Test support: overwrites the first byte of sector C 0, H 0, R 1.
  bool poke(int drive, uint8_t value);
  // Reads the file into the drive's image, touching neither paths nor the
  // controller.
  bool load(int drive, const char* path);
  // Writes a changed image back over its file; true when nothing is left
  // to write.
  bool write_back(int drive);

  const char* start_folder() const { return start_folder_; }

  // Read directly by the x68k_* name queries; empty = none.
  char drive_path[2][kPathChars] = {};
  char ejected_path[2][kPathChars] = {};
  char hd_path[16][kPathChars] = {};
  char scsi_path[7][kPathChars] = {};

 private:
  // Before x68k_init there is nothing to work on.
  bool attached() const { return host_ && storage_ && fdc_ && images_; }
  bool pending_changes(int drive) const;
  // The image leaves the drive; changes that could not be written are
  // reported as lost.
  void drop_image(int drive);
  void log_file(const char* format, const char* path) const;

  const x68k_host* host_ = nullptr;
  Storage* storage_ = nullptr;
  Fdc* fdc_ = nullptr;
  DiskImage* images_ = nullptr;
  bool config_changed_ = false;
  // The drive paths as "config" last took them into account.
  char noted_path_[2][kPathChars] = {};
  uint32_t write_counter_seen_[2] = {};
  // A write-back failed and the user was told; cleared by the next success.
  bool write_failed_[2] = {};
  // The same for "config".
  bool config_write_failed_ = false;
  char request_path_[2][kPathChars] = {};
  uint32_t request_stamp_[2] = {};
  uint32_t request_sequence_ = 0;
  char start_folder_[kPathChars] = {};
};

}  // namespace x68k
