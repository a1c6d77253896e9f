/*
 * Keeps the two editable drum maps as raw set bytes, each with a decoded key map beside it.
 * loadSet and write both end in rebuildKeyMap, so the key map reflects the bytes they changed.
 * write decodes the address, checks the size and clamps each value by the array it lands in.
 */
#include "synth/sc55/rhythm_setup.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace sc55 {

// The fourteen sets follow the 128-byte program map, 1164 bytes each: set 3 starts at 128 + 3 *
// 1164 = 3620.
const uint8_t* drum::setOf(const RhythmPresetTable& table, int index) {
  if (index < 0 || index >= kSets) return nullptr;
  return table.bytes.data() + kProgramMapSize + size_t(index) * kSetSize;
}

RhythmSettings::RhythmSettings() {
  // Until a set is loaded, every key's tone reads 0xFFFF, whose bit 15 marks no tone.
  for (DrumKeyMap& keys : keyMaps) keys.tones.fill(0xFFFF);
}

void RhythmSettings::loadSet(int map, const uint8_t* set) {
  // Reads exactly kSetSize bytes; map indexes maps without a check and must be 0 or 1.
  std::copy_n(set, drum::kSetSize, maps[map].begin());
  rebuildKeyMap(map);
}

void RhythmSettings::rebuildKeyMap(int map) {
  const drum::Set& set = maps[map];
  DrumKeyMap& keys = keyMaps[map];
  for (int k = 0; k < 128; ++k) {
    keys.tones[k] = byte_order::load_be16(&set[drum::kTones + 2 * k]);
    keys.assignGroups[k] = set[drum::kAssignGroup + k];
    keys.keyFlags[k] = set[drum::kKeyFlags + k];
    keys.playNotes[k] = set[drum::kPlayNote + k];
  }
}

namespace {

// Block n starts a run of values at this offset; a run may go on into the
// next array but not past the set.
struct Stretch {
  size_t offset;
};

// Blocks 0 to 13 are the lower and upper 64 keys of seven arrays: block 5 gives kAssignGroup + 64
// = 576. Block 14 is the name.
Stretch stretchOf(uint8_t n) {
  if (n == 14) return {drum::kName};
  static constexpr size_t kArrays[7] = {drum::kPlayNote, drum::kLevel, drum::kAssignGroup, drum::kPan,
                                        drum::kReverb,   drum::kChorus, drum::kKeyFlags};
  return {kArrays[n / 2] + 64 * (n % 2)};
}

// Name characters are held to 32..127, and key-flag bytes keep only the two receive bits.
uint8_t limitForOffset(size_t offset, int value) {
  if (offset >= drum::kName) return uint8_t(std::clamp(value, 32, 127));
  if (offset >= drum::kKeyFlags) return uint8_t(value & (drum::kNoteOff | drum::kNoteOn));
  return uint8_t(std::min(value, 127));
}

}  // namespace

int RhythmSettings::write(std::span<const uint8_t> s) {
  if (s.size() < 3) return 2;
  const uint8_t m = s[1] >> 4, n = s[1] & 0x0F, kk = s[2];
  if (m > 1) return 1;
  drum::Set& set = maps[m];
  const std::span<const uint8_t> data = s.subspan(3);
  int result = 0;
  if (s[0] == 0x41) {
    if (n > 8 || kk > 127) return 1;
    if (data.empty()) return 2;
    if (n == 0) {
      if (kk != 0) return 1;
      if (data.size() != 12) return 2;
      for (size_t i = 0; i < 12; ++i) set[drum::kName + i] = limitForOffset(drum::kName, data[i]);
    } else if (n <= 6) {
      static constexpr size_t kArrays[6] = {drum::kPlayNote, drum::kLevel, drum::kAssignGroup,
                                            drum::kPan,      drum::kReverb, drum::kChorus};
      const size_t start = kArrays[n - 1] + kk;
      // Only the end of the set bounds the run, so a long write goes on into the arrays that
      // follow.
      if (start + data.size() > drum::kSetSize) return 2;
      for (size_t i = 0; i < data.size(); ++i) set[start + i] = std::min<uint8_t>(data[i], 127);
    } else {
      const uint8_t bit = n == 7 ? drum::kNoteOff : drum::kNoteOn;
      uint8_t& flags = set[drum::kKeyFlags + kk];
      flags = data[0] != 0 ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
    }
  } else if (s[0] == 0x49) {
    if (n == 15 || kk != 0) return 1;
    if (data.empty()) return 2;
    const Stretch stretch = stretchOf(n);
    // Data bytes are nibble pairs, high nibble first: 07 0F stores 127, and five bytes give three
    // values.
    const size_t values = (data.size() + 1) / 2;
    if (stretch.offset + values > drum::kSetSize) return 2;
    for (size_t i = 0; i < values; ++i) {
      const int first = data[2 * i];
      // A lone last nibble is paired with 0xFF before masking: nibble 3 gives (48 + 255) & 0xFF =
      // 47.
      const int second = 2 * i + 1 < data.size() ? data[2 * i + 1] : 0xFF;
      set[stretch.offset + i] = limitForOffset(stretch.offset + i, (first * 16 + second) & 0xFF);
    }
  } else {
    result = 1;
  }
  // Runs for every address that got this far, the unsupported form included.
  rebuildKeyMap(m);
  return result;
}

}  // namespace sc55
