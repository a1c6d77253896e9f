// Recognising the files of the module folder and sorting them into a ROM
// set: whole images by role (the better-ranked copy wins), pieces of pairs
// joined when both have come, the MT-32 PCM ROM derived from the CM-32L one.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64sim {

// One identification: the table index and the part of the offered image
// that matched.
struct RomMatch {
  uint64_t index;
  uint64_t offset;
  uint64_t length;
};

// The number of matches (0-2): the whole image, or for a 1 MiB image whose
// digest is unknown, its two 512 KiB halves as the halves of the CM-32L PCM
// ROM.
int identifyRom(std::span<const uint8_t> image, RomMatch (&matches)[2],
                const RomIdentity& identity = builtInIdentity());

// Seen-ROM mask bit of a table record: bit r for a whole image of role r,
// bit 16 + 2 pair + half for a piece of a pair.
uint32_t maskOf(const KnownRom& rom);

// The model that a set collected from the ROMs of a seen-ROM mask would make.
SynthModel seen_model(uint32_t mask);

class RomCollector {
 public:
  explicit RomCollector(const RomIdentity& identity = builtInIdentity()) : identity_(&identity) {}
  virtual ~RomCollector() = default;

  // Mask of everything the image matched (0 = nothing), also of matches not
  // kept because a better or earlier copy was there.
  uint32_t add(Bytes&& image);
  // The collected set; the collector is left empty.
  RomSet take();

  const RomIdentity& identity() const { return *identity_; }

  RomSet slots;
  std::array<uint64_t, kRomRoles> slotIndex{};
  std::array<std::array<Bytes, 2>, kPairCount> halves;

 private:
  const RomIdentity* identity_;
};

}  // namespace cm64sim
