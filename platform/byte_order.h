// Integers stored in byte arrays in a fixed byte order, whatever the host's:
// big-endian for the 68000's memory images and SCSI command blocks,
// little-endian for DIM, D88 and ZIP headers. The caller has checked that the
// bytes lie inside its buffer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace byte_order {

constexpr uint16_t load_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
constexpr uint32_t load_be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
constexpr uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint16_t load_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
constexpr uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr void store_be16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
// N words at once, four to a 64-bit swap of each word's two bytes: the
// register files copied into picture line states.
template <int N>
inline void store_be16s(uint8_t* p, const uint16_t* v) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(p, v, 2 * size_t(N));
  } else {
    constexpr uint64_t kLow = 0x00FF00FF00FF00FFull;
    for (int i = 0; i + 4 <= N; i += 4) {
      uint64_t w;
      std::memcpy(&w, v + i, 8);
      w = (w >> 8 & kLow) | (w & kLow) << 8;
      std::memcpy(p + 2 * i, &w, 8);
    }
    for (int i = N / 4 * 4; i < N; ++i) store_be16(p + 2 * i, v[i]);
  }
}
constexpr void store_be24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}
constexpr void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

constexpr void store_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
constexpr void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace byte_order
