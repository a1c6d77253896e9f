// A 256-entry word table fills eight registers; four two-register word
// permutes read entries 0-63, 64-127, 128-191 and 192-255 for 32 dots at
// once, and bits 6 and 7 of each index pick among them.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_lookup.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace {

struct Table {
  __m512i part[8];
};

COMPOSE_AVX512 inline Table load_table(const uint16_t* entries) {
  Table t;
  for (int i = 0; i < 8; ++i) t.part[i] = _mm512_loadu_si512(entries + 32 * i);
  return t;
}

// Entries (index & 0xFF) of 32 word indices; higher index bits are not read.
COMPOSE_AVX512 inline __m512i lookup(const Table& t, __m512i index) {
  const __m512i r0 = _mm512_permutex2var_epi16(t.part[0], index, t.part[1]);
  const __m512i r1 = _mm512_permutex2var_epi16(t.part[2], index, t.part[3]);
  const __m512i r2 = _mm512_permutex2var_epi16(t.part[4], index, t.part[5]);
  const __m512i r3 = _mm512_permutex2var_epi16(t.part[6], index, t.part[7]);
  const __mmask32 bit6 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x40));
  const __mmask32 bit7 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x80));
  return _mm512_mask_blend_epi16(bit7, _mm512_mask_blend_epi16(bit6, r0, r1), _mm512_mask_blend_epi16(bit6, r2, r3));
}

// 32 dots, or 16 at the end of a row: the mask keeps reads and writes
// inside the row.
COMPOSE_AVX512 inline __mmask32 dots_at(int x, int n) { return n - x >= 32 ? ~__mmask32(0) : __mmask32(0xFFFF); }

}  // namespace

bool row_lookup_available() { return cpu_features::avx512bw(); }

COMPOSE_AVX512 void lookup_codes_avx512(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n) {
  const Table t = load_table(table);
  for (int x = 0; x < n; x += 32) {
    const __mmask32 dots = dots_at(x, n);
    const __m512i index = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(dots, codes + x));
    _mm512_mask_storeu_epi16(out + x, dots, lookup(t, index));
  }
}

COMPOSE_AVX512 void lookup_codes16_avx512(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n) {
  // One register holds entries 0-31; a code's low five bits pick the word.
  const __m512i t = _mm512_loadu_si512(table);
  for (int x = 0; x < n; x += 32) {
    const __mmask32 dots = dots_at(x, n);
    const __m512i index = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(dots, codes + x));
    _mm512_mask_storeu_epi16(out + x, dots, _mm512_permutexvar_epi16(index, t));
  }
}

COMPOSE_AVX512 void lookup_split_avx512(uint16_t* out, const uint16_t* words, const uint16_t* high,
                                        const uint16_t* low, int n) {
  const Table h = load_table(high);
  const Table l = load_table(low);
  for (int x = 0; x < n; x += 32) {
    const __mmask32 dots = dots_at(x, n);
    const __m512i w = _mm512_maskz_loadu_epi16(dots, words + x);
    const __m512i colour = _mm512_or_si512(lookup(h, _mm512_srli_epi16(w, 8)), lookup(l, w));
    _mm512_mask_storeu_epi16(out + x, dots, _mm512_maskz_mov_epi16(_mm512_test_epi16_mask(w, w), colour));
  }
}

}  // namespace x68k_compose

#endif
