/*
 * Writes a file by filling a temporary sibling, then flushing, syncing and closing it, and only
 * then renaming it over the target. write_part runs that sequence and removes the temporary on
 * failure. bytes turns a buffer into a fill callback. write also syncs the holding folder after a
 * successful rename; replace skips that step.
 */
#include "platform/safe_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace safe_file {

namespace {

bool write_part(const std::string& target, const std::function<bool(std::FILE*)>& fill) {
  const std::string part = part_name(target);
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  bool ok = fill(f);
  // fflush moves stdio's buffer to the kernel first, because fsync only covers what the descriptor
  // has already received.
  ok = ok && !std::ferror(f) && std::fflush(f) == 0;
  ok = ok && fsync(fileno(f)) == 0;
  // The stream is closed in every case; a failing close can still lose data.
  ok = (std::fclose(f) == 0) && ok;
  // The rename happens only after a clean close, so the target name never points at partial
  // content.
  ok = ok && std::rename(part.c_str(), target.c_str()) == 0;
  if (!ok) std::remove(part.c_str());
  return ok;
}

std::function<bool(std::FILE*)> bytes(const void* data, size_t size) {
  return [=](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; };
}

}  // namespace

bool write(const std::string& target, const std::function<bool(std::FILE*)>& fill) {
  if (!write_part(target, fill)) return false;
  sync_folder(target);
  return true;
}

bool write(const std::string& target, const void* data, size_t size) { return write(target, bytes(data, size)); }

bool replace(const std::string& path, const void* data, size_t size) { return write_part(path, bytes(data, size)); }

void sync_folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Examples: "a/b.ini" gives "a", "/x" gives "/", and "x" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  ::close(fd);
}

}  // namespace safe_file
