// The host side of the machine's file, directory, log and clock slots, and
// the one opener every file of the runtime goes through, so that a file
// handed over as an open descriptor ("/proc/self/fd/N") works wherever a
// normal path does.
#pragma once

#include <cstdio>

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

}  // namespace mac
