// The AVX2 form of the sprite passes: the scan sorts sixteen sprites' words
// into registers of X, Y and class, one 16-bit lane a sprite.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_sprites.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

bool sprite_passes_avx2_available() { return cpu_features::avx2(); }

#define COMPOSE_AVX2 __attribute__((target("avx2")))

COMPOSE_AVX2 void sprites_on_line_avx2(const uint16_t* sprite_ram, int row_origin, int dx, int limit,
                                       uint64_t on_line[2]) {
  on_line[0] = on_line[1] = 0;
  // Y is 0-1023, so a row 0-15 needs an origin of 0-1038; inside that range
  // every sum below is exact in 16 bits (left and limit lie below 1024).
  if (row_origin < 0 || row_origin > 1023 + 15) return;
  // A 128-bit half's two sprites (X, Y, attributes, class each) as the pair
  // of X, the pair of Y, of attributes and of classes.
  const __m256i by_word = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                                           11, 4, 5, 12, 13, 6, 7, 14, 15);
  // The pairs come out as 0, 2, 4, 6 in the first half and 1, 3, 5, 7 in
  // the second; this puts them back in order.
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i origin = _mm256_set1_epi16(int16_t(row_origin));
  const __m256i shift = _mm256_set1_epi16(int16_t(dx));
  const __m256i below = _mm256_set1_epi16(int16_t(limit));
  const __m256i ten_bits = _mm256_set1_epi16(0x3FF);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 8; ++i) {
    const __m256i* q = reinterpret_cast<const __m256i*>(sprite_ram + 64 * i);
    const __m256i g0 = _mm256_shuffle_epi8(_mm256_loadu_si256(q), by_word);
    const __m256i g1 = _mm256_shuffle_epi8(_mm256_loadu_si256(q + 1), by_word);
    const __m256i g2 = _mm256_shuffle_epi8(_mm256_loadu_si256(q + 2), by_word);
    const __m256i g3 = _mm256_shuffle_epi8(_mm256_loadu_si256(q + 3), by_word);
    const __m256i t0 = _mm256_unpacklo_epi32(g0, g1), t2 = _mm256_unpacklo_epi32(g2, g3);
    const __m256i t1 = _mm256_unpackhi_epi32(g0, g1), t3 = _mm256_unpackhi_epi32(g2, g3);
    const __m256i x = _mm256_unpacklo_epi64(t0, t2), y = _mm256_unpackhi_epi64(t0, t2);
    const __m256i cls = _mm256_unpackhi_epi64(t1, t3);
    const __m256i left = _mm256_and_si256(_mm256_add_epi16(x, shift), ten_bits);
    const __m256i row = _mm256_sub_epi16(origin, _mm256_and_si256(y, ten_bits));
    // Rows 0-15 only: any other bit, the sign included, rules the sprite out.
    const __m256i on_row = _mm256_cmpeq_epi16(_mm256_and_si256(row, _mm256_set1_epi16(int16_t(0xFFF0))), zero);
    const __m256i classless = _mm256_cmpeq_epi16(_mm256_and_si256(cls, _mm256_set1_epi16(3)), zero);
    const __m256i inside = _mm256_cmpgt_epi16(below, left);
    const __m256i shown =
        _mm256_permutevar8x32_epi32(_mm256_andnot_si256(classless, _mm256_and_si256(on_row, inside)), in_order);
    const unsigned bits = unsigned(_mm256_movemask_epi8(_mm256_packs_epi16(shown, shown)));
    on_line[i / 4] |= uint64_t((bits & 0xFF) | ((bits >> 8) & 0xFF00)) << (16 * (i % 4));
  }
}

COMPOSE_AVX2 void sprite_row_avx2(uint16_t* colours, uint8_t* flags, uint16_t* depths, uint64_t dots_0_7,
                                  uint64_t dots_8_15, const uint8_t* slice, uint16_t depth) {
  const __m128i dots = _mm_set_epi64x(int64_t(dots_8_15), int64_t(dots_0_7));
  const __m256i depth_now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(depths));
  const __m256i depth_new = _mm256_set1_epi16(int16_t(depth));
  // depth_now >= depth, unsigned.
  const __m256i deeper = _mm256_cmpeq_epi16(_mm256_max_epu16(depth_now, depth_new), depth_now);
  const __m256i blank = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(dots, _mm_setzero_si128()));
  const __m256i drawn = _mm256_andnot_si256(blank, deeper);
  const __m128i drawn_bytes = _mm_packs_epi16(_mm256_castsi256_si128(drawn), _mm256_extracti128_si256(drawn, 1));
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(flags), _mm_or_si128(f, _mm_and_si128(drawn_bytes, _mm_set1_epi8(2))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(depths), _mm256_blendv_epi8(depth_now, depth_new, drawn));
  // The dots' low palette bytes in the first half, their high bytes in the
  // second, joined into words.
  const __m256i bytes = _mm256_permute4x64_epi64(
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(slice)), _mm256_broadcastsi128_si256(dots)),
      0xD8);
  const __m256i join = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                        11, 4, 12, 5, 13, 6, 14, 7, 15);
  const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colours));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours),
                      _mm256_blendv_epi8(old, _mm256_shuffle_epi8(bytes, join), drawn));
}

}  // namespace x68k_compose

#endif
