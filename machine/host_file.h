// Block access to a disk image file through the host's file slots, shared by
// the SASI controller and the SCSI targets: each call opens the file, does
// one thing and closes it again, so the runtime may swap or eject the medium
// between any two commands.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace x68k {

// The host's answer for (path, offset, length); ready when it has no
// media_ready slot.
bool host_media_ready(const x68k_host& host, const char* path, int64_t offset, uint32_t length);

// The file's size in bytes; -1 when it cannot be opened or measured.
int64_t host_file_size(const x68k_host& host, const char* path);

// Reads length bytes at offset; false unless all of them arrived.
bool host_file_read(const x68k_host& host, const char* path, long offset, void* data, long length);

// Writes length bytes at offset. The image never grows: a block beyond its
// end is refused, even when the file shrank after the caller checked it.
bool host_file_overwrite(const x68k_host& host, const char* path, long offset, const void* data, long length);

}  // namespace x68k
