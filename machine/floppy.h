// The media manager: the two floppy drives' images and paths, the SASI and
// SCSI image paths, the disks the emulated program ejected, the insert
// request queue, floppy write-back and the "config" file.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace x68k {

class DiskImage;
class Fdc;
class Storage;

class Floppy {
 public:
  static constexpr int kPathChars = 300;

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
  void save_config();
  void request(int drive, const char* path);
  int take_request(int* drive, char* path, int capacity);
  // Test support: overwrites the first byte of sector C 0, H 0, R 1.
  bool poke(int drive, uint8_t value);
  bool load(int drive, const char* path);
  void write_back(int drive);

  // Read directly by the x68k_* name queries; empty = none.
  char drive_path[2][kPathChars] = {};
  char ejected_path[2][kPathChars] = {};
  char hd_path[16][kPathChars] = {};
  char scsi_path[7][kPathChars] = {};

 private:
  const x68k_host* host_ = nullptr;
  Storage* storage_ = nullptr;
  Fdc* fdc_ = nullptr;
  DiskImage* images_ = nullptr;
  bool config_changed_ = false;
  char request_path_[2][kPathChars] = {};
  uint32_t request_stamp_[2] = {};
  uint32_t request_sequence_ = 0;
};

}  // namespace x68k
