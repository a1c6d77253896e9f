/*
 * Finds a dump's slot by comparing its SHA-256 digest with each slot digest of the given identity,
 * in slot order.
 */
#include "synth/sc55/rom_identity.h"

namespace sc55::rom {

int recognise(std::span<const uint8_t> dump, const Identity& identity) {
  if (dump.empty() || dump.size() > kLargestDump) return -1;
  const sha256::Digest digest = sha256::digest(dump);
  for (int slot = 0; slot < kSlots; ++slot) {
    if (digest == identity.dumps[slot]) return slot;
  }
  return -1;
}

}  // namespace sc55::rom
