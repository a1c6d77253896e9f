#include "machine/media_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/disk_image.h"
#include "machine/fdc.h"
#include "machine/storage.h"

namespace x68k {

namespace {

// "config" holds one path per line: a line break in a path would end it
// there and make the rest read as a key of its own.
bool breaks_line(const char* path) { return std::strpbrk(path, "\r\n") != nullptr; }

// Stores a path of at most 299 characters; null empties it.
int store_path(char (&out)[MediaManager::kPathChars], const char* path) {
  if (!path) {
    out[0] = 0;
    return 0;
  }
  const size_t length = std::strlen(path);
  if (length >= MediaManager::kPathChars || breaks_line(path)) return -1;
  // The caller may hand back the very string it got from x68k_hd_name.
  std::memmove(out, path, length + 1);
  return 0;
}

// Copies at most 299 characters of a text that is not NUL-terminated.
void store_cut(char (&out)[MediaManager::kPathChars], const char* text, size_t length) {
  if (length >= MediaManager::kPathChars) length = MediaManager::kPathChars - 1;
  std::memcpy(out, text, length);
  out[length] = 0;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool key_is(const char* key, size_t length, const char* word) {
  return std::strlen(word) == length && std::memcmp(key, word, length) == 0;
}

// A key of a prefix followed by exactly one digit from 0 to last; -1 otherwise.
int digit_key(const char* key, size_t length, const char* prefix, int last) {
  const size_t p = std::strlen(prefix);
  if (length != p + 1 || std::memcmp(key, prefix, p) != 0) return -1;
  const int d = key[p] - '0';
  return d >= 0 && d <= last ? d : -1;
}

// A decimal number at the start of a text that is not NUL-terminated, read
// as strtol reads it (0 when there is none).
long read_number(const char* text, size_t length) {
  char number[32];
  if (length > sizeof number - 1) length = sizeof number - 1;
  std::memcpy(number, text, length);
  number[length] = 0;
  return std::strtol(number, nullptr, 10);
}

}  // namespace

void MediaManager::attach(const x68k_host* host, Storage* storage, Fdc* fdc, DiskImage* images) {
  host_ = host;
  storage_ = storage;
  fdc_ = fdc;
  images_ = images;
  for (int d = 0; d < 2; ++d) {
    drive_path[d][0] = noted_path_[d][0] = ejected_path[d][0] = request_path_[d][0] = 0;
    request_stamp_[d] = 0;
    write_failed_[d] = false;
    images_[d].clear();
    write_counter_seen_[d] = images_[d].write_counter();
    fdc_->insert(d, nullptr);
  }
  request_sequence_ = 0;
  config_changed_ = false;
  config_write_failed_ = false;
  start_folder_[0] = 0;
  for (auto& p : hd_path) p[0] = 0;
  for (auto& p : scsi_path) p[0] = 0;
}

void MediaManager::log_file(const char* format, const char* path) const {
  if (!host_ || !host_->log) return;
  char text[512];
  std::snprintf(text, sizeof text, format, base_name(path));
  host_->log(text);
}

// ---------------------------------------------------------------- drives

bool MediaManager::pending_changes(int drive) const {
  const DiskImage& image = images_[drive];
  return image.loaded() && image.changed() && drive_path[drive][0];
}

bool MediaManager::load(int drive, const char* path) {
  if (!attached() || drive < 0 || drive > 1 || !path) return false;
  DiskImage& image = images_[drive];
  if (image.read_file(*host_, path) != 0) return false;
  write_counter_seen_[drive] = image.write_counter();
  return true;
}

bool MediaManager::write_back(int drive) {
  if (!attached() || drive < 0 || drive > 1) return true;
  if (!pending_changes(drive)) return true;
  DiskImage& image = images_[drive];
  const int written = image.write_file(*host_, drive_path[drive]);
  if (written == 0) {
    image.clear_changed();
    storage_->image_pending[drive] = false;
    write_failed_[drive] = false;
    return true;
  }
  // The image stays changed and pending: the next service, the next insert
  // into this drive and the flush try again. The user hears of it once.
  storage_->image_pending[drive] = true;
  if (!write_failed_[drive]) {
    write_failed_[drive] = true;
    log_file(written == DiskImage::kFileReplaced
                 ? "Cannot write %s. The file was changed by another program; the disk's changes are kept until "
                   "it is ejected."
                 : "Cannot write %s. The disk's changes are kept and will be written again.",
             drive_path[drive]);
  }
  return false;
}

void MediaManager::drop_image(int drive) {
  if (pending_changes(drive)) {
    log_file("The changes to %s were lost: the file could not be written.", drive_path[drive]);
  }
  images_[drive].clear();
  drive_path[drive][0] = 0;
  storage_->image_pending[drive] = false;
  write_failed_[drive] = false;
}

int MediaManager::set_fd(int drive, const char* path) {
  if (!attached() || drive < 0 || drive > 1) return -1;
  // The path may be one of the fields below (as x68k_fd_name and
  // x68k_guest_ejected hand them out), which are emptied before the file is
  // read: work on a copy.
  char copy[kPathChars];
  if (path && std::strlen(path) < kPathChars) {
    std::memcpy(copy, path, std::strlen(path) + 1);
    path = copy;
  }
  write_back(drive);
  if (ejected_path[drive][0]) {
    ejected_path[drive][0] = 0;
    config_changed_ = true;
  }
  if (!path) {
    fdc_->insert(drive, nullptr);
    drop_image(drive);
    return 0;
  }
  // The disk that is in stays in, and so do its unwritten changes.
  if (std::strlen(path) >= kPathChars || breaks_line(path)) return -1;
  fdc_->insert(drive, nullptr);
  drop_image(drive);
  if (!load(drive, path)) {
    images_[drive].clear();
    return -1;
  }
  store_path(drive_path[drive], path);
  fdc_->insert(drive, &images_[drive]);
  return 0;
}

int MediaManager::set_hd(int unit, const char* path) {
  if (unit < 0 || unit > 15) return -1;
  if (store_path(hd_path[unit], path) != 0) return -1;
  config_changed_ = true;
  return 0;
}

int MediaManager::set_scsi(int id, const char* path) {
  if (id < 0 || id > 6) return -1;
  if (store_path(scsi_path[id], path) != 0) return -1;
  config_changed_ = true;
  return 0;
}

void MediaManager::note_guest_eject(int drive) {
  if (!attached() || drive < 0 || drive > 1 || !drive_path[drive][0]) return;
  if (host_ && host_->log) {
    char text[64];
    std::snprintf(text, sizeof text, "fd%d ejected by the X68000 software", drive);
    host_->log(text);
  }
  write_back(drive);
  // "config" keeps naming the disk: the next reset puts it back.
  std::memcpy(ejected_path[drive], drive_path[drive], kPathChars);
  noted_path_[drive][0] = 0;
  drop_image(drive);
}

void MediaManager::before_reset() {
  if (!attached()) return;
  for (int d = 0; d < 2; ++d) {
    if (!ejected_path[d][0]) continue;
    char path[kPathChars];
    std::memcpy(path, ejected_path[d], kPathChars);
    ejected_path[d][0] = 0;
    if (images_[d].loaded() || drive_path[d][0]) continue;  // another disk went in meanwhile
    if (set_fd(d, path) == 0) std::memcpy(noted_path_[d], path, kPathChars);
    else request(d, path);
  }
}

// ---------------------------------------------------------------- insert requests

void MediaManager::request(int drive, const char* path) {
  if (drive < 0 || drive > 1 || !path || std::strlen(path) >= kPathChars || breaks_line(path)) return;
  std::snprintf(request_path_[drive], kPathChars, "%s", path);
  request_stamp_[drive] = ++request_sequence_;
}

int MediaManager::take_request(int* drive, char* path, int capacity) {
  if (request_stamp_[0] == 0 && request_stamp_[1] == 0) return 0;
  // The older request first.
  int d = 0;
  if (request_stamp_[0] == 0 || (request_stamp_[1] != 0 && request_stamp_[1] < request_stamp_[0])) d = 1;
  if (path && capacity > 0) std::snprintf(path, size_t(capacity), "%s", request_path_[d]);
  if (drive) *drive = d;
  request_stamp_[d] = 0;
  return 1;
}

bool MediaManager::poke(int drive, uint8_t value) {
  if (!attached() || drive < 0 || drive > 1 || !images_[drive].loaded()) return false;
  DiskImage& image = images_[drive];
  const SectorEntry* first = image.entry(0, 0);
  if (!first) return false;
  const SectorEntry* e = image.find(0, 0, 0, 1, first->n);
  if (!e || e->length == 0) return false;
  image.data()[e->offset] = value;
  image.note_sector_written();
  return true;
}

// ---------------------------------------------------------------- saving

void MediaManager::service(unsigned long now_us) {
  if (!attached()) return;
  const uint64_t now = now_us;
  for (int d = 0; d < 2; ++d) {
    DiskImage& image = images_[d];
    // Each written sector restarts the wait.
    if (image.loaded() && image.write_counter() != write_counter_seen_[d]) {
      write_counter_seen_[d] = image.write_counter();
      storage_->image_pending[d] = true;
      storage_->image_time_us[d] = now;
    }
    if (storage_->image_pending[d] && (storage_->flush || now - storage_->image_time_us[d] >= kSaveDelayUs)) {
      if (write_back(d)) {
        storage_->image_pending[d] = false;
      } else {
        // Tried again after another wait, or at the flush.
        storage_->image_time_us[d] = now;
      }
    }
  }

  bool moved = config_changed_;
  for (int d = 0; d < 2; ++d) moved = moved || std::strcmp(noted_path_[d], drive_path[d]) != 0;
  if (moved) {
    config_changed_ = false;
    for (int d = 0; d < 2; ++d) std::memcpy(noted_path_[d], drive_path[d], kPathChars);
    storage_->config_pending = true;
    storage_->config_time_us = now;
  }
  if (storage_->config_pending && (storage_->flush || now - storage_->config_time_us >= kSaveDelayUs)) {
    // The file is emptied before it is written: one that could not be
    // written must not stay empty until the next change of the disk setup.
    if (save_config()) {
      storage_->config_pending = false;
      config_write_failed_ = false;
    } else {
      storage_->config_time_us = now;
      if (!config_write_failed_ && host_->log) {
        config_write_failed_ = true;
        host_->log("Cannot write config. The disk setup will be saved when the folder is writable again.");
      }
    }
  }
}

bool MediaManager::save_config() {
  if (!attached()) return false;
  static char text[kConfigBytes];
  size_t at = 0;
  bool fits = true;
  auto line = [&](const char* key, const char* value) {
    const int n = std::snprintf(text + at, sizeof text - at, "%s=%s\n", key, value);
    if (n < 0 || size_t(n) >= sizeof text - at) fits = false;
    else at += size_t(n);
  };
  at = size_t(std::snprintf(text, sizeof text, "[X68000]\n"));
  char start[kPathChars + 1];
  if (start_folder_[0]) std::snprintf(start, sizeof start, "%s", start_folder_);
  else std::snprintf(start, sizeof start, "%s/", storage_->folder());
  line("StartDir", start);
  char key[16];
  for (int d = 0; d < 2; ++d) {
    std::snprintf(key, sizeof key, "FDD%d", d);
    line(key, ejected_path[d][0] ? ejected_path[d] : drive_path[d]);
  }
  for (int u = 0; u < 16; ++u) {
    std::snprintf(key, sizeof key, "HDD%d", u);
    line(key, hd_path[u]);
  }
  for (int id = 0; id < 7; ++id) {
    std::snprintf(key, sizeof key, "SCSI%d", id);
    line(key, scsi_path[id]);
  }
  char gain[16];
  std::snprintf(gain, sizeof gain, "%d", x68k_midi_gain_db());
  line("MIDIVOLDB", gain);
  // With paths under 300 characters the text always fits.
  return fits && at < sizeof text && storage_->write_file("config", text, at);
}

void MediaManager::load_config() {
  if (!attached()) return;
  static char text[kConfigBytes];
  const long n = storage_->read_file("config", text, kConfigBytes - 1);
  if (n <= 0) return;
  text[n] = 0;

  char fdd[2][kPathChars] = {};
  const char* p = text;
  const char* end = text + n;
  while (p < end) {
    while (p < end && (*p == '\r' || *p == '\n')) ++p;
    const char* line_end = p;
    while (line_end < end && *line_end != '\r' && *line_end != '\n') ++line_end;
    const char* eq = static_cast<const char*>(std::memchr(p, '=', size_t(line_end - p)));
    if (eq) {
      const char* key = p;
      const size_t key_length = size_t(eq - p);
      const char* value = eq + 1;
      const size_t value_length = size_t(line_end - value);
      int index;
      if (key_is(key, key_length, "StartDir")) {
        store_cut(start_folder_, value, value_length);
      } else if ((index = digit_key(key, key_length, "FDD", 1)) >= 0) {
        store_cut(fdd[index], value, value_length);
      } else if ((index = digit_key(key, key_length, "SCSI", 6)) >= 0) {
        store_cut(scsi_path[index], value, value_length);
      } else if (key_length >= 3 && std::memcmp(key, "HDD", 3) == 0) {
        // Read the way strtol reads: "HDD" alone is unit 0, trailing
        // characters do not count.
        const long unit = read_number(key + 3, key_length - 3);
        if (unit >= 0 && unit <= 15) store_cut(hd_path[unit], value, value_length);
      } else if (key_is(key, key_length, "MIDIVOLDB")) {
        const long db = read_number(value, value_length);
        x68k_set_midi_gain_db(db < -1000 ? -1000 : db > 1000 ? 1000 : int(db));
      }
    }
    p = line_end;
  }

  for (int d = 0; d < 2; ++d) {
    if (!fdd[d][0]) continue;
    set_fd(d, fdd[d]);
    std::memcpy(noted_path_[d], fdd[d], kPathChars);
  }
}

}  // namespace x68k
