// An 8 x 8 transpose of 32-bit words in eight AVX2 registers, for the voice
// bank's hand-offs between frame-major and voice- or cell-major blocks.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

namespace gs88 {

// Row r, column c goes to row c, column r.
__attribute__((target("avx2"), always_inline)) inline void transpose8x8(__m256i (&rows)[8]) {
  __m256i u[8];
  for (int r = 0; r < 8; r += 4) {
    const __m256i t0 = _mm256_unpacklo_epi32(rows[r], rows[r + 1]), t1 = _mm256_unpackhi_epi32(rows[r], rows[r + 1]);
    const __m256i t2 = _mm256_unpacklo_epi32(rows[r + 2], rows[r + 3]);
    const __m256i t3 = _mm256_unpackhi_epi32(rows[r + 2], rows[r + 3]);
    // Per 128-bit half: columns 0-3 (low half) and 4-7 (high half) of four rows.
    u[r + 0] = _mm256_unpacklo_epi64(t0, t2);
    u[r + 1] = _mm256_unpackhi_epi64(t0, t2);
    u[r + 2] = _mm256_unpacklo_epi64(t1, t3);
    u[r + 3] = _mm256_unpackhi_epi64(t1, t3);
  }
  for (int c = 0; c < 4; ++c) {
    rows[c] = _mm256_permute2x128_si256(u[c], u[c + 4], 0x20);
    rows[c + 4] = _mm256_permute2x128_si256(u[c], u[c + 4], 0x31);
  }
}

}  // namespace gs88

#endif
