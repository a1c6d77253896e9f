/*
 * Each helper opens the image through the host's open slot with mode 0, finds the size or position
 * through its seek slot, and closes the handle before returning on every path that opened it.
 * Failure comes back as -1 or false, never as a partial count.
 */
#include "machine/host_file.h"

namespace x68k {

bool host_media_ready(const x68k_host& host, const char* path, int64_t offset, uint32_t length) {
  return !host.media_ready || host.media_ready(path, offset, length) != 0;
}

int64_t host_file_size(const x68k_host& host, const char* path) {
  void* h = host.open(path, 0);
  if (!h) return -1;
  const long size = host.seek(h, 0, 2);
  host.close(h);
  return size < 0 ? -1 : int64_t(size);
}

bool host_file_read(const x68k_host& host, const char* path, long offset, void* data, long length) {
  void* h = host.open(path, 0);
  if (!h) return false;
  // The && stops at the first mismatch, so nothing is read after a seek that did not land on
  // offset; a short read also counts as failure.
  const bool ok = host.seek(h, offset, 0) == offset && host.read(h, data, length) == length;
  host.close(h);
  return ok;
}

bool host_file_overwrite(const x68k_host& host, const char* path, long offset, const void* data, long length) {
  void* h = host.open(path, 0);
  if (!h) return false;
  const long size = host.seek(h, 0, 2);
  // With a 1024-byte file, 512 bytes at offset 768 gives 1280 > 1024, so the write is refused
  // before seeking.
  const bool ok = size >= offset + length && host.seek(h, offset, 0) == offset && host.write(h, data, length) == length;
  host.close(h);
  return ok;
}

}  // namespace x68k
