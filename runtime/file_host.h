// The host side of the machine's file, directory, log and clock slots, and
// the one opener every file of the runtime goes through, so that a file
// handed over as an open descriptor ("/proc/self/fd/N") works wherever a
// normal path does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/core_api.h"

namespace mac {

// Slots 0-9 filled (file handles are standard-library streams), 10-13 null.
x68k_host file_host();

// Like fopen, except for a descriptor path: the descriptor is duplicated and
// rewound, never truncated, and the caller's descriptor stays untouched.
// Writing through a read-only descriptor fails with EACCES.
FILE* fopen_any(const char* path, const char* mode);

// The descriptor named by a path of the form "/proc/self/fd/N" (directly or
// as the target of a symbolic link), or -1.
int descriptor_of(const char* path);

// Whether the path names a directory (links followed).
bool is_directory(const std::string& path);

// The names of a folder's regular files (links followed), in byte order.
// False when the folder is not a directory.
bool list_files(const std::string& dir, std::vector<std::string>& names);

// The whole file when it holds 1 to `limit` bytes and reads completely;
// `bytes` is left alone otherwise.
bool read_file(const std::string& path, std::vector<uint8_t>& bytes, uint32_t limit);

}  // namespace mac
