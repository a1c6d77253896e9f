// The XG parameter memory: the byte image that XG parameter addresses
// reach, laid out as the engine keeps it.
#pragma once

#include <cstdint>

namespace xg {

struct synth_state {
  uint8_t parts[64][144];  // part p = port p / 16, channel p % 16
  uint8_t system[7];       // master tune (4 nibbles), volume, attenuator, transpose
  uint8_t mode;            // 1 XG, 0 TG300B
  uint8_t bank_map_select;
  uint8_t effect[118];     // 02 01 00-75
  uint8_t master_eq[21];   // 02 40 00-14
  uint8_t insertion[4][128];
  uint8_t drum_setups[4][79][23];  // notes 13-91
  uint8_t random_byte;             // the driver's random state

  // The byte that XG parameter address (high << 14 | mid << 7 | low) is
  // kept in, or null for an address the memory does not hold.
  uint8_t* find(uint32_t address);
};

namespace settings {

// The byte of a drum-setup note record that drum parameter `number` is
// kept in, or -1 for a parameter the record does not keep.
int drum_setup_index(int number);

}  // namespace settings

}  // namespace xg
