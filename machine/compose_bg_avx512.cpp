// The cell names of a group are read as one vector and the pattern rows by a
// gather (one at a time where the names wrap); the nibbles of
// eight rows are spread to 64 dot bytes, mirrored and merged into the layer
// with whole-register permutes and blends, with no branch the cells decide.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_bg.h"
#include "machine/compose_bg_names_avx2.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

namespace {

// Byte 8k + d of the result: pattern byte of cell k holding dot d, and the
// low byte of cell k's 32-bit lane.
struct SpreadIndices {
  alignas(64) uint8_t normal[64];
  alignas(64) uint8_t mirrored[64];
  alignas(64) uint8_t cell_byte[64];
  constexpr SpreadIndices() : normal{}, mirrored{}, cell_byte{} {
    for (int k = 0; k < 8; ++k) {
      for (int d = 0; d < 8; ++d) {
        normal[8 * k + d] = uint8_t(4 * k + d / 2);
        mirrored[8 * k + d] = uint8_t(4 * k + 3 - d / 2);
        cell_byte[8 * k + d] = uint8_t(4 * k);
      }
    }
  }
};
constexpr SpreadIndices kSpread;

// A register's low half, the high half zero, without the headers'
// undefined-value helpers, which this compiler flags as maybe uninitialised.
COMPOSE_AVX512 inline __m512i widen(__m256i v) {
  return reinterpret_cast<__m512i>(
      __builtin_shufflevector(reinterpret_cast<__v4di>(v), __v4di{}, 0, 1, 2, 3, 4, 5, 6, 7));
}

// Every byte of the eight-byte cells whose bit is set in `cells`.
COMPOSE_AVX512 inline __mmask64 cell_bytes(__mmask8 cells) { return _mm512_movepi8_mask(_mm512_movm_epi64(cells)); }

}  // namespace

bool bg8_groups_available() { return cpu_features::avx512vbmi(); }

COMPOSE_AVX512 void bg8_groups_avx512(const BgRow& row, int column, int groups, uint8_t* index, uint8_t* flags) {
  const __m512i normal = _mm512_load_si512(kSpread.normal);
  const __m512i mirrored = _mm512_load_si512(kSpread.mirrored);
  const __m512i low_nibbles = _mm512_set1_epi8(0x0F);
  const __m512i sprite_flag = _mm512_set1_epi8(2);
  // Dot d of a cell is the high nibble of its pattern byte when d is even,
  // and, mirrored, when d is odd.
  const __mmask64 even_dots = 0x5555555555555555ull;

  // Rows 8-15 stay zero: the permutes read only the first 32 bytes.
  alignas(64) uint32_t rows[16] = {};
  const __m512i cell_byte = _mm512_load_si512(kSpread.cell_byte);
  for (int g = 0; g < groups; ++g, index += 64, flags += 64) {
    __m512i pattern_bytes, colour_blocks;
    __mmask8 mirror, paint_zero;
    const unsigned first = (row.name_row + unsigned(column) * 2) & 0x7FFF;
    if (column <= 64 - 8 && first <= 0x8000 - 16) {
      const auto [names, offsets] = bg_group_names(row.pcg, first, row.r);
      pattern_bytes = widen(_mm256_i32gather_epi32(reinterpret_cast<const int*>(row.pcg), offsets, 1));
      const __m256i blocks = _mm256_and_si256(names, _mm256_set1_epi32(0xF));
      colour_blocks = _mm512_maskz_permutexvar_epi8(~__mmask64(0), cell_byte, widen(_mm256_slli_epi32(blocks, 4)));
      mirror = _mm256_test_epi32_mask(names, _mm256_set1_epi32(0x40));
      paint_zero = row.bg_zero ? _mm256_test_epi32_mask(blocks, blocks) : __mmask8(0);
      column = (column + 8) & 63;
    } else {
      // Names that wrap around the row or the memory: one at a time.
      alignas(64) uint64_t blocks[8];
      unsigned mirror_bits = 0, zero_bits = 0;
      for (int k = 0; k < 8; ++k, column = (column + 1) & 63) {
        const auto [high, pattern_row] = bg_cell_row(row.pcg, row.name_row, column, row.r);
        rows[k] = pattern_row;
        const unsigned block = high & 0xF;
        blocks[k] = block * 16 * 0x0101010101010101ull;
        mirror_bits |= ((high >> 6) & 1u) << k;
        zero_bits |= unsigned(row.bg_zero && block != 0) << k;
      }
      pattern_bytes = _mm512_load_si512(rows);
      colour_blocks = _mm512_load_si512(blocks);
      mirror = __mmask8(mirror_bits);
      paint_zero = __mmask8(zero_bits);
    }
    const __mmask64 mirror_bytes = cell_bytes(mirror);
    // The zero-masking form: the plain one leaves this compiler warning about
    // its undefined pass-through operand.
    const __m512i spread_indices = _mm512_mask_blend_epi8(mirror_bytes, normal, mirrored);
    const __m512i spread = _mm512_maskz_permutexvar_epi8(~__mmask64(0), spread_indices, pattern_bytes);
    const __m512i high_nibbles = _mm512_and_si512(_mm512_srli_epi16(spread, 4), low_nibbles);
    const __m512i dots =
        _mm512_mask_blend_epi8(even_dots ^ mirror_bytes, _mm512_and_si512(spread, low_nibbles), high_nibbles);

    const __m512i old_flags = _mm512_loadu_si512(flags);
    const __mmask64 no_sprite = _mm512_testn_epi8_mask(old_flags, sprite_flag);
    const __mmask64 paint = _mm512_test_epi8_mask(dots, dots) | (cell_bytes(paint_zero) & no_sprite);
    const __m512i values = _mm512_or_si512(dots, colour_blocks);
    _mm512_storeu_si512(index, _mm512_mask_blend_epi8(paint, _mm512_loadu_si512(index), values));
    _mm512_storeu_si512(flags, _mm512_mask_blend_epi8(paint, old_flags, _mm512_or_si512(old_flags, sprite_flag)));
  }
}

}  // namespace x68k_compose

#endif
