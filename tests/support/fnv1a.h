// 64-bit FNV-1a over bit patterns: the fingerprint a test pins a long output
// with, so that x86-64 and AArch64 builds must agree bit for bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fnv1a {

constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;

// Folds the low `bytes` bytes of value into hash, the lowest byte first.
inline void add(uint64_t& hash, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= 0x100000001B3ull;
  }
}

// A float by its bit pattern.
inline void add_float(uint64_t& hash, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  add(hash, bits, 4);
}

// 16-bit samples by their bit patterns, in order.
inline uint64_t of_samples(const std::vector<int16_t>& samples) {
  uint64_t hash = kOffsetBasis;
  for (int16_t s : samples) add(hash, uint16_t(s), 2);
  return hash;
}

// Bytes in order.
inline uint64_t of_bytes(const std::vector<uint8_t>& bytes) {
  uint64_t hash = kOffsetBasis;
  for (uint8_t b : bytes) add(hash, b, 1);
  return hash;
}

// 16-bit pixels by their bit patterns, in order.
inline uint64_t of_pixels(const std::vector<uint16_t>& pixels) {
  uint64_t hash = kOffsetBasis;
  for (uint16_t p : pixels) add(hash, p, 2);
  return hash;
}

}  // namespace fnv1a
