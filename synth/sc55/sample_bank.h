// The SC-55's sample bank: which sample a sample group plays for a key, and
// the sample descriptors the tone generator plays. Built from the ROM pair,
// from SoundFont waves or from the tail of the native sound-data image, and
// always through `load`, which accepts only a consistent bank.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sc55 {

class SampleBank {
 public:
  static constexpr int kZones = 16;
  static constexpr size_t kGroupRecordSize = 62;   // in the image
  static constexpr size_t kSampleRecordSize = 18;  // image version "1"
  static constexpr size_t kWideSampleRecordSize = 20;  // image version "2"
  static constexpr size_t kHeaderSize = 12;
  static constexpr uint32_t kMaxSamples = 32768;

  // The 60 bytes after `number` are kept as stored, so `sampleNumbers` stay
  // big-endian pairs; bit 15 of a zone's sample number means no sample.
  struct Group {
    uint16_t number = 0;
    std::array<uint8_t, 12> groupParameters{};
    std::array<uint8_t, kZones> upperKeys{};
    std::array<uint8_t, 2 * kZones> sampleNumbers{};

    uint16_t sampleNumber(int zone) const {
      return uint16_t(sampleNumbers[2 * zone] << 8 | sampleNumbers[2 * zone + 1]);
    }
    // The first zone whose upper key is at least the key, or -1.
    int zoneOf(uint8_t key) const;
  };

  struct Sample {
    uint16_t number = 0;
    std::array<uint8_t, 16> descriptor{};
    uint8_t sizeExtension = 0;     // bits 16-19 of end offset (low) and loop length (high)
    uint8_t addressExtension = 0;  // the wave bank
  };

  const std::vector<Group>& groups() const { return m_groups; }
  const std::vector<Sample>& samples() const { return m_samples; }

  // Takes the records over when they form a bank: at least one group, numbers
  // unique, every key of every group in a zone, and every zone's sample
  // present. Otherwise the bank keeps what it held.
  bool load(std::vector<Group> groups, std::vector<Sample> samples);

  // The zone's sample number for the key, bit 15 included (set: the key
  // plays nothing); none when the group is missing or the key uncovered.
  std::optional<uint16_t> select(uint16_t group, uint8_t key) const;

  // The sample-bank image; empty without groups.
  std::vector<uint8_t> encode() const;
  // Reads an image that fills the span exactly, through `load`.
  bool loadEncoded(const uint8_t* bytes, size_t length);

 private:
  std::vector<Group> m_groups;
  std::vector<Sample> m_samples;
};

}  // namespace sc55
