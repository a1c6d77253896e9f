// Palette look-ups of whole rows for hosts with AVX2. Codes are looked up
// by gathers. The 65536-colour pixels need two look-ups each, where gathers
// are slow on many of these hosts, so there a 256-entry byte table is read
// by byte shuffles instead: sixteen shuffles read the sixteen 16-entry slices by the low
// nibble of each index, and a tree of fifteen blends picks the slice by the
// high nibble, 32 indices a pass.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_lookup.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX2 __attribute__((target("avx2")))

namespace {

// The entries of eight 32-bit indices, in the low halves of the lanes (the
// high halves hold the next entries). A gather reads 32 bits at each entry,
// so the table needs one readable entry past its end.
COMPOSE_AVX2 inline __m256i gather(const uint16_t* table, __m256i index) {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2);
}

COMPOSE_AVX2 inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Byte shuffles, the same in each 128-bit half.
struct Patterns {
  alignas(32) uint8_t split_words[32];  // a half's 8 words as low bytes, then high bytes
  alignas(32) uint8_t join_words[32];   // 8 first bytes and 8 second bytes as words, first low
  constexpr Patterns() : split_words{}, join_words{} {
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 8; ++j) {
        split_words[16 * half + j] = uint8_t(2 * j);
        split_words[16 * half + 8 + j] = uint8_t(2 * j + 1);
        join_words[16 * half + 2 * j] = uint8_t(j);
        join_words[16 * half + 2 * j + 1] = uint8_t(8 + j);
      }
    }
  }
};
constexpr Patterns kPatterns;

// Bits 4, 5 and 6 of each index byte moved to the byte's sign bit, which
// the blends read, and the index's low nibble, which the shuffles read.
struct IndexBits {
  __m256i low, bit4, bit5, bit6;
};

// The tree is written out depth first, so that only a few partial results
// live at once and all of them stay in registers.
COMPOSE_AVX2 inline __m256i pick2(const __m256i* slices, const IndexBits& b) {
  return _mm256_blendv_epi8(_mm256_shuffle_epi8(_mm256_load_si256(slices), b.low),
                            _mm256_shuffle_epi8(_mm256_load_si256(slices + 1), b.low), b.bit4);
}
COMPOSE_AVX2 inline __m256i pick4(const __m256i* slices, const IndexBits& b) {
  return _mm256_blendv_epi8(pick2(slices, b), pick2(slices + 2, b), b.bit5);
}
COMPOSE_AVX2 inline __m256i pick8(const __m256i* slices, const IndexBits& b) {
  return _mm256_blendv_epi8(pick4(slices, b), pick4(slices + 4, b), b.bit6);
}

// Entry `index` of the table for 32 byte indices; slices[k] holds entries
// 16k to 16k + 15, in each 128-bit half.
COMPOSE_AVX2 inline __m256i lookup(const __m256i* slices, __m256i index) {
  const IndexBits b{_mm256_and_si256(index, _mm256_set1_epi8(0x0F)), _mm256_slli_epi16(index, 3),
                    _mm256_slli_epi16(index, 2), _mm256_slli_epi16(index, 1)};
  return _mm256_blendv_epi8(pick8(slices, b), pick8(slices + 8, b), index);
}

}  // namespace

bool row_lookup_avx2_available() { return cpu_features::avx2(); }

COMPOSE_AVX2 void lookup_slices_avx2(uint8_t* slices, const uint16_t* table) {
  // The palette word's high byte G4-G0 R4-R2 is kept as R4-R2 G1 G0 G4-G2,
  // its low byte R1 R0 B4-B0 I as R1 R0 I B4-B0: joined again, every bit of
  // the RGB565 colour is in place but for two pairs, which one swap puts
  // right after the look-up. The high bytes' table comes first, then the
  // low bytes', each slice of 16 entries in both 128-bit halves.
  for (int v = 0; v < 256; ++v) {
    const unsigned high = table[v] & 0xFF, low = table[v] >> 8;
    const uint8_t kept_high = uint8_t((high & 7) << 5 | (high & 0x18) | high >> 5);
    const uint8_t kept_low = uint8_t((low & 0xC0) | (low & 1) << 5 | (low >> 1 & 31));
    const int at = 32 * (v >> 4) + (v & 15);
    slices[at] = slices[at + 16] = kept_high;
    slices[16 * 32 + at] = slices[16 * 32 + at + 16] = kept_low;
  }
}

COMPOSE_AVX2 void lookup_codes_avx2(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n) {
  // Here the gathers win: the index register would carry only 16 codes.
  // Sixteen codes below 16, the usual text row, take two byte shuffles.
  const __m256i slice0 = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load(table), load(kPatterns.split_words)), 0xD8);
  const __m256i join = load(kPatterns.join_words);
  const __m128i above_15 = _mm_set1_epi8(int8_t(0xF0));
  for (int x = 0; x < n; x += 16) {
    const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + x));
    __m256i colours;
    if (_mm_testz_si128(i, above_15)) {
      const __m256i bytes = _mm256_shuffle_epi8(slice0, _mm256_broadcastsi128_si256(i));
      colours = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(bytes, 0xD8), join);
    } else {
      // Even dots in one gather and odd dots in the other, so the two
      // interleave back into order with one blend.
      const __m256i pairs = _mm256_cvtepu8_epi16(i);
      const __m256i even = gather(table, _mm256_and_si256(pairs, _mm256_set1_epi32(0xFFFF)));
      const __m256i odd = gather(table, _mm256_srli_epi32(pairs, 16));
      colours = _mm256_blend_epi16(even, _mm256_slli_epi32(odd, 16), 0xAA);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), colours);
  }
}

// The colours of 16 pixel words from their kept bytes joined (the high
// palette byte's share high): R4-R2 G1 G0 G4-G2 R1 R0 I B4-B0, where G1 G0
// and R1 R0 trade places.
COMPOSE_AVX2 inline void store_colours(uint16_t* out, __m256i kept, __m256i words) {
  const __m256i swap = _mm256_and_si256(_mm256_xor_si256(kept, _mm256_srli_epi16(kept, 5)), _mm256_set1_epi16(0x00C0));
  const __m256i colour = _mm256_xor_si256(kept, _mm256_or_si256(swap, _mm256_slli_epi16(swap, 5)));
  const __m256i blank = _mm256_cmpeq_epi16(words, _mm256_setzero_si256());
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_andnot_si256(blank, colour));
}

COMPOSE_AVX2 void lookup_split_avx2(uint16_t* out, const uint16_t* words, const uint8_t* slices, int n) {
  const __m256i* high_table = reinterpret_cast<const __m256i*>(slices);
  const __m256i* low_table = high_table + 16;
  const __m256i low_byte = _mm256_set1_epi16(0xFF);
  // 32 pixels a step: their high bytes in one index register and their low
  // bytes in another, so both halves of each register read the same table
  // and the results interleave back into words in order.
  for (int x = 0; x < n; x += 32) {
    const bool two = x + 16 < n;
    const __m256i a = load(words + x);
    const __m256i b = two ? load(words + x + 16) : a;
    const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    const __m256i low = _mm256_packus_epi16(_mm256_and_si256(a, low_byte), _mm256_and_si256(b, low_byte));
    const __m256i from_high = lookup(high_table, high), from_low = lookup(low_table, low);
    store_colours(out + x, _mm256_unpacklo_epi8(from_low, from_high), a);
    if (two) store_colours(out + x + 16, _mm256_unpackhi_epi8(from_low, from_high), b);
  }
}

}  // namespace x68k_compose

#endif
