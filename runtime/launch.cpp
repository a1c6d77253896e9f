#include "runtime/launch.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "runtime/file_host.h"

namespace mac {

namespace {

// Everything after the last "." of the whole path, lower-cased. The search
// does not stop at "/", so a dot in a folder name counts when the file name
// has none; a path whose only dot is its first character has no extension.
std::string lower_ext(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The characters isspace accepts in the C locale; spelled out so that the
// host's locale cannot change what a list means.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits at every "/" and folds the pieces onto parts: empty pieces and "."
// vanish, ".." takes back the last part. False when ".." finds nothing to take
// back, so a path can never climb above its prefix.
bool fold_components(const std::string& text, std::vector<std::string>& parts) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::size_t end = slash == std::string::npos ? text.size() : slash;
    const std::string piece = text.substr(start, end - start);
    if (piece == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

int disk_kind(const std::string& path) {
  static const char* const kFloppy[] = {"xdf", "hdm", "2hd", "dim", "d88",
                                        "88d", "d8u", "dsk", "dup", "img"};
  const std::string ext = lower_ext(path);
  for (const char* e : kFloppy)
    if (ext == e) return kDiskFloppy;
  if (ext == "hdf") return kDiskSasi;
  if (ext == "hds") return kDiskScsi;
  return kDiskNone;
}

bool is_m3u(const std::string& path) { return lower_ext(path) == "m3u"; }

std::vector<std::string> parse_m3u(const std::string& text) {
  std::vector<std::string> entries;
  if (text.size() > kM3uMaxBytes) return entries;
  std::size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::size_t first = pos, last = end;
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    if (first < last && text[first] != '#') entries.push_back(text.substr(first, last - first));
    pos = end + 1;
  }
  return entries;
}

bool read_m3u(const std::string& path, std::string* text) {
  text->clear();
  std::FILE* f = fopen_any(path.c_str(), "rb");
  if (!f) return false;
  char piece[4096];
  bool ok = true;
  while (true) {
    const std::size_t n = std::fread(piece, 1, sizeof piece, f);
    text->append(piece, n);
    if (text->size() > kM3uMaxBytes) {
      ok = false;
      break;
    }
    if (n < sizeof piece) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  if (!ok) {
    text->clear();
    text->shrink_to_fit();
  }
  return ok;
}

bool m3u_relative(std::string& entry) {
  for (char& c : entry)
    if (c == '\\') c = '/';
  return !entry.empty() && entry[0] != '/' && entry.find(':') == std::string::npos;
}

bool launch_plan(const std::vector<std::string>& paths, LaunchPlan* plan) {
  *plan = LaunchPlan{};
  const int32_t count = static_cast<int32_t>(paths.size());
  for (int32_t i = 0; i < count; ++i) {
    const int kind = disk_kind(paths[i]);
    if (kind == kDiskNone) continue;
    // The first disk decides the whole plan: a game that starts from a hard
    // disk gets no floppies, one that starts from a floppy no hard disk.
    if (kind == kDiskScsi) {
      plan->scsi0 = i;
      plan->scsi_boot = true;
    } else if (kind == kDiskSasi) {
      plan->hd0 = i;
    } else {
      plan->fd0 = i;
      for (int32_t j = i + 1; j < count; ++j) {
        if (disk_kind(paths[j]) == kDiskFloppy) {
          plan->fd1 = j;
          break;
        }
      }
    }
    return true;
  }
  return false;
}

int resolve_in_roots(const std::vector<std::string>& roots, const std::string& list,
                     const std::string& entry, std::string& out) {
  std::string rel = entry;
  if (!m3u_relative(rel) || list.empty()) return -1;

  // The prefix is the part no entry may climb above: "/" of an absolute path,
  // or a device name such as "sd:".
  std::size_t prefix_length = 1;
  if (list[0] != '/') {
    const std::size_t colon = list.find(':');
    if (colon == std::string::npos) return -1;
    prefix_length = colon + 1;
  }
  const std::string prefix = list.substr(0, prefix_length);
  const std::string rest = list.substr(prefix_length);
  const std::size_t last_slash = rest.rfind('/');
  const std::string folder = last_slash == std::string::npos ? std::string() : rest.substr(0, last_slash);

  std::vector<std::string> parts;
  if (!fold_components(folder, parts) || !fold_components(rel, parts) || parts.empty()) return -1;
  std::string candidate = prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) candidate += '/';
    candidate += parts[i];
  }

  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::string root = roots[i];
    if (root.empty()) continue;
    // The appended "/" keeps /games from containing /gamesX.
    if (root.back() != ':' && root.back() != '/') root += '/';
    if (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0) {
      out = candidate;
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace mac

extern "C" {

int mac_is_m3u(const char* path) { return path && mac::is_m3u(path) ? 1 : 0; }

int mac_parse_m3u(const char* text, char* out, int capacity) {
  if (capacity <= 0 || !out) return -1;
  // Bounded scan: a text past the limit gives no entries without being
  // measured or copied whole.
  const std::size_t length = text ? strnlen(text, mac::kM3uMaxBytes + 1) : 0;
  const std::vector<std::string> entries = mac::parse_m3u(std::string(text ? text : "", length));
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += '\n';
    joined += entries[i];
  }
  if (joined.size() >= static_cast<std::size_t>(capacity)) return -1;
  std::memcpy(out, joined.c_str(), joined.size() + 1);
  return static_cast<int>(entries.size());
}

int mac_launch_plan(const char* const* paths, int count, int32_t* out) {
  if (count <= 0 || !paths || !out) return -1;
  std::vector<std::string> list;
  list.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) list.emplace_back(paths[i] ? paths[i] : "");
  mac::LaunchPlan plan;
  if (!mac::launch_plan(list, &plan)) return -1;
  out[0] = plan.fd0;
  out[1] = plan.fd1;
  out[2] = plan.hd0;
  out[3] = plan.scsi0;
  out[4] = plan.scsi_boot ? 1 : 0;
  return 0;
}

int mac_resolve_in_roots(const char* const* roots, int count, const char* list,
                         const char* entry, char* out, int capacity) {
  if (capacity <= 0 || !out) return -1;
  std::vector<std::string> root_list;
  for (int i = 0; roots && i < count; ++i) root_list.emplace_back(roots[i] ? roots[i] : "");
  std::string path;
  const int index = mac::resolve_in_roots(root_list, list ? list : "", entry ? entry : "", path);
  if (index < 0 || path.size() >= static_cast<std::size_t>(capacity)) return -1;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return index;
}

}  // extern "C"
