/*
 * Copies the non-zero words of one colour row over another, either everywhere or only where a flag
 * byte holds a layer bit, and fills a row with one value; each loop takes 16 dots a pass with no
 * tail, so n must be a multiple of 16.
 */
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_overlay.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

bool overlay_avx2_available() { return cpu_features::avx2(); }

__attribute__((target("avx2"))) void overlay_where_avx2(uint16_t* dst, const uint16_t* src, const uint8_t* flags,
                                                        uint8_t bit, int n) {
  const __m128i layer = _mm_set1_epi8(int8_t(bit));
  for (int x = 0; x < n; x += 16) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    // The flag bytes widened to words: 0xFFFF where the layer drew.
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + x));
    // Equal to `layer` only when every bit of `bit` is set; sign extension widens each 0xFF byte
    // to a 0xFFFF word.
    const __m256i own = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(_mm_and_si128(f, layer), layer));
    const __m256i blank = _mm256_cmpeq_epi16(s, _mm256_setzero_si256());
    const __m256i take = _mm256_andnot_si256(blank, own);
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
    // A byte blend is enough because each mask word is all ones or all zeros.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_blendv_epi8(d, s, take));
  }
}

__attribute__((target("avx2"))) void overlay_avx2(uint16_t* dst, const uint16_t* src, int n) {
  for (int x = 0; x < n; x += 16) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + x));
    const __m256i blank = _mm256_cmpeq_epi16(s, _mm256_setzero_si256());
    // Where the source word is 0, the blend keeps the destination word.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_blendv_epi8(s, d, blank));
  }
}

__attribute__((target("avx2"))) void fill_avx2(uint16_t* dst, uint16_t value, int n) {
  const __m256i v = _mm256_set1_epi16(int16_t(value));
  for (int x = 0; x < n; x += 16) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), v);
}

}  // namespace x68k_compose

#endif
