// The SC-88Pro's wave ROMs are dumped as the chips store them: the board
// wires both address and data lines in a shuffled order, separately within
// each 1 MiB block. This undoes that wiring.
#pragma once

#include <cstdint>
#include <vector>

namespace gs88 {

// The unscrambled bytes, same size; fails unless the size is a whole number
// of MiB.
std::vector<uint8_t> unscrambleWaveRom(const std::vector<uint8_t>& dump);

}  // namespace gs88
