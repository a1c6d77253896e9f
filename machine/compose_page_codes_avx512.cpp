/*
 * Converts a row of 512 16-bit words, read circularly from column col0, into one byte per dot:
 * each word is shifted right by shift and masked. Steps take 32 dots through masked AVX-512 loads
 * and a narrowing store. A step that would run past word 511 is done word by word, with the same
 * wrap.
 */
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_page_codes.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

bool page_codes_available() { return cpu_features::avx512bw(); }

#define COMPOSE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

COMPOSE_AVX512 void page_codes_avx512(const uint16_t* row, unsigned col0, unsigned shift, uint16_t mask, int n,
                                      uint8_t* codes) {
  const __m512i keep = _mm512_set1_epi16(int16_t(mask));
  const __m128i count = _mm_cvtsi32_si128(int(shift));
  for (int x = 0; x < n; x += 32) {
    // Example: col0 = 500 and x = 0 give c = 500. Since 500 + 32 passes 512, this step goes word
    // by word, wrapping to words 0-19.
    const unsigned c = (col0 + unsigned(x)) & 511;
    // A last step with fewer than 32 dots left takes 16 of them.
    const int dots = n - x >= 32 ? 32 : 16;
    if (c + unsigned(dots) <= 512) {
      const __mmask32 lanes = dots == 32 ? ~__mmask32(0) : __mmask32(0xFFFF);
      const __m512i words = _mm512_maskz_loadu_epi16(lanes, row + c);
      const __m512i values = _mm512_and_si512(_mm512_srl_epi16(words, count), keep);
      // The zero-masking narrowing: the plain one's undefined pass-through
      // operand makes this compiler warn.
      _mm256_mask_storeu_epi8(codes + x, lanes, _mm512_maskz_cvtepi16_epi8(~__mmask32(0), values));
    } else {
      // The step that reaches the row's end.
      for (int j = 0; j < dots; ++j) codes[x + j] = uint8_t((row[(c + unsigned(j)) & 511] >> shift) & mask);
    }
  }
}

}  // namespace x68k_compose

#endif
