#include "synth/cm64/pcm/cm32p_sim.h"

namespace cm64sim {

bool Cm32pSim::load(const RomSet& set, std::span<const uint8_t> card, const RomIdentity& identity) {
  auto loaded = std::make_unique<pcm::Cm32pRom>();
  if (!loaded->load(set, card, identity)) return false;
  rom = std::move(loaded);
  clock = 0;
  return true;
}

}  // namespace cm64sim
