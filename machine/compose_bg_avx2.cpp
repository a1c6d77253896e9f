// The AVX2 form of the BG cells, drawn straight as colours into the
// text/sprite layer. AVX2 shuffles bytes only within 128-bit halves, so each
// group of eight 8 x 8 cells is drawn as two halves of four cells: the
// cells' pattern rows (one 32-bit lane each) are first copied so that each
// 128-bit half holds the two cells it spreads, then a byte shuffle spreads
// them to dot bytes, mirrored per cell by its choice of indices. A cell's
// dots all lie in one 16-entry block of the palette, so two byte shuffles by
// that block's low and high palette bytes make its colours; two cells go
// through one register, each in its own half.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "machine/compose_bg.h"
#include "machine/compose_bg_names_avx2.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX2 __attribute__((target("avx2")))

namespace {

COMPOSE_AVX2 inline __m256i load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// Per-cell values in 32-bit lanes, for a group of eight cells.
struct Cells {
  __m256i rows;    // the pattern row's four bytes
  __m256i mirror;  // all ones for a mirrored cell
  __m256i zero;    // all ones for a cell that paints its dot-0 colour
  __m256i shown;   // all ones for a cell inside the row
  alignas(32) uint32_t slice_at[8];  // each cell's colour block: where its palette bytes lie
};

// The colours of two cells' dots (cell a's in the low eight bytes of each
// 128-bit half, b's in the high eight), a's in the first half. Each block's
// shuffle gives the low colour bytes in its first half and the high ones in
// its second; a's and b's are put side by side, then joined into words.
COMPOSE_AVX2 inline __m256i pair_colours(__m256i dots, const uint8_t* slice_a, const uint8_t* slice_b) {
  const __m256i join = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                        11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i bytes =
      _mm256_blend_epi32(_mm256_shuffle_epi8(load(slice_a), dots), _mm256_shuffle_epi8(load(slice_b), dots), 0xCC);
  return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(bytes, 0xD8), join);
}

COMPOSE_AVX2 inline void blend_words(uint16_t* colours, __m256i colour, __m128i paint_bytes) {
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours),
                      _mm256_blendv_epi8(old, colour, _mm256_cvtepi8_epi16(paint_bytes)));
}

// Each cell's 32-bit lane value in all eight of its dots' bytes: the
// first result holds cells 0-3, the second cells 4-7.
COMPOSE_AVX2 inline void spread_lanes(__m256i lanes, __m256i& cells_0_3, __m256i& cells_4_7) {
  const __m256i a = _mm256_unpacklo_epi8(lanes, lanes), b = _mm256_unpackhi_epi8(lanes, lanes);
  cells_0_3 = _mm256_permute2x128_si256(a, b, 0x20);
  cells_4_7 = _mm256_permute2x128_si256(a, b, 0x31);
}

// Paints the dots of four cells (32 bytes from `flags`, words from
// `colours`); zero marks the dots of cells that paint dot 0, shown those of
// cells inside the row.
template <bool partial>
COMPOSE_AVX2 inline void paint_four(__m256i dots, __m256i pairs_01, __m256i pairs_23, __m256i zero, __m256i shown,
                                    const uint8_t* slices, const uint32_t* slice_at, uint16_t* colours,
                                    uint8_t* flags) {
  const __m256i sprite_flag = _mm256_set1_epi8(2);
  const __m256i old_flags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags));
  const __m256i no_sprite = _mm256_cmpeq_epi8(_mm256_and_si256(old_flags, sprite_flag), _mm256_setzero_si256());
  const __m256i blank = _mm256_cmpeq_epi8(dots, _mm256_setzero_si256());
  __m256i paint = _mm256_or_si256(_mm256_andnot_si256(blank, _mm256_set1_epi8(-1)), _mm256_and_si256(zero, no_sprite));
  if (partial) paint = _mm256_and_si256(paint, shown);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(flags),
                      _mm256_or_si256(old_flags, _mm256_and_si256(paint, sprite_flag)));
  blend_words(colours, pair_colours(pairs_01, slices + slice_at[0], slices + slice_at[1]),
              _mm256_castsi256_si128(paint));
  blend_words(colours + 16, pair_colours(pairs_23, slices + slice_at[2], slices + slice_at[3]),
              _mm256_extracti128_si256(paint, 1));
}

template <bool partial>
COMPOSE_AVX2 inline void draw_group(const Cells& c, const uint8_t* slices, uint16_t* colours, uint8_t* flags) {
  const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
  // A pattern row's dots are its bytes' high and low nibbles in turn; a
  // mirrored cell takes its bytes in reverse and each byte's low nibble
  // first.
  const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5, 4,
                                           11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c.rows, 4), low_nibbles);
  const __m256i low = _mm256_and_si256(c.rows, low_nibbles);
  const __m256i first = _mm256_blendv_epi8(high, _mm256_shuffle_epi8(low, reverse), c.mirror);
  const __m256i second = _mm256_blendv_epi8(low, _mm256_shuffle_epi8(high, reverse), c.mirror);
  // Cells 0, 1 | 4, 5 and cells 2, 3 | 6, 7, eight dot bytes each.
  const __m256i dots_a = _mm256_unpacklo_epi8(first, second), dots_b = _mm256_unpackhi_epi8(first, second);
  __m256i zero_0_3, zero_4_7, shown_0_3, shown_4_7;
  spread_lanes(c.zero, zero_0_3, zero_4_7);
  if (partial) spread_lanes(c.shown, shown_0_3, shown_4_7);
  else shown_0_3 = shown_4_7 = _mm256_setzero_si256();
  // A pair of cells for the colour look-up: the pair's 16 dots in both halves.
  paint_four<partial>(_mm256_permute2x128_si256(dots_a, dots_b, 0x20), _mm256_permute4x64_epi64(dots_a, 0x44),
                      _mm256_permute4x64_epi64(dots_b, 0x44), zero_0_3, shown_0_3, slices, c.slice_at, colours, flags);
  paint_four<partial>(_mm256_permute2x128_si256(dots_a, dots_b, 0x31), _mm256_permute4x64_epi64(dots_a, 0xEE),
                      _mm256_permute4x64_epi64(dots_b, 0xEE), zero_4_7, shown_4_7, slices, c.slice_at + 4,
                      colours + 32, flags + 32);
}

