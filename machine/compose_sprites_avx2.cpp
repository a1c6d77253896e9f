// The AVX2 form of the sprite passes: in the scan each sprite's four words
// are one 64-bit lane (X, Y, attributes, class), four sprites a register.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_sprites.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

bool sprite_passes_avx2_available() { return cpu_features::avx2(); }

#define COMPOSE_AVX2 __attribute__((target("avx2")))

COMPOSE_AVX2 void sprites_on_line_avx2(const uint16_t* sprite_ram, int row_origin, int dx, int limit,
                                       uint64_t on_line[2]) {
  const __m256i origin = _mm256_set1_epi64x(row_origin);
  const __m256i shift = _mm256_set1_epi64x(dx);
  // Both sides of left < limit lie far inside the signed range.
  const __m256i below = _mm256_set1_epi64x(limit);
  const __m256i ten_bits = _mm256_set1_epi64x(0x3FF);
  const __m256i class_bits = _mm256_set1_epi64x(int64_t(3) << 48);
  const __m256i not_row = _mm256_set1_epi64x(~int64_t(15));
  on_line[0] = on_line[1] = 0;
  for (int i = 0; i < 32; ++i) {
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sprite_ram + 16 * i));
    const __m256i left =
        _mm256_and_si256(_mm256_add_epi64(_mm256_and_si256(q, _mm256_set1_epi64x(0xFFFF)), shift), ten_bits);
    const __m256i y = _mm256_and_si256(_mm256_srli_epi64(q, 16), ten_bits);
    const __m256i row = _mm256_sub_epi64(origin, y);
    // Rows 0-15 only: any other bit, the sign included, rules the sprite out.
    const __m256i off_rows = _mm256_cmpeq_epi64(_mm256_and_si256(row, not_row), _mm256_setzero_si256());
    const __m256i classless = _mm256_cmpeq_epi64(_mm256_and_si256(q, class_bits), _mm256_setzero_si256());
    const __m256i inside = _mm256_cmpgt_epi64(below, left);
    const __m256i shown = _mm256_andnot_si256(classless, _mm256_and_si256(off_rows, inside));
    const uint64_t bits = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(shown)));
    on_line[i / 16] |= bits << (4 * (i % 16));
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
