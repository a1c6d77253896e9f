// What the CM-64 module knows of the ROM dumps and card images it accepts:
// the SHA-256 digests of every known image and image piece, the MT-32
// control ROM versions with the places where each keeps its tables, and the
// CM-32P card images. Recognition takes one such record as a parameter, so a
// test can hand its own; the shipped code only ever uses the built-in one.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/sha256.h"

namespace cm64sim {

using Digest = ::sha256::Digest;

inline Digest sha256(std::span<const uint8_t> bytes) { return ::sha256::digest(bytes); }

// "0123..." (64 hex digits) to the digest's bytes, at compile time.
constexpr Digest digestFromHex(const char (&hex)[65]) {
  auto nibble = [](char c) -> uint8_t {
    return uint8_t(c >= 'a' ? c - 'a' + 10 : c >= 'A' ? c - 'A' + 10 : c - '0');
  };
  Digest d{};
  for (int i = 0; i < 32; ++i) d[size_t(i)] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return d;
}

// `pair` of a whole image.
inline constexpr uint8_t kWhole = 255;
inline constexpr int kKnownRomCount = 27;
inline constexpr int kMt32VersionCount = 5;
inline constexpr int kKnownCardCount = 19;
inline constexpr int kPairCount = 7;

// One known image. The table index is its rank: of two images of one role
// the lower index is preferred.
struct KnownRom {
  Digest digest;
  int32_t role;
  uint8_t pair;  // kWhole, or the pair 0-6 this piece belongs to
  uint8_t half;  // 0 or 1 within the pair; 0 for whole images
};

// Where a control ROM keeps its tables: entries 0-18 are ROM addresses of the
// tables of the same name (0 = absent), the rest describe the timbre banks,
// the PCM wave table and the rhythm setups.
enum LayoutEntry : int {
  masterAttenAt,
  volumeDutyAt,
  reverbSwitchBitsAt,
  panBitsAt,
  keyFollowIndexAt,
  keyFollowScaleAt,
  tvfBiasScaleAt,
  tvaBiasScaleAt,
  structureFlagsAt,
  partialCountByMuteAt,
  semitonePitchAt,
  pitchEnvTimeAt,
  timbreMaxAt,
  systemMaxAt,
  patchMaxAt,
  rhythmMaxAt,
  defaultReserveAt,
  defaultPanpotAt,
  defaultTimbreAt,
  timbreBankA,
  timbreBankABase,
  timbreBankB,
  timbreBankBBase,
  timbresPacked,
  rhythmTimbreTable,
  rhythmTimbreCount,
  pcmTable,
  pcmCount,
  rhythmSetupTable,
  rhythmSetupCount,
  kLayoutEntries
};

using RomLayout = std::array<uint32_t, kLayoutEntries>;

struct Mt32Version {
  const char* name;
  Digest digest;                     // the whole 64 KiB image
  std::array<Digest, 2> halfDigests;  // even bytes, odd bytes
  RomLayout layout;
};

struct RomIdentity {
  std::array<KnownRom, kKnownRomCount> roms;
  std::array<Mt32Version, kMt32VersionCount> mt32Versions;
  std::array<Digest, kKnownCardCount> cards;
};

namespace detail {
extern const std::array<KnownRom, kKnownRomCount> kKnownRoms;
}  // namespace detail

// The CM-32L control ROM's layout.
extern const RomLayout kCm32l;
extern const std::array<Mt32Version, kMt32VersionCount> kMt32Versions;

namespace pcm::detail {
extern const std::array<Digest, kKnownCardCount> kKnownCards;
}  // namespace pcm::detail

// The record of the real dumps: kKnownRoms, kMt32Versions and kKnownCards.
const RomIdentity& builtInIdentity();

}  // namespace cm64sim
