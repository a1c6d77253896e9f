/*
 * Undoes the dump's wiring with two tables built on each call: a permutation of the 20 address
 * bits and one of the 8 data bits, applied alike to every 1 MiB block.
 */
#include "synth/sc88pro/wave_rom_unscramble.h"

#include <array>

#include "synth/sc88pro/fail.h"

namespace gs88 {

namespace {

constexpr size_t kBlockBytes = 0x100000;

// Bit k of an output offset is bit kAddressLine[k] of the dump offset.
constexpr std::array<int, 20> kAddressLine = {0, 4, 2, 3, 1, 13, 7, 12, 5, 10,
                                              16, 9, 6, 8, 14, 17, 11, 15, 18, 19};
// Output data bit k is dump data bit kDataLine[k].
constexpr std::array<int, 8> kDataLine = {2, 0, 4, 5, 7, 6, 3, 1};

}  // namespace

std::vector<uint8_t> unscrambleWaveRom(const std::vector<uint8_t>& dump) {
  // An empty dump passes this check and yields an empty result.
  if (dump.size() % kBlockBytes != 0) fail("wave ROM length is not a multiple of 1 MiB");
  std::vector<uint32_t> source(kBlockBytes);
  for (uint32_t j = 0; j < kBlockBytes; ++j) {
    uint32_t from = 0;
    // Output offset j reads the dump offset that has bit k of j at bit kAddressLine[k]; e.g. j = 2
    // reads offset 16.
    for (int k = 0; k < 20; ++k) from |= ((j >> k) & 1u) << kAddressLine[k];
    source[j] = from;
  }
  std::array<uint8_t, 256> data{};
  for (unsigned in = 0; in < 256; ++in) {
    unsigned out = 0;
    // Input bit kDataLine[k] lands on output bit k; e.g. 0x04 becomes 0x01.
    for (int k = 0; k < 8; ++k) out |= ((in >> kDataLine[k]) & 1u) << k;
    data[in] = uint8_t(out);
  }
  std::vector<uint8_t> plain(dump.size());
  for (size_t block = 0; block < dump.size(); block += kBlockBytes) {
    const uint8_t* in = dump.data() + block;
    uint8_t* out = plain.data() + block;
    for (uint32_t j = 0; j < kBlockBytes; ++j) out[j] = data[in[source[j]]];
  }
  return plain;
}

}  // namespace gs88
