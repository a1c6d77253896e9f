/*
 * Overlays the non-zero words of one row on another where a flag byte shares any bit with `bit`,
 * 32 dots a pass, masked to 16 at the row's end.
 */
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_overlay.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

bool overlay_available() { return cpu_features::avx512bw(); }

__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void overlay_where_avx512(
    uint16_t* dst, const uint16_t* src, const uint8_t* flags, uint8_t bit, int n) {
  const __m256i layer = _mm256_set1_epi8(int8_t(bit));
  for (int x = 0; x < n; x += 32) {
    // 32 dots, or the last 16: reads and writes stay inside the row.
    const __mmask32 dots = n - x >= 32 ? ~__mmask32(0) : __mmask32(0xFFFF);
    const __m512i s = _mm512_maskz_loadu_epi16(dots, src + x);
    const __mmask32 own = _mm256_test_epi8_mask(_mm256_maskz_loadu_epi8(dots, flags + x), layer);
    // Masked-off lanes load as zero, fail the non-zero test and are not stored.
    _mm512_mask_storeu_epi16(dst + x, own & _mm512_test_epi16_mask(s, s), s);
  }
}

}  // namespace x68k_compose

#endif
