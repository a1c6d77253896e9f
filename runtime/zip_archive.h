// Reading ROM sets packed as ZIP archives. The archive is untrusted input:
// every offset and size is checked in 64 bits against the bytes at hand
// before it is used, and a member's declared size is weighed against a
// memory budget before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kernel_update {

// The reflected CRC-32 of ZIP and zlib (polynomial 0xEDB88320); crc 0 starts
// a new checksum, a previous result continues it.
uint32_t crc32(uint32_t crc, const void* data, size_t length);

}  // namespace kernel_update

namespace mac {

struct ZipMember {
  std::string name;  // the part of the member's name after its last "/"
  std::vector<uint8_t> data;
};

// Every member worth importing, in central-directory order, each inflated
// and checked against its CRC-32. Directory entries, names beginning with "."
// and anything under "__MACOSX/" are skipped. Any damage anywhere fails the
// whole archive: returns false with a sentence for the user in *error.
// `budget_bytes` bounds the sum of the members' sizes.
bool read_zip(std::span<const uint8_t> archive, uint64_t budget_bytes, std::vector<ZipMember>* members,
              std::string* error);

}  // namespace mac