// The pattern row at p in every lane.
COMPOSE_AVX2 inline __m256i row_at(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm256_set1_epi32(int(v));
}

// The cells of one group; only the first `shown` of them paint.
COMPOSE_AVX2 __attribute__((always_inline)) inline void cells_of(const BgRow& row, int& column, int shown, Cells& c) {
  const unsigned first = (row.name_row + unsigned(column) * 2) & 0x7FFF;
  if (column <= 64 - 8 && first <= 0x8000 - 16) {
    const auto [names, offsets] = bg_group_names(row.pcg, first, row.r);
    // Eight loads rather than a gather, which is slow on many of these
    // hosts; the offsets go through memory, a wide store read back narrow.
    alignas(32) uint32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), offsets);
    // Each row broadcast by its load and blended into its lane: the byte
    // shuffles this pass is short of stay free.
    __m256i rows = row_at(row.pcg + at[0]);
    rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[1]), 0x02);
    rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[2]), 0x04);
    rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[3]), 0x08);
    rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[4]), 0x10);
    rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[5]), 0x20);
    rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[6]), 0x40);
    c.rows = _mm256_blend_epi32(rows, row_at(row.pcg + at[7]), 0x80);
    const __m256i blocks = _mm256_and_si256(names, _mm256_set1_epi32(0xF));
    c.mirror = _mm256_cmpeq_epi32(_mm256_and_si256(names, _mm256_set1_epi32(0x40)), _mm256_set1_epi32(0x40));
    c.zero = row.bg_zero
                 ? _mm256_xor_si256(_mm256_cmpeq_epi32(blocks, _mm256_setzero_si256()), _mm256_set1_epi32(-1))
                 : _mm256_setzero_si256();
    _mm256_store_si256(reinterpret_cast<__m256i*>(c.slice_at), _mm256_slli_epi32(blocks, 5));
    column = (column + 8) & 63;
  } else {
    // Names that wrap around the row or the memory: one at a time.
    alignas(32) uint32_t rows[8], mirrors[8], zeros[8];
    for (int k = 0; k < 8; ++k, column = (column + 1) & 63) {
      const auto [high, pattern_row] = bg_cell_row(row.pcg, row.name_row, column, row.r);
      rows[k] = pattern_row;
      const unsigned block = high & 0xF;
      mirrors[k] = -uint32_t((high >> 6) & 1);
      zeros[k] = -uint32_t(row.bg_zero && block != 0);
      c.slice_at[k] = 32 * block;
    }
    c.rows = load(rows);
    c.mirror = load(mirrors);
    c.zero = load(zeros);
  }
  c.shown = _mm256_cmpgt_epi32(_mm256_set1_epi32(shown), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

}  // namespace

bool bg8_groups_avx2_available() { return cpu_features::avx2(); }

COMPOSE_AVX2 void bg8_cells_avx2(const BgRow& row, int column, int cells, uint16_t* colours, uint8_t* flags) {
  for (; cells >= 8; cells -= 8, colours += 64, flags += 64) {
    Cells c;
    cells_of(row, column, 8, c);
    draw_group<false>(c, row.slices, colours, flags);
  }
  if (cells > 0) {
    Cells c;
    cells_of(row, column, cells, c);
    draw_group<true>(c, row.slices, colours, flags);
  }
}

COMPOSE_AVX2 void bg16_cell_avx2(uint16_t* colours, uint8_t* flags, uint64_t dots_0_7, uint64_t dots_8_15,
                                 const uint8_t* slice, bool zero) {
  const __m128i dots = _mm_set_epi64x(int64_t(dots_8_15), int64_t(dots_0_7));
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags));
  const __m128i sprite_flag = _mm_set1_epi8(2);
  const __m128i no_sprite = _mm_cmpeq_epi8(_mm_and_si128(f, sprite_flag), _mm_setzero_si128());
  const __m128i drawn = _mm_xor_si128(_mm_cmpeq_epi8(dots, _mm_setzero_si128()), _mm_set1_epi8(-1));
  const __m128i paint = zero ? _mm_or_si128(drawn, no_sprite) : drawn;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), _mm_or_si128(f, _mm_and_si128(paint, sprite_flag)));
  // The low palette bytes of the 16 dots in the first half, the high ones
  // in the second, then joined into words.
  const __m256i bytes = _mm256_permute4x64_epi64(
      _mm256_shuffle_epi8(load(slice), _mm256_broadcastsi128_si256(dots)), 0xD8);
  const __m256i join = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                        11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i colour = _mm256_shuffle_epi8(bytes, join);
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours),
                      _mm256_blendv_epi8(old, colour, _mm256_cvtepi8_epi16(paint)));
}

}  // namespace x68k_compose

#endif
