// libFuzzer target: the SC-55's SoundFont 2 reader.
//
// Input byte 0 picks how the rest is used: odd, as the whole file; even, as
// damage to a generated SoundFont (pairs of a 16-bit offset and a value, then
// a cut), which reaches the table checks and the zone search far sooner than
// random bytes would.
//
// Every zone `find` returns must lie inside the sample chunk, and reading it
// must stay inside the file; the sanitizers catch any read outside the
// reader's buffers.
#include <cstdint>
#include <vector>

#include "fuzz/sc55_soundfont_probe.h"
#include "support/soundfont_builder.h"

namespace {

namespace sf = soundfont_builder;

const std::vector<uint8_t>& seed() {
  static const std::vector<uint8_t> bytes = [] {
    sf::Font font = sf::one_sample_font(0, 0, 96, true);
    const sf::Font second = sf::one_sample_font(128, 0, 40, false);
    sf::Sample s = second.samples[0];
    s.start += uint32_t(font.data.size());
    s.end += uint32_t(font.data.size());
    s.loop_start += uint32_t(font.data.size());
    s.loop_end += uint32_t(font.data.size());
    font.data.insert(font.data.end(), second.data.begin(), second.data.end());
    font.samples.push_back(s);
    font.instruments.push_back({{{{52, 7}}, {sf::key_range(30, 90), {58, 64}, sf::sample(1)}}});
    font.presets.push_back({1, 128, {{{51, 2}}, {sf::velocity_range(0, 64), sf::instrument(1)}, {sf::instrument(0)}}});
    return sf::build(font).bytes;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sf::Memory memory;
  if (data[0] & 1) {
    memory.bytes.assign(data + 1, data + size);
  } else {
    memory.bytes = seed();
    size_t i = 1;
    for (; i + 3 <= size; i += 3) {
      const size_t at = size_t(data[i] | data[i + 1] << 8);
      if (at < memory.bytes.size()) memory.bytes[at] = data[i + 2];
    }
    if (i < size) memory.bytes.resize(memory.bytes.size() - data[i] % 32);
  }
  sc55_soundfont_probe::probe(memory.source());
  return 0;
}
