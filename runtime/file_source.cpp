/*
 * Opens a host file through fopen_any and exposes it as a synth::FileSource. Its read callback
 * seeks and reads the whole requested range, and gives up once the optional wanted check says no.
 * The size comes from stat at construction, and the stream closes with the object.
 */
#include "runtime/file_source.h"

#include <sys/stat.h>

#include <cstdint>

#include "runtime/file_host.h"

namespace mac {

OpenFileSource::OpenFileSource(const std::string& path, bool (*wanted)()) : wanted_(wanted) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return;
  file_ = fopen_any(path.c_str(), "rb");
  source_ = {this, read, uint64_t(st.st_size)};
}

OpenFileSource::~OpenFileSource() {
  if (file_) std::fclose(file_);
}

bool OpenFileSource::read(void* user, uint64_t offset, void* destination, size_t length) {
  auto* self = static_cast<OpenFileSource*>(user);
  if (self->wanted_ && !self->wanted_()) return false;
  if (offset > uint64_t(INT64_MAX) || fseeko(self->file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return false;
  }
  return std::fread(destination, 1, length, self->file_) == length;
}

}  // namespace mac
