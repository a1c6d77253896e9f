// The tables the MIDI player takes from the 256 KiB ROM when an engine is
// built: the power-on system and part settings, the rhythm sets and the
// melodic tone map. Copied whole here; the player reads their fields.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sc55 {

struct PartSettings;
struct PartControllerState;

struct SystemDefaults {
  std::array<uint8_t, 1896> bytes;

  // The power-on parts; with `nrpn` every part also receives NRPN.
  PartSettings parts(bool nrpn) const;
  PartControllerState controllers() const;
};

struct RhythmPresetTable {
  std::array<uint8_t, 16552> bytes;
};

// Big-endian words of the ROM in host order.
struct MelodicPresetTable {
  std::array<uint16_t, 16384> words;
};

// The caller has checked that the ROM is the recognised 256 KiB ROM.
SystemDefaults copySystemDefaults(std::span<const uint8_t> rom256);
RhythmPresetTable copyRhythmPresets(std::span<const uint8_t> rom256);
MelodicPresetTable copyMelodicPresets(std::span<const uint8_t> rom256);

}  // namespace sc55
