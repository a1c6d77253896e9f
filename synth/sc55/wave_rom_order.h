// The unit wires its three 1 MiB wave ROMs to the tone-generator chip with
// crossed address and data lines, so a dump read through an EPROM reader is
// in a scrambled order. The engine reads the bytes the chip sees.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sc55::rom {

// Chip address bit k is dump address bit addressLine[k].
inline constexpr std::array<uint8_t, 20> addressLine = {2, 0, 3, 4, 1, 9, 13, 10, 18, 17,
                                                        6, 15, 11, 16, 8, 5, 12, 7, 14, 19};
// Chip data bit k is dump data bit dataLine[k].
inline constexpr std::array<uint8_t, 8> dataLine = {2, 0, 4, 5, 7, 6, 3, 1};

// The dump address that chip address `chip` reads (below 2^20).
constexpr uint32_t dumpAddress(uint32_t chip) {
  uint32_t address = 0;
  for (int k = 0; k < 20; ++k) {
    if (chip >> k & 1) address |= uint32_t(1) << addressLine[k];
  }
  return address;
}

// The byte the chip sees for a dump byte.
constexpr uint8_t chipByte(uint8_t dump) {
  uint8_t chip = 0;
  for (int k = 0; k < 8; ++k) {
    if (dump >> dataLine[k] & 1) chip |= uint8_t(1 << k);
  }
  return chip;
}

// The dump in chip order, block by 1 MiB block; chip addresses whose dump
// address lies past the end of a shorter input read 0.
std::vector<uint8_t> toChipOrder(std::span<const uint8_t> dump);

}  // namespace sc55::rom
