#include "machine/storage.h"

#include <cstdio>
#include <cstring>

namespace x68k {

namespace {

// folder + "/" + name in a 400-byte buffer, as the read and write calls
// build it.
bool join(const char* folder, const char* name, char (&out)[400]) {
  const size_t f = std::strlen(folder), n = std::strlen(name);
  if (f + n + 2 > sizeof out) return false;
  std::memcpy(out, folder, f);
  out[f] = '/';
  std::memcpy(out + f + 1, name, n + 1);
  return true;
}

}  // namespace

void Storage::attach(const x68k_host* host, const char* folder) {
  host_ = host;
  std::snprintf(folder_, sizeof folder_, "%s", folder ? folder : "");
  sram_pending = config_pending = false;
  image_pending[0] = image_pending[1] = false;
  flush = false;
}

bool Storage::path(const char* name, char* out, unsigned long capacity) const {
  const unsigned long need = std::strlen(folder_) + std::strlen(name) + 2;
  if (capacity < need) return false;
  std::snprintf(out, capacity, "%s/%s", folder_, name);
  return true;
}

long Storage::read_file(const char* name, void* buffer, unsigned long capacity) const {
  char p[400];
  if (!host_ || !join(folder_, name, p)) return -1;
  void* h = host_->open(p, 0);
  if (!h) return -1;
  const long n = host_->read(h, buffer, long(capacity));
  host_->close(h);
  return n;
}

bool Storage::write_file(const char* name, const void* data, unsigned long size) const {
  char p[400];
  if (!host_ || !join(folder_, name, p)) return false;
  void* h = host_->open(p, 1);
  if (!h) return false;
  if (host_->seek(h, 0, 0) != 0) {
    host_->close(h);
    return false;
  }
  const long n = host_->write(h, data, long(size));
  host_->close(h);
  return n == long(size);
}

bool Storage::overwrite_file(const char* name, const void* data, unsigned long size) const {
  char p[400];
  if (!host_ || !join(folder_, name, p)) return false;
  void* h = host_->open(p, 0);
  if (!h) h = host_->open(p, 1);
  if (!h) return false;
  if (host_->seek(h, 0, 0) != 0) {
    host_->close(h);
    return false;
  }
  const long n = host_->write(h, data, long(size));
  host_->close(h);
  return n == long(size);
}

}  // namespace x68k
