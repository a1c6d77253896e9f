// The two drum maps the rhythm parts play from. Each is a copy of one of the
// fourteen drum sets of the rhythm preset table, edited in place by NRPN and
// GS drum writes, with a key map beside it that holds the same data in the
// form the voice engine reads: tones in host order and copies of the assign
// groups, key flags and play-note numbers.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/preset_tables.h"

namespace sc55 {

namespace drum {
inline constexpr int kSets = 14;
inline constexpr size_t kSetSize = 1164;
inline constexpr size_t kProgramMapSize = 128;
// Byte offsets of the per-key arrays inside a set.
inline constexpr size_t kTones = 0;  // 128 big-endian words
inline constexpr size_t kLevel = 256;
inline constexpr size_t kPlayNote = 384;
inline constexpr size_t kAssignGroup = 512;
inline constexpr size_t kPan = 640;
inline constexpr size_t kReverb = 768;
inline constexpr size_t kChorus = 896;
inline constexpr size_t kKeyFlags = 1024;  // bit 0 Rx NOTE OFF, bit 4 Rx NOTE ON
inline constexpr size_t kName = 1152;       // 12 characters
inline constexpr uint8_t kNoteOff = 0x01;
inline constexpr uint8_t kNoteOn = 0x10;

using Set = std::array<uint8_t, kSetSize>;

// The drum set of the table, or none for an index above 13.
const uint8_t* setOf(const RhythmPresetTable& table, int index);
}  // namespace drum

struct DrumKeyMap {
  std::array<uint16_t, 128> tones{};
  std::array<uint8_t, 128> assignGroups{};
  std::array<uint8_t, 128> keyFlags{};
  std::array<uint8_t, 128> playNotes{};
  bool operator==(const DrumKeyMap&) const = default;
};
static_assert(sizeof(DrumKeyMap) == 640);

struct RhythmSettings {
  std::array<drum::Set, 2> maps{};  // map 1, map 2
  std::array<DrumKeyMap, 2> keyMaps{};
  std::array<bool, 16> drumSetMissing{};
  std::array<uint8_t, 16> chosenProgram{};
  std::array<uint8_t, 2> loadedProgram{};

  RhythmSettings();

  void loadSet(int map, const uint8_t* set);
  void rebuildKeyMap(int map);

  // GS 41 mn kk and the nibble blocks 49 mn 00: 0 done, 1 unsupported
  // address, 2 wrong size. Every value is clamped to what a single
  // parameter write accepts.
  int write(std::span<const uint8_t> addressAndData);
  bool operator==(const RhythmSettings&) const = default;
};

}  // namespace sc55
