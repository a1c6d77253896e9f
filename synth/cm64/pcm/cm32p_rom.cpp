/*
 * Puts dumped wave ROM and card images into board order and fills the CM-32P's program ROM and 4
 * MiB wave memory. descramble permutes address bits through the 19-entry map and data bits through
 * kDataLines. decodeCardImage accepts only images whose SHA-256 digest is in the identity's card
 * list and repeats a shorter image through 512 KiB before descrambling. Cm32pRom::load checks the
 * sizes, places the three wave ROMs at 0, 1 MiB and 2 MiB and a known card at kCardWindow.
 */
#include "synth/cm64/pcm/cm32p_rom.h"

#include <algorithm>

namespace cm64sim::pcm {

namespace detail {

std::vector<uint8_t> descramble(std::span<const uint8_t> image, const std::array<uint8_t, 19>& addressMap) {
  // Address bits 0-9 and 10-18 map independently, so two small tables turn
  // every board address into its dump address with one OR.
  std::array<uint32_t, 1024> low{};
  // Nine address bits (10-18) give 512 entries.
  std::array<uint32_t, 512> high{};
  for (uint32_t i = 0; i < 1024; ++i) {
    for (int k = 0; k < 10; ++k) {
      // e.g. i = 2 has bit 1 set, which sets dump bit 5.
      if (i & (1u << k)) low[i] |= 1u << addressMap[size_t(k)];
    }
  }
  for (uint32_t j = 0; j < 512; ++j) {
    for (int k = 0; k < 9; ++k) {
      if (j & (1u << k)) high[j] |= 1u << addressMap[size_t(10 + k)];
    }
  }
  std::array<uint8_t, 256> data{};
  for (uint32_t b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      // Board bit k is set when dump bit kDataLines[k] is set.
      if (b & (1u << kDataLines[size_t(k)])) data[b] |= uint8_t(1u << k);
    }
  }
  std::vector<uint8_t> out(kWaveRomBytes);
  for (uint32_t i = 0; i < kWaveRomBytes; ++i) {
    const uint32_t s = low[i & 0x3FF] | high[i >> 10];
    // Dump addresses past the image read FFh, which stays FFh after the data permutation.
    out[i] = data[s < image.size() ? image[s] : 0xFF];
  }
  return out;
}

}  // namespace detail

bool isKnownCard(std::span<const uint8_t> image, const RomIdentity& identity) {
  // Empty images and images over 512 KiB are rejected before hashing.
  if (image.empty() || image.size() > kWaveRomBytes) return false;
  const Digest d = sha256(image);
  return std::find(identity.cards.begin(), identity.cards.end(), d) != identity.cards.end();
}

std::vector<uint8_t> decodeCardImage(std::span<const uint8_t> image, const RomIdentity& identity) {
  if (!isKnownCard(image, identity)) return {};
  std::vector<uint8_t> window(kWaveRomBytes);
  // A smaller image repeats; e.g. a 128 KiB card is copied four times.
  for (size_t at = 0; at < window.size(); at += image.size()) {
    const size_t n = std::min(image.size(), window.size() - at);
    std::copy_n(image.begin(), n, window.begin() + std::ptrdiff_t(at));
  }
  return detail::descramble(window, detail::kWave19);
}

bool Cm32pRom::load(const RomSet& set, std::span<const uint8_t> cardImage, const RomIdentity& identity) {
  // Reset first, so a failed load leaves empty vectors and no card.
  card = false;
  program.clear();
  waves.clear();
  if (set[Cm32pProgramRom].size() != kProgramRomBytes) return false;
  for (int role : {Cm32pWaveIc18, Cm32pWaveIc19, Cm32pWaveIc20}) {
    if (set[size_t(role)].size() != kWaveRomBytes) return false;
  }
  program = set[Cm32pProgramRom];
  // Areas no ROM fills, 3 MiB upward and the card window without a card, read FFh.
  waves.assign(kWaveMemoryBytes, 0xFF);
  const struct {
    int role;
    uint32_t at;
  } placed[] = {{Cm32pWaveIc18, 0x000000}, {Cm32pWaveIc19, 0x100000}, {Cm32pWaveIc20, 0x200000}};
  for (const auto& p : placed) {
    const std::vector<uint8_t> board = detail::descramble(set[size_t(p.role)], detail::kWave19);
    std::copy(board.begin(), board.end(), waves.begin() + p.at);
  }
  const std::vector<uint8_t> decoded = decodeCardImage(cardImage, identity);
  if (!decoded.empty()) {
    std::copy(decoded.begin(), decoded.end(), waves.begin() + kCardWindow);
    card = true;
  }
  return true;
}

}  // namespace cm64sim::pcm
