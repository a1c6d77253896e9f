#include "runtime/import.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/safe_file.h"
#include "runtime/file_host.h"
#include "runtime/synth_host.h"
#include "runtime/zip_archive.h"

namespace mac {

namespace {

constexpr size_t kCopyChunkBytes = 1048576;
// Archives and their unpacked members are held in memory at once. ROM sets
// are some tens of megabytes; the bound keeps a hostile or mistaken archive
// from taking the machine's memory, handhelds with 1 GiB included.
constexpr uint64_t kMaxHeldBytes = uint64_t(1) << 30;

const char* const kModuleFolders[] = {"sc55", "sc88pro", "cm64", "mu2000", "fluidsynth"};
const char* const kSystemRoms[] = {"scsiexrom.dat", "iplrom.dat", "cgrom.dat"};

constexpr char kCannotRead[] = "The file cannot be read.";
constexpr char kCannotWrite[] = "The file cannot be written to the data folder.";
constexpr char kStopped[] = "The import was stopped.";
constexpr char kTooLarge[] = "The ZIP archive is too large to unpack in memory.";

std::atomic<bool> cancelled{false};
thread_local std::string last_error;
thread_local std::string last_name;
thread_local std::string last_skipped;

bool fail(const char* text) {
  last_error = text;
  return false;
}

// Half the machine's memory, at most kMaxHeldBytes.
uint64_t memory_budget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_bytes = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_bytes <= 0) return kMaxHeldBytes;
  return std::min(kMaxHeldBytes, uint64_t(pages) * uint64_t(page_bytes) / 2);
}

// The size of a regular file, -1 for anything else or when it cannot be
// examined; a descriptor path is examined through its descriptor.
int64_t file_size(const char* path) {
  struct stat st;
  const int fd = descriptor_of(path);
  if ((fd >= 0 ? fstat(fd, &st) : stat(path, &st)) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

std::string after_last_slash(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stored_name(const char* path) {
  constexpr std::string_view kFdPrefix = "/proc/self/fd/";
  if (!std::string_view(path).starts_with(kFdPrefix) || descriptor_of(path) < 0) return after_last_slash(path);
  char target[4096];
  const ssize_t n = readlink(path, target, sizeof target - 1);
  // Pipes and sockets have no file name; their number is all there is.
  if (n <= 0 || target[0] != '/') return after_last_slash(path);
  std::string_view real(target, size_t(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (real.ends_with(kDeleted)) real.remove_suffix(kDeleted.size());
  const std::string name = after_last_slash(real);
  return name.empty() ? after_last_slash(path) : name;
}

bool ends_with_zip(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".zip";
}

bool starts_like_zip(const char* path) {
  std::FILE* f = fopen_any(path, "rb");
  if (!f) return false;
  uint8_t head[4] = {};
  const bool whole = std::fread(head, 1, 4, f) == 4;
  std::fclose(f);
  return whole && head[0] == 0x50 && head[1] == 0x4B && head[2] == 0x03 && head[3] == 0x04;
}

// The safe copy: the source goes in 1 MiB chunks into target + ".part",
// which replaces the target only once it is complete and synced.
bool copy_file(const char* source, const std::string& target) {
  std::FILE* in = fopen_any(source, "rb");
  if (!in) return fail(kCannotRead);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyChunkBytes]);
  if (!buffer) {
    std::fclose(in);
    return fail(kCannotRead);
  }
  const char* why = kCannotWrite;
  const bool ok = safe_file::write(target, [&](std::FILE* out) {
    for (;;) {
      if (cancelled) {
        why = kStopped;
        return false;
      }
      const size_t n = std::fread(buffer.get(), 1, kCopyChunkBytes, in);
      if (n && std::fwrite(buffer.get(), 1, n, out) != n) return false;
      if (n < kCopyChunkBytes) {
        if (!std::ferror(in)) return true;
        why = kCannotRead;
        return false;
      }
    }
  });
  std::fclose(in);
  return ok || fail(why);
}

bool write_member(const std::string& target, const std::vector<uint8_t>& data) {
  if (cancelled) return fail(kStopped);
  return safe_file::write(target, data.data(), data.size()) || fail(kCannotWrite);
}

// A ".part" file left by an import that was cut short (the program ended
// mid-copy) is of no use to anyone.
void remove_stale_parts(const std::string& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".part") && it->is_regular_file(ec)) std::filesystem::remove(it->path(), ec);
  }
}

bool make_folder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) == 0 || (errno == EEXIST && is_directory(folder.c_str()))) {
    remove_stale_parts(folder);
    return true;
  }
  return fail(kCannotWrite);
}

bool skipped_in_walk(const std::string& name) { return name.empty() || name[0] == '.' || name == "__MACOSX"; }

// A tree or an archive is flattened into one folder, so files of one name
// meet there and the later one takes the earlier one's place. Only the
// later is written; the earlier are named, so the count says what the
// folder holds and the user learns which file is not there.
std::vector<bool> last_of_each_name(const std::vector<std::string>& names, const std::vector<std::string>& shown) {
  std::vector<bool> kept(names.size(), true);
  for (size_t i = 0; i < names.size(); ++i) {
    for (size_t later = i + 1; later < names.size(); ++later) {
      if (names[later] != names[i]) continue;
      kept[i] = false;
      if (!last_skipped.empty()) last_skipped += ", ";
      last_skipped += shown[i];
      break;
    }
  }
  return kept;
}

