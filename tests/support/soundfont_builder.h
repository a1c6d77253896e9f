// Builds small SoundFont 2 files ("RIFF" form "sfbk") for the SC-55 tests:
// sample data, presets, instruments and sample headers as the test lays
// them out, with the offset of every chunk so a test can damage it, and a
// file in memory read through the engine's source callback.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "synth/sc55/soundfont.h"

namespace soundfont_builder {

struct Generator {
  uint16_t op;
  uint16_t amount;
};
using Zone = std::vector<Generator>;

inline Generator key_range(uint8_t low, uint8_t high) { return {43, uint16_t(low | high << 8)}; }
inline Generator velocity_range(uint8_t low, uint8_t high) { return {44, uint16_t(low | high << 8)}; }
inline Generator instrument(uint16_t index) { return {41, index}; }
inline Generator sample(uint16_t index) { return {53, index}; }
inline Generator looping() { return {54, 1}; }

struct Preset {
  uint16_t program = 0;
  uint16_t bank = 0;
  std::vector<Zone> zones;
};

struct Instrument {
  std::vector<Zone> zones;
};

struct Sample {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t loop_start = 0;
  uint32_t loop_end = 0;
  uint32_t rate = 32000;
  uint8_t pitch = 60;
  int8_t correction = 0;
  uint16_t type = 1;  // mono; bit 15 would name a ROM sample
};

struct Font {
  std::vector<int16_t> data;  // the "smpl" chunk
  std::vector<Preset> presets;
  std::vector<Instrument> instruments;
  std::vector<Sample> samples;
};

struct File {
  std::vector<uint8_t> bytes;
  // Header offsets: "RIFF", the lists "sdta" and "pdta", and the chunks
  // "smpl", "phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr".
  std::map<std::string, uint64_t> at;

  void put16(uint64_t offset, uint16_t value);
  void put32(uint64_t offset, uint32_t value);
  // Offset of record `index` of a "pdta" table.
  uint64_t record(const std::string& table, size_t index) const;
};

// The font's tables each closed by their terminal record, as the format
// asks (terminal bags and generators included).
File build(const Font& font);

// A font of one preset (bank, program) with one instrument zone on one
// sample of `length` values that rise and fall; `loop` makes it loop over
// its second half.
Font one_sample_font(uint16_t bank, uint16_t program, uint32_t length, bool loop);

// A file in memory. Reads past its end fail; so does every read that
// touches bytes `fail_from` to `fail_to`, to stand for a file cut off, a
// cancelled load or a bad sector.
struct Memory {
  std::vector<uint8_t> bytes;
  uint64_t fail_from = std::numeric_limits<uint64_t>::max();
  uint64_t fail_to = std::numeric_limits<uint64_t>::max();
  uint64_t reads = 0;
  uint64_t bytes_read = 0;

  sc55::SoundFont::Source source();
  static bool read(void* user, uint64_t offset, void* destination, size_t length);
};

}  // namespace soundfont_builder
