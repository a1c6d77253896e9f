#include "synth/sc55/preset_tables.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace sc55 {

SystemDefaults copySystemDefaults(std::span<const uint8_t> rom256) {
  SystemDefaults defaults;
  std::copy_n(&rom256[0x3CA00], defaults.bytes.size(), defaults.bytes.begin());
  return defaults;
}

RhythmPresetTable copyRhythmPresets(std::span<const uint8_t> rom256) {
  // The ROM keeps the rhythm sets in three pieces: a 128-byte head, fourteen
  // 1164-byte blocks and a 128-byte tail beyond the system defaults.
  RhythmPresetTable table;
  auto out = table.bytes.begin();
  out = std::copy_n(&rom256[0x38000], 128, out);
  out = std::copy_n(&rom256[0x38080], 14 * 1164, out);
  std::copy_n(&rom256[0x3D168], 128, out);
  return table;
}

MelodicPresetTable copyMelodicPresets(std::span<const uint8_t> rom256) {
  MelodicPresetTable table;
  for (size_t i = 0; i < table.words.size(); ++i) table.words[i] = byte_order::load_be16(&rom256[0x30000 + 2 * i]);
  return table;
}

}  // namespace sc55
