/*
 * Holds the floppy, hard disk and SCSI path settings and a queue of at most one pending image
 * request per drive. attach empties floppy drives 0 and 1, both in their images and in the FDC,
 * and clears every stored path. set_hd and set_scsi store a path and mark the configuration
 * changed. request and take_request hand pending paths over oldest first, ordered by a rising
 * sequence stamp.
 */
#include "machine/floppy.h"

#include <cstdio>
#include <cstring>

#include "machine/disk_image.h"
#include "machine/fdc.h"
#include "machine/storage.h"

namespace x68k {

namespace {

// Stores a path of at most 299 characters; null empties it.
int store_path(char (&out)[Floppy::kPathChars], const char* path) {
  if (!path) {
    out[0] = 0;
    return 0;
  }
  // A path too long to fit is refused and leaves out unchanged.
  if (std::strlen(path) >= Floppy::kPathChars) return -1;
  std::snprintf(out, sizeof out, "%s", path);
  return 0;
}

}  // namespace

void Floppy::attach(const x68k_host* host, Storage* storage, Fdc* fdc, DiskImage* images) {
  host_ = host;
  storage_ = storage;
  fdc_ = fdc;
  images_ = images;
  // images must hold at least two images, one for each drive. Each FDC eject also fires its
  // media-change hook.
  for (int d = 0; d < 2; ++d) {
    drive_path[d][0] = ejected_path[d][0] = request_path_[d][0] = 0;
    request_stamp_[d] = 0;
    images_[d].clear();
    fdc_->insert(d, nullptr);
  }
  request_sequence_ = 0;
  config_changed_ = false;
  for (auto& p : hd_path) p[0] = 0;
  for (auto& p : scsi_path) p[0] = 0;
}

int Floppy::set_fd(int, const char*) { return -1; }

int Floppy::set_hd(int unit, const char* path) {
  // Units 0-15. A null path clears the unit's setting.
  if (unit < 0 || unit > 15) return -1;
  if (store_path(hd_path[unit], path) != 0) return -1;
  config_changed_ = true;
  return 0;
}

int Floppy::set_scsi(int id, const char* path) {
  if (id < 0 || id > 6) return -1;
  if (store_path(scsi_path[id], path) != 0) return -1;
  config_changed_ = true;
  return 0;
}

void Floppy::note_guest_eject(int) {}

void Floppy::before_reset() {}

void Floppy::service(unsigned long) {}

void Floppy::load_config() {}

void Floppy::save_config() {}

void Floppy::request(int drive, const char* path) {
  // Bad arguments are dropped without a word. A newer request for the same drive replaces the
  // older path.
  if (drive < 0 || drive > 1 || !path || std::strlen(path) >= kPathChars) return;
  std::snprintf(request_path_[drive], kPathChars, "%s", path);
  // Stamps start at 1, so 0 marks a drive with no request.
  request_stamp_[drive] = ++request_sequence_;
}

int Floppy::take_request(int* drive, char* path, int capacity) {
  int d;
  if (request_stamp_[0] == 0 && request_stamp_[1] == 0) return 0;
  // The smaller nonzero stamp wins: stamps 5 and 3 hand over drive 1 first.
  if (request_stamp_[0] == 0) d = 1;
  else if (request_stamp_[1] != 0 && request_stamp_[1] < request_stamp_[0]) d = 1;
  else d = 0;
  // The path is cut to capacity - 1 characters.
  if (path && capacity > 0) std::snprintf(path, size_t(capacity), "%s", request_path_[d]);
  if (drive) *drive = d;
  request_stamp_[d] = 0;
  return 1;
}

bool Floppy::poke(int, uint8_t) { return false; }

bool Floppy::load(int, const char*) { return false; }

void Floppy::write_back(int) {}

}  // namespace x68k
