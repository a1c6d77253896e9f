// What the SC-55 SoundFont fuzz target does with one file, shared with the
// run over Debian's damaged banks: open it through the source, then search
// a grid of banks, programs, keys and velocities and read the start of every
// zone found. A zone outside the sample chunk aborts; the sanitizers catch
// any read outside the reader's buffers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "synth/sc55/soundfont.h"

namespace sc55_soundfont_probe {

// Null when the file opened, else the reader's words.
inline const char* probe(sc55::SoundFont::Source source) {
  sc55::SoundFont font;
  if (const char* error = font.open(source)) return error;
  static constexpr uint16_t kBanks[] = {0, 1, 8, 128};
  static constexpr uint16_t kPrograms[] = {0, 1, 5, 127};
  static constexpr uint8_t kKeys[] = {0, 30, 60, 127};
  static constexpr uint8_t kVelocities[] = {1, 64, 100, 127};
  std::vector<int16_t> samples;
  for (uint16_t bank : kBanks) {
    for (uint16_t program : kPrograms) {
      for (uint8_t key : kKeys) {
        for (uint8_t velocity : kVelocities) {
          const auto zone = font.find(bank, program, key, velocity);
          if (!zone) continue;
          if (zone->start >= zone->end || zone->end > font.sampleCount()) std::abort();
          if (zone->looped && (zone->loopStart < zone->start || zone->loopEnd > zone->end ||
                               zone->loopEnd - zone->loopStart < 2)) {
            std::abort();
          }
          const size_t count = std::min<size_t>(zone->end - zone->start, 4096);
          samples.resize(count);
          font.readSamples(zone->start, count, samples.data());
        }
      }
    }
  }
  return nullptr;
}

}  // namespace sc55_soundfont_probe
