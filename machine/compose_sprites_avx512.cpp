// In the scan each sprite's four words are one 64-bit lane: X, Y,
// attributes, class.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_sprites.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

bool sprite_passes_available() { return cpu_features::avx512bw(); }

#define COMPOSE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

COMPOSE_AVX512 void sprites_on_line_avx512(
    const uint16_t* sprite_ram, int row_origin, int dx, int limit, uint64_t on_line[2]) {
  // Each sprite's sums and differences are formed in full 64-bit lanes, so none of them wraps at
  // 16 bits.
  const __m512i origin = _mm512_set1_epi64(row_origin);
  const __m512i shift = _mm512_set1_epi64(dx);
  const __m512i below = _mm512_set1_epi64(limit);
  const __m512i ten_bits = _mm512_set1_epi64(0x3FF);
  // Bits 48-49 of a lane are the low two bits of the class word; the test below sets a lane when
  // either bit is set.
  const __m512i class_bits = _mm512_set1_epi64(int64_t(3) << 48);
  on_line[0] = on_line[1] = 0;
  // Each load covers eight sprites (32 words), so sixteen loads cover all 128. Sprite 8i + b lands
  // in bit 8(i % 8) + b of on_line[i / 8], which is bit n % 64 of on_line[n / 64].
  for (int i = 0; i < 16; ++i) {
    const __m512i q = _mm512_loadu_si512(sprite_ram + 32 * i);
    // The lane's low word is X. Adding dx and keeping ten bits wraps the left entry: X = 1020 and
    // dx = 10 give 6.
    const __m512i left = _mm512_and_si512(_mm512_add_epi64(_mm512_and_si512(q, _mm512_set1_epi64(0xFFFF)), shift),
                                          ten_bits);
    // The zero-masking shift: the plain one's undefined pass-through operand
    // makes this compiler warn.
    const __m512i y = _mm512_and_si512(_mm512_maskz_srli_epi64(0xFF, q, 16), ten_bits);
    // A Y beyond the origin gives a negative row, which the unsigned compare below reads as huge
    // and rejects. For example, origin 5 and Y 10 give -5.
    const __m512i row = _mm512_sub_epi64(origin, y);
    const __mmask8 shown = _mm512_test_epi64_mask(q, class_bits) & _mm512_cmplt_epi64_mask(left, below) &
                           _mm512_cmple_epu64_mask(row, _mm512_set1_epi64(15));
    on_line[i / 8] |= uint64_t(shown) << (8 * (i % 8));
  }
}

COMPOSE_AVX512 void sprite_row_avx512(uint8_t* index, uint8_t* flags, uint16_t* depths, uint64_t dots_0_7,
                                      uint64_t dots_8_15, unsigned base, uint16_t depth) {
  const __m128i dots = _mm_set_epi64x(int64_t(dots_8_15), int64_t(dots_0_7));
  const __m256i depth_now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(depths));
  // The depth test is unsigned and inclusive, so a call at a depth equal to the stored one draws
  // over it.
  const __mmask16 drawn =
      _mm_test_epi8_mask(dots, dots) & _mm256_cmpge_epu16_mask(depth_now, _mm256_set1_epi16(int16_t(depth)));
  // base + dot is added in 8 bits and wraps modulo 256. This store and the two below touch only
  // drawn lanes and leave the other dots as they were.
  _mm_mask_storeu_epi8(index, drawn, _mm_add_epi8(dots, _mm_set1_epi8(int8_t(base))));
  const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags));
  _mm_mask_storeu_epi8(flags, drawn, _mm_or_si128(f, _mm_set1_epi8(2)));
  _mm256_mask_storeu_epi16(depths, drawn, _mm256_set1_epi16(int16_t(depth)));
}

}  // namespace x68k_compose

#endif
