// The cell names and pattern rows are read one cell at a time; the nibbles of
// eight rows are spread to 64 dot bytes, mirrored and merged into the layer
// with whole-register permutes and blends, with no branch the cells decide.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "machine/compose_bg.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi")))

namespace {

// Byte 8k + d of the result: pattern byte of cell k holding dot d.
struct SpreadIndices {
  alignas(64) uint8_t normal[64];
  alignas(64) uint8_t mirrored[64];
  constexpr SpreadIndices() : normal{}, mirrored{} {
    for (int k = 0; k < 8; ++k) {
      for (int d = 0; d < 8; ++d) {
        normal[8 * k + d] = uint8_t(4 * k + d / 2);
        mirrored[8 * k + d] = uint8_t(4 * k + 3 - d / 2);
      }
    }
  }
};
constexpr SpreadIndices kSpread;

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
  for (int g = 0; g < groups; ++g, index += 64, flags += 64) {
    alignas(64) uint64_t colour_blocks[8];
    unsigned mirror = 0, paint_zero = 0;
    for (int k = 0; k < 8; ++k, column = (column + 1) & 63) {
      const unsigned address = (row.name_row + unsigned(column) * 2) & 0x7FFF;
      const uint8_t high = row.pcg[address], pattern = row.pcg[(address + 1) & 0x7FFF];
      // A flipped cell reads its rows bottom up.
      const int rr = row.r ^ (7 & -int((high >> 7) & 1));
      std::memcpy(&rows[k], row.pcg + ((pattern * 32 + rr * 4) & 8191), 4);
      const unsigned block = high & 0xF;
      colour_blocks[k] = block * 16 * 0x0101010101010101ull;
      mirror |= ((high >> 6) & 1u) << k;
      paint_zero |= unsigned(row.bg_zero && block != 0) << k;
    }
    const __mmask64 mirror_bytes = cell_bytes(__mmask8(mirror));
    const __m512i pattern_bytes = _mm512_load_si512(rows);
    // The zero-masking form: the plain one leaves this compiler warning about
    // its undefined pass-through operand.
    const __m512i spread_indices = _mm512_mask_blend_epi8(mirror_bytes, normal, mirrored);
    const __m512i spread = _mm512_maskz_permutexvar_epi8(~__mmask64(0), spread_indices, pattern_bytes);
    const __m512i high_nibbles = _mm512_and_si512(_mm512_srli_epi16(spread, 4), low_nibbles);
    const __m512i dots =
        _mm512_mask_blend_epi8(even_dots ^ mirror_bytes, _mm512_and_si512(spread, low_nibbles), high_nibbles);

    const __m512i old_flags = _mm512_loadu_si512(flags);
    const __mmask64 no_sprite = _mm512_testn_epi8_mask(old_flags, sprite_flag);
    const __mmask64 paint = _mm512_test_epi8_mask(dots, dots) | (cell_bytes(__mmask8(paint_zero)) & no_sprite);
    const __m512i values = _mm512_or_si512(dots, _mm512_load_si512(colour_blocks));
    _mm512_storeu_si512(index, _mm512_mask_blend_epi8(paint, _mm512_loadu_si512(index), values));
    _mm512_storeu_si512(flags, _mm512_mask_blend_epi8(paint, old_flags, _mm512_or_si512(old_flags, sprite_flag)));
  }
}

}  // namespace x68k_compose

#endif
