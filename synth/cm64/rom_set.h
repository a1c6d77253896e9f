// The ROM images an engine is built from, by role, and the model they make.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace cm64sim {

using Bytes = std::vector<uint8_t>;

enum RomRole : int {
  Cm32lControlRom,  // 65536 bytes
  Cm32lPcmRom,      // 1 MiB
  Cm32lReverbRom,   // 32 KiB
  Cm32pProgramRom,  // 65536 bytes
  Cm32pWaveIc18,    // 512 KiB each
  Cm32pWaveIc19,
  Cm32pWaveIc20,
  Mt32ControlRom,  // 65536 bytes, a known version
  Mt32PcmRom,      // derived from the CM-32L PCM ROM's first half
  Mt32ReverbRom,   // 32 KiB
  kRomRoles
};

// An empty image: the role is not present.
using RomSet = std::array<Bytes, kRomRoles>;

enum class SynthModel : int32_t { None = 0, Cm64 = 1, Cm32l = 2, Mt32 = 3 };

// All seven CM-64 roles make a CM-64; otherwise the CM-32L control and PCM
// ROMs a CM-32L; otherwise the MT-32 control and PCM ROMs an MT-32. The first
// rule that holds wins, so CM-32L ROMs are preferred to MT-32 ones.
SynthModel modelOf(const RomSet& set);

}  // namespace cm64sim
