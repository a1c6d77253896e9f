// The disk calls of the emulation API. Every path is checked on the calling
// thread, and a refused one posts nothing; a command carries its own copy of
// each path.
#include "runtime/emulator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "machine/core_api.h"
#include "runtime/emulator_commands.h"
#include "runtime/file_host.h"

namespace mac {

namespace {

constexpr int kPathLimit = 300;  // bytes, the terminating NUL not counted

// A copy of a path for a command; null stays null.
struct PathCopy {
  explicit PathCopy(const char* path) : present(path != nullptr), text(path ? path : "") {}
  const char* get() const { return present ? text.c_str() : nullptr; }
  bool present;
  std::string text;
};

// Null is acceptable (it empties a slot); anything else must be a readable
// regular file named in fewer than 300 bytes, without a line break.
bool usable(const char* path) {
  if (!path) return true;
  if (strnlen(path, kPathLimit) >= size_t(kPathLimit)) return false;
  if (std::strpbrk(path, "\r\n")) return false;  // "config" keeps one path per line
  struct stat st;
  int fd = descriptor_of(path);
  if (fd >= 0) return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, R_OK) == 0;
}

}  // namespace

}  // namespace mac

using namespace mac;

int mac_set_fd(int drive, const char* path) {
  if (!usable(path)) return -1;
  post([drive, copy = PathCopy(path)] { x68k_set_fd(drive, copy.get()); });
  return 0;
}

int mac_set_hd(int unit, const char* path) {
  if (!usable(path)) return -1;
  post([unit, copy = PathCopy(path)] { x68k_set_hd(static_cast<unsigned>(unit), copy.get()); });
  return 0;
}

int mac_set_scsi(int id, const char* path) {
  if (!usable(path)) return -1;
  post([id, copy = PathCopy(path)] { x68k_set_scsi(id, copy.get()); });
  return 0;
}

int mac_launch(const char* fd0, const char* fd1, const char* hd0, const char* scsi0,
               int boot_scsi) {
  if (!usable(fd0) || !usable(fd1) || !usable(hd0) || !usable(scsi0)) return -1;
  post([fd0 = PathCopy(fd0), fd1 = PathCopy(fd1), hd0 = PathCopy(hd0),
        scsi0 = PathCopy(scsi0), boot_scsi] {
    // A drive the plan does not name is emptied; the hard disks stay.
    x68k_set_fd(0, fd0.text.empty() ? nullptr : fd0.get());
    x68k_set_fd(1, fd1.text.empty() ? nullptr : fd1.get());
    if (!hd0.text.empty()) x68k_set_hd(0, hd0.get());
    if (!scsi0.text.empty()) x68k_set_scsi(0, scsi0.get());
    x68k_set_boot_device(boot_scsi ? 0 : -1);
    x68k_reset();
  });
  return 0;
}

void mac_set_boot_device(int device) {
  post([device] { x68k_set_boot_device(device); });
}
