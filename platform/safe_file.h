// The one way to replace a file that must never be left half-written (the
// front end's "settings.ini", imported ROM files): the new content goes to
// the target's name with ".part" appended, is flushed, synced and closed, and
// is then renamed over the target. On any failure the ".part" file is
// removed and the old target stays as it was.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace safe_file {

// `fill` writes the whole new content into the open ".part" stream and
// returns false to abandon the write (a short write, a failed source read,
// a cancelled import).
bool write(const std::string& target, const std::function<bool(std::FILE*)>& fill);
bool write(const std::string& target, const void* data, size_t size);

// The same for "settings.ini", which is rewritten after every change: the
// folder is not synced.
bool replace(const std::string& path, const void* data, size_t size);

// Syncs the folder that holds `path` (the part before its last "/", or "."),
// so that a rename into it survives a power cut. Errors are ignored: the
// file itself is already safe.
void sync_folder(const std::string& path);

// The name a target's temporary file has while it is being written.
inline std::string part_name(const std::string& target) { return target + ".part"; }

}  // namespace safe_file
