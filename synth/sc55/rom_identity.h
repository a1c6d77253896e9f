// Which dumps are the SC-55 v1.21 set. A dump is known by the SHA-256 of its
// whole content; the import checks its result against the digest of the
// native sound data the genuine pair gives. Recognition takes the identity as
// a parameter so that tests can stand in their own synthetic set; the front
// always passes `v121`.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/sha256.h"

namespace sc55::rom {

inline constexpr int kSlots = 5;
inline constexpr size_t kProgramRomSize = 32768;    // slot 0
inline constexpr size_t kTableRomSize = 262144;     // slot 1
inline constexpr size_t kWaveRomSize = 1048576;     // slots 2, 3, 4
inline constexpr size_t kLargestDump = kWaveRomSize;

struct Identity {
  // The 32 KiB ROM, the 256 KiB ROM and wave ROMs 1, 2 and 3.
  std::array<sha256::Digest, kSlots> dumps;
  // The native sound data imported from slots 0 and 1.
  sha256::Digest image;
};

// The genuine v1.21 dumps' digests are not known to this build, so the
// shipped identity holds zeros, which no dump hashes to: real dumps are not
// recognised yet.
inline constexpr Identity v121{};

// The slot a dump belongs in, or -1. Empty dumps and dumps larger than a wave
// ROM are refused without hashing.
int recognise(std::span<const uint8_t> dump, const Identity& identity);

}  // namespace sc55::rom
