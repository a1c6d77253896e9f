/*
 * Keeps groups and samples sorted by number, so lookups use binary search; load is the only path
 * that replaces them, and it checks the whole bank first. The image is a 12-byte header (seven
 * magic characters, a version character, big-endian group and sample counts), then 62-byte group
 * records, then 18- or 20-byte sample records. encode writes this layout, and loadEncoded reads it
 * back and passes it through load.
 */
#include "synth/sc55/sample_bank.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace sc55 {

namespace {
constexpr char kMagic[] = "SC55SB0";
constexpr size_t kMagicLength = 7;
}  // namespace

// Upper keys are scanned in order, not searched: with upper keys 40, 80, 127, key 50 falls in zone
// 1, and a key above every upper key gets -1.
int SampleBank::Group::zoneOf(uint8_t key) const {
  for (int z = 0; z < kZones; ++z) {
    if (upperKeys[z] >= key) return z;
  }
  return -1;
}

// The vectors arrive by value, so sorting and any refusal leave both the caller's vectors and the
// current bank untouched.
bool SampleBank::load(std::vector<Group> groups, std::vector<Sample> samples) {
  if (groups.empty()) return false;
  auto by_number = [](const auto& a, const auto& b) { return a.number < b.number; };
  auto same_number = [](const auto& a, const auto& b) { return a.number == b.number; };
  // Sorting makes duplicates adjacent for adjacent_find and lets the lower_bound below and in
  // select work.
  std::sort(groups.begin(), groups.end(), by_number);
  if (std::adjacent_find(groups.begin(), groups.end(), same_number) != groups.end()) return false;
  std::sort(samples.begin(), samples.end(), by_number);
  if (std::adjacent_find(samples.begin(), samples.end(), same_number) != samples.end()) return false;
  for (const Sample& s : samples) {
    // Bit 15 in a zone means no sample, so no real sample may carry it.
    if (s.number & 0x8000) return false;
  }
  for (const Group& g : groups) {
    if (g.number == 0xFFFF) return false;
    // Every key must fall in a zone, which needs some upper key of 127.
    for (int key = 0; key < 128; ++key) {
      const int zone = g.zoneOf(uint8_t(key));
      if (zone < 0) return false;
      const uint16_t number = g.sampleNumber(zone);
      // A zone marked as playing nothing needs no sample record.
      if (number & 0x8000) continue;
      const auto found = std::lower_bound(samples.begin(), samples.end(), number,
                                          [](const Sample& s, uint16_t n) { return s.number < n; });
      if (found == samples.end() || found->number != number) return false;
    }
  }
  m_groups = std::move(groups);
  m_samples = std::move(samples);
  return true;
}

std::optional<uint16_t> SampleBank::select(uint16_t group, uint8_t key) const {
  const auto found = std::lower_bound(m_groups.begin(), m_groups.end(), group,
                                      [](const Group& g, uint16_t n) { return g.number < n; });
  if (found == m_groups.end() || found->number != group) return std::nullopt;
  const int zone = found->zoneOf(key);
  if (zone < 0) return std::nullopt;
  return found->sampleNumber(zone);
}

std::vector<uint8_t> SampleBank::encode() const {
  if (m_groups.empty()) return {};
  // One sample with extension bytes makes every sample record 20 bytes, marked by version '2'.
  const bool wide = std::any_of(m_samples.begin(), m_samples.end(),
                                [](const Sample& s) { return s.sizeExtension || s.addressExtension; });
  const size_t sample_size = wide ? kWideSampleRecordSize : kSampleRecordSize;
  std::vector<uint8_t> image(kHeaderSize + kGroupRecordSize * m_groups.size() + sample_size * m_samples.size());
  uint8_t* p = image.data();
  std::memcpy(p, kMagic, kMagicLength);
  p[7] = wide ? '2' : '1';
  byte_order::store_be16(p + 8, uint16_t(m_groups.size()));
  byte_order::store_be16(p + 10, uint16_t(m_samples.size()));
  p += kHeaderSize;
  for (const Group& g : m_groups) {
    byte_order::store_be16(p, g.number);
    // A group record is the number, 12 parameter bytes, 16 upper keys and 32 sample-number bytes:
    // 2 + 12 + 16 + 32 = 62.
    p = std::copy(g.groupParameters.begin(), g.groupParameters.end(), p + 2);
    p = std::copy(g.upperKeys.begin(), g.upperKeys.end(), p);
    p = std::copy(g.sampleNumbers.begin(), g.sampleNumbers.end(), p);
  }
  for (const Sample& s : m_samples) {
    byte_order::store_be16(p, s.number);
    p = std::copy(s.descriptor.begin(), s.descriptor.end(), p + 2);
    if (wide) {
      *p++ = s.sizeExtension;
      *p++ = s.addressExtension;
    }
  }
  return image;
}

bool SampleBank::loadEncoded(const uint8_t* bytes, size_t length) {
  if (length < kHeaderSize || std::memcmp(bytes, kMagic, kMagicLength) != 0) return false;
  if (bytes[7] != '1' && bytes[7] != '2') return false;
  const bool wide = bytes[7] == '2';
  const uint32_t group_count = byte_order::load_be16(bytes + 8);
  const uint32_t sample_count = byte_order::load_be16(bytes + 10);
  if (group_count == 0 || sample_count > kMaxSamples) return false;
  const uint64_t sample_size = wide ? kWideSampleRecordSize : kSampleRecordSize;
  // The image must fill the length exactly: one group and two narrow samples need 12 + 62 + 36 =
  // 110 bytes.
  if (length != kHeaderSize + kGroupRecordSize * group_count + sample_size * sample_count) return false;
  std::vector<Group> groups(group_count);
  std::vector<Sample> samples(sample_count);
  const uint8_t* p = bytes + kHeaderSize;
  for (Group& g : groups) {
    g.number = byte_order::load_be16(p);
    std::copy_n(p + 2, 12, g.groupParameters.begin());
    std::copy_n(p + 14, kZones, g.upperKeys.begin());
    std::copy_n(p + 30, 2 * kZones, g.sampleNumbers.begin());
    p += kGroupRecordSize;
  }
  for (Sample& s : samples) {
    s.number = byte_order::load_be16(p);
    std::copy_n(p + 2, 16, s.descriptor.begin());
    // Narrow records carry no extensions, so these read as zero.
    s.sizeExtension = wide ? p[18] : 0;
    s.addressExtension = wide ? p[19] : 0;
    p += sample_size;
  }
  return load(std::move(groups), std::move(samples));
}

}  // namespace sc55
