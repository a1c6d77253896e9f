/*
 * Builds each path as folder plus name and opens it through the host's table; attach must come
 * first, since every call fails while no host is kept. Both writers share one helper that seeks to
 * the start of the opened file and writes from there.
 */
#include "machine/storage.h"

#include <cstdio>
#include <cstring>

namespace x68k {

namespace {

// Writes size bytes from the start of a file just opened, then closes it.
bool write_from_start(const x68k_host& host, void* h, const void* data, unsigned long size) {
  if (!h) return false;
  // The write counts only when the seek succeeds and every byte lands; the handle is closed either
  // way.
  const bool ok = host.seek(h, 0, 0) == 0 && host.write(h, data, long(size)) == long(size);
  host.close(h);
  return ok;
}

}  // namespace

void Storage::attach(const x68k_host* host, const char* folder) {
  host_ = host;
  std::snprintf(folder_, sizeof folder_, "%s", folder ? folder : "");
  sram_pending = config_pending = false;
  image_pending[0] = image_pending[1] = false;
  flush = false;
}

bool join_path(const char* folder, const char* name, char* out, unsigned long capacity) {
  const size_t f = std::strlen(folder), n = std::strlen(name);
  // Room for the slash and the terminator: folder "d" and name "sram.dat" need 1 + 8 + 2 = 11
  // bytes.
  if (f + n + 2 > capacity) return false;
  std::memcpy(out, folder, f);
  out[f] = '/';
  std::memcpy(out + f + 1, name, n + 1);
  return true;
}

bool Storage::path(const char* name, char* out, unsigned long capacity) const {
  return join_path(folder_, name, out, capacity);
}

long Storage::read_file(const char* name, void* buffer, unsigned long capacity) const {
  char p[400];
  // Paths longer than 399 characters fail here rather than being cut.
  if (!host_ || !path(name, p, sizeof p)) return -1;
  void* h = host_->open(p, 0);
  if (!h) return -1;
  const long n = host_->read(h, buffer, long(capacity));
  host_->close(h);
  return n;
}

bool Storage::write_file(const char* name, const void* data, unsigned long size) const {
  char p[400];
  if (!host_ || !path(name, p, sizeof p)) return false;
  return write_from_start(*host_, host_->open(p, 1), data, size);
}

bool Storage::overwrite_file(const char* name, const void* data, unsigned long size) const {
  char p[400];
  if (!host_ || !path(name, p, sizeof p)) return false;
  void* h = host_->open(p, 0);
  // Mode 1 is tried only when opening the existing file fails.
  if (!h) h = host_->open(p, 1);
  return write_from_start(*host_, h, data, size);
}

}  // namespace x68k
