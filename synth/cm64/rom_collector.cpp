/*
 * Identifies ROM images by their SHA-256 digest against a RomIdentity table and gathers them into
 * a RomSet. add matches either a whole image or the two 512 KiB halves of an unknown 1 MiB image.
 * It stores whole images by role and pieces by pair and half. take joins each completed pair,
 * feeds the result back through add, fills the MT-32 PCM slot from CM-32L PCM data when needed,
 * and leaves the collector empty. maskOf and seen_model let a caller predict the resulting model
 * from which ROMs have been seen, without holding any bytes.
 */
#include "synth/cm64/rom_collector.h"

#include <algorithm>
#include <utility>

namespace cm64sim {

namespace {

constexpr size_t kMiB = 1048576;
constexpr size_t kHalf = 524288;
constexpr int kPcmPair = 1;

int lookup(const RomIdentity& identity, std::span<const uint8_t> bytes) {
  const Digest d = sha256(bytes);
  for (int i = 0; i < kKnownRomCount; ++i) {
    // First match in table order; -1 when the digest is unknown.
    if (identity.roms[size_t(i)].digest == d) return i;
  }
  return -1;
}

bool isPcmHalf(const RomIdentity& identity, int index, uint8_t half) {
  if (index < 0) return false;
  const KnownRom& rom = identity.roms[size_t(index)];
  // Only pieces of kPcmPair count, and each half must sit in its own place: the first 512 KiB must
  // be half 0 and the last must be half 1.
  return rom.pair == kPcmPair && rom.half == half;
}

}  // namespace

SynthModel modelOf(const RomSet& set) {
  bool cm64 = true;
  // Cm64 needs every role from Cm32lControlRom to Cm32pWaveIc20, and it is tested first.
  for (int role = Cm32lControlRom; role <= Cm32pWaveIc20; ++role) cm64 = cm64 && !set[size_t(role)].empty();
  if (cm64) return SynthModel::Cm64;
  if (!set[Cm32lControlRom].empty() && !set[Cm32lPcmRom].empty()) return SynthModel::Cm32l;
  if (!set[Mt32ControlRom].empty() && !set[Mt32PcmRom].empty()) return SynthModel::Mt32;
  return SynthModel::None;
}

int identifyRom(std::span<const uint8_t> image, RomMatch (&matches)[2], const RomIdentity& identity) {
  const int whole = lookup(identity, image);
  if (whole >= 0) {
    matches[0] = {uint64_t(whole), 0, image.size()};
    return 1;
  }
  // The split into halves is tried only for images of exactly 1 MiB.
  if (image.size() != kMiB) return 0;
  int count = 0;
  const int first = lookup(identity, image.first(kHalf));
  if (isPcmHalf(identity, first, 0)) matches[count++] = {uint64_t(first), 0, kHalf};
  const int last = lookup(identity, image.last(kHalf));
  if (isPcmHalf(identity, last, 1)) matches[count++] = {uint64_t(last), kHalf, kHalf};
  return count;
}

uint32_t maskOf(const KnownRom& rom) {
  if (rom.pair == kWhole) return 1u << rom.role;
  return 1u << (16 + 2 * rom.pair + rom.half);
}

SynthModel seen_model(uint32_t mask) {
  // The mask is completed as take would complete it. Both pieces of pair 0 (bits 16 and 17) add
  // bit 18, both pieces of pair 1 add role 1, and both pieces of any later pair add
  // Mt32ControlRom.
  if ((mask & (3u << 16)) == (3u << 16)) mask |= 1u << 18;
  if ((mask & (3u << 18)) == (3u << 18)) mask |= 1u << 1;
  for (int pair = 2; pair < kPairCount; ++pair) {
    const uint32_t both = 3u << (16 + 2 * pair);
    if ((mask & both) == both) mask |= 1u << Mt32ControlRom;
  }
  uint32_t roles = mask & 0xFFFF;
  // Role 1 or bit 18 stands for the data take uses to fill Mt32PcmRom.
  if (mask & ((1u << 1) | (1u << 18))) roles |= 1u << Mt32PcmRom;
  RomSet present;
  for (int role = 0; role <= Mt32PcmRom; ++role) {
    // One-byte placeholders, since modelOf only tests whether a slot is empty.
    if (roles & (1u << role)) present[size_t(role)].resize(1);
  }
  return modelOf(present);
}

uint32_t RomCollector::add(Bytes&& image) {
  RomMatch matches[2];
  const int count = identifyRom(image, matches, *identity_);
  uint32_t mask = 0;
  // Matches are taken last to first so that the only possible move of image, a whole match at
  // index 0, comes after any copy from it.
  for (int m = count - 1; m >= 0; --m) {
    const RomMatch& match = matches[m];
    const KnownRom& rom = identity_->roms[match.index];
    mask |= maskOf(rom);
    Bytes* target = nullptr;
    if (rom.pair == kWhole) {
      const size_t role = size_t(rom.role);
      // An occupied slot is replaced only by a lower table index, so a duplicate or a worse-ranked
      // copy is dropped.
      if (!slots[role].empty() && slotIndex[role] <= match.index) continue;
      target = &slots[role];
      slotIndex[role] = match.index;
    } else {
      Bytes& half = halves[rom.pair][rom.half];
      // The first copy of a piece is kept.
      if (!half.empty()) continue;
      target = &half;
    }
    if (match.offset == 0 && match.length == image.size()) {
      *target = std::move(image);
    } else {
      target->assign(image.begin() + std::ptrdiff_t(match.offset),
                     image.begin() + std::ptrdiff_t(match.offset + match.length));
    }
  }
  return mask;
}

RomSet RomCollector::take() {
  for (int pair = 0; pair < kPairCount; ++pair) {
    Bytes& first = halves[size_t(pair)][0];
    Bytes& second = halves[size_t(pair)][1];
    if (first.empty() || second.empty()) continue;
    // Pair 1 is not joined when a whole CM-32L PCM image is already present.
    if (pair == kPcmPair && !slots[Cm32lPcmRom].empty()) continue;
    Bytes joined;
    if (pair <= kPcmPair) {
      joined.reserve(first.size() + second.size());
      joined.insert(joined.end(), first.begin(), first.end());
      joined.insert(joined.end(), second.begin(), second.end());
    } else {
      // Two chips of one 16-bit bus: even bytes from the first, odd from the
      // second. Unequal dumps pair only as far as both go, so no byte of the
      // result is invented.
      const size_t common = std::min(first.size(), second.size());
      joined.resize(2 * common);
      for (size_t i = 0; i < common; ++i) {
        joined[2 * i] = first[i];
        joined[2 * i + 1] = second[i];
      }
    }
    // The joined image is identified like any other. Pair 0 is joined first, so if its result is
    // identified as a piece of pair 1, pair 1 can complete in the same pass.
    add(std::move(joined));
  }
  // MT-32 PCM data comes from the first PCM piece, or else from the first 512 KiB of a 1 MiB
  // CM-32L PCM image.
  if (!slots[Mt32ControlRom].empty() && slots[Mt32PcmRom].empty()) {
    const Bytes& firstHalf = halves[kPcmPair][0];
    const Bytes& pcm = slots[Cm32lPcmRom];
    if (!firstHalf.empty()) {
      slots[Mt32PcmRom] = firstHalf;
    } else if (pcm.size() == kMiB) {
      slots[Mt32PcmRom].assign(pcm.begin(), pcm.begin() + kHalf);
    }
  }
  RomSet result = std::move(slots);
  // A moved-from container is only in a valid state, so all three are reassigned to leave the
  // collector empty and reusable.
  slots = RomSet{};
  slotIndex = {};
  halves = {};
  return result;
}

}  // namespace cm64sim