int import_folder(const char* path, const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  // Symbolic links to folders are not followed: a link loop cannot trap the
  // walk, and a link cannot pull in a tree the user did not pick.
  fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (skipped_in_walk(name)) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(it->path().string());
  }
  if (ec) return fail(kCannotRead), -1;
  if (files.empty()) return fail("No files to import were found in the folder."), -1;
  if (!make_folder(folder)) return -1;
  std::vector<std::string> names, shown;
  for (const std::string& file : files) {
    names.push_back(after_last_slash(file));
    shown.push_back(fs::path(file).lexically_relative(path).string());
  }
  const std::vector<bool> kept = last_of_each_name(names, shown);
  int written = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!kept[i]) continue;
    if (!copy_file(files[i].c_str(), folder + "/" + names[i])) return -1;
    ++written;
  }
  return written;
}

int import_archive(const char* path, const std::string& folder) {
  const int64_t size = file_size(path);
  if (size < 0) return fail(kCannotRead), -1;
  const uint64_t budget = memory_budget();
  if (uint64_t(size) > budget) return fail(kTooLarge), -1;

  std::vector<uint8_t> archive;
  std::vector<ZipMember> members;
  std::string why;
  try {
    archive.resize(size_t(size));
    std::FILE* in = fopen_any(path, "rb");
    if (!in) return fail(kCannotRead), -1;
    size_t got = 0;
    while (got < archive.size() && !cancelled) {
      const size_t want = std::min(kCopyChunkBytes, archive.size() - got);
      const size_t n = std::fread(archive.data() + got, 1, want, in);
      got += n;
      if (n < want) break;
    }
    std::fclose(in);
    if (cancelled) return fail(kStopped), -1;
    // A file that shrank since it was measured is read as it now is.
    archive.resize(got);
    if (!read_zip(archive, budget - uint64_t(size), &members, &why)) {
      last_error = why;
      return -1;
    }
  } catch (const std::bad_alloc&) {
    return fail(kTooLarge), -1;
  }
  archive = {};
  if (members.empty()) return fail("No files to import were found in the ZIP archive."), -1;
  if (!make_folder(folder)) return -1;
  std::vector<std::string> names;
  for (const ZipMember& member : members) names.push_back(member.name);
  const std::vector<bool> kept = last_of_each_name(names, names);
  int written = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (!kept[i]) continue;
    if (!write_member(folder + "/" + members[i].name, members[i].data)) return -1;
    ++written;
  }
  return written;
}

int import_file(const char* data_dir, const char* folder, const char* path) {
  if (!data_dir || !folder || !path) return fail(kCannotRead), -1;
  if (std::none_of(std::begin(kModuleFolders), std::end(kModuleFolders),
                   [&](const char* known) { return std::strcmp(known, folder) == 0; }))
    return fail("There is no sound module folder of that name."), -1;
  if (cancelled) return fail(kStopped), -1;
  const std::string target = std::string(data_dir) + "/" + folder;

  if (is_directory(path)) return import_folder(path, target);
  const std::string name = stored_name(path);
  if (ends_with_zip(name) && starts_like_zip(path)) return import_archive(path, target);
  if (file_size(path) < 0) return fail(kCannotRead), -1;
  if (!make_folder(target) || !copy_file(path, target + "/" + name)) return -1;
  return 1;
}

const char* import_system_rom(const char* data_dir, const char* path) {
  if (!data_dir || !path) return fail(kCannotRead), nullptr;
  if (cancelled) return fail(kStopped), nullptr;
  const int64_t size = file_size(path);
  if (size < 0) return fail(kCannotRead), nullptr;
  const char* name = size == 8192 ? kSystemRoms[0] : size == 131072 ? kSystemRoms[1] : size == 786432 ? kSystemRoms[2] : nullptr;
  if (!name)
    return fail("The file is not an X68000 ROM: IPL, CG and SCSI ROMs are 131072, 786432 and 8192 bytes long."),
           nullptr;
  const std::string dir = data_dir;
  for (const char* rom : kSystemRoms) std::remove(safe_file::part_name(dir + "/" + rom).c_str());
  return copy_file(path, dir + "/" + name) ? name : nullptr;
}

}  // namespace

}  // namespace mac

extern "C" {

const char* mac_import_system_rom(const char* data_dir, const char* path) {
  mac::last_error.clear();
  try {
    return mac::import_system_rom(data_dir, path);
  } catch (const std::exception&) {
    mac::fail(mac::kCannotWrite);
    return nullptr;
  }
}

int mac_import_file(const char* data_dir, const char* folder, const char* path) {
  mac::last_error.clear();
  mac::last_skipped.clear();
  int written = -1;
  try {
    written = mac::import_file(data_dir, folder, path);
  } catch (const std::exception&) {
    mac::fail(mac::kCannotWrite);
    return -1;
  }
  if (written > 0) mac::synth_rescan();
  return written;
}

const char* mac_import_error(void) { return mac::last_error.c_str(); }

const char* mac_import_skipped(void) { return mac::last_skipped.c_str(); }

const char* mac_import_name(const char* path) {
  mac::last_name = path ? mac::stored_name(path) : "";
  return mac::last_name.c_str();
}

void mac_import_cancel(void) { mac::cancelled = true; }

}  // extern "C"
