// The names of a group of eight BG cells and where each cell's pattern row
// starts: the first step of the AVX2 and AVX-512 BG forms.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace x68k_compose {

struct BgGroupNames {
  __m256i names;    // one name word per 32-bit lane: attributes low, pattern number high
  __m256i offsets;  // each cell's pattern row in PCG memory, flipped cells counted bottom up
};

// `first` is the group's first name in PCG memory, `r` the pattern row
// before a vertical flip; the caller has made sure that the eight names lie
// side by side, without wrapping around the row or the memory.
__attribute__((target("avx2"), always_inline)) inline BgGroupNames bg_group_names(const uint8_t* pcg, unsigned first,
                                                                                  int r) {
  const __m256i names = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pcg + first)));
  const __m256i flip = _mm256_and_si256(_mm256_srai_epi32(_mm256_slli_epi32(names, 24), 31), _mm256_set1_epi32(7));
  const __m256i rr = _mm256_xor_si256(_mm256_set1_epi32(r), flip);
  const __m256i offsets = _mm256_and_si256(
      _mm256_add_epi32(_mm256_slli_epi32(_mm256_srli_epi32(names, 8), 5), _mm256_slli_epi32(rr, 2)),
      _mm256_set1_epi32(8191));
  return {names, offsets};
}

// One cell of a group whose names wrap around the row or the memory:
// its name's attribute byte and its pattern row's four bytes.
struct BgCellRow {
  uint8_t attributes;
  uint32_t row;
};

inline BgCellRow bg_cell_row(const uint8_t* pcg, unsigned name_row, int column, int r) {
  const unsigned address = (name_row + unsigned(column) * 2) & 0x7FFF;
  const uint8_t high = pcg[address], pattern = pcg[(address + 1) & 0x7FFF];
  // A flipped cell reads its rows bottom up.
  const int rr = r ^ (7 & -int((high >> 7) & 1));
  BgCellRow cell{high, 0};
  std::memcpy(&cell.row, pcg + ((pattern * 32 + rr * 4) & 8191), 4);
  return cell;
}

}  // namespace x68k_compose

#endif
