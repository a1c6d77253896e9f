/*
 * Supplies the machine's host slots for files, directories, logging and the clock, built on
 * standard streams and POSIX calls, plus file helpers shared across the runtime. A path of the
 * form /proc/self/fd/N, given directly or as a symlink's target, is resolved by descriptor_of and
 * opened by fopen_any through a duplicate of that descriptor. That is why open and read_file
 * accept handed-over descriptors as well as ordinary paths.
 */
#include "runtime/file_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mac {

namespace {

constexpr char kFdPrefix[] = "/proc/self/fd/";

// A descriptor number that runs to the end of the text, or -1.
int parse_descriptor(const char* text) {
  const size_t prefix = sizeof kFdPrefix - 1;
  if (std::strncmp(text, kFdPrefix, prefix) != 0) return -1;
  const char* p = text + prefix;
  if (*p == 0) return -1;
  long long n = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
    // Checked after every digit, so a long run of digits gives -1 before the value can overflow.
    if (n > INT_MAX) return -1;
  }
  return int(n);
}

// Whether the path text itself has the descriptor form, malformed or not.
bool has_fd_prefix(const char* text) { return std::strncmp(text, kFdPrefix, sizeof kFdPrefix - 1) == 0; }

void* open(const char* path, int mode) {
  // Any nonzero mode creates or truncates through plain fopen.
  if (mode != 0) return std::fopen(path, "w+b");
  struct stat st;
  const int fd = descriptor_of(path);
  // A descriptor path is examined with fstat on the descriptor itself. A directory, or a path that
  // cannot be examined, gives null.
  const int examined = fd >= 0 ? fstat(fd, &st) : stat(path, &st);
  if (examined != 0 || S_ISDIR(st.st_mode)) return nullptr;
  // A write-protected image opens read-only instead of failing.
  if (FILE* f = fopen_any(path, "r+b")) return f;
  return fopen_any(path, "rb");
}

void close(void* handle) { std::fclose(static_cast<FILE*>(handle)); }

long read(void* handle, void* buffer, long length) {
  if (length <= 0) return 0;
  return long(std::fread(buffer, 1, size_t(length), static_cast<FILE*>(handle)));
}

long write(void* handle, const void* data, long length) {
  if (length <= 0) return 0;
  FILE* f = static_cast<FILE*>(handle);
  size_t n = std::fwrite(data, 1, size_t(length), f);
  // The stream's buffer would otherwise take the bytes and report them
  // written; a full disk would only show at close, which reports nothing.
  // Flushed here, the count says what reached the file.
  if (std::fflush(f) != 0) n = 0;
  // Later writes are tried afresh instead of failing on a sticky error.
  if (n < size_t(length)) std::clearerr(f);
  return long(n);
}

long seek(void* handle, long offset, int whence) {
  FILE* f = static_cast<FILE*>(handle);
  // The machine's whence 0 maps to SEEK_SET, 1 to SEEK_CUR and anything else to SEEK_END. The
  // value returned is whatever ftell reports afterwards.
  std::fseek(f, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
  return std::ftell(f);
}

// Keeps the directory's path beside its stream, because read_dir must stat each entry by its full
// path to tell directories apart.
struct Directory {
  DIR* stream;
  std::string path;
};

void* open_dir(const char* path) {
  DIR* d = opendir(path);
  if (!d) return nullptr;
  return new Directory{d, path};
}

int read_dir(void* handle, x68k_dirent* entry) {
  auto* dir = static_cast<Directory*>(handle);
  // Skips . and .., so a return of 1 means one real entry was filled and 0 means the directory is
  // exhausted. Names longer than the entry's buffer are cut by snprintf.
  while (const dirent* e = readdir(dir->stream)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::snprintf(entry->name, sizeof entry->name, "%s", e->d_name);
    const std::string full = dir->path + "/" + e->d_name;
    struct stat st;
    // An entry that cannot be stat'ed, such as a broken link, is reported as a file.
    entry->is_dir = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
    return 1;
  }
  return 0;
}

void close_dir(void* handle) {
  auto* dir = static_cast<Directory*>(handle);
  closedir(dir->stream);
  delete dir;
}

int file_identity(void* handle, uint64_t* device, uint64_t* inode) {
  struct stat st;
  if (fstat(fileno(static_cast<FILE*>(handle)), &st) != 0) return 0;
  *device = uint64_t(st.st_dev);
  *inode = uint64_t(st.st_ino);
  return 1;
}

void log(const char* text) { std::fprintf(stderr, "[x68k] %s\n", text); }

long micros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return long(uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec) / 1000);
}

}  // namespace

int descriptor_of(const char* path) {
  if (!path) return -1;
  if (has_fd_prefix(path)) return parse_descriptor(path);
  char target[64];
  // Reads at most 63 bytes so that the terminator fits. A path that is not a link gives n < 0, and
  // so -1.
  const ssize_t n = readlink(path, target, 63);
  if (n <= 0) return -1;
  target[n] = 0;
  return parse_descriptor(target);
}

FILE* fopen_any(const char* path, const char* mode) {
  const int fd = descriptor_of(path);
  if (fd < 0) return std::fopen(path, mode);
  // Works on a duplicate, so that fclose on the returned stream closes only the copy.
  const int copy = dup(fd);
  if (copy < 0) return nullptr;
  const bool writing = std::strpbrk(mode, "wa+") != nullptr;
  // Any of w, a or + asks for writing. A descriptor opened read-only refuses that up front with
  // EACCES.
  if (writing && (fcntl(copy, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    ::close(copy);
    errno = EACCES;
    return nullptr;
  }
  lseek(copy, 0, SEEK_SET);
  // An existing descriptor is never truncated.
  FILE* f = fdopen(copy, std::strchr(mode, 'w') ? "r+b" : mode);
  if (!f) ::close(copy);
  return f;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool list_files(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  if (!is_directory(dir)) return false;
  DIR* handle = opendir(dir.c_str());
  if (!handle) return false;
  while (const dirent* entry = readdir(handle)) {
    struct stat st;
    // Each entry is stat'ed by its full path, so links to regular files are counted, while
    // directories, . and .. are left out.
    if (stat((dir + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(entry->d_name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>& bytes, uint32_t limit) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  int64_t size = st.st_size;
  // Empty files and files over limit are refused before opening, so a 0-byte file fails just like
  // a missing one.
  if (size < 1 || size > int64_t{limit}) return false;
  FILE* file = fopen_any(path.c_str(), "rb");
  if (!file) return false;
  std::vector<uint8_t> contents(static_cast<size_t>(size));
  bool whole = std::fread(contents.data(), 1, contents.size(), file) == contents.size();
  std::fclose(file);
  if (whole) bytes = std::move(contents);
  return whole;
}

x68k_host file_host() {
  // Value-initialized, so any slot not assigned below stays null.
  x68k_host h{};
  h.open = &open;
  h.close = &close;
  h.read = &read;
  h.write = &write;
  h.seek = &seek;
  h.open_dir = &open_dir;
  h.read_dir = &read_dir;
  h.close_dir = &close_dir;
  h.log = &log;
  h.file_identity = &file_identity;
  h.micros = &micros;
  return h;
}

}  // namespace mac
