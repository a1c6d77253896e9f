// A SoundFont 2 file as the SC-55 engine build reads it: the tables that say
// which sample plays a bank, program, key and velocity, and where the
// samples lie. The samples themselves are never read whole; the wave
// substitution reads only the regions it places. Every byte comes through
// the source's `read`, so a file that ends early, or a host that cancels the
// load, shows up as a failed read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sc55 {

class SoundFont {
 public:
  // The file: `read` fills `destination` with `length` bytes from `offset`
  // and returns true only when all of them were delivered.
  struct Source {
    void* user = nullptr;
    bool (*read)(void* user, uint64_t offset, void* destination, size_t length) = nullptr;
  };

  struct Preset {
    uint16_t program;
    uint16_t bank;
    uint32_t firstBag;
    uint32_t endBag;
  };

  // Operator in the low 16 bits, amount in the high 16 bits.
  using Generator = uint32_t;
  // The first bag of an instrument.
  using Instrument = uint32_t;

  struct SampleHeader {
    uint32_t start;
    uint32_t end;
    uint32_t loopStart;
    uint32_t loopEnd;
    uint32_t sampleRate;
    uint8_t samplePitch;  // read unsigned: above 127 means none
    int8_t pitchCorrection;
    int16_t sampleType;  // negative: a sample in the synthesizer's ROM
  };

  // One zone that plays the note. Start, end and loop are in samples of the
  // "smpl" chunk; `tune` is in cents, `scaleTuning` in cents per key,
  // `attenuation` in centibels.
  struct Zone {
    uint32_t start;
    uint32_t end;
    uint32_t loopStart;
    uint32_t loopEnd;
    bool looped;
    uint8_t rootKey;
    int32_t tune;
    uint16_t scaleTuning;
    int32_t sampleRate;
    uint16_t attenuation;
    uint8_t fixedKey;  // 0xFF: none
    // The sample header's type has bit 4 set: the data is compressed (the
    // SoundFont 3 form), not 16-bit PCM, and cannot be played as it stands.
    bool compressed;
    bool operator==(const Zone&) const = default;
  };

  static constexpr uint32_t kMaxPresetData = 67108864;

  // Null on success, else the reason in the user's words.
  const char* open(Source source);

  // The "pdta" list's contents after its type; false when the tables are
  // missing, misshapen or point outside one another.
  bool parseTables(const std::vector<uint8_t>& pdta);

  std::optional<Zone> find(uint16_t bank, uint16_t program, uint8_t key, uint8_t velocity) const;

  // `count` samples from sample `first` of the "smpl" chunk, in host order;
  // false when the region runs past the chunk or the read fails.
  bool readSamples(uint64_t first, size_t count, int16_t* destination) const;

  uint64_t sampleOffset() const { return m_sampleOffset; }
  uint32_t sampleCount() const { return m_sampleCount; }
  const std::vector<Preset>& presets() const { return m_presets; }
  const std::vector<SampleHeader>& samples() const { return m_samples; }

 private:
  Source m_source;
  uint64_t m_sampleOffset = 0;
  uint32_t m_sampleCount = 0;
  std::vector<Preset> m_presets;
  std::vector<uint32_t> m_presetBags;
  std::vector<Generator> m_presetGenerators;
  std::vector<Instrument> m_instruments;
  std::vector<uint32_t> m_instrumentBags;
  std::vector<Generator> m_instrumentGenerators;
  std::vector<SampleHeader> m_samples;
};

}  // namespace sc55
