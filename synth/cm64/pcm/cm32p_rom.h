// The CM-32P's ROMs as its sample hardware sees them: the program ROM as
// dumped, and a 4 MiB wave memory holding the three wave ROMs and the card
// in board order. The chips' address and data lines reach the board in
// another order than the one their dumps are stored in, so every wave ROM
// and the card pass through the same reordering.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64sim::pcm {

inline constexpr uint32_t kProgramRomBytes = 65536;
inline constexpr uint32_t kWaveRomBytes = 524288;
inline constexpr uint32_t kWaveMemoryBytes = 4194304;
inline constexpr uint32_t kCardWindow = 0x080000;

namespace detail {
// For each wave-memory address bit k (0-18) within a 512 KiB window, the bit
// of the dump address that carries it.
inline constexpr std::array<uint8_t, 19> kWave19 = {0, 5, 4, 6, 1, 2, 3, 8, 10, 13, 9, 7, 11, 12, 16, 14, 15, 17, 18};
// For each bit k (0-7) of a board byte, the bit of the dumped byte.
inline constexpr std::array<uint8_t, 8> kDataLines = {6, 4, 0, 5, 3, 7, 2, 1};

// 524288 bytes in board order; addresses past the image's end read FFh.
std::vector<uint8_t> descramble(std::span<const uint8_t> image, const std::array<uint8_t, 19>& addressMap);
}  // namespace detail

// Whether the image is one of the known cards (1 byte to 512 KiB).
bool isKnownCard(std::span<const uint8_t> image, const RomIdentity& identity = builtInIdentity());

// The card in board order (524288 bytes; a smaller image repeats through the
// window), or empty when the image is not a known card.
std::vector<uint8_t> decodeCardImage(std::span<const uint8_t> image,
                                     const RomIdentity& identity = builtInIdentity());

class Cm32pRom {
 public:
  // False when the program ROM is not 64 KiB or a wave ROM not 512 KiB. A
  // card that is not a known one is no error: the window stays FFh.
  bool load(const RomSet& set, std::span<const uint8_t> cardImage,
            const RomIdentity& identity = builtInIdentity());

  std::vector<uint8_t> program;
  std::vector<uint8_t> waves;
  bool card = false;
};

}  // namespace cm64sim::pcm
