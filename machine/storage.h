// The machine's data folder: named files read and written through the host's
// file slots, and the bookkeeping of the delayed saves of "sram.dat",
// "config" and the two floppy images.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace x68k {

// folder + "/" + name into out when it fits in capacity bytes.
bool join_path(const char* folder, const char* name, char* out, unsigned long capacity);

class Storage {
 public:
  // Keeps the host table, copies the folder (at most 299 characters) and
  // clears every pending flag.
  void attach(const x68k_host* host, const char* folder);
  // folder + "/" + name into out when it fits.
  bool path(const char* name, char* out, unsigned long capacity) const;
  // Up to capacity bytes of the named file; -1 when it cannot be opened.
  long read_file(const char* name, void* buffer, unsigned long capacity) const;
  // Creates or empties the named file and writes size bytes; true when all
  // were written.
  bool write_file(const char* name, const void* data, unsigned long size) const;
  // Writes size bytes over the start of an existing file without emptying it
  // first (created only when missing), so a failed write never leaves the
  // user with less than the old contents; true when all were written.
  bool overwrite_file(const char* name, const void* data, unsigned long size) const;

  const x68k_host* host() const { return host_; }
  const char* folder() const { return folder_; }

  bool sram_pending = false;
  uint64_t sram_time_us = 0;
  bool config_pending = false;
  uint64_t config_time_us = 0;
  bool image_pending[2] = {};
  uint64_t image_time_us[2] = {};
  // Set while x68k_flush runs the storage service: every pending save
  // happens at once.
  bool flush = false;

 private:
  const x68k_host* host_ = nullptr;
  char folder_[300] = {};
};

}  // namespace x68k
