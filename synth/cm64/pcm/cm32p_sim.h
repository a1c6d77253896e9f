// The PCM part (the CM-32P board) as the engine top holds it: its ROMs and
// card in board order. The board, its control model and its MIDI input take
// their place here as they are built; until then the part renders silence.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "synth/cm64/pcm/cm32p_rom.h"
#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64sim {

class Cm32pSim {
 public:
  // False, with the part as it was, when the ROMs have the wrong sizes.
  bool load(const RomSet& set, std::span<const uint8_t> card, const RomIdentity& identity = builtInIdentity());

  std::unique_ptr<pcm::Cm32pRom> rom;
  const void* observer = nullptr;  // never installed in this system
  uint64_t clock = 0;              // PCM samples taken into the mix
};

}  // namespace cm64sim
