// Builds ZIP archives for the import tests: stored and deflated members, and
// handles on every field a test may want to damage afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zip_builder {

struct Member {
  std::string name;
  std::vector<uint8_t> data;
  bool deflated = false;
  std::optional<uint32_t> crc;             // a wrong checksum, when set
  std::optional<uint32_t> unpacked_size;   // a lying size, when set
  std::vector<uint8_t> extra;              // extra field, in both headers
};

inline Member stored(std::string name, std::vector<uint8_t> data) {
  Member m;
  m.name = std::move(name);
  m.data = std::move(data);
  return m;
}
inline Member deflated(std::string name, std::vector<uint8_t> data) {
  Member m = stored(std::move(name), std::move(data));
  m.deflated = true;
  return m;
}
inline Member with_crc(Member m, uint32_t crc) {
  m.crc = crc;
  return m;
}
inline Member with_extra(Member m, std::vector<uint8_t> extra) {
  m.extra = std::move(extra);
  return m;
}

struct Archive {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> local_at;    // each member's local header
  std::vector<uint64_t> central_at;  // each member's central-directory entry
  uint64_t end_at = 0;               // the end-of-central-directory record

  void put16(uint64_t at, uint16_t value);
  void put32(uint64_t at, uint32_t value);
};

// The members in order, then the central directory, then the end record
// with `comment`.
Archive build(const std::vector<Member>& members, const std::string& comment = "");

// Raw deflate (no zlib header), as ZIP method 8 stores it.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data);

// Bytes that do not repeat, so a mistake in any position shows.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

}  // namespace zip_builder
